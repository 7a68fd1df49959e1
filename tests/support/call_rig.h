// A phone ready to place and answer calls on the fake clock: its SIP socket
// on loopback (what it queues is read back unsent), one group with one
// registered account of identity "100" at the server 10.0.0.9, and lines
// 1..n, each with a recording media gateway, a codec table (PCMU, PCMA,
// telephone-event) and a UI link whose texts the test takes back.  The main
// loop's turn is run by hand: execute passes, the release of killed
// transactions, the timer scans and the application timers.
//
//   call_rig rig;
//   rig.receive(invite_text);        // a datagram from the peer, then a turn
//   rig.sip();                       // the SIP texts queued since the last look
//   rig.ui(1);  rig.mg(1)->take();   // what line 1's UI and gateway were told
#pragma once
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "call_media.h"
#include "core/ktimer.h"
#include "line/line.h"
#include "mg_recorder.h"
#include "line/line_fsm.h"
#include "phone/call.h"
#include "phone/ct_session.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "phone/phone_socket.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_route.h"
#include "sip_socket_rig.h"
#include "transaction/sip_stack.h"
#include "test_text.h"
#include "txn_harness.h"

// The peer's description (PCMU and telephone-event at 10.0.0.9:6000) and Contact.
inline const std::string RIG_PEER_SDP =
    "v=0\no=peer 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 6000 RTP/AVP 0 101\n"
    "a=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n";
inline const std::string RIG_PEER_CONTACT = "Contact: <sip:200@10.0.0.9:5070>\r\n";

// The first word of each gateway request ("set_info", "enable", ...).
inline std::vector<std::string> mg_words(const std::vector<std::string> &requests)
{
    std::vector<std::string> out;
    for (const std::string &r : requests)
        out.push_back(r.substr(0, r.find(' ')));
    return out;
}

struct rig_line {
    line *l = nullptr;
    mg_recorder *mg = nullptr;
    int ui_fd = -1;
};

struct call_rig : sip_socket_rig {
    static inline int next_random = 5000;
    static int counting_random() { return next_random++; }
    // The wall clock stands still, so durations shown to the UI do not
    // depend on how fast the test runs (under qemu a second goes by).
    static constexpr time_t RIG_NOW = 1000;
    static time_t rig_now() { return RIG_NOW; }

    group *g = r.add_group();
    alias *acct = r.add_alias(g, 0, {"100"});
    std::vector<rig_line> lines;

    explicit call_rig(int line_count = 1)
    {
        next_random = 5000;
        sipmsg_set_random_source(counting_random);
        sipmsg_set_time_source(rig_now);
        sipmsg_hop_store_clear();
        mg_map_name_test_codecs();
        ph.contact_addr = "10.0.0.2:5060";
        ph.server = "10.0.0.9";
        ph.server_addr.sin_family = AF_INET;
        inet_pton(AF_INET, "10.0.0.9", &ph.server_addr.sin_addr);
        ph.server_addr.sin_port = htons(5060);
        acct->server = "10.0.0.9";
        acct->proxy = "10.0.0.9:5060";
        acct->home_domain = "10.0.0.9";
        acct->state = ALIAS_STATE_REGISTERED;
        acct->default_contact->login = "100";
        for (int n = 1; n <= line_count; n++)
            add_line(n);
    }
    ~call_rig()
    {
        // Calls go before the accounts whose identities they count.
        for (rig_line &rl : lines) {
            rl.l->ct_sessions.destroy();
            rl.l->pending.destroy();
            rl.l->cancelled.destroy();
            close(rl.ui_fd);
        }
        ph.rerecv_list.destroy();
        sipmsg_set_random_source(nullptr);
        sipmsg_set_time_source(nullptr);
        sipmsg_hop_store_clear();
        ui_mode = UI_MODE_PLAIN;
        operation_mode = 0;
    }

