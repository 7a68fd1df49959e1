/*
 * Copies a message text and puts SIPMSG_MASK in place of secret values, working on plain text so
 * that input no parser would accept can still be handled. sipmsg_mask_secrets cuts the text into
 * headers with their folded lines, mask_header decides by the name before the colon, and
 * mask_params walks through the parameters of credentials and challenges. The helpers append to
 * one output string in input order. Nothing tracks where the headers end, so body lines take the
 * same path.
 */
#include "sip/sipmsg_mask.h"

#include <array>

#include "parser/sip_util.h"

namespace {

constexpr std::array<std::string_view, 6> credential_headers = {
    "authorization",       "proxy-authorization",       "www-authenticate",
    "proxy-authenticate",  "authentication-info",       "proxy-authentication-info",
};
constexpr std::array<std::string_view, 7> secret_params = {
    "response", "nonce", "cnonce", "opaque", "digest", "nextnonce", "rspauth",
};

bool listed(std::string_view name, const auto &names)
{
    for (std::string_view n : names)
        if (sip_strcasecmp(name, n) == 0)
            return true;
    return false;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The end of a quoted value opened at `open`: just behind its closing quote,
// or the end of the text when it is never closed.
std::size_t quoted_end(std::string_view text, std::size_t open)
{
    // A backslash skips the next character, so in "a\"b" the inner quote does not end the value.
    for (std::size_t i = open + 1; i < text.size(); i++) {
        if (text[i] == '\\')
            i++;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// Masks the secret parameters of a credentials or challenge value.
void mask_params(std::string_view value, std::string &out)
{
    std::size_t i = 0;
    while (i < value.size() && blank(value[i]))
        i++;
    // The scheme, unless the value starts with a parameter (Authentication-Info).
    std::size_t scheme_end = i;
    while (scheme_end < value.size() && !blank(value[scheme_end]) && value[scheme_end] != ',' &&
           value[scheme_end] != '=')
        scheme_end++;
    // In "Digest realm=..." the first word is followed by something other than "=", so it is the
    // scheme and is skipped. In "nextnonce=..." the "=" follows, and scanning starts at the word
    // itself.
    std::size_t after = scheme_end;
    while (after < value.size() && blank(value[after]))
        after++;
    if (after >= value.size() || value[after] != '=')
        i = scheme_end;
    // Marks how far the input has been written out. Text between masked values is appended in one
    // piece, so what is not masked keeps its exact bytes.
    std::size_t copied = 0;
    while (i < value.size()) {
        while (i < value.size() && (blank(value[i]) || value[i] == ','))
            i++;
        const std::size_t name_start = i;
        while (i < value.size() && !blank(value[i]) && value[i] != '=' && value[i] != ',' && value[i] != '"')
            i++;
        const std::string_view name = value.substr(name_start, i - name_start);
        std::size_t j = i;
        while (j < value.size() && blank(value[j]))
            j++;
        // A word without "=" is no parameter and is passed over. A quote at this place must be
        // skipped as a whole, since the name loop stops at a quote and would otherwise never move
        // on.
        if (j >= value.size() || value[j] != '=') {
            if (i == name_start && i < value.size() && value[i] == '"')
                i = quoted_end(value, i);  // a stray quoted text
            continue;
        }
        j++;
        while (j < value.size() && blank(value[j]))
            j++;
        std::size_t start = j;
        std::size_t end;
        bool quoted = j < value.size() && value[j] == '"';
        // For "abc" in quotes, start moves behind the opening quote and end back to the closing
        // one, so only abc is replaced. A value whose quote is never closed is masked up to the
        // end of the text.
        if (quoted) {
            end = quoted_end(value, j);
            start++;
            if (end > start && value[end - 1] == '"')
                end--;
            else
                quoted = false;
        } else {
            end = j;
            while (end < value.size() && !blank(value[end]) && value[end] != ',')
                end++;
        }
        // An empty value has nothing to hide and stays as it is.
        if (listed(name, secret_params) && end > start) {
            out.append(value.substr(copied, start - copied));
            out += SIPMSG_MASK;
            copied = end;
        }
        // Steps over the closing quote, which would otherwise be read as the start of a stray
        // quoted text.
        i = quoted ? end + 1 : end;
    }
    out.append(value.substr(copied));
}

// One header with its folded lines, without the line end of its last line.
void mask_header(std::string_view header, std::string &out)
{
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) {
        out.append(header);
        return;
    }
    const std::string_view name = sip_trim_view(header.substr(0, colon));
    if (sip_strcasecmp(name, "MAC") == 0) {
        std::size_t start = colon + 1;
        while (start < header.size() && (header[start] == ' ' || header[start] == '\t'))
            start++;
        out.append(header.substr(0, start));
        // Without a value no mask is added, so the log still shows that the MAC line was empty.
        if (start < header.size())
            out += SIPMSG_MASK;
        return;
    }
    if (!listed(name, credential_headers)) {
        out.append(header);
        return;
    }
    out.append(header.substr(0, colon + 1));
    mask_params(header.substr(colon + 1), out);
}

// The length of the line end at `pos` ("\r\n", "\n"), 0 when none.
std::size_t line_end(std::string_view text, std::size_t pos)
{
    if (pos < text.size() && text[pos] == '\n')
        return 1;
    if (pos + 1 < text.size() && text[pos] == '\r' && text[pos + 1] == '\n')
        return 2;
    return 0;
}

}  // namespace

std::string sipmsg_mask_secrets(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // A header runs to a line end that no space or tab follows.
        std::size_t end = pos;
        for (;;) {
            // A "\r" without "\n" behind it does not end a line and is treated as part of the
            // header.
            while (end < text.size() && text[end] != '\n' && !(text[end] == '\r' && line_end(text, end) == 2))
                end++;
            const std::size_t eol = line_end(text, end);
            const std::size_t next = end + eol;
            // The last condition holds only when the header is empty, that is, on a blank line. A
            // following line that starts with a space is then not folded into it but handled on
            // its own.
            if (eol == 0 || next >= text.size() || (text[next] != ' ' && text[next] != '\t') || next == pos + eol)
                break;
            end = next;
        }
        mask_header(text.substr(pos, end - pos), out);
        const std::size_t eol = line_end(text, end);
        // The line end is copied from the input, so "\r\n" and "\n" are both kept.
        out.append(text.substr(end, eol));
        pos = end + eol;
    }
    return out;
}
