#include "parser/sip_message.h"

int sip_message_init(std::unique_ptr<sip_message> &out)
{
    out = std::make_unique<sip_message>();
    return 0;
}

void sip_message_free(std::unique_ptr<sip_message>) {}

namespace {

template <typename T, typename Clone>
int clone_list(const sip_list<T> &src, sip_list<T> &dst, Clone clone)
{
    for (const auto &item : src) {
        std::unique_ptr<T> copy;
        if (clone(item.get(), copy) != 0)
            return -1;
        sip_list_add(dst, std::move(copy), -1);
    }
    return 0;
}

template <typename T, typename Clone>
int clone_slot(const std::unique_ptr<T> &src, std::unique_ptr<T> &dst, Clone clone)
{
    if (!src)
        return 0;
    return clone(src.get(), dst);
}

} // namespace

int sip_message_clone(const sip_message *message, std::unique_ptr<sip_message> &out)
{
    out.reset();
    if (!message)
        return -1;
    const sip_message &m = *message;
    auto copy = std::make_unique<sip_message>();
    sip_message &c = *copy;
    c.version = m.version;
    c.method = m.method;
    c.status_code = m.status_code;
    c.reason_phrase = m.reason_phrase;
    if (clone_slot(m.req_uri, c.req_uri, sip_uri_clone) != 0 ||
        clone_list(m.accepts, c.accepts, sip_content_type_clone) != 0 ||
        clone_list(m.accept_encodings, c.accept_encodings, sip_accept_encoding_clone) != 0 ||
        clone_list(m.accept_languages, c.accept_languages, sip_accept_encoding_clone) != 0 ||
        clone_list(m.alert_infos, c.alert_infos, sip_call_info_clone) != 0 ||
        clone_list(m.allows, c.allows, sip_content_length_clone) != 0 ||
        clone_list(m.authorizations, c.authorizations, sip_authorization_clone) != 0 ||
        clone_slot(m.call_id, c.call_id, sip_call_id_clone) != 0 ||
        clone_list(m.call_infos, c.call_infos, sip_call_info_clone) != 0 ||
        clone_list(m.contacts, c.contacts, sip_contact_clone) != 0 ||
        clone_list(m.content_encodings, c.content_encodings, sip_content_length_clone) != 0 ||
        clone_slot(m.content_length, c.content_length, sip_content_length_clone) != 0 ||
        clone_slot(m.content_type, c.content_type, sip_content_type_clone) != 0 ||
        clone_slot(m.cseq, c.cseq, sip_cseq_clone) != 0 ||
        clone_list(m.error_infos, c.error_infos, sip_call_info_clone) != 0 ||
        clone_slot(m.from, c.from, sip_from_clone) != 0 ||
        clone_slot(m.mime_version, c.mime_version, sip_content_length_clone) != 0 ||
        clone_list(m.proxy_authenticates, c.proxy_authenticates, sip_www_auth_clone) != 0 ||
        clone_list(m.proxy_authorizations, c.proxy_authorizations, sip_authorization_clone) != 0 ||
        clone_list(m.record_routes, c.record_routes, sip_from_clone) != 0 ||
        clone_list(m.routes, c.routes, sip_from_clone) != 0 ||
        clone_slot(m.to, c.to, sip_from_clone) != 0 ||
        clone_list(m.vias, c.vias, sip_via_clone) != 0 ||
        clone_list(m.www_authenticates, c.www_authenticates, sip_www_auth_clone) != 0 ||
        clone_list(m.headers, c.headers, sip_header_clone) != 0 ||
        clone_list(m.bodies, c.bodies, sip_body_clone) != 0)
        return -1;
    c.cached_text = m.cached_text;
    c.sip_render_state = m.sip_render_state;
    out = std::move(copy);
    return 0;
}

void sip_message_set_version(sip_message &message, std::string version) { message.version = std::move(version); }
void sip_message_set_method(sip_message &message, std::string method) { message.method = std::move(method); }
void sip_message_set_reason_phrase(sip_message &message, std::string reason)
{
    message.reason_phrase = std::move(reason);
}
void sip_message_set_uri(sip_message &message, std::unique_ptr<sip_uri> uri) { message.req_uri = std::move(uri); }
void sip_message_set_status_code(sip_message &message, int status_code) { message.status_code = status_code; }

sip_uri *sip_message_get_request_uri(const sip_message *message)
{
    return message ? message->req_uri.get() : nullptr;
}

int sip_message_get_render_state(const sip_message *message)
{
    return message ? message->sip_render_state : -1;
}
