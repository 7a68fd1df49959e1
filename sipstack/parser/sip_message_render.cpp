/*
 * Turns a message back into SIP text: start line, header lines in a fixed order, Content-Length, a
 * blank line and the body. The public functions check that the needed parts exist, then hand
 * render_text or render_binary to render_into; both start with render_head. The helpers append
 * straight to the output and report failure with -1, which travels up to render_into, where the
 * partial text is cleared. A finished text is kept in cached_text, and sip_message_render returns
 * it for no_route 0 while sip_render_state stays SIP_RENDER_RENDERED.
 */
#include "parser/sip_message_render.h"

#include "sip_append.h"
#include "parser/sip_message.h"

namespace {

constexpr std::size_t max_body_section = 100000; // the Content-Length field holds five digits

int render_start_line(const sip_message &m, sip_out &out)
{
    std::string_view version = m.version ? std::string_view(*m.version) : std::string_view("SIP/2.0");
    // A set method makes this a request; without one it is a response and needs a status code and
    // reason phrase.
    if (m.method) {
        out += *m.method;
        out += ' ';
        if (sip_uri_append(m.req_uri.get(), out) != 0)
            return -1;
        out += ' ';
        out += version;
    } else {
        // The range also keeps code / 100 to one digit, which the digit array below relies on.
        if (m.status_code < 100 || m.status_code > 699 || !m.reason_phrase)
            return -1;
        out += version;
        int code = m.status_code;
        // The spaces on both sides of the code are part of the array: 486 gives 486 / 100 = 4, 48
        // % 10 = 8 and 486 % 10 = 6. There is no closing NUL, so it is appended by size.
        const char digits[5] = {' ', static_cast<char>('0' + code / 100), static_cast<char>('0' + code / 10 % 10),
                                static_cast<char>('0' + code % 10), ' '};
        out.append(digits, sizeof digits);
        out += *m.reason_phrase;
    }
    out += "\r\n";
    return 0;
}

// One "Name: value" line per entry.
template <typename T, typename Append>
int lines(sip_out &out, std::string_view name, const sip_list<T> &list, Append append)
{
    for (const auto &item : list) {
        // The name is out before append can fail; the broken line is removed by render_into, not
        // here.
        out += name;
        if (append(item.get(), out) != 0)
            return -1;
        out += "\r\n";
    }
    return 0;
}

template <typename T, typename Append>
int slot_line(sip_out &out, std::string_view name, const std::unique_ptr<T> &slot, Append append)
{
    // An empty slot is no error, its line is just left out.
    if (!slot)
        return 0;
    out += name;
    if (append(slot.get(), out) != 0)
        return -1;
    out += "\r\n";
    return 0;
}

// All entries on one line, separated by ", ".
template <typename T, typename Append>
int joined_line(sip_out &out, std::string_view name, const sip_list<T> &list, Append append)
{
    // Without this test an empty list would leave a header name with no value.
    if (list.count() == 0)
        return 0;
    out += name;
    bool first = true;
    for (const auto &item : list) {
        if (!first)
            out += ", ";
        first = false;
        if (append(item.get(), out) != 0)
            return -1;
    }
    out += "\r\n";
    return 0;
}

// The one-text entries of Allow and Content-Encoding, joined: entries as they
// stood in a received header ("INVITE, ACK") go out as the run they came from.
int joined_texts(sip_out &out, std::string_view name, const sip_list<sip_content_length> &list)
{
    if (list.count() == 0)
        return 0;
    out += name;
    std::string_view run; // entries back to back, not yet written
    for (const auto &item : list) {
        if (!item->value)
            return -1;
        std::string_view value = *item->value;
        // When value lies right behind run and a ", " in the same text, the run grows to cover
        // both and nothing is written yet: "INVITE" and "ACK" become the one piece "INVITE, ACK".
        // Otherwise the run is written and value starts a new one.
        if (run.data() && sip_follows(run, ", ", value)) {
            run = sip_joined(run, value);
            continue;
        }
        if (run.data()) {
            out += run;
            out += ", ";
        }
        run = value;
    }
    // The loop writes a run only when another follows, so the last one is still due here.
    out += run;
    out += "\r\n";
    return 0;
}

// The start line and every header line before Content-Length.
int render_head(const sip_message &m, sip_out &out, int no_route)
{
    // The || chain runs left to right, so its order is the order of the lines in the text, and the
    // first failure stops it.
    if (render_start_line(m, out) != 0 || lines(out, "Via: ", m.vias, sip_via_append) != 0 ||
        lines(out, "Record-Route: ", m.record_routes, sip_from_append) != 0 ||
        (no_route == 0 && lines(out, "Route: ", m.routes, sip_from_append) != 0) ||
        slot_line(out, "From: ", m.from, sip_from_append) != 0 || slot_line(out, "To: ", m.to, sip_from_append) != 0 ||
        slot_line(out, "Call-ID: ", m.call_id, sip_call_id_append) != 0 ||
        slot_line(out, "CSeq: ", m.cseq, sip_cseq_append) != 0 ||
        lines(out, "Contact: ", m.contacts, sip_contact_append) != 0 ||
        lines(out, "Authorization: ", m.authorizations, sip_authorization_append) != 0 ||
        lines(out, "WWW-Authenticate: ", m.www_authenticates, sip_www_auth_append) != 0 ||
        lines(out, "Proxy-Authenticate: ", m.proxy_authenticates, sip_www_auth_append) != 0 ||
        lines(out, "Proxy-Authorization: ", m.proxy_authorizations, sip_authorization_append) != 0 ||
        lines(out, "", m.headers, sip_header_append) != 0 ||
        joined_texts(out, "Allow: ", m.allows) != 0 ||
        slot_line(out, "Content-Type: ", m.content_type, sip_content_type_append) != 0 ||
        joined_texts(out, "Content-Encoding: ", m.content_encodings) != 0 ||
        slot_line(out, "Mime-Version: ", m.mime_version, sip_content_length_append) != 0 ||
        lines(out, "Call-Info: ", m.call_infos, sip_call_info_append) != 0 ||
        lines(out, "Alert-Info: ", m.alert_infos, sip_call_info_append) != 0 ||
        lines(out, "Error-Info: ", m.error_infos, sip_call_info_append) != 0 ||
        joined_line(out, "Accept: ", m.accepts, sip_content_type_append) != 0 ||
        joined_line(out, "Accept-Encoding: ", m.accept_encodings, sip_accept_encoding_append) != 0 ||
        joined_line(out, "Accept-Language: ", m.accept_languages, sip_accept_encoding_append) != 0)
        return -1;
    return 0;
}

// Overwrites five characters already in out, starting at at. The text must not be longer than
// five, or pad would wrap around; "142" has pad 2 and gives two spaces and then the digits.
void write_field(sip_out &out, std::size_t at, std::string_view text)
{
    // Right-aligned in five characters.
    std::size_t pad = 5 - text.size();
    for (std::size_t i = 0; i < 5; i++)
        out[at + i] = i < pad ? ' ' : text[i - pad];
}

int render_text(sip_message &m, sip_out &out, int no_route)
{
    if (render_head(m, out, no_route) != 0)
        return -1;
    if (m.bodies.count() == 0) {
        out += "Content-Length: 0\r\n\r\n";
        return 0;
    }
    out += "Content-Length: ";
    // The length is known only after the bodies are written, so five blanks hold its place and
    // field remembers where they start.
    std::size_t field = out.size();
    out += "     \r\n\r\n";
    // Taken behind the blank line, so the length counts the bodies and their delimiter lines but
    // no header.
    std::size_t section = out.size();
    for (const auto &body : m.bodies) {
        if (m.mime_version)
            out += "--++\r\n";
        if (sip_body_append(body.get(), out) != 0)
            return -1;
    }
    if (m.mime_version)
        out += "--++--\r\n";
    std::size_t length = out.size() - section;
    // 99999 is the longest section that passes; a sixth digit would break write_field.
    if (length >= max_body_section)
        return -1;
    write_field(out, field, std::to_string(length));
    return 0;
}

int render_binary(sip_message &m, sip_out &out, int no_route)
{
    if (render_head(m, out, no_route) != 0)
        return -1;
    // content_length and the first body are used without a null test, because
    // sip_message_render_binbody has checked both.
    const sip_text &cl = m.content_length->value;
    if (!cl)
        return -1;
    std::string_view value(*cl);
    out += "Content-Length: ";
    std::size_t field = out.size();
    out += "     \r\n\r\n";
    // The field takes the message's own Content-Length text, cut to the five characters
    // write_field can hold.
    write_field(out, field, value.substr(0, 5));
    const sip_body *body = sip_list_get(m.bodies, 0);
    // The payload is exactly four bytes; a shorter body has nothing to send.
    if (!body->text || body->text->size() < 4)
        return -1;
    out.append(body->text->data(), 4);
    return 0;
}

// Renders into text (emptied on failure).
int render_into(sip_message &m, std::string &text, int no_route, int (*render)(sip_message &, sip_out &, int))
{
    // The output writes into the caller's string, so clearing it on failure is what keeps half a
    // message from the caller.
    sip_out out(text);
    if (render(m, out, no_route) != 0) {
        out.clear();
        return -1;
    }
    return 0;
}

} // namespace

