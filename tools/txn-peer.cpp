// A small SIP peer on the transaction layer, for end-to-end tests against a
// real peer: it owns one UDP socket, the loop and the send callback.
//
//   txn-peer --bind ADDR:PORT [--call ADDR:PORT] [--answer-delay-ms N] [--run-ms N]
//
// With --call it sends an INVITE through a client transaction; a 2xx is
// acknowledged outside any transaction and the call is ended with a BYE, a
// failure is acknowledged by the transaction itself.  Every request it
// receives goes to a server transaction: an INVITE is answered with 180 and
// 200, a BYE or any other request with 200, each after the delay.  Every
// raised slot, transaction kill and release is printed on standard output.
// Ended transactions are unlinked and destroyed after the execute passes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/addr.h"
#include "core/clock.h"
#include "parser/sip_message.h"
#include "parser/sip_message_render.h"
#include "transaction/sip_stack.h"
#include "parser/sip_util.h"

namespace {

// Runs a minimal SIP user agent on one UDP socket, driven by a single-threaded loop in main().
// Datagrams become events: receive() offers each to the existing transactions and creates a new
// one if none takes it, and the execute passes then act on the queued events. The stack calls back
// into message_cb(), send_cb() and kill_cb(), which share the globals below. Answers are not given
// inside a callback but go through the timer list, and killed transactions wait in a list until
// the execute passes are over. The socket, the stack and its callbacks must be set up before the
// first call or receive.
int sock = -1;
// Also tells main() whether --bind was given: empty means it was not.
std::string local_host;
int local_port = 0;
int answer_delay_ms = 0;
std::unique_ptr<sip_stack> stack;
// Filled by kill_cb() and emptied by main() after each round of execute passes, so no pointer
// outlives its transaction here.
std::vector<sip_transaction *> killed;

// A callback due once clock_now_us() reaches at_us.
struct pending {
    int64_t at_us;
    std::function<void()> run;
};
// Kept in order of insertion, not of due time, so both the wait in main() and run_timers() look at
// every entry.
std::vector<pending> timers;

// Never runs the callback itself: even a delay of 0 waits for the next run_timers(), outside the
// stack's callbacks.
void after_ms(int ms, std::function<void()> run)
{
    // Widened before the multiplication: 3000000 ms would give 3000000000 us, more than a 32-bit
    // int holds.
    timers.push_back({clock_now_us() + static_cast<int64_t>(ms) * 1000, std::move(run)});
}

void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    // Output to a pipe is block-buffered by default; without the flush a test reading it would see
    // events late.
    std::fflush(stdout);
}

// "IPv4:PORT", the address kept as its text.
bool split_addr(const char *text, std::string &host, int &port)
{
    const ipv4_port_text p = ipv4_port_parse(text, 0);
    if (!p.addr_ok || !p.port_ok)
        return false;
    // Copies the characters before the colon, so Via and Contact show the address just as it was
    // typed.
    host.assign(text, static_cast<std::size_t>(std::strchr(text, ':') - text));
    port = ntohs(p.port);
    return true;
}

