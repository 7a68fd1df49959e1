// One SIP request or response: start line, one slot per known header, the
// extension headers, the bodies and a cached rendering.
//
// Storage: a message keeps everything it holds in one arena (sip_arena.h,
// sip_record.h).  A parsed message keeps one copy of its datagram there, and
// its records refer into that copy wherever a value stands unchanged; what
// the parser had to change and what setters and handlers are given is copied
// into the arena.  Freeing the message frees the arena in one go.  So:
//  - reading: the fields are plain members; texts are sip_text (sip_text.h),
//    read like std::optional<std::string>:
//        if (m->method && *m->method == "INVITE") ...
//        for (const auto &via : m->vias) use(*via->host);
//        const sip_str *tag = sip_param_get_value(param);
//    A record, list entry or text of a message is valid as long as the
//    message.  To keep one longer, clone the record (sip_X_clone gives a
//    standalone deep copy) or copy the text into a std::string: a dialog or
//    a transaction keeps its own copies that way.
//  - setting: through the handlers below (a header value as it would stand
//    in the message: sip_message_set_from(m, "<sip:a@h>;tag=1")), the
//    start-line setters, sip_message_set_header, the body setters, or the
//    record-level setters of the records inside (sip_via_set_host ...).
//    Every one copies the text it is given.  The arena gives nothing back
//    before the message goes: a text set again and again (a long-lived
//    message whose CSeq is set for every refresh) leaves its old copies
//    behind, so a keeper that changes a message for ever builds a new one
//    now and then, or clones the one it keeps.
//  - building from scratch:
//        std::unique_ptr<sip_message> m;
//        sip_message_init(m);
//        sip_message_set_method(*m, "OPTIONS");
//        std::unique_ptr<sip_uri> uri;
//        sip_uri_init(uri);
//        sip_uri_parse(*uri, "sip:10.0.0.5");      // or sip_uri_set_host ...
//        sip_message_set_uri(*m, std::move(uri));
//        sip_message_set_via(*m, "SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK1");
//        sip_message_set_from(*m, "<sip:a@10.0.0.2>;tag=1");
//        sip_message_set_to(*m, "<sip:10.0.0.5>");
//        sip_message_set_call_id(*m, "1@10.0.0.2");
//        sip_message_set_cseq(*m, "1 OPTIONS");
//        sip_message_set_header(*m, "Max-Forwards", "70");
//    A standalone record (an _init, a _clone) may also be handed to a slot or
//    list of the message (m->to = std::move(to_copy), sip_list_add(m->vias,
//    std::move(via), 0)); the message frees it with itself.  A record of one
//    message never goes into another: clone it.
//
// Render state (sip_render_state): SIP_RENDER_NEW after sip_message_init,
// SIP_RENDER_CHANGED after any message-level attachment (the header handlers,
// sip_message_set_header, the body attachments), SIP_RENDER_RENDERED after a
// successful rendering, with cached_text holding that rendering.  The
// start-line setters, record-level setters and direct list edits leave the
// state alone, so a rendered message changed that way still renders as cached.
//
// Return convention of the SIP records: 0 on success, -1 on bad input or a
// syntax error; a result handed back through an out argument is emptied first;
// get-by-position operations return the position, or -1 past the end; header
// handlers return 0 and store nothing for an empty value.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parser/sip_accept_encoding.h"
#include "parser/sip_auth.h"
#include "parser/sip_body.h"
#include "parser/sip_call_id.h"
#include "parser/sip_call_info.h"
#include "parser/sip_contact.h"
#include "parser/sip_content_length.h"
#include "parser/sip_content_type.h"
#include "parser/sip_cseq.h"
#include "parser/sip_from.h"
#include "parser/sip_header.h"
#include "parser/sip_list.h"
#include "parser/sip_record.h"
#include "parser/sip_text.h"
#include "parser/sip_uri.h"
#include "parser/sip_via.h"

// Room the arena of a new message starts with, besides the message itself:
// enough for a parsed INVITE of about 1 KB, its datagram copy included.
inline constexpr std::size_t SIP_MESSAGE_ARENA_BLOCK = 3584;

inline constexpr int SIP_RENDER_RENDERED = 1;
inline constexpr int SIP_RENDER_CHANGED = 2;
inline constexpr int SIP_RENDER_NEW = 3;

struct sip_message : sip_record_of<sip_message> {
    sip_text version;                 // "SIP/2.0"
    std::unique_ptr<sip_uri> req_uri; // requests
    sip_text method;                  // requests: a message with a method is a request
    int status_code = 0;              // responses
    sip_text reason_phrase;

