// The call rig with calls already talking: each has its confirmed dialog
// with a peer at 10.0.0.9 (Call-ID, both tags, both parties, the peer's
// Contact), the account's identity, an open media session and the peer's
// description; the test puts it where it needs it (current, pending, a
// transfer session).  The peer's requests in such a dialog and the release
// timers of transfer sessions can be read back.
//
//   transfer_rig rig;
//   call *c = rig.talking("200");            // a call to user 200, not placed
//   rig.ln()->call = c;
//   rig.receive(rig.peer_request(c, "BYE"));
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "call_rig.h"
#include "core/ktimer.h"
#include "line/line.h"
#include "sip/sipmsg.h"
#include "parser/sip_from.h"
#include "parser/sip_uri.h"
#include "phone/call.h"
#include "phone/ct_session.h"
#include "sip/contact.h"
#include "sip/sipmsg_sdp.h"
#include "transaction/sip_dialog.h"

inline const std::string PEER_AUDIO =
    "v=0\no=peer 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 6000 RTP/AVP 0 101\n"
    "a=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n";

struct transfer_rig : call_rig {
    int next_cseq = 10;

    // Calls start at 1000 and the wall clock stands at 1060: a call has lasted 60 s.
    static constexpr time_t NOW = 1060;
    static time_t fixed_now() { return NOW; }

    explicit transfer_rig(int line_count = 1) : call_rig(line_count) { sipmsg_set_time_source(fixed_now); }
    ~transfer_rig()
    {
        sipmsg_set_time_source(nullptr);
        for (rig_line &rl : lines)
            if (rl.l->call)
                call_free(rl.l->call);
    }

    static std::unique_ptr<sip_from> name_addr(const std::string &text)
    {
        std::unique_ptr<sip_from> f;
        EXPECT_EQ(0, sip_from_init(f));
        EXPECT_EQ(0, sip_to_parse(*f, text)) << text;
        return f;
    }

    // A talking call of line n to `user`: we called it (caller side) unless
    // `incoming`.  Its Call-ID is "<user>-call@10.0.0.9", our tag "l<user>",
    // the peer's "r<user>".
    call *talking(const std::string &user, int number = 1, bool incoming = false)
    {
        line *l = ln(number);
        call *c = call_create(l);
        c->alias = acct;
        c->contact = acct->default_contact;
        c->contact->active_calls++;
        auto d = std::make_unique<sip_dialog>();
        d->call_id = user + "-call@10.0.0.9";
        d->local_tag = "l" + user;
        d->remote_tag = "r" + user;
        d->local_uri = name_addr("<sip:100@10.0.0.2>;tag=" + d->local_tag);
        d->remote_uri = name_addr("<sip:" + user + "@10.0.0.9>;tag=" + *d->remote_tag);
        d->remote_target = name_addr("<sip:" + user + "@10.0.0.9:5070>");
        d->local_cseq = 1;
        d->remote_cseq = 1;
        d->type = incoming ? SIP_DIALOG_CALLEE : SIP_DIALOG_CALLER;
        d->state = SIP_DIALOG_CONFIRMED;
        c->dialog = std::move(d);
        EXPECT_EQ(0, call_open_media(c));
        std::unique_ptr<sip_message> carrier = parse_message(
            "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.2\r\nFrom: <sip:a@b>;tag=1\r\nTo: <sip:c@d>\r\n"
            "Call-ID: x\r\nCSeq: 1 INVITE\r\n" + with_body(PEER_AUDIO));
        EXPECT_EQ(0, get_sdp(carrier.get(), c->remote_sdp));
        c->local_sdp = line_create_sdp_with_call(l, c);
        c->start = 1000;
        (void)mg(number)->take();
        return c;
    }

    // A request of the peer in the call's dialog, with `extra` header lines
    // and a body of `type`.
    std::string peer_request(call *c, const std::string &method, const std::string &extra = "",
                             const std::string &body = "", const std::string &type = "application/sdp")
    {
        const sip_dialog &d = *c->dialog;
        const auto *u = sip_uri_get_username(sip_from_get_url(d.remote_uri.get()));
        const std::string user = u ? std::string(*u) : std::string("peer");
        const int cseq = next_cseq++;
        std::string t = method + " sip:100@10.0.0.2:5060 SIP/2.0\r\n";
        t += "Via: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bKpeer" + std::to_string(cseq) + "\r\n";
        t += "From: <sip:" + user + "@10.0.0.9>;tag=" + d.remote_tag.value_or("") + "\r\n";
        t += "To: <sip:100@10.0.0.2>;tag=" + d.local_tag + "\r\n";
        t += "Call-ID: " + d.call_id + "\r\n";
        t += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
        t += "Contact: <sip:" + user + "@10.0.0.9:5070>\r\n";
        return t + extra + with_body(body, type);
    }

    // A transfer session of line n, appended to its sessions.
    ct_session *session(int role, int state, call *first, call *second, int number = 1)
    {
        ct_session *s = ct_session_new(ln(number));
        s->role = role;
        s->state = state;
        s->first_call = first;
        s->second_call = second;
        ln(number)->ct_sessions.push_back(s);
        return s;
    }

    // Milliseconds to the session's release timer; -1 when none is armed.
    int release_delay(const ct_session *s) { return timer_delay(ct_session_release_timer, s); }
    // Milliseconds to the first timer of `cb` with `arg`; -1 when none is armed.
    int timer_delay(ktimer_cb cb, const void *arg)
    {
        for (klist_node *n = a.timers.items.head; n; n = n->next) {
            auto *it = static_cast<ktimer_item *>(n->item);
            if (it->callback == cb && it->arg == arg)
                return static_cast<int>((it->expiry_us - clock_now_us()) / 1000);
        }
        return -1;
    }
    int line_timer(ktimer_cb cb, int number = 1) { return timer_delay(cb, line_arg(ln(number))); }
    // True while `s` is one of line n's sessions.
    bool has_session(const ct_session *s, int number = 1)
    {
        for (ct_session *x : ln(number)->ct_sessions)
            if (x == s)
                return true;
        return false;
    }
};