// Takes a numeric IPv4 host only, since inet_pton() resolves no names. Returns 0 when the whole
// text was handed to the socket, otherwise -1.
int send_datagram(const std::string &text, const std::string &host, int port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1)
        return -1;
    const ssize_t n = sendto(sock, text.data(), text.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    return n == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

// Requests without a destination go to their Request-URI.
int send_cb(sip_transaction *, sip_message &message, const std::string *host, int port)
{
    std::string text;
    if (sip_message_render(&message, text, 0) != 0)
        return -1;
    std::string dest;
    // A given host comes with its port; the Request-URI brings its own, or 5060, the standard SIP
    // port, when it names none.
    if (host) {
        dest = *host;
    } else if (const sip_uri *uri = sip_message_get_request_uri(&message); uri && uri->host) {
        dest = *uri->host;
        port = uri->port ? sip_atoi(*uri->port) : 5060;
    } else {
        return -1;
    }
    return send_datagram(text, dest, port);
}

// Null when the text does not parse; otherwise the message is taken out of its event, which is
// then discarded.
std::unique_ptr<sip_message> parse_text(const std::string &text)
{
    std::unique_ptr<sip_event> e = sipevt_from_buffer(text);
    return e ? std::move(e->message) : nullptr;
}

// The fixed prefix marks an RFC 3261 branch; the random part tells one transaction from another.
std::string branch() { return "z9hG4bK" + std::to_string(sip_random()); }

std::string local() { return local_host + ":" + std::to_string(local_port); }

// The text is parsed and wrapped again with sipevt_from_message(), as answer() does for what it
// sends; events straight from a buffer are what receive() uses for incoming traffic.
void send_in_new_transaction(const std::string &text)
{
    std::unique_ptr<sip_message> m = parse_text(text);
    std::unique_ptr<sip_event> e = m ? sipevt_from_message(m) : nullptr;
    sip_transaction *txn = e ? txn_create_for_event(*stack, *e) : nullptr;
    if (!txn || txn_add_event(txn, std::move(e)) != 0) {
        say("cannot send\n");
        return;
    }
    say("new txn=%d kind=%d\n", txn->id, txn->kind);
}

// The ACK of a 2xx and the BYE that ends the call, both from the 200.
void ack_and_bye(const sip_message &ok)
{
    std::string to, from, call_id, ruri;
    if (sip_from_to_str(ok.to.get(), to) != 0 || sip_from_to_str(ok.from.get(), from) != 0 ||
        sip_call_id_to_str(ok.call_id.get(), call_id) != 0)
        return;
    sip_from *contact = nullptr;
    // The Contact of the 200 supplies both the Request-URI and the address for the ACK. Without
    // one, neither ACK nor BYE is sent.
    if (sip_message_get_contact(&ok, 0, contact) < 0 || sip_uri_to_str(sip_from_get_url(contact), ruri) != 0)
        return;
    const sip_uri *target = sip_from_get_url(contact);
    // Each use draws a new branch, while From, To and Call-ID are repeated from the 200, so the
    // other side's To tag keeps both requests in the same dialog.
    auto request = [&](const char *method, int cseq) {
        return std::string(method) + " " + ruri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + local() + ";branch=" +
               branch() + "\r\nFrom: " + from + "\r\nTo: " + to + "\r\nCall-ID: " + call_id + "\r\nCSeq: " +
               std::to_string(cseq) + " " + method + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    };
    const int port = target->port ? sip_atoi(*target->port) : 5060;
    // The ACK repeats CSeq number 1 of the INVITE built in call(); the BYE is the next request of
    // the dialog and takes 2. A failed ACK does not hold back the BYE.
    if (target->host && send_datagram(request("ACK", 1), *target->host, port) == 0)
        say("ack sent outside transactions\n");
    send_in_new_transaction(request("BYE", 2));
}

void call(const std::string &host, int port)
{
    const std::string peer = host + ":" + std::to_string(port);
    send_in_new_transaction("INVITE sip:service@" + peer + " SIP/2.0\r\nVia: SIP/2.0/UDP " + local() +
                            ";branch=" + branch() + "\r\nFrom: <sip:peer@" + local() + ">;tag=" +
                            std::to_string(sip_random()) + "\r\nTo: <sip:service@" + peer + ">\r\nCall-ID: " +
                            std::to_string(sip_random()) + "@" + local_host + "\r\nCSeq: 1 INVITE\r\nContact: <sip:peer@" +
                            local() + ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
}

// A response to a received request: its Vias, From, To (with our tag),
// Call-ID and CSeq.
void answer(int txn_id, int status, const char *reason)
{
    // Looked up by id because the transaction may have been killed and destroyed during the delay;
    // a kept pointer would then dangle.
    sip_transaction *txn = txn_find_by_id(*stack, txn_id);
    if (!txn || !txn->request)
        return;
    const sip_message &req = *txn->request;
    std::unique_ptr<sip_message> r;
    if (sip_message_init(r) != 0)
        return;
    sip_message_set_version(*r, "SIP/2.0");
    sip_message_set_status_code(*r, status);
    sip_message_set_reason_phrase(*r, reason);
    // A response needs all Vias of its request, in the same order, to find its way back.
    for (const auto &via : req.vias) {
        std::unique_ptr<sip_via> copy;
        if (sip_via_clone(via.get(), copy) != 0)
            return;
        sip_list_add(r->vias, std::move(copy), -1);
    }
    if (sip_from_clone(req.from.get(), r->from) != 0 || sip_from_clone(req.to.get(), r->to) != 0 ||
        sip_call_id_clone(req.call_id.get(), r->call_id) != 0 || sip_cseq_clone(req.cseq.get(), r->cseq) != 0)
        return;
    // The tag comes from the transaction id, so the 180 and the 200 of transaction 3 both carry
    // "peer3". A request inside a dialog, such as a BYE, already has a To tag and keeps it.
    sip_param *tag = nullptr;
    if (sip_param_find(r->to->parameters, "tag", tag) != 0)
        sip_param_add(r->to->parameters, "tag", "peer" + std::to_string(txn_id));
    // The caller addresses its ACK and BYE to this Contact, as ack_and_bye() does on the calling
    // side.
    if (status >= 200 && status < 300 && req.method && *req.method == "INVITE")
        (void)sip_message_set_contact(*r, "<sip:peer@" + local() + ">");
    std::unique_ptr<sip_event> e = sipevt_from_message(r);
    if (e)
        (void)txn_add_event(txn, std::move(e));
}

// Installed for every slot, so each one is printed, but only a 2xx to our INVITE and newly
// received requests lead to an action. A nonzero status code marks a response.
void message_cb(int slot, sip_transaction *txn, sip_message *message)
{
    if (message && message->status_code)
        say("slot %d txn=%d status=%d\n", slot, txn->id, message->status_code);
    else
        say("slot %d txn=%d method=%s\n", slot, txn->id,
            (message && message->method ? std::string(*message->method) : std::string("-")).c_str());
    const int id = txn->id;
    switch (slot) {
    case SIP_SLOT_ICT_2XX_RECEIVED:
        ack_and_bye(*message);
        break;
    case SIP_SLOT_IST_INVITE_RECEIVED:
        // One timer gives both answers, so the 180 and the 200 follow each other at once after the
        // delay. The lambda captures the id, not the pointer, for the reason given in answer().
        after_ms(answer_delay_ms, [id] {
            answer(id, 180, "Ringing");
            answer(id, 200, "OK");
        });
        break;
    default:
        // Relies on the slots for received non-INVITE requests being numbered without a gap
        // between these two.
        if (slot >= SIP_SLOT_NIST_REGISTER_RECEIVED && slot <= SIP_SLOT_NIST_UNKNOWN_RECEIVED)
            after_ms(answer_delay_ms, [id] { answer(id, 200, "OK"); });
        break;
    }
}

// Only notes the transaction: the stack may still be working on it while it calls here, so main()
// destroys it later.
void kill_cb(int kind, sip_transaction *txn)
{
    say("killed txn=%d kind=%d\n", txn->id, kind);
    killed.push_back(txn);
}

void receive()
{
    // At most 65535 bytes are read, and the largest UDP payload over IPv4 is 65507, so no datagram
    // is cut short.
    std::string buf(65536, '\0');
    const ssize_t n = recv(sock, buf.data(), buf.size() - 1, 0);
    if (n <= 0)
        return;
    buf.resize(static_cast<std::size_t>(n));
    std::unique_ptr<sip_event> e = sipevt_from_buffer(buf);
    if (!e)
        return;
    say("received type=%d\n", e->type);
    // Existing transactions come first, so that a retransmission or a response reaches its own;
    // only an event none of them takes may open a new one.
    if (txn_find_and_add_event(*stack, e) == 0)
        return;
    sip_transaction *txn = txn_create_for_event(*stack, *e);
    if (!txn) {
        say("dropped type=%d\n", e->type);
        return;
    }
    say("new txn=%d kind=%d\n", txn->id, txn->kind);
    (void)txn_add_event(txn, std::move(e));
}

// Due entries are moved out of the list before any runs, because a callback that calls after_ms()
// would otherwise invalidate the iterator. They run in the order they were added.
void run_timers()
{
    const int64_t now = clock_now_us();
    std::vector<pending> due;
    for (auto it = timers.begin(); it != timers.end();) {
        if (it->at_us <= now) {
            due.push_back(std::move(*it));
            it = timers.erase(it);
        } else {
            ++it;
        }
    }
    for (pending &p : due)
        p.run();
}

}  // namespace

int main(int argc, char **argv)
{
    std::optional<std::pair<std::string, int>> call_to;
    int run_ms = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        std::string host;
        int port = 0;
        // An address that split_addr() rejects matches no later branch either and ends in the
        // usage message.
        if (opt == "--bind" && split_addr(argv[i + 1], host, port)) {
            local_host = host;
            local_port = port;
        } else if (opt == "--call" && split_addr(argv[i + 1], host, port)) {
            call_to = std::make_pair(host, port);
        } else if (opt == "--answer-delay-ms") {
            answer_delay_ms = std::atoi(argv[i + 1]);
        } else if (opt == "--run-ms") {
            run_ms = std::atoi(argv[i + 1]);
        } else {
            std::fprintf(stderr, "usage: txn-peer --bind ADDR:PORT [--call ADDR:PORT] [--answer-delay-ms N] "
                                 "[--run-ms N]\n");
            return 2;
        }
    }
    if (local_host.empty()) {
        std::fprintf(stderr, "txn-peer: --bind is needed\n");
        return 2;
    }
    sip_stack_set_timer_values(-1, -1, -1, -1);
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(local_port));
    if (sock < 0 || inet_pton(AF_INET, local_host.c_str(), &addr.sin_addr) != 1 ||
        bind(sock, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("txn-peer: socket");
        return 1;
    }
    if (sip_stack_new(stack) != 0)
        return 1;
    for (int slot = 0; slot < SIP_MESSAGE_SLOTS; slot++)
        (void)sip_stack_set_message_callback(*stack, slot, message_cb);
    for (int kind = 0; kind < SIP_TXN_KINDS; kind++)
        (void)sip_stack_set_kill_callback(*stack, kind, kill_cb);
    sip_stack_set_send_callback(*stack, send_cb);
    // Printed once the socket is bound: a datagram sent from now on waits in the socket's queue
    // until the loop polls.
    say("ready\n");
    if (call_to)
        call(call_to->first, call_to->second);

    const int64_t end = clock_now_us() + static_cast<int64_t>(run_ms) * 1000;
    while (clock_now_us() < end) {
        sip_stack_ict_execute(*stack);
        sip_stack_nict_execute(*stack);
        sip_stack_ist_execute(*stack);
        sip_stack_nist_execute(*stack);
        for (sip_transaction *t : killed) {
            // The id is saved first, as the transaction is gone by the time the line is printed.
            const int id = t->id;
            if (txn_destroy(txn_list_remove(*stack, t)) == 0)
                say("released txn=%d\n", id);
        }
        killed.clear();
        // The wait is the shortest of three: the stack's next timer, our own timers and the end of
        // the run. Entries already overdue count as 0, so poll() returns at once.
        timeval tv{};
        sip_stack_timers_timeout(*stack, tv);
        int64_t wait_us = static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
        for (const pending &p : timers)
            wait_us = std::min(wait_us, std::max<int64_t>(0, p.at_us - clock_now_us()));
        wait_us = std::min(wait_us, std::max<int64_t>(0, end - clock_now_us()));
        pollfd pfd{sock, POLLIN, 0};
        // Rounded up so that a timer is due when the wait ends.
        if (poll(&pfd, 1, static_cast<int>(std::min<int64_t>(INT_MAX, (wait_us + 999) / 1000))) > 0 &&
            (pfd.revents & POLLIN))
            receive();
        // Run after every wait, whether a datagram came or not; what they raise is handled by the
        // execute passes at the top of the next round.
        sip_stack_ict_timers(*stack);
        sip_stack_ist_timers(*stack);
        sip_stack_nict_timers(*stack);
        sip_stack_nist_timers(*stack);
        run_timers();
    }
    // Answers due after the end of the run are dropped, not sent early.
    say("done\n");
    close(sock);
    return 0;
}
