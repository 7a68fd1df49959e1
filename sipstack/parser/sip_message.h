// One SIP request or response: start line, one slot per known header, the
// extension headers, the bodies and a cached rendering.  The message owns every
// text, record and list it holds.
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
#include "parser/sip_uri.h"
#include "parser/sip_via.h"

inline constexpr int SIP_RENDER_RENDERED = 1;
inline constexpr int SIP_RENDER_CHANGED = 2;
inline constexpr int SIP_RENDER_NEW = 3;

struct sip_message {
    std::optional<std::string> version; // "SIP/2.0"
    std::unique_ptr<sip_uri> req_uri;   // requests
    std::optional<std::string> method;  // requests: a message with a method is a request
    int status_code = 0;                // responses
    std::optional<std::string> reason_phrase;

    sip_list<sip_content_type> accepts;
    sip_list<sip_accept_encoding> accept_encodings;
    sip_list<sip_accept_encoding> accept_languages;
    sip_list<sip_call_info> alert_infos;
    sip_list<sip_content_length> allows;
    sip_list<sip_authorization> authorizations;
    std::unique_ptr<sip_call_id> call_id;
    sip_list<sip_call_info> call_infos;
    sip_list<sip_from> contacts;
    sip_list<sip_content_length> content_encodings;
    std::unique_ptr<sip_content_length> content_length;
    std::unique_ptr<sip_content_type> content_type;
    std::unique_ptr<sip_cseq> cseq;
    sip_list<sip_call_info> error_infos;
    std::unique_ptr<sip_from> from;
    std::unique_ptr<sip_content_length> mime_version;
    sip_list<sip_www_auth> proxy_authenticates;
    sip_list<sip_authorization> proxy_authorizations;
    sip_list<sip_from> record_routes;
    sip_list<sip_from> routes;
    std::unique_ptr<sip_from> to;
    sip_list<sip_via> vias; // position 0 is the top Via
    sip_list<sip_www_auth> www_authenticates;
    sip_list<sip_header> headers; // extension headers, in arrival order
    sip_list<sip_body> bodies;

    int sip_render_state = SIP_RENDER_NEW;
    std::optional<std::string> cached_text; // the last rendering
};

int sip_message_init(std::unique_ptr<sip_message> &out);
void sip_message_free(std::unique_ptr<sip_message> message);
// Deep copy of every field, render state and cached text included.
int sip_message_clone(const sip_message *message, std::unique_ptr<sip_message> &out);

// Start line; the render state does not change.
void sip_message_set_version(sip_message &message, std::string version);
void sip_message_set_method(sip_message &message, std::string method);
void sip_message_set_reason_phrase(sip_message &message, std::string reason);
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