int sip_message_render(sip_message *message, std::string &out, int no_route)
{
    out.clear();
    if (!message || !message->to || !message->from)
        return -1;
    sip_message &m = *message;
    // A setter that marked the message changed makes this test fail, and so does a nonzero
    // no_route; the text is then built again.
    if (m.sip_render_state == SIP_RENDER_RENDERED && no_route == 0 && m.cached_text) {
        out = *m.cached_text;
        return 0;
    }
    // The old text and state go before rendering starts, so a failed render leaves nothing for a
    // later call to reuse.
    m.cached_text.reset();
    m.sip_render_state = SIP_RENDER_CHANGED;
    if (render_into(m, out, no_route, render_text) != 0)
        return -1;
    m.cached_text = out;
    m.sip_render_state = SIP_RENDER_RENDERED;
    return 0;
}

// With no_route 0, Route lines are kept and the cached text may be used.
int sip_message_to_str(sip_message *message, std::string &out)
{
    return sip_message_render(message, out, 0);
}

// Never reads the cache: each call that passes the checks renders again. It needs a body and a
// Content-Length besides To and From.
int sip_message_render_binbody(sip_message *message, std::string &out, int no_route)
{
    out.clear();
    if (!message || !message->to || !message->from || message->bodies.count() == 0 || !message->content_length)
        return -1;
    sip_message &m = *message;
    m.cached_text.reset();
    m.sip_render_state = SIP_RENDER_CHANGED;
    if (render_into(m, out, no_route, render_binary) != 0)
        return -1;
    m.cached_text = out;
    m.sip_render_state = SIP_RENDER_RENDERED;
    return 0;
}

int sip_message_to_str_binbody(sip_message *message, std::string &out)
{
    return sip_message_render_binbody(message, out, 0);
}
