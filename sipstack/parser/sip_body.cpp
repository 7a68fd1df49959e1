/*
 * Parses, builds, copies and prints one message body or MIME part. sip_body_parse_mime keeps the
 * incoming text in the record, lets sip_body_parse_headers work through the header lines, and
 * takes what follows the empty line as the data. A Content-Type line becomes a parsed
 * content_type, other lines go to the headers list. Printing runs the other way through
 * sip_body_append, which fails when no text is set.
 */
#include "parser/sip_body.h"

#include "sip_append.h"
#include "parser/sip_util.h"

int sip_body_init(std::unique_ptr<sip_body> &out)
{
    out = sip_record_make<sip_body>();
    return 0;
}

void sip_body_free(std::unique_ptr<sip_body>) {}

namespace {

// Five bytes with a NUL at index 2 give the first two bytes; without a NUL the view comes back
// whole.
std::string_view until_nul(std::string_view text)
{
    std::size_t nul = text.find('\0');
    return nul == SIP_NPOS ? text : text.substr(0, nul);
}

// Length of the line end at pos (CR LF 2, lone CR or LF 1, none 0).
std::size_t line_end_len(std::string_view text, std::size_t pos)
{
    if (pos >= text.size())
        return 0;
    // The size test comes before the look at the next character, so a CR that is the last byte
    // counts as a line end of 1.
    if (text[pos] == '\r')
        return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
    return text[pos] == '\n' ? 1 : 0;
}

} // namespace

int sip_body_clone(const sip_body *body, std::unique_ptr<sip_body> &out)
{
    return sip_record_clone(body, out, sip_body_copy);
}

int sip_body_copy(const sip_body &body, sip_body &copy)
{
    // The data is copied whole, so a copy of a binary payload (which may hold
    // NUL bytes) still renders all of it.
    sip_text_set(copy, copy.text, body.text);
    if (body.content_type) {
        // Attached before it is filled, so a -1 from here on leaves copy partly filled.
        copy.content_type.reset(sip_record_new<sip_content_type>(copy));
        if (sip_content_type_copy(*body.content_type, *copy.content_type) != 0)
            return -1;
    }
    for (const auto &header : body.headers) {
        if (sip_header_copy(*header, sip_list_add_new(copy.headers, -1)) != 0)
            return -1;
    }
    return 0;
}

int sip_body_set_data(sip_body &body, std::string_view text)
{
    sip_text_set(body, body.text, until_nul(text));
    return 0;
}

int sip_body_set_data_bytes(sip_body &body, const unsigned char *bytes, int length)
{
    // A negative length has to be refused before the cast, which would turn -1 into a huge
    // unsigned count.
    if (!bytes || length < 0)
        return -1;
    std::size_t n = static_cast<std::size_t>(length);
    char *data = sip_record_arena(body).allocate_text(n);
    for (std::size_t i = 0; i < n; i++)
        data[i] = static_cast<char>(bytes[i]);
    // The text refers straight to the arena block, and the explicit length n is what keeps NULs
    // inside the data.
    body.text.refer({data, n});
    return 0;
}

int sip_body_set_content_type(sip_body &body, std::string_view value)
{
    sip_content_type *ct = sip_record_new<sip_content_type>(body);
    if (sip_content_type_parse(*ct, value) != 0) {
        // A failed parse also clears a content type the body had before the call.
        body.content_type.reset();
        return -1;
    }
    body.content_type.reset(ct);
    return 0;
}

int sip_body_set_header(sip_body &body, std::string_view name, std::string_view value)
{
    sip_header &header = sip_list_add_new(body.headers, -1);
    sip_text_set(header, header.name, name);
    sip_text_set(header, header.value, value);
    return 0;
}

int sip_body_parse_headers(sip_body &body, std::string_view text, std::size_t &next)
{
    next = 0;
    text = sip_record_keep(body, text);
    std::size_t cur = 0;
    for (;;) {
        std::size_t eol = text.find_first_of("\r\n", cur);
        if (eol == SIP_NPOS)
            return -1;
        // nl is where the next line starts. A space or tab there would continue this header on a
        // second line, and such folding is refused.
        std::size_t nl = eol + line_end_len(text, eol);
        if (nl < text.size() && (text[nl] == ' ' || text[nl] == '\t'))
            return -1;
        std::string_view line = text.substr(cur, eol - cur);
        std::size_t colon = line.find(':');
        if (colon == SIP_NPOS || colon == 0)
            return -1;
        std::string_view name = sip_trim_view(line.substr(0, colon));
        // The value stops two characters before the next line, which drops
        // the last character of a line ended by a lone CR or LF.
        std::size_t value_start = cur + colon + 1;
        // In "a: b" with CR LF, nl is 6, so the value spans 2 to 4 and trims to "b".
        std::size_t value_end = nl >= 2 ? nl - 2 : 0;
        // Nothing between the colon and CR LF fails: "a:" gives start 2 and end 2. This also keeps
        // the subtraction below from wrapping.
        if (value_end <= value_start)
            return -1;
        std::string_view value = sip_trim_view(text.substr(value_start, value_end - value_start));
        if (name.size() >= 12 && sip_strncasecmp(name, "content-type", 12) == 0) {
            // A repeated Content-Type line replaces the earlier one, while other repeated names
            // each get their own entry in headers.
            if (sip_body_set_content_type(body, value) != 0)
                return -1;
        } else if (sip_body_set_header(body, name, value) != 0) {
            return -1;
        }
        // A line end where a line should start is the empty line that closes the headers. Text
        // that runs out before it is an error. next stays on that line end, and the caller steps
        // over it.
        if (nl >= text.size() || text[nl] == '\r' || text[nl] == '\n') {
            if (nl >= text.size())
                return -1;
            next = nl;
            return 0;
        }
        cur = nl;
    }
}

int sip_body_parse_mime(sip_body &body, std::string_view text)
{
    // Kept before anything else because body.text refers into this text without a copy, so it must
    // live as long as the body.
    text = sip_record_keep(body, text);
    std::size_t next = 0;
    if (sip_body_parse_headers(body, text, next) != 0)
        return -1;
    std::size_t skip = line_end_len(text, next);
    if (skip == 0)
        return -1;
    body.text.refer(text.substr(next + skip));
    return 0;
}

// A -1 from a later header leaves the lines already written in out.
int sip_body_append(const sip_body *body, sip_out &out)
{
    if (!body || !body->text)
        return -1;
    if (body->content_type) {
        out += "content-type: ";
        if (sip_content_type_append(body->content_type.get(), out) != 0)
            return -1;
        out += "\r\n";
    }
    for (const auto &header : body->headers) {
        if (sip_header_append(header.get(), out) != 0)
            return -1;
        out += "\r\n";
    }
    if (body->content_type || body->headers.count() > 0)
        out += "\r\n";
    out += until_nul(*body->text);
    return 0;
}

int sip_body_to_str(const sip_body *body, std::string &out)
{
    return sip_to_str_by_append(body, out, sip_body_append);
}
