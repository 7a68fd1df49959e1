// Attaching header values and bodies to a message, and the getters of its
// slots and lists.
#include "parser/sip_message.h"

#include "parser/sip_util.h"

namespace {

// Setters call this after a change so that sip_message_render stops returning cached_text; a
// change without it could go unseen in the next rendered text.
void mark_changed(sip_message &message)
{
    message.sip_render_state = SIP_RENDER_CHANGED;
}

// Parses value into a new entry at the end of list; an entry that fails is
// taken off again (and stays, unreachable, in the arena until the message
// goes).
template <typename T, typename Parse>
int append_parsed(sip_message &message, sip_list<T> &list, std::string_view value, Parse parse)
{
    // An empty value is a success that adds no entry and leaves sip_render_state alone.
    if (value.empty())
        return 0;
    // The entry is already in the list while parse fills it, so a failed one is the last, at
    // count() - 1: with two entries before, it sits at position 2. Taking it off restores the
    // earlier list.
    if (parse(sip_list_add_new(list, -1), value) != 0) {
        sip_list_take(list, list.count() - 1);
        return -1;
    }
    // Reached only after a good parse; a refused value leaves the list as it was, so a cached text
    // still matches.
    mark_changed(message);
    return 0;
}

// A new body at the end of the list, filled by fill (taken off again when
// fill fails).
template <typename Fill>
int append_body(sip_message &message, Fill fill)
{
    // Unlike append_parsed, there is no test for empty input: a received Content-Length of 0 can
    // still lead to a body entry, if fill accepts the empty text.
    if (fill(sip_list_add_new(message.bodies, -1)) != 0) {
        sip_list_take(message.bodies, message.bodies.count() - 1);
        return -1;
    }
    mark_changed(message);
    return 0;
}

// Parses value into a new record for an empty slot.
template <typename T, typename Parse>
int fill_slot(sip_message &message, std::unique_ptr<T> &slot, std::string_view value, Parse parse)
{
    // The empty test comes before the occupied one, so a repeated header without a value passes,
    // while a repeated one with a value fails.
    if (value.empty())
        return 0;
    if (slot)
        return -1;
    // Marked before the parse, so even a value that fails makes the next render start afresh.
    mark_changed(message);
    T *record = sip_record_new<T>(message);
    if (parse(*record, value) != 0)
        return -1;
    // The slot takes the record only once it is parsed, so getters and the renderer never meet a
    // half-read one here.
    slot.reset(record);
    return 0;
}

// The pointer to member picks the list, so one body serves all the getters that take a position.
// Success returns pos itself, so 0 is a hit and callers must test for a negative result.
template <typename T>
int get_at(const sip_message *message, sip_list<T> sip_message::*list, int pos, T *&out)
{
    out = nullptr;
    if (!message)
        return -1;
    out = sip_list_get(message->*list, pos);
    return out ? pos : -1;
}

} // namespace

// One call makes one entry, as commas are not split here; the renderer puts the entries back on
// one line.
int sip_message_set_accept(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.accepts, value, sip_content_type_parse);
}

int sip_message_set_accept_encoding(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.accept_encodings, value, sip_accept_encoding_parse);
}

// Language entries go through the Accept-Encoding parser and writer, so a change to either affects
// both headers.
int sip_message_set_accept_language(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.accept_languages, value, sip_accept_encoding_parse);
}

// Shares its parser and its writer with Call-Info and Error-Info; only the list tells the three
// apart.
int sip_message_set_alert_info(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.alert_infos, value, sip_call_info_parse);
}

// An entry is a single text, so the Content-Length record serves. A received "INVITE, ACK" arrives
// as two calls and makes two entries.
int sip_message_set_allow(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.allows, value, sip_content_length_parse);
}

int sip_message_set_authorization(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.authorizations, value, sip_authorization_parse);
}

// A second Call-ID with a value gets -1 and the first one stays in place.
int sip_message_set_call_id(sip_message &message, std::string_view value)
{
    return fill_slot(message, message.call_id, value, sip_call_id_parse);
}

int sip_message_set_call_info(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.call_infos, value, sip_call_info_parse);
}

// Contacts have a parser of their own but are kept as sip_from records, the type
// sip_message_get_contact hands out.
int sip_message_set_contact(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.contacts, value, sip_contact_parse);
}

int sip_message_set_content_encoding(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.content_encodings, value, sip_content_length_parse);
}

// sip_message_parse also calls this itself, with a counted length or "0", when the slot is still
// empty after the headers.
int sip_message_set_content_length(sip_message &message, std::string_view value)
{
    return fill_slot(message, message.content_length, value, sip_content_length_parse);
}

// Two rules differ from fill_slot: a second Content-Type fails even when its value is empty, and
// an unreadable value returns 0 with the slot left empty. sip_message_parse then finds no type and
// reads no body.
int sip_message_set_content_type(sip_message &message, std::string_view value)
{
    if (message.content_type)
        return -1;
    if (value.empty())
        return 0;
    mark_changed(message);
    auto *record = sip_record_new<sip_content_type>(message);
    // An unreadable Content-Type is dropped; the message stays acceptable.
    if (sip_content_type_parse(*record, value) == 0)
        message.content_type.reset(record);
    return 0;
}

int sip_message_set_cseq(sip_message &message, std::string_view value)
{
    return fill_slot(message, message.cseq, value, sip_cseq_parse);
}

int sip_message_set_error_info(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.error_infos, value, sip_call_info_parse);
}

