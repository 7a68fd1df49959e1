/*
 * Turns a SIP message into one datagram and queues it on the app's socket. A transaction's send
 * finds the next hop, serialises the message, takes the app from the transaction, then logs and
 * queues the text. Only after that may a copy be kept for the resend timer. Re-sends enter at the
 * kept-message function, which prints and queues but keeps nothing, so a re-send cannot start
 * another.
 */
#include "sip/send_msg.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/clock.h"
#include "core/ksock.h"
#include "core/ktimer.h"
#include "core/log.h"
#include "core/options.h"
#include "parser/sip_content_type.h"
#include "parser/sip_message.h"
#include "parser/sip_message_render.h"
#include "parser/sip_util.h"
#include "phone/phone.h"
#include "sip/sipcfg.h"
#include "sip/sipmsg_mask.h"
#include "sip/sipmsg_route.h"
#include "sip/transport_filter.h"
#include "transaction/sip_transaction.h"

namespace {

constexpr std::string_view TELEPHONE_EVENT = "audio/telephone-event";
constexpr std::string_view TELEPHONE_EVENT_LENGTH = "Content-Length:     4";

// Matches the start of the type without regard to case, so parameters after it do not matter. A
// type that cannot be printed counts as no match.
bool has_telephone_event_body(const sip_message &message)
{
    std::string type;
    if (sip_content_type_to_str(message.content_type.get(), type) != 0)
        return false;
    return type.size() >= TELEPHONE_EVENT.size() &&
           sip_strncasecmp(type, TELEPHONE_EVENT, TELEPHONE_EVENT.size()) == 0;
}

}  // namespace

int send_msg(sip_transaction *txn, sip_message &message, const std::string *host, int port)
{
    std::string next_host = host ? *host : std::string();
    int next_port = port;
    // The caller's host and port are only starting values that the lookup may replace; a null host
    // starts empty and fails here unless the lookup fills it.
    if (sipmsg_get_destination(&message, next_host, next_port) != 0 || next_host.empty()) {
        DBG_ERR("get destination error!");
        return -1;
    }
    std::string datagram;
    if (send_msg_serialize(message, datagram) <= 0)
        return -1;
    // Past this check the transaction is non-null, which the dereference below relies on.
    app *a = txn ? static_cast<app *>(txn_get_instance(txn)) : nullptr;
    if (!a)
        return -1;
    send_msg_log(next_host, next_port, datagram);
    msg_send(a, datagram, next_host, next_port);
    (void)send_msg_keep_resend(a, *txn, message, next_host, next_port);
    return 0;
}

int send_msg_serialize(sip_message &message, std::string &out)
{
    if (has_telephone_event_body(message)) {
        if (sip_message_render_binbody(&message, out, sip_no_route_flag) != 0)
            return -1;
        // The search stops at the first blank line, so body bytes cannot satisfy it. The spacing
        // must match exactly: a length written with one space is refused.
        const size_t head = out.find("\r\n\r\n");
        if (head == std::string::npos || out.substr(0, head).find(TELEPHONE_EVENT_LENGTH) == std::string::npos)
            return -1;
        return static_cast<int>(out.size());
    }
    if (sip_message_render(&message, out, sip_no_route_flag) != 0)
        return -1;
    return static_cast<int>(out.size());
}

void msg_send(app *a, std::string_view datagram, const std::string &host, int port)
{
    const int fd = a->phone.sip_fd;
    const int length = static_cast<int>(datagram.size());
    sockaddr_in to{};
    // Anything but a dotted IPv4 address fails here and goes to the resolver.
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) == 1) {
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        DBG("%s:%d", host.c_str(), port);
        (void)ksock_sendto(&a->registry, fd, datagram.data(), length, reinterpret_cast<const sockaddr *>(&to),
                           sizeof to);
        return;
    }
    (void)ksock_dns_sendto(&a->registry, fd, datagram.data(), length, host.c_str(), port, &a->resolver);
}

int msg_send_message(app *a, sip_message &message, const std::string &host, int port)
{
    std::string text;
    if (sip_message_render(&message, text, sip_no_route_flag) != 0)
        return -1;
    send_msg_log(host, port, text);
    msg_send(a, text, host, port);
    return 0;
}

int send_msg_keep_resend(app *a, const sip_transaction &txn, const sip_message &message, const std::string &host,
                         int port)
{
    const int status = message.status_code;
    const bool ok_status = status == 180 || (status >= 200 && status <= 299);
    const sip_message *request = txn.request.get();
    // A 183 is not kept, nor is a 200 to a BYE.
    if (!ok_status || !request || !request->method || request->method->compare(0, 6, "INVITE") != 0)
        return 0;
    DBG("the message is INVITE");
    phone &ph = a->phone;
    resend_msg *r = resend_msg_new(&ph);
    if (!r || sip_message_clone(&message, r->message) != 0) {
        resend_msg_destroy(r);
        return 0;
    }
    r->host = host;
    r->port = port;
    r->app = a;
    // With unanswer_exp_ms at 180000 and a 10 s margin, a 180 is kept for 170 s.
    const int keep_s = status == 180 ? sip_timers.unanswer_exp_ms / 1000 - RESEND_180_MARGIN_S : RESEND_2XX_KEEP_S;
    // Widened before multiplying, since 2148 s in microseconds would overflow a 32-bit int.
    r->deadline_us = clock_now_us() + static_cast<int64_t>(keep_s) * 1000000;
    const int period = status == 180 ? RESEND_180_PERIOD_MS : RESEND_2XX_PERIOD_MS;
    // The timer comes before the list, so on failure the record can be destroyed without leaving a
    // dangling list entry.
    if (ktimer_add(&a->timers, period, transport_resend, r) < 0) {
        resend_msg_destroy(r);
        return 0;
    }
    ph.resend_list.push_front(r);
    return 1;
}

void send_msg_log(const std::string &host, int port, std::string_view text)
{
    if (!sip_debug)
        return;
    // Masking works on a separate string; the datagram sent keeps its credentials.
    const std::string shown = sipmsg_mask_secrets(text);
    DBG("Sending Message to %s:%d:\n%s\n", host.c_str(), port, shown.c_str());
}