    void add_line(int number)
    {
        rig_line rl;
        rl.l = r.add_line(g, number);
        rl.mg = mg_recorder::install(rl.l);
        sdpneg_add_test_codecs(rl.l->sdpneg.get(), {{0, "PCMU/8000"}, {8, "PCMA/8000"}, {101, "telephone-event/8000"}});
        rl.ui_fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(0, ksock_register(&a.registry, rl.ui_fd, nullptr, nullptr, nullptr, line_arg(rl.l)));
        rl.l->ui_fd = rl.ui_fd;
        rl.l->ui_addr = "/tmp/.ippui" + std::to_string(number - 1);
        lines.push_back(rl);
    }
    line *ln(int number = 1) { return lines.at(static_cast<size_t>(number - 1)).l; }
    mg_recorder *mg(int number = 1) { return lines.at(static_cast<size_t>(number - 1)).mg; }

    // One turn of the main loop, without the poll.
    void turn()
    {
        sip_stack &stack = *ph.stack;
        (void)sip_stack_ict_execute(stack);
        (void)sip_stack_nict_execute(stack);
        (void)sip_stack_ist_execute(stack);
        (void)sip_stack_nist_execute(stack);
        while (!ph.killed.empty())
            (void)phone_release_killed_transaction(&ph);
        sip_stack_ict_timers(stack);
        sip_stack_ist_timers(stack);
        sip_stack_nict_timers(stack);
        sip_stack_nist_timers(stack);
        ktimer_run(&a.timers);
    }
    // Turns every 10 ms of the fake clock for `ms` milliseconds.
    void run_ms(int ms)
    {
        for (int t = 0; t < ms; t += 10) {
            clock.advance_ms(10);
            turn();
        }
    }
    // A datagram from the peer, read by the SIP socket, then a turn.
    void receive(const std::string &text)
    {
        EXPECT_EQ(0, sip_socket_rig::receive(text));
        turn();
    }

    // The SIP texts queued on the SIP socket since the last call.
    std::vector<std::string> sip()
    {
        std::vector<std::string> out;
        for (queued_datagram &d : take_queued())
            out.push_back(d.bytes);
        return out;
    }
    // Their start lines.
    std::vector<std::string> sip_lines() { return start_lines(sip()); }
    // The texts queued for line n's UI since the last call, without their NUL.
    std::vector<std::string> ui(int number = 1)
    {
        std::vector<std::string> out;
        ksock *k = ksock_find(&a.registry, lines.at(static_cast<size_t>(number - 1)).ui_fd);
        while (auto *sb = k ? static_cast<send_buf *>(klist_pop_front(&k->send_queue)) : nullptr) {
            std::string text(sb->data.begin(), sb->data.end());
            if (!text.empty() && text.back() == '\0')
                text.pop_back();
            out.push_back(text);
            send_buf_free(sb);
        }
        return out;
    }
    // Forgets what the UIs, gateways and the SIP socket were told so far.
    void forget()
    {
        (void)sip();
        for (size_t n = 1; n <= lines.size(); n++) {
            (void)ui(static_cast<int>(n));
            (void)mg(static_cast<int>(n))->take();
        }
    }

    // The newest live transaction of a kind.
    sip_transaction *newest(int kind)
    {
        sip_transaction *last = nullptr;
        for (const auto &t : *sip_stack_list(*ph.stack, kind))
            last = t.get();
        return last;
    }
    static std::string header(const std::string &wire, const std::string &name) { return wire_header(wire, name); }
    // The start lines of wire texts ("INVITE sip:...", "SIP/2.0 180 Ringing").
    static std::vector<std::string> start_lines(const std::vector<std::string> &wires)
    {
        std::vector<std::string> out;
        for (const std::string &t : wires)
            out.push_back(t.substr(0, t.find("\r\n")));
        return out;
    }
    static std::string body(const std::string &wire)
    {
        const std::size_t at = wire.find("\r\n\r\n");
        return at == std::string::npos ? "" : wire.substr(at + 4);
    }
    // Every header line `name` of a wire text, in order.
    static std::vector<std::string> header_lines(const std::string &wire, const std::string &name)
    {
        std::vector<std::string> out;
        const std::string head = "\r\n" + name + ": ";
        for (std::size_t at = wire.find(head); at != std::string::npos; at = wire.find(head, at + 1)) {
            const std::size_t start = at + head.size();
            out.push_back(wire.substr(start, wire.find("\r\n", start) - start));
        }
        return out;
    }
    // A peer's response to a request we sent: its Vias, From, To (with
    // `to_tag` unless it has one), Call-ID and CSeq, then `extra` header
    // lines and an SDP body when one is given (LF line ends are made CRLF).
    static std::string reply(const std::string &request, int status, const std::string &reason,
                             const std::string &to_tag = "peer", const std::string &extra = "",
                             const std::string &sdp = "")
    {
        std::string t = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        for (const std::string &via : header_lines(request, "Via"))
            t += "Via: " + via + "\r\n";
        t += "From: " + header(request, "From") + "\r\n";
        const std::string to = header(request, "To");
        t += "To: " + to + (to.find(";tag=") == std::string::npos && !to_tag.empty() ? ";tag=" + to_tag : "") + "\r\n";
        t += "Call-ID: " + header(request, "Call-ID") + "\r\n";
        t += "CSeq: " + header(request, "CSeq") + "\r\n";
        return t + extra + with_body(sdp);
    }
    // "Content-Type: application/sdp", Content-Length and the body; or
    // "Content-Length: 0" and the empty line.
    static std::string with_body(const std::string &sdp, const std::string &type = "application/sdp")
    {
        if (sdp.empty())
            return "Content-Length: 0\r\n\r\n";
        const std::string b = crlf(sdp);
        return "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(b.size()) + "\r\n\r\n" + b;
    }