// Differs from fill_slot in marking the message only after a good parse, so a refused From leaves
// the cached text in use.
int sip_message_set_from(sip_message &message, std::string_view value)
{
    if (value.empty())
        return 0;
    if (message.from)
        return -1;
    auto *record = sip_record_new<sip_from>(message);
    if (sip_from_parse(*record, value) != 0)
        return -1;
    message.from.reset(record);
    mark_changed(message);
    return 0;
}

// Uses the record type and parser of From. Rendering fails unless both slots are filled.
int sip_message_set_to(sip_message &message, std::string_view value)
{
    if (value.empty())
        return 0;
    if (message.to)
        return -1;
    auto *record = sip_record_new<sip_from>(message);
    if (sip_from_parse(*record, value) != 0)
        return -1;
    message.to.reset(record);
    mark_changed(message);
    return 0;
}

// The renderer also uses this slot as a switch: once it is filled, render_text writes a delimiter
// line before each body.
int sip_message_set_mime_version(sip_message &message, std::string_view value)
{
    return fill_slot(message, message.mime_version, value, sip_content_length_parse);
}

int sip_message_set_proxy_authenticate(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.proxy_authenticates, value, sip_www_auth_parse);
}

int sip_message_set_proxy_authorization(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.proxy_authorizations, value, sip_authorization_parse);
}

int sip_message_set_record_route(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.record_routes, value, sip_from_parse);
}

// These entries are left out of the text when the message is rendered with a nonzero no_route.
int sip_message_set_route(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.routes, value, sip_from_parse);
}

// Appending keeps the order of the calls, so for a received message position 0 is the topmost Via.
int sip_message_set_via(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.vias, value, sip_via_parse);
}

int sip_message_set_www_authenticate(sip_message &message, std::string_view value)
{
    return append_parsed(message, message.www_authenticates, value, sip_www_auth_parse);
}

// The value is not parsed, so this always returns 0. A missing value still adds an entry, with
// header.value unset, where append_parsed would add nothing.
int sip_message_set_header(sip_message &message, std::string_view name, std::optional<std::string_view> value)
{
    sip_header &header = sip_list_add_new(message.headers, -1);
    sip_text_set(header, header.name, sip_trim_view(name));
    if (value)
        sip_text_set(header, header.value, sip_trim_view(*value));
    mark_changed(message);
    return 0;
}

// Searches only message->headers, not headers with a slot or list of their own. The result is the
// position found, so a search goes on from that plus one: with names X, Y, X, looking for X from 0
// gives 0, from 1 gives 2, and from 3 gives -1.
int sip_message_header_get_byname(const sip_message *message, std::string_view name, int start, sip_header *&out)
{
    out = nullptr;
    if (!message)
        return -1;
    for (int pos = start < 0 ? 0 : start; !sip_list_eol(message->headers, pos); pos++) {
        sip_header *header = sip_list_get(message->headers, pos);
        // An entry without a name is passed over before its name is read.
        if (header->name && sip_strcasecmp(*header->name, name) == 0) {
            out = header;
            return pos;
        }
    }
    return -1;
}

int sip_message_set_body(sip_message &message, std::string_view text)
{
    return append_body(message, [text](sip_body &body) { return sip_body_set_data(body, text); });
}

int sip_message_set_body_bytes(sip_message &message, const unsigned char *bytes, int length)
{
    return append_body(message,
                       [bytes, length](sip_body &body) { return sip_body_set_data_bytes(body, bytes, length); });
}

// parse_multipart passes the text between two delimiters, one call per part; if one part fails,
// the parser drops all bodies of the message.
int sip_message_set_body_mime(sip_message &message, std::string_view part)
{
    return append_body(message, [part](sip_body &body) { return sip_body_parse_mime(body, part); });
}

// The record stays owned by the message. Null means no message or an empty slot, and
// sip_render_state is not touched.
sip_from *sip_message_get_from(const sip_message *message)
{
    return message ? message->from.get() : nullptr;
}

sip_from *sip_message_get_to(const sip_message *message)
{
    return message ? message->to.get() : nullptr;
}

sip_call_id *sip_message_get_call_id(const sip_message *message)
{
    return message ? message->call_id.get() : nullptr;
}

// To visit all entries, raise pos from 0 until the result is -1.
int sip_message_get_via(const sip_message *message, int pos, sip_via *&out)
{
    return get_at(message, &sip_message::vias, pos, out);
}

int sip_message_get_route(const sip_message *message, int pos, sip_from *&out)
{
    return get_at(message, &sip_message::routes, pos, out);
}

int sip_message_get_contact(const sip_message *message, int pos, sip_from *&out)
{
    return get_at(message, &sip_message::contacts, pos, out);
}

int sip_message_get_accept(const sip_message *message, int pos, sip_content_type *&out)
{
    return get_at(message, &sip_message::accepts, pos, out);
}

int sip_message_get_authorization(const sip_message *message, int pos, sip_authorization *&out)
{
    return get_at(message, &sip_message::authorizations, pos, out);
}

int sip_message_get_www_authenticate(const sip_message *message, int pos, sip_www_auth *&out)
{
    return get_at(message, &sip_message::www_authenticates, pos, out);
}

int sip_message_get_proxy_authenticate(const sip_message *message, int pos, sip_www_auth *&out)
{
    return get_at(message, &sip_message::proxy_authenticates, pos, out);
}

int sip_message_get_body(const sip_message *message, int pos, sip_body *&out)
{
    return get_at(message, &sip_message::bodies, pos, out);
}
