/*
 * Does the byte-level work of reading numbers, bounded copying, caseless comparing, trimming and
 * searching on texts that may have no terminating NUL. The number-reading variants turn a missing
 * text into -1 and pass the rest to one view-based form, so its range rules live in one place.
 * Both trims likewise take their cut from sip_trim_view. Letters and blanks are tested by explicit
 * characters, so results do not depend on the locale. Apart from the random number, no call
 * depends on an earlier one.
 */
#include "parser/sip_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/random.h"

namespace {

bool is_strtol_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

uint32_t sip_random() { return random_u32(); }

// A result of -1 is ambiguous: the text "-1" gives it too, so callers can use it as "no number"
// only where negative values have no meaning. For example " 42;x" gives 42, "abc" gives 0 and
// "2147483647" gives -1.
int sip_atoi(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && is_strtol_blank(text[i]))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    // Accumulate in 64 bits and stop once past the 32-bit range: the target's
    // strtol saturates there, and a saturated value means "no number".
    constexpr int64_t limit = INT64_C(2147483648);
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        // Once value has passed the limit, further digits are consumed but not added, so a digit
        // string of any length cannot overflow the 64 bits.
        if (value <= limit)
            value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    if (value >= INT64_C(2147483647) || value <= -limit)
        return -1;
    return static_cast<int>(value);
}

int sip_atoi(const char *text)
{
    // The test must come first, because building a string_view from a null pointer is undefined.
    if (!text)
        return -1;
    return sip_atoi(std::string_view(text));
}

int sip_atoi(const std::string &text)
{
    return sip_atoi(std::string_view(text));
}

int sip_atoi(const std::optional<std::string> &text)
{
    if (!text)
        return -1;
    return sip_atoi(std::string_view(*text));
}

int sip_atoi(const sip_str &text)
{
    return sip_atoi(text.view());
}

int sip_atoi(const sip_text &text)
{
    if (!text)
        return -1;
    return sip_atoi(text->view());
}

char *sip_strncpy(char *dest, const char *src, int n)
{
    int i = 0;
    for (; i < n && src[i] != '\0'; i++)
        dest[i] = src[i];
    for (; i < n; i++)
        dest[i] = '\0';
    // A negative n skips both loops and writes the NUL at dest[0], so dest needs room for one byte
    // even then.
    dest[n < 0 ? 0 : n] = '\0';
    return dest;
}

std::string sip_strncpy(std::string_view src, int n)
{
    // A negative n has to leave here, since the cast below would turn it into a huge length and
    // copy the whole text.
    if (n <= 0)
        return {};
    std::string_view cut = src.substr(0, static_cast<std::size_t>(n));
    std::size_t nul = cut.find('\0');
    if (nul != SIP_NPOS)
        cut = cut.substr(0, nul);
    return std::string(cut);
}

int sip_str_append(std::string &buffer, int pos, std::string_view text)
{
    if (pos < 0 || static_cast<std::size_t>(pos) > buffer.size())
        return -1;
    std::size_t at = static_cast<std::size_t>(pos);
    // The 1 is for the NUL. With capacity 8, pos 6 and a text of 4 bytes, 11 exceeds 8, so the
    // buffer grows to 22 and the result is 10. As pos is at most the old size, one growth is
    // enough.
    if (at + text.size() + 1 > buffer.size())
        buffer.resize(buffer.size() + text.size() + 10, '\0');
    // Replaces exactly as many bytes as it writes, so the buffer's size, which stands for its
    // capacity, stays the same.
    buffer.replace(at, text.size(), text);
    buffer[at + text.size()] = '\0';
    return static_cast<int>(at + text.size());
}

std::optional<std::string> sip_strdup(const char *text)
{
    if (!text)
        return std::nullopt;
    return std::string(text);
}

std::optional<std::string> sip_strdup(std::string_view text)
{
    return std::string(text);
}

int sip_tolower(std::string &text)
{
    for (char &c : text)
        c = ascii_lower(c);
    return 0;
}

int sip_tolower(char *text)
{
    if (!text)
        return -1;
    for (; *text; text++)
        *text = ascii_lower(*text);
    return 0;
}

int sip_strncasecmp(std::string_view a, std::string_view b, std::size_t n)
{
    for (std::size_t i = 0; i < n; i++) {
        // Bytes compare as unsigned, so those above 127 sort after ASCII whether or not the
        // platform's char is signed.
        unsigned char ca = static_cast<unsigned char>(i < a.size() ? ascii_lower(a[i]) : '\0');
        unsigned char cb = static_cast<unsigned char>(i < b.size() ? ascii_lower(b[i]) : '\0');
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both texts end here, or hold a NUL at the same place; whatever follows such a NUL is not
        // compared.
        if (ca == '\0')
            return 0;
    }
    return 0;
}

int sip_strcasecmp(std::string_view a, std::string_view b)
{
    // Reaches one past the longer text, so the count never cuts the comparison short: "ab" against
    // "ABC" is decided at index 2, NUL against "c", and gives -1.
    std::size_t n = (a.size() > b.size() ? a.size() : b.size()) + 1;
    return sip_strncasecmp(a, b, n);
}

int sip_trim(std::string &text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Most texts come trimmed already.
    if (text.empty() || (!blank(text.front()) && !blank(text.back())))
        return 0;
    std::string_view kept = sip_trim_view(text);
    std::size_t first = static_cast<std::size_t>(kept.data() - text.data());
    std::size_t len = kept.size();
    // The tail goes first, because first + len is an index into the uncut text and would be wrong
    // once the head is erased.
    text.erase(first + len);
    text.erase(0, first);
    return 0;
}

int sip_trim(char *text)
{
    if (!text)
        return -1;
    std::string_view kept = sip_trim_view(text);
    std::size_t len = kept.size();
    // Source and destination overlap when leading blanks are cut, which memmove allows and memcpy
    // does not.
    std::memmove(text, kept.data(), len);
    text[len] = '\0';
    return 0;
}

int sip_copy_until(std::string &copy, std::string_view text, char sep, std::string_view &next)
{
    copy.clear();
    next = {};
    for (std::size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // sep is tested before the characters that end the scan, so a caller may pass CR, LF or
        // NUL as sep.
        if (c == sep) {
            if (i == 0)
                return -1;
            copy.assign(text.substr(0, i));
            next = text.substr(i + 1);
            return 0;
        }
        if (c == '\0' || c == '\r' || c == '\n')
            return -1;
    }
    return -1;
}

// sip_quote_find from the quote at pos on.
std::size_t sip_quote_find_escaped(std::string_view text, std::size_t pos)
{
    for (; pos != SIP_NPOS; pos = text.find('"', pos + 1)) {
        // Backslashes pair up from the left, so an even run before the quote escapes only itself
        // and an odd run escapes the quote. Two backslashes and a quote end the search there; with
        // one or three it moves on to the next quote.
        std::size_t backslashes = 0;
        while (backslashes < pos && text[pos - 1 - backslashes] == '\\')
            backslashes++;
        if (backslashes % 2 == 0)
            return pos;
    }
    return SIP_NPOS;
}

std::size_t sip_strchr_before(std::string_view text, char c, char stop)
{
    std::size_t at = text.find(c);
    if (at == SIP_NPOS)
        return SIP_NPOS;
    if (stop == '\0')
        return at;
    std::size_t stop_at = text.find(stop);
    // When c and stop are the same character both positions are equal, and the result is SIP_NPOS.
    if (stop_at == SIP_NPOS || at < stop_at)
        return at;
    return SIP_NPOS;
}