    // An event for line n, as the UI reader or a handler posts it.
    int post(int event, int number = 1) { return line_post_event(ln(number), event); }
    // A dialled text from line n's UI.
    int input(const std::string &text, int number = 1)
    {
        ln(number)->input = text;
        return post(LUE_INPUT, number);
    }
    // A request from the peer 10.0.0.9:5070 to identity `user`: its From
    // tag, Call-ID and CSeq as given (its branch made of method, CSeq and
    // Call-ID), `extra` header lines and an SDP body.
    static std::string peer_request(const std::string &method, const std::string &user, const std::string &extra = "",
                                    const std::string &sdp = "", const std::string &call_id = "in1@10.0.0.9",
                                    const std::string &cseq = "1", const std::string &to_tag = "")
    {
        std::string branch = method + cseq + "-" + call_id;
        for (char &ch : branch)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '-';
        return method + " sip:" + user + "@10.0.0.2:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK" +
               branch + "\r\nFrom: \"Bob\" <sip:200@10.0.0.9>;tag=caller\r\nTo: <sip:" + user + "@10.0.0.2>" +
               (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\nCall-ID: " + call_id + "\r\nCSeq: " + cseq + " " +
               method + "\r\nContact: <sip:200@10.0.0.9:5070>\r\nMax-Forwards: 70\r\n" + extra + with_body(sdp);
    }
    // The calls of every line naming the identity.
    int calls_of(const contact *c) const
    {
        int n = 0;
        for (const rig_line &rl : lines) {
            n += rl.l->call && rl.l->call->contact == c;
            for (call *p : rl.l->pending)
                n += p->contact == c;
            for (ct_session *s : rl.l->ct_sessions)
                n += (s->first_call && s->first_call->contact == c) + (s->second_call && s->second_call->contact == c);
        }
        return n;
    }
    // What every way into IDLE or IDLE-ERROR must leave: no current call, no
    // session but those of pending calls and transfers; and every identity
    // counts exactly the calls that name it.
    void expect_settled()
    {
        for (const rig_line &rl : lines) {
            line *l = rl.l;
            std::vector<int> held;
            for (call *p : l->pending)
                if (call_holds_media(p))
                    held.push_back(p->mg_session);
            for (ct_session *s : l->ct_sessions)
                for (call *p : {s->first_call, s->second_call})
                    if (p && call_holds_media(p))
                        held.push_back(p->mg_session);
            std::sort(held.begin(), held.end());
            if (l->nm_state == LINE_STATE_IDLE || l->nm_state == LINE_STATE_IDLE_ERROR) {
                EXPECT_FALSE(l->call) << "line" << l->number;
                EXPECT_EQ(held, rl.mg->open_sessions()) << "line" << l->number;
            }
        }
        for (alias *al : g->aliases)
            for (contact *c : al->contacts)
                EXPECT_EQ(calls_of(c), c->active_calls) << c->user;
    }

    // Open sessions of line n's gateway.
    std::vector<int> sessions(int number = 1) { return mg(number)->open_sessions(); }
};
