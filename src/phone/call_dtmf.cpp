// DTMF out of band and the INFO requests of a call.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "mg/mgcli.h"
#include "parser/sip_message.h"
#include "parser/sip_message_render.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/phone.h"
#include "phone/rfc2833.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_dialog.h"
#include "sip/sipmsg_mask.h"

namespace {

// The characters phone_dtmf accepts; the blank at the end is one of them.
constexpr std::string_view DTMF_DIGITS = "1234567890*# ";
constexpr int DTMF_INFO_DURATION = 160;
constexpr int DTMF_INFO_DURATION_ROIP = 80;

// Sends an INFO built for the line's current call in a new transaction.
int send_info(phone &ph, std::unique_ptr<sip_message> info)
{
    // The message is rendered only while SIP debugging is on, and its text goes through
    // sipmsg_mask_secrets before it reaches the log.
    if (sip_debug) {
        std::string text;
        (void)sip_message_to_str(info.get(), text);
        DBG("INFO:\n %s\n", sipmsg_mask_secrets(text).c_str());
    }
    return sipmsg_send_in_nict(ph, std::move(info), nullptr);
}

}  // namespace

int phone_dtmf(phone *ph, line *l)
{
    // The whole text is checked although one character is sent: "12#" sends 1, while "1a" is
    // refused with -1.
    if (!ph || !l || !l->dial_number || l->dial_number->empty() ||
        l->dial_number->find_first_not_of(DTMF_DIGITS) != std::string::npos)
        return -1;
    const char digit = (*l->dial_number)[0];
    call *c = l->call;
    // A call's own nonzero mode wins over the process setting: with dtmf_mode 0 and obddtmf 2 the
    // digit goes as an INFO with a text body.
    const int mode = c && c->dtmf_mode != 0 ? c->dtmf_mode : cmdline.obddtmf;
    switch (mode) {
    case DTMF_OB_RFC2833: {
        // The event needs the call's session, channel and payload type; the INFO modes have no
        // such check here.
        if (!c)
            return -1;
        mg_event e;
        e.type = MG_EVENT_DTMF;
        e.session_id = c->mg_session;
        e.channel_id = static_cast<uint32_t>(c->mg_channel);
        e.length = 2;
        // One byte of payload type, then the character code: type 101 and digit 5 give the bytes
        // 101 and 53.
        e.data[0] = static_cast<uint8_t>(c->te_payload & 0xff);
        e.data[1] = static_cast<uint8_t>(digit);
        DBG("send '%c' to mg,payload type=%d\n", digit, c->te_payload);
        (void)mg_send_event(l->mgcli.get(), e);
        return 0;
    }
    case DTMF_OB_INFO:
        return dtmf_with_sip_info(ph, l, std::nullopt);
    case DTMF_OB_INFO_EVENT:
        return dtmf_with_sip_info(ph, l, "audio/telephone-event");
    // DTMF_OB_NONE and unknown modes send nothing and still return 0.
    default:
        return 0;
    }
}

// The presence of content_type selects the body: without it a Signal/Duration text, with it a
// binary event packet. The character is not compared with DTMF_DIGITS here, so a direct caller
// chooses a suitable one.
int dtmf_with_sip_info(phone *ph, line *l, std::optional<std::string_view> content_type)
{
    if (!ph || !l || !l->dial_number || l->dial_number->empty())
        return -1;
    const char digit = (*l->dial_number)[0];
    std::unique_ptr<sip_message> info;
    if (build_info_msg(info, *l, content_type) != 0) {
        DBG_ERR("build info msg error!\n");
        return -1;
    }
    if (!content_type) {
        char body[64];
        // Digit 5 gives "Signal=5" and "Duration=160" (80 with roip), each ended by CRLF, which
        // fits well within the 64 bytes.
        snprintf(body, sizeof body, "Signal=%c\r\nDuration=%d\r\n", digit,
                 cmdline.roip ? DTMF_INFO_DURATION_ROIP : DTMF_INFO_DURATION);
        if (sip_message_set_body(*info, body) != 0)
            return -1;
        return send_info(*ph, std::move(info));
    }
    std::unique_ptr<rfc2833_event> event = rfc2833_event_new(digit);
    std::array<uint8_t, RFC2833_PAYLOAD_SIZE> packet{};
    int length = 0;
    // One packet is taken from the event, and length then serves both the body and Content-Length.
    if (!event || rfc2833_event_next(*event, packet, length) < 0)
        return -1;
    DBG("%x %x %x %x\n", packet[0], packet[1], packet[2], packet[3]);
    // The packet is binary and can hold zero bytes, so the body is set by length and not as a
    // string.
    if (sip_message_set_body_bytes(*info, packet.data(), length) != 0 ||
        sip_message_set_content_length(*info, std::to_string(length)) != 0)
        return -1;
    return send_info(*ph, std::move(info));
}

// Sends the caller's text unchanged but for an added CRLF; the phone is found through the line, so
// a null line gives -1.
int phonectl_with_info(line *l, std::string_view text)
{
    phone *ph = l ? phone_of(l) : nullptr;
    if (!ph)
        return -1;
    std::unique_ptr<sip_message> info;
    if (build_info_msg(info, *l, std::nullopt) != 0) {
        DBG_ERR("build info msg error!\n");
        return -1;
    }
    if (sip_message_set_body(*info, std::string(text) + "\r\n") != 0)
        return -1;
    return send_info(*ph, std::move(info));
}
