// Text helpers of the SIP and SDP records, also used by the signalling and
// line code.
//
// Texts: the records keep their texts as sip_text (sip_text.h), views of
// bytes their arena keeps.  The helpers take std::string_view (a view need not
// be NUL-terminated; a NUL byte inside a view ends the text where the helper
// says so) and hand back positions as indexes into the view,
// std::string_view::npos meaning none.  The forms that take const char *
// accept nullptr as a missing text.
#pragma once
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "parser/sip_text.h"

inline constexpr std::size_t SIP_NPOS = std::string_view::npos;

// A fresh 32-bit number from the process's random generator (core/random.h),
// written in decimal in branches, tags and Call-ID numbers: nobody who sees
// earlier ones can guess the next, and a tag carries the 32 random bits RFC
// 3261 asks of it.
uint32_t sip_random();

// Decimal conversion as strtol() in base 10 on the 32-bit target: leading
// blanks skipped, a sign accepted, trailing characters ignored, no digits gives
// 0.  Returns -1 for a missing text and for a value that saturates 32 bits
// (2147483647 and above, -2147483648 and below), whatever the host's long.
int sip_atoi(std::string_view text);
int sip_atoi(const char *text);
int sip_atoi(const std::string &text);
int sip_atoi(const std::optional<std::string> &text);
int sip_atoi(const sip_str &text);
int sip_atoi(const sip_text &text); // -1 for a missing field

// Copies at most n characters of src (stopping at its NUL and filling the rest
// of the n positions with NUL bytes) and writes a NUL at dest[n]; dest holds
// n + 1 bytes.  Returns dest.
char *sip_strncpy(char *dest, const char *src, int n);
// The first n characters of src (fewer when src is shorter or holds a NUL).
std::string sip_strncpy(std::string_view src, int n);

// Appends text and its terminating NUL to buffer at write position pos, where
// buffer.size() is the capacity.  When they do not fit behind pos the buffer
// first grows to capacity + size of text + 10 bytes, keeping its content.
// Returns the position just behind the text (where its NUL is), or -1 for a
// position outside the buffer.
int sip_str_append(std::string &buffer, int pos, std::string_view text);

// A copy of text; nothing for a missing text.
std::optional<std::string> sip_strdup(const char *text);
std::optional<std::string> sip_strdup(std::string_view text);

// Lower-cases text in place (ASCII); returns 0 (-1 for a missing text).
int sip_tolower(std::string &text);
int sip_tolower(char *text);

// Case-insensitive compares (ASCII) with the sign convention of strcasecmp():
// 0 when equal.  sip_strncasecmp compares at most n characters; the end of a
// view compares as a NUL, as it would in a C string.
int sip_strcasecmp(std::string_view a, std::string_view b);
int sip_strncasecmp(std::string_view a, std::string_view b, std::size_t n);

// Removes leading and trailing spaces, tabs, CR and LF in place; returns 0
// (-1 for a missing text).  A text of only such characters becomes empty.
int sip_trim(std::string &text);
int sip_trim(char *text);
// The same cut, as a view into text.
inline std::string_view sip_trim_view(std::string_view text)
{
    // Every blank is at most a space: one compare tells most characters
    // apart.  Most texts need no cut at all, or lose the one space after a
    // header's ":" or a list's ",".
    auto above_space = [](char c) { return static_cast<unsigned char>(c) > ' '; };
    if (text.empty())
        return text;
    if (above_space(text.back())) {
        if (above_space(text.front()))
            return text;
        if (text.front() == ' ' && above_space(text[1]))
            return std::string_view(text.data() + 1, text.size() - 1);
    }
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t first = 0;
    while (first < text.size() && blank(text[first]))
        first++;
    std::size_t last = text.size();
    while (last > first && blank(text[last - 1]))
        last--;
    return std::string_view(text.data() + first, last - first);
}

// Cuts of text at positions known to lie within it, as the parsers' finds
// give them: without substr's range check and clamp, which cost more than
// the cut itself on the hot paths.  pos, from, to <= text.size(), from <= to.
inline std::string_view sip_head(std::string_view text, std::size_t pos)
{
    return std::string_view(text.data(), pos);
}
inline std::string_view sip_tail(std::string_view text, std::size_t pos)
{
    return std::string_view(text.data() + pos, text.size() - pos);
}
inline std::string_view sip_span(std::string_view text, std::size_t from, std::size_t to)
{
    return std::string_view(text.data() + from, to - from);
}

// Whether text equals lower, a name of lower-case letters and "-" of the
// same length, ignoring the case of the letters (a "-" matches only itself).
// Compares words of 8, 4 or 2 bytes, the last one overlapping the one before,
// so that no byte outside either text is read.
namespace sip_detail {
template <typename W>
bool same_ignoring_case(const char *text, const char *lower)
{
    W a;
    W b;
    std::memcpy(&a, text, sizeof a);
    std::memcpy(&b, lower, sizeof b);
    // The bits 0x20 to OR in come from lower's own letters (0x40 set).
    constexpr W letter_bits = static_cast<W>(~std::uint64_t{0} / 0xff * 0x40);
    return static_cast<W>(a | ((b & letter_bits) >> 1)) == b;
}
} // namespace sip_detail

inline bool sip_equals_lower(std::string_view text, std::string_view lower)
{
    using sip_detail::same_ignoring_case;
    const char *a = text.data();
    const char *b = lower.data();
    std::size_t n = text.size();
    if (n != lower.size())
        return false;
    if (n >= 8) {
        for (std::size_t at = 0; at + 8 < n; at += 8) {
            if (!same_ignoring_case<std::uint64_t>(a + at, b + at))
                return false;
        }
        return same_ignoring_case<std::uint64_t>(a + n - 8, b + n - 8);
    }
    if (n >= 4)
        return same_ignoring_case<std::uint32_t>(a, b) && same_ignoring_case<std::uint32_t>(a + n - 4, b + n - 4);
    if (n >= 2)
        return same_ignoring_case<std::uint16_t>(a, b) && same_ignoring_case<std::uint16_t>(a + n - 2, b + n - 2);
    return n == 0 || same_ignoring_case<std::uint8_t>(a, b);
}

// Scans text for sep.  Fails (-1, copy emptied, next empty) when a CR or LF
// that is not sep comes first, when the text ends first (at its end or at a
// NUL), or when sep is the first character.  Otherwise copy is the text before
// sep, next the text after sep, and the result 0.
int sip_copy_until(std::string &copy, std::string_view text, char sep, std::string_view &next);

// Index of the first double quote preceded by an even number (zero included)
// of consecutive backslashes within text; SIP_NPOS when there is none.
std::size_t sip_quote_find_escaped(std::string_view text, std::size_t pos);
inline std::size_t sip_quote_find(std::string_view text)
{
    // Mostly the first quote has no backslash before it.
    std::size_t pos = text.find('"');
    if (pos == SIP_NPOS || pos == 0 || text[pos - 1] != '\\')
        return pos;
    return sip_quote_find_escaped(text, pos);
}

// Index of the first c when it comes before the first stop character, or when
// stop is NUL or does not occur in text; otherwise SIP_NPOS.
std::size_t sip_strchr_before(std::string_view text, char c, char stop);