    sip_list<sip_content_type> accepts{*this};
    sip_list<sip_accept_encoding> accept_encodings{*this};
    sip_list<sip_accept_encoding> accept_languages{*this};
    sip_list<sip_call_info> alert_infos{*this};
    sip_list<sip_content_length> allows{*this};
    sip_list<sip_authorization> authorizations{*this};
    std::unique_ptr<sip_call_id> call_id;
    sip_list<sip_call_info> call_infos{*this};
    sip_list<sip_from> contacts{*this};
    sip_list<sip_content_length> content_encodings{*this};
    std::unique_ptr<sip_content_length> content_length;
    std::unique_ptr<sip_content_type> content_type;
    std::unique_ptr<sip_cseq> cseq;
    sip_list<sip_call_info> error_infos{*this};
    std::unique_ptr<sip_from> from;
    std::unique_ptr<sip_content_length> mime_version;
    sip_list<sip_www_auth> proxy_authenticates{*this};
    sip_list<sip_authorization> proxy_authorizations{*this};
    sip_list<sip_from> record_routes{*this};
    sip_list<sip_from> routes{*this};
    std::unique_ptr<sip_from> to;
    sip_list<sip_via> vias{*this}; // position 0 is the top Via
    sip_list<sip_www_auth> www_authenticates{*this};
    sip_list<sip_header> headers{*this}; // extension headers, in arrival order
    sip_list<sip_body> bodies{*this};

    int sip_render_state = SIP_RENDER_NEW;
    std::optional<std::string> cached_text; // the last rendering
};

int sip_message_init(std::unique_ptr<sip_message> &out);
void sip_message_free(std::unique_ptr<sip_message> message);
// Deep copy of every field, render state and cached text included, into a
// message of its own that outlives the first.
int sip_message_clone(const sip_message *message, std::unique_ptr<sip_message> &out);

// Start line; the render state does not change.  The texts are copied.
void sip_message_set_version(sip_message &message, std::string_view version);
void sip_message_set_method(sip_message &message, std::string_view method);
void sip_message_set_reason_phrase(sip_message &message, std::string_view reason);
// The message takes the URI (one that lives in another message is copied).
void sip_message_set_uri(sip_message &message, std::unique_ptr<sip_uri> uri);
void sip_message_set_status_code(sip_message &message, int status_code);
sip_uri *sip_message_get_request_uri(const sip_message *message);
// The render state, or -1 for a missing message.
int sip_message_get_render_state(const sip_message *message);

// Header handlers: parse one value into the message's slot or list.  An empty
// value stores nothing and returns 0; a slot handler refuses a second value.
int sip_message_set_accept(sip_message &message, std::string_view value);
int sip_message_set_accept_encoding(sip_message &message, std::string_view value);
int sip_message_set_accept_language(sip_message &message, std::string_view value);
int sip_message_set_alert_info(sip_message &message, std::string_view value);
int sip_message_set_allow(sip_message &message, std::string_view value);
int sip_message_set_authorization(sip_message &message, std::string_view value);
int sip_message_set_call_id(sip_message &message, std::string_view value);
int sip_message_set_call_info(sip_message &message, std::string_view value);
int sip_message_set_contact(sip_message &message, std::string_view value);
int sip_message_set_content_encoding(sip_message &message, std::string_view value);
int sip_message_set_content_length(sip_message &message, std::string_view value);
// An unreadable value leaves the message without Content-Type and returns 0.
int sip_message_set_content_type(sip_message &message, std::string_view value);
int sip_message_set_cseq(sip_message &message, std::string_view value);
int sip_message_set_error_info(sip_message &message, std::string_view value);
int sip_message_set_from(sip_message &message, std::string_view value);
int sip_message_set_mime_version(sip_message &message, std::string_view value);
int sip_message_set_proxy_authenticate(sip_message &message, std::string_view value);
int sip_message_set_proxy_authorization(sip_message &message, std::string_view value);
int sip_message_set_record_route(sip_message &message, std::string_view value);
int sip_message_set_route(sip_message &message, std::string_view value);
int sip_message_set_to(sip_message &message, std::string_view value);
int sip_message_set_via(sip_message &message, std::string_view value);
int sip_message_set_www_authenticate(sip_message &message, std::string_view value);

// Appends an extension header with copies of name and value, both trimmed;
// the value may be missing.
int sip_message_set_header(sip_message &message, std::string_view name, std::optional<std::string_view> value);
// From start on, the first extension header named name (ignoring case): its
// position, or -1 with out null.
int sip_message_header_get_byname(const sip_message *message, std::string_view name, int start, sip_header *&out);

// Bodies.  set_body copies text (up to a NUL), set_body_bytes exactly length
// bytes, set_body_mime reads one MIME part.
int sip_message_set_body(sip_message &message, std::string_view text);
int sip_message_set_body_bytes(sip_message &message, const unsigned char *bytes, int length);
int sip_message_set_body_mime(sip_message &message, std::string_view part);

// Slot getters: the record, or nullptr.
sip_from *sip_message_get_from(const sip_message *message);
sip_from *sip_message_get_to(const sip_message *message);
sip_call_id *sip_message_get_call_id(const sip_message *message);

// Position getters: the entry at pos (owned by the message) and pos, or -1
// with out null past the end or for a missing message.
int sip_message_get_via(const sip_message *message, int pos, sip_via *&out);
int sip_message_get_route(const sip_message *message, int pos, sip_from *&out);
int sip_message_get_contact(const sip_message *message, int pos, sip_from *&out);
int sip_message_get_accept(const sip_message *message, int pos, sip_content_type *&out);
int sip_message_get_authorization(const sip_message *message, int pos, sip_authorization *&out);
int sip_message_get_www_authenticate(const sip_message *message, int pos, sip_www_auth *&out);
int sip_message_get_proxy_authenticate(const sip_message *message, int pos, sip_www_auth *&out);
int sip_message_get_body(const sip_message *message, int pos, sip_body *&out);
