// A seeded random walk of port events, peer requests, answers to what we
// sent, gateway failures and time over a line with calls and transfers.
// After every step: the current call is never pending, no call is held in
// two places (but a transferee's first call, which stays the line's too),
// every call reachable is alive (the sanitizer sees any freed one touched),
// the identity counts the calls that name it, and no finished transfer is
// without its release timer.  At the end, with time, every finished
// transfer is gone.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "line/line_fsm.h"
#include "phone/call_primitives.h"
#include "phone/ct_session.h"
#include "transfer_rig.h"

namespace {

const std::string SIPFRAGS[] = {"SIP/2.0 200 OK\n", "SIP/2.0 486 Busy Here\n", "SIP/2.0 180 Ringing\n",
                                "SIP/2.0 503 Service Unavailable\n", "garbage"};
const int PORT_EVENTS[] = {LUE_HOOK_ON, LUE_HOOK_OFF, LUE_HOOK_FLASH, LUE_HOLD,     LUE_TRANSFER,
                           LUE_INPUT,   LUE_RETRIEVE, LUE_LOCAL_CONF, LUE_DISPATCHING_HOLD_ANSWER};
const int ANSWERS[] = {100, 180, 200, 202, 486, 503};

struct walk {
    transfer_rig rig;
    line *l = rig.ln();
    std::mt19937 rnd;
    std::vector<std::string> ours;  // our requests still to be answered by the peer
    int made = 0;

    explicit walk(unsigned seed) : rnd(seed)
    {
        rig.ph.server = "10.0.0.9";
        l->call = rig.talking("200", 1, true);
        l->nm_state = LINE_STATE_CONNECTED;
        l->dial_number = "201";
        cmdline.dispatch = 1;
    }
    int pick(int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); }

    // Every call the line can reach, with where it was found.
    std::vector<call *> calls()
    {
        std::vector<call *> out;
        if (l->call)
            out.push_back(l->call);
        for (call *c : l->pending)
            out.push_back(c);
        for (ct_session *s : l->ct_sessions)
            for (call *c : {s->first_call, s->second_call})
                if (c)
                    out.push_back(c);
        return out;
    }
    call *some_call_with_dialog()
    {
        std::vector<call *> with;
        for (call *c : calls())
            if (c->dialog)
                with.push_back(c);
        return with.empty() ? nullptr : with[static_cast<size_t>(pick(static_cast<int>(with.size())))];
    }

    void collect()
    {
        for (const std::string &w : rig.sip())
            if (w.starts_with("INVITE") || w.starts_with("REFER"))
                ours.push_back(w);
        (void)rig.ui();
        (void)rig.mg()->take();
    }

