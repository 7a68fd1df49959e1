/*
 * Recognises, parses and attaches SDP bodies. get_sdp checks the type with sipmsg_body_is_sdp
 * before it parses, so a body of another type is told apart from broken SDP; sipmsg_set_sdp_body
 * goes the other way and prints a description into a message.
 */
#include "sip/sipmsg_sdp.h"

#include <string>

#include "core/log.h"
#include "parser/sdp_message.h"
#include "parser/sdp_parse.h"
#include "parser/sdp_print.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"

bool sipmsg_body_is_sdp(const sip_message *message)
{
    sip_body *body = nullptr;
    const sip_content_type *type = message ? message->content_type.get() : nullptr;
    // The body's own type counts only when the message has none.
    if (!type && sip_message_get_body(message, 0, body) >= 0)
        type = body->content_type.get();
    return type && type->type && type->subtype && sip_strcasecmp(*type->type, "application") == 0 &&
           sip_strcasecmp(*type->subtype, "sdp") == 0;
}

int get_sdp(const sip_message *message, std::unique_ptr<sdp_message> &out)
{
    out.reset();
    sip_body *body = nullptr;
    if (sip_message_get_body(message, 0, body) < 0 || !body->text) {
        DBG("no body in message!\n");
        return 1;
    }
    if (!sipmsg_body_is_sdp(message)) {
        DBG("no sdp in message!\n");
        return 1;
    }
    if (sdp_init(out) != 0) {
        DBG_ERR("sdp message init error!\n");
        return -1;
    }
    if (sdp_parse(*out, *body->text) != 0) {
        DBG_ERR("sdp errror!\n");
        // Drops the partly filled description, so a caller never sees one after -1.
        out.reset();
        return -1;
    }
    return 0;
}

int sipmsg_set_sdp_body(sip_message &message, const sdp_message *sdp)
{
    std::string text;
    // Printing comes first, so a description that fails or prints empty leaves the message
    // unchanged.
    if (!sdp || sdp_to_str(sdp, text) != 0 || text.empty())
        return -1;
    if (sip_message_set_content_type(message, "application/sdp") != 0 || !message.content_type)
        return -1;
    return sip_message_set_body(message, text);
}
