/*
 * Copies texts and settings from a message's headers into the call record. The two identity
 * readers share header_head, which limits how far they look, and both clear rpid_number before
 * looking for their header, so the number of an earlier message does not linger. What they keep is
 * copied into strings, since the views from header_head point into the message.
 */
#include "sip/call_identity.h"

#include <string>
#include <string_view>

#include "core/log.h"
#include "core/options.h"
#include "line/line_io.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"
#include "phone/call.h"

namespace {

constexpr size_t IDENTITY_HEADER_MAX = 127;

// The first `IDENTITY_HEADER_MAX` characters of the named header's value, or nothing.
std::optional<std::string_view> header_head(const sip_message *m, std::string_view name)
{
    // An empty optional means the header is missing; a header without a value gives an empty text,
    // so callers treat it as present.
    sip_header *h = nullptr;
    if (sip_message_header_get_byname(m, name, 0, h) < 0)
        return std::nullopt;
    const sip_str *value = sip_header_get_value(h);
    if (!value)
        return std::string_view();
    return std::string_view(*value).substr(0, IDENTITY_HEADER_MAX);
}

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

void get_vos_key(const sip_message *invite, call *c)
{
    const sip_call_id *id = sip_message_get_call_id(invite);
    if (!cmdline.vos_crypt || !c || !id || !id->number || id->number->empty())
        return;
    // The byte's value whatever the signedness of char on the target.
    c->vos_ref = static_cast<unsigned char>((*id->number)[0]);
    DBG("vos_key=%d\n", c->vos_ref);
}

void call_take_remote_party_id(const sip_message *invite, call *c)
{
    if (!c)
        return;
    c->rpid_number.reset();
    const std::optional<std::string_view> value = header_head(invite, "Remote-Party-ID");
    if (!value)
        return;
    size_t at = value->find('"');
    if (at == std::string_view::npos)
        return;
    at++;
    while (at < value->size() && is_blank((*value)[at]))
        at++;
    // A quoted name of two blanks and Bob gives "Bob": leading blanks go, trailing ones would
    // stay. Without a closing quote the rest of the searched text is taken.
    const size_t end = value->find('"', at);
    c->rpid_number = std::string(value->substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
}

void get_p_asserted_identity(const sip_message *request, call *c)
{
    if (!c)
        return;
    c->rpid_number.reset();
    const std::optional<std::string_view> value = header_head(request, "P-Asserted-Identity");
    if (!value)
        return;
    // Reached only with the header present, so without it an earlier pai_number and pai_name
    // survive while rpid_number is already gone.
    c->pai_number.reset();
    c->pai_name.reset();
    size_t at = value->find("<sip:");
    if (at != std::string_view::npos) {
        at += 5;
        while (at < value->size() && is_blank((*value)[at]))
            at++;
        // The user ends at the "@": "<sip:100@h>" gives 100. Without an "@" the rest of the
        // searched text is taken.
        const size_t end = value->find('@', at);
        c->pai_number = std::string(value->substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        DBG("P-Asserted-Identify=%s\n", c->pai_number->c_str());
    }
    const size_t open = value->find('"');
    // A name needs both quotes; with only one, pai_name stays unset.
    const size_t close = open == std::string_view::npos ? open : value->find('"', open + 1);
    if (close != std::string_view::npos)
        c->pai_name = std::string(value->substr(open + 1, close - open - 1));
}

void call_check_accept_dtmf_relay(const sip_message *message, call *c)
{
    sip_content_type *second = nullptr;
    // Entries count from 0, so 1 asks for the second.
    if (!c || sip_message_get_accept(message, 1, second) < 0)
        return;
    std::string text;
    (void)sip_content_type_to_str(second, text);
    DBG("accept: %s\n", text.c_str());
    if (sip_strcasecmp(text, "application/dtmf-relay") == 0)
        c->dtmf_mode = DTMF_OB_INFO;
    if (line *l = call_line(c))
        (void)line_ui_send(l, "T_OB_DTMF 1");
}
