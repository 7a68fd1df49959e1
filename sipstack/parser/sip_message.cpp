/*
 * Creates and clones messages and sets their start line. Cloning builds a second message with its
 * own arena, then takes each slot and list through a small template that makes the target record
 * there and runs the copy function of its type. The result is handed out only when every copy has
 * succeeded. The setters store into the message's arena, and the request URI is the one part whose
 * ownership has to be sorted out first.
 */
#include "parser/sip_message.h"

int sip_message_init(std::unique_ptr<sip_message> &out)
{
    out = sip_record_make<sip_message>(SIP_MESSAGE_ARENA_BLOCK);
    return 0;
}

// The by-value parameter does the work: the message is destroyed when it goes out of scope, and
// null is harmless.
void sip_message_free(std::unique_ptr<sip_message>) {}

namespace {

// Each entry of src copied into a new entry of dst, in dst's arena.
template <typename T, typename Copy>
int copy_list(const sip_list<T> &src, sip_list<T> &dst, Copy copy)
{
    for (const auto &item : src) {
        // The entry is linked before it is filled, so a failed copy leaves an incomplete one at
        // the end of dst; the caller must then drop the whole target.
        if (copy(*item, sip_list_add_new(dst, -1)) != 0)
            return -1;
    }
    return 0;
}

template <typename T, typename Copy>
int copy_slot(sip_message &message, const std::unique_ptr<T> &src, std::unique_ptr<T> &dst, Copy copy)
{
    // An absent slot counts as success and dst stays empty.
    if (!src)
        return 0;
    // The record is made in the arena of message, so dst has to be a slot of that same message.
    dst.reset(sip_record_new<T>(message));
    return copy(*src, *dst);
}

} // namespace

int sip_message_clone(const sip_message *message, std::unique_ptr<sip_message> &out)
{
    // Emptied before the source is read, so out must not be the owner of message.
    out.reset();
    if (!message)
        return -1;
    const sip_message &m = *message;
    // One block for the whole copy, as a rule.
    auto copy = sip_record_make<sip_message>(m.arena ? m.arena->used() : SIP_MESSAGE_ARENA_BLOCK);
    sip_message &c = *copy;
    sip_text_set(c, c.version, m.version);
    sip_text_set(c, c.method, m.method);
    c.status_code = m.status_code;
    sip_text_set(c, c.reason_phrase, m.reason_phrase);
    // The chain stops at the first failure, and returning then discards the partial copy while out
    // stays null. One bad record is enough: an extension header without a name fails the clone. A
    // field added to the message needs its own line here, with the copy function of its record
    // type, which is why allows and mime_version both use the content-length one.
    if (copy_slot(c, m.req_uri, c.req_uri, sip_uri_copy) != 0 ||
        copy_list(m.accepts, c.accepts, sip_content_type_copy) != 0 ||
        copy_list(m.accept_encodings, c.accept_encodings, sip_accept_encoding_copy) != 0 ||
        copy_list(m.accept_languages, c.accept_languages, sip_accept_encoding_copy) != 0 ||
        copy_list(m.alert_infos, c.alert_infos, sip_call_info_copy) != 0 ||
        copy_list(m.allows, c.allows, sip_content_length_copy) != 0 ||
        copy_list(m.authorizations, c.authorizations, sip_authorization_copy) != 0 ||
        copy_slot(c, m.call_id, c.call_id, sip_call_id_copy) != 0 ||
        copy_list(m.call_infos, c.call_infos, sip_call_info_copy) != 0 ||
        copy_list(m.contacts, c.contacts, sip_from_copy) != 0 ||
        copy_list(m.content_encodings, c.content_encodings, sip_content_length_copy) != 0 ||
        copy_slot(c, m.content_length, c.content_length, sip_content_length_copy) != 0 ||
        copy_slot(c, m.content_type, c.content_type, sip_content_type_copy) != 0 ||
        copy_slot(c, m.cseq, c.cseq, sip_cseq_copy) != 0 ||
        copy_list(m.error_infos, c.error_infos, sip_call_info_copy) != 0 ||
        copy_slot(c, m.from, c.from, sip_from_copy) != 0 ||
        copy_slot(c, m.mime_version, c.mime_version, sip_content_length_copy) != 0 ||
        copy_list(m.proxy_authenticates, c.proxy_authenticates, sip_www_auth_copy) != 0 ||
        copy_list(m.proxy_authorizations, c.proxy_authorizations, sip_authorization_copy) != 0 ||
        copy_list(m.record_routes, c.record_routes, sip_from_copy) != 0 ||
        copy_list(m.routes, c.routes, sip_from_copy) != 0 ||
        copy_slot(c, m.to, c.to, sip_from_copy) != 0 ||
        copy_list(m.vias, c.vias, sip_via_copy) != 0 ||
        copy_list(m.www_authenticates, c.www_authenticates, sip_www_auth_copy) != 0 ||
        copy_list(m.headers, c.headers, sip_header_copy) != 0 ||
        copy_list(m.bodies, c.bodies, sip_body_copy) != 0)
        return -1;
    // State and cached text travel together, since a rendered state stands for the text held
    // beside it. The copies above bypass the header handlers, so they have not marked the clone as
    // changed.
    c.cached_text = m.cached_text;
    c.sip_render_state = m.sip_render_state;
    out = std::move(copy);
    return 0;
}

void sip_message_set_version(sip_message &message, std::string_view version)
{
    sip_text_set(message, message.version, version);
}

void sip_message_set_method(sip_message &message, std::string_view method)
{
    sip_text_set(message, message.method, method);
}

void sip_message_set_reason_phrase(sip_message &message, std::string_view reason)
{
    sip_text_set(message, message.reason_phrase, reason);
}

void sip_message_set_uri(sip_message &message, std::unique_ptr<sip_uri> uri)
{
    // Only a URI living in another message's arena needs copying. A standalone one, or one already
    // in this arena, is moved in as it is, and null clears the slot.
    if (uri && uri->resident() && uri->arena != &sip_record_arena(message)) {
        // It would go away with the message it lives in.
        sip_uri *copy = sip_record_new<sip_uri>(message);
        sip_uri_copy(*uri, *copy);
        // Must follow the copy, because it lets go of the source record.
        uri.reset(copy);
    }
    message.req_uri = std::move(uri);
}

void sip_message_set_status_code(sip_message &message, int status_code) { message.status_code = status_code; }

sip_uri *sip_message_get_request_uri(const sip_message *message)
{
    // The message keeps ownership of the URI.
    return message ? message->req_uri.get() : nullptr;
}

int sip_message_get_render_state(const sip_message *message)
{
    return message ? message->sip_render_state : -1;
}
