/*
 * Small text helpers: one blanks control characters, one lends a common scratch buffer whose
 * contents last only until its next use, and one reads a decimal number with clamping.
 */
#include "ui/ui_text.h"

#include <cctype>
#include <climits>
#include <cstdint>

#include "core/shared_buffer.h"

std::string ui_safe_text(std::string_view text, size_t max)
{
    std::string out(text.substr(0, max));
    for (char &c : out) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8, are not taken for negative values
        // below 0x20 and blanked.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            c = ' ';
    }
    return out;
}

std::span<char> ui_text_buffer()
{
    // Start-up makes the shared buffer first; the spare only serves code run
    // without it (tools and tests).
    static char spare[4096];
    if (!shared_buffer)
        return {spare, sizeof spare};
    return {reinterpret_cast<char *>(shared_buffer), static_cast<size_t>(SHARED_BUFFER_SIZE)};
}

int ui_atoi(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i])))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); i++) {
        v = v * 10 + (text[i] - '0');
        // Stopping at 2147483648 keeps long digit strings from overflowing, yet lets "-2147483648"
        // come out exact; without the minus sign the same value ends as INT_MAX.
        if (v > int64_t{INT_MAX} + 1)
            v = int64_t{INT_MAX} + 1;
    }
    if (negative)
        v = -v;
    if (v > INT_MAX)
        return INT_MAX;
    return static_cast<int>(v < INT_MIN ? INT_MIN : v);
}