    std::string last;  // what the step did, for a failure's trace
    void step()
    {
        rig.mg()->fail_on.clear();
        if (pick(12) == 0)
            rig.mg()->fail_on = {pick(2) ? "set_info" : "create"};
        switch (pick(11)) {
        case 0:
        case 1: {
            const int event = PORT_EVENTS[pick(sizeof PORT_EVENTS / sizeof *PORT_EVENTS)];
            l->input = "20" + std::to_string(pick(3));
            last = "port event " + std::to_string(event);
            (void)line_post_event(l, event);
            break;
        }
        case 2:
            if (call *c = some_call_with_dialog()) {
                last = "BYE on " + c->dialog->call_id;
                rig.receive(rig.peer_request(c, "BYE"));
            }
            break;
        case 3:
            if (call *c = some_call_with_dialog())
                last = "NOTIFY on " + c->dialog->call_id, rig.receive(rig.peer_request(c, "NOTIFY", "Event: refer\r\n", SIPFRAGS[pick(5)], "message/sipfrag"));
            break;
        case 4:
            if (call *c = some_call_with_dialog())
                last = "REFER on " + c->dialog->call_id, rig.receive(rig.peer_request(c, "REFER", "Refer-To: <sip:30" + std::to_string(pick(3)) +
                                                             "@10.0.0.8:5090>\r\n"));
            break;
        case 5:
            if (call *c = some_call_with_dialog())
                last = "re-INVITE on " + c->dialog->call_id, rig.receive(rig.peer_request(c, "INVITE", "", pick(2) ? PEER_AUDIO : "",
                                             "application/sdp"));
            break;
        case 6:
            if (!ours.empty()) {
                const size_t i = static_cast<size_t>(pick(static_cast<int>(ours.size())));
                const int status = ANSWERS[pick(sizeof ANSWERS / sizeof *ANSWERS)];
                last = std::to_string(status) + " to " + ours[i].substr(0, ours[i].find("\r\n"));
                rig.receive(call_rig::reply(ours[i], status, "Answer", "w" + std::to_string(made++),
                                            "Contact: <sip:3@10.0.0.8:5090>\r\n", status == 200 ? PEER_AUDIO : ""));
                if (status >= 200)
                    ours.erase(ours.begin() + static_cast<long>(i));
            }
            break;
        case 7:
        case 8:
            // The port transfers its call: blind, or attended once the target talks.
            if (l->call && l->nm_state == LINE_STATE_CONNECTED) {
                const bool blind = pick(2) != 0;
                last = blind ? "blind transfer" : "attended transfer";
                (void)line_post_event(l, LUE_TRANSFER);
                l->input = "201";
                (void)line_post_event(l, LUE_INPUT);
                if (blind) {
                    (void)line_post_event(l, LUE_HOOK_OFF);
                } else {
                    rig.run_ms(2100);
                    collect();
                    for (size_t i = ours.size(); i-- > 0;)
                        if (ours[i].starts_with("INVITE sip:201@")) {
                            rig.receive(call_rig::reply(ours[i], 200, "OK", "c" + std::to_string(made++),
                                                        "Contact: <sip:201@10.0.0.9:5070>\r\n", PEER_AUDIO));
                            ours.erase(ours.begin() + static_cast<long>(i));
                            break;
                        }
                    (void)line_post_event(l, LUE_HOOK_OFF);
                }
            }
            break;
        case 9:
            if (call *c = some_call_with_dialog()) {
                last = "remote hold of " + c->dialog->call_id;
                rig.receive(rig.peer_request(
                    c, "INVITE", "",
                    "v=0\no=p 1 3 IN IP4 10.0.0.9\ns=-\nc=IN IP4 0.0.0.0\nt=0 0\nm=audio 6000 RTP/AVP 0\n"
                    "a=rtpmap:0 PCMU/8000\n",
                    "application/sdp"));
            }
            break;
        default:
            last = "time";
            rig.run_ms(pick(2600));
            break;
        }
        rig.turn();
        collect();
        // A hung-up line gets a new call now and then, so the walk goes on.
        if (!l->call && l->nm_state == LINE_STATE_IDLE && pick(3) == 0) {
            rig.mg()->fail_on.clear();
            l->call = rig.talking("2" + std::to_string(10 + made++ % 80), 1, pick(2) != 0);
            l->nm_state = LINE_STATE_CONNECTED;
        }
    }

    void check(int n)
    {
        SCOPED_TRACE("step " + std::to_string(n) + " (" + last + ") state " + std::to_string(l->nm_state));
        if (l->call) {
            EXPECT_EQ(nullptr, (l->pending.find_if<call, call_ptr_cmp>(l->call)));
        }
        std::set<call *> seen;
        for (call *c : l->pending)
            EXPECT_TRUE(seen.insert(c).second);
        for (ct_session *s : l->ct_sessions) {
            for (call *c : {s->first_call, s->second_call}) {
                if (!c)
                    continue;
                // A transferee's first call stays the line's (current or
                // pending), and more than one REFER may name it.
                const bool transferee_first = s->role == CT_ROLE_TRANSFEREE && c == s->first_call;
                if (!transferee_first) {
                    EXPECT_TRUE(seen.insert(c).second) << "a call held twice";
                    EXPECT_NE(l->call, c);
                }
            }
            if (s->state == CT_STATE_FINISHED) {
                EXPECT_GE(rig.release_delay(s), 0) << "a finished transfer without its release";
            }
        }
        // Reading every call: a freed one is caught by the sanitizer.
        for (call *c : calls())
            EXPECT_EQ(l, call_line(c));
        // The identity counts each call that names it once (a transferee's
        // first call is the line's and the session's).
        std::set<call *> named;
        for (call *c : calls())
            if (c->contact == rig.acct->default_contact)
                named.insert(c);
        EXPECT_EQ(static_cast<int>(named.size()), rig.acct->default_contact->active_calls);
    }
};

TEST(CtWalk, RandomEventsKeepTheCallsAndTransfersSound)
{
    for (unsigned seed : {1u, 7u, 19u, 42u, 2024u, 31337u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        walk w(seed);
        std::vector<std::string> done;
        for (int n = 0; n < 400 && !testing::Test::HasFailure(); n++) {
            w.step();
            done.push_back(w.last);
            w.check(n);
        }
        if (testing::Test::HasFailure())
            for (size_t i = done.size() > 12 ? done.size() - 12 : 0; i < done.size(); i++)
                ADD_FAILURE() << "step " << i << ": " << done[i];
        // Left alone, every transfer that finished is let go.
        w.rig.run_ms(40000);
        for (ct_session *s : w.l->ct_sessions)
            EXPECT_NE(CT_STATE_FINISHED, s->state);
        w.check(-1);
        cmdline = cmdline_options{};
        ui_mode = UI_MODE_PLAIN;
    }
}

}  // namespace
