// The SIP side of transfer over the rig's socket: a REFER received (202 and
// the transferee's INVITE, or 400), the sipfrag reports of NOTIFY, the BYE
// of a session's call, and the outcomes of the REFER we sent.
#include "sip/sip_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "line/line_fsm.h"
#include "line/line_sdp.h"
#include "phone/call_primitives.h"
#include "recording_fsm.h"
#include "transfer_rig.h"

namespace {

using texts = std::vector<std::string>;

// l is taken from rig, so rig has to stay declared first: members are initialised in the order
// they are declared.
struct SipTransfer : ::testing::Test {
    transfer_rig rig;
    line *l = rig.ln();

    // Start lines of what went out over the next turns.
    texts lines_after(int turns = 2)
    {
        texts out;
        for (int i = 0; i < turns; i++) {
            // The output is collected after each turn and appended, so the result keeps the order
            // of the turns.
            rig.turn();
            for (const std::string &s : rig.sip_lines())
                out.push_back(s);
        }
        return out;
    }
};

// Each case delivers one REFER and runs two turns. An accepted one gives two messages, the 202 and
// then the INVITE to the target; a refused one gives a 400 alone and must leave no trace behind.
TEST_F(SipTransfer, ReferOnTheCurrentCallIsAcceptedAndCallsTheTarget)
{
    const struct {
        const char *name;
        std::function<void(transfer_rig &)> setup;
        std::string refer_to;    // header value; "" for no Refer-To
        bool current;            // the REFER comes on the line's current call
        texts lines;             // what goes out
        // Compared only for accepted cases, as a refused REFER produces no INVITE to look in.
        std::string replaces;    // the INVITE's Replaces header, "-" for none
    } cases[] = {
        {"a target", nullptr, "<sip:300@10.0.0.9:5070>", true,
         {"SIP/2.0 202 Accepted", "INVITE sip:300@10.0.0.9:5070;transport=udp SIP/2.0"}, "-"},
        {"an attended transfer's Replaces travels unescaped", nullptr,
         "<sip:300@10.0.0.9:5070?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>", true,
         {"SIP/2.0 202 Accepted", "INVITE sip:300@10.0.0.9:5070;transport=udp SIP/2.0"}, "abc@h;to-tag=1;from-tag=2"},
        {"a host alone goes to the phone's server", nullptr, "<sip:10.0.0.7>", true,
         {"SIP/2.0 202 Accepted", "INVITE sip:10.0.0.7@10.0.0.9:5060;transport=udp SIP/2.0"}, "-"},
        {"a host alone without server goes to the account's proxy",
         [](transfer_rig &r) {
             r.ph.server.reset();
             r.acct->proxy = "10.0.0.11:5080";
         },
         "<sip:10.0.0.7>", true,
         {"SIP/2.0 202 Accepted", "INVITE sip:10.0.0.7@10.0.0.11:5080;transport=udp SIP/2.0"}, "-"},
        {"no Refer-To", nullptr, "", true, {"SIP/2.0 400 Bad Request"}, "-"},
        {"a target that does not parse", nullptr, "<sip:300@10.0.0.9", true, {"SIP/2.0 400 Bad Request"}, "-"},
        {"on a held call", nullptr, "<sip:300@10.0.0.9:5070>", false, {"SIP/2.0 400 Bad Request"}, "-"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        transfer_rig r;
        if (tc.setup)
            tc.setup(r);
        line *ln = r.ln();
        call *c = r.talking("200");
        // The only difference between the two branches is where the call sits. As the line's
        // current call it may be referred; waiting in the pending list it gets 400, even with a
        // valid target.
        if (tc.current) {
            ln->call = c;
            ln->nm_state = LINE_STATE_HELD;
        } else {
            c->kind = CALL_KIND_HELD;
            ln->pending.push_back(c);
            ln->nm_state = LINE_STATE_HOLDING;
        }
        // A packet time the previous answer left must not reach the new offer.
        sdp_ptime = 30;
        // An empty refer_to leaves the header out altogether, which is a different case from a
        // header with an empty value.
        const std::string header = tc.refer_to.empty() ? "" : "Refer-To: " + tc.refer_to + "\r\n";
        r.receive(r.peer_request(c, "REFER", header + "Referred-By: <sip:200@10.0.0.9>\r\n"));
        texts out;
        std::string invite;
        for (int i = 0; i < 2; i++) {
            r.turn();
            for (const std::string &w : r.sip()) {
                out.push_back(w.substr(0, w.find("\r\n")));
                // Kept whole, since the Replaces header and the body are examined after the start
                // lines.
                if (w.starts_with("INVITE"))
                    invite = w;
            }
        }
        // The 202 went in the first turn, before the INVITE's.
        EXPECT_EQ(tc.lines, out);
        // Two messages mean 202 and INVITE. The count is reliable here because the line before has
        // already compared the texts.
        const bool accepted = out.size() == 2;
        EXPECT_EQ(accepted ? 1 : 0, ln->ct_sessions.count());
        if (accepted) {
            ct_session *s = ln->ct_sessions.first();
            EXPECT_EQ(CT_ROLE_TRANSFEREE, s->role);
            EXPECT_EQ(CT_STATE_CONNECTING, s->state);
            EXPECT_EQ(c, s->first_call);
            EXPECT_EQ(c, ln->call);  // the line stays on the transferor's call meanwhile
            // In the Refer-To the header is part of a URI and therefore escaped: %40, %3B and %3D
            // have to come out as @, ; and = before the value is placed in the INVITE.
            EXPECT_EQ(tc.replaces, call_rig::header(invite, "Replaces"));
            EXPECT_EQ(std::string::npos, call_rig::body(invite).find("a=ptime:30"));
            // The transferor's call is silent while the target is called.
            EXPECT_EQ("enable 0 1 mode=0", r.mg()->take().at(0));
        } else {
            // Nothing was created: no second call, no session of the gateway.
            EXPECT_EQ(std::vector<int>{0}, r.sessions());
        }
        // The packet time is a global, so the 30 set above must not remain for later tests.
        sdp_ptime = -1;
    }
}

// A transferor's session on the first (referred) call in WAITING_NOTIFY.
struct Notified : SipTransfer {
    // Declared before the session because the session is built around it.
    call *first = rig.talking("200");
    // The second call is null: the transfer has no consultation call unless a test sets one.
    ct_session *s = rig.session(CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, first, nullptr);
};

TEST_F(Notified, AFinalSipfragStatusDecidesTheTransfer)
{
    // Only a final status, 200 to 699, settles the transfer: 202 finishes it silently, 486
    // finishes it with LNE_LOCAL_RING, and 180 or 700 leaves it waiting. The 603 row also shows
    // that the event name is matched without regard to case and that the status line needs no line
    // end.
    const struct {
        const char *name;
        std::string event;
        std::string body;  // "" for none
        int next;          // the session's state afterwards
        std::vector<int> line_events;
    } cases[] = {  // bodies written with LF, sent with CRLF
        {"200", "refer", "SIP/2.0 200 OK\n", CT_STATE_FINISHED, {}},
        {"any 2xx", "refer", "SIP/2.0 202 Accepted\n", CT_STATE_FINISHED, {}},
        {"486", "refer", "SIP/2.0 486 Busy Here\n", CT_STATE_FINISHED, {LNE_LOCAL_RING}},
        {"503 fails as well", "refer", "SIP/2.0 503 Service Unavailable\n", CT_STATE_FINISHED, {LNE_LOCAL_RING}},
        {"603 fails as well", "Refer", "SIP/2.0 603 Decline", CT_STATE_FINISHED, {LNE_LOCAL_RING}},
        {"with headers after the status line", "refer", "SIP/2.0 200 OK\nContent-Length: 0\n\n",
         CT_STATE_FINISHED, {}},
        {"provisional", "refer", "SIP/2.0 180 Ringing\n", CT_STATE_WAITING_NOTIFY, {}},
        {"trying", "refer", "SIP/2.0 100 Trying\n", CT_STATE_WAITING_NOTIFY, {}},
        {"not a status line", "refer", "INVITE sip:300@10.0.0.9 SIP/2.0\n", CT_STATE_WAITING_NOTIFY, {}},
        {"garbage", "refer", "\x01\x02 nothing", CT_STATE_WAITING_NOTIFY, {}},
        {"a status out of range", "refer", "SIP/2.0 700 Odd\n", CT_STATE_WAITING_NOTIFY, {}},
        {"no body", "refer", "", CT_STATE_WAITING_NOTIFY, {}},
        {"an event that only begins with refer", "refer;id=7", "SIP/2.0 200 OK\n", CT_STATE_WAITING_NOTIFY, {}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        transfer_rig r;
        call *c = r.talking("200");
        ct_session *session = r.session(CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, c, nullptr);
        // Created after the call and the session, so that only events raised by the NOTIFY are
        // recorded.
        recording_fsm recorder;
        r.receive(r.peer_request(c, "NOTIFY", "Event: " + tc.event + "\r\nSubscription-State: terminated\r\n",
                                 tc.body, "message/sipfrag"));
        // The NOTIFY itself is answered 200 in every row, whether or not its body means anything
        // to the transfer.
        EXPECT_EQ("SIP/2.0 200 OK", r.sip_lines().at(0));
        // A finished session can still be read here because its release comes later, 2 s after it
        // finishes.
        EXPECT_EQ(tc.next, session->state);
        EXPECT_EQ(tc.line_events, recorder.events());
        // A session left waiting has not ended by itself, so the test removes it before the rig
        // goes.
        if (tc.next == CT_STATE_WAITING_NOTIFY)
            r.ln()->ct_sessions.destroy();
    }
}

TEST_F(Notified, OnlyTheTransferorsFirstCallCounts)
{
    // The NOTIFY of a transferee's session, or of a consultation call, is answered and changes nothing.
    call *second = rig.talking("300");
    // The second call now belongs to the same session, so the NOTIFY below reaches a call of a
    // waiting transferor and is ignored only because it is not the first one.
    s->second_call = second;
    rig.receive(rig.peer_request(second, "NOTIFY", "Event: refer\r\n", "SIP/2.0 200 OK\n", "message/sipfrag"));
    EXPECT_EQ(texts{"SIP/2.0 200 OK"}, rig.sip_lines());
    EXPECT_EQ(CT_STATE_WAITING_NOTIFY, s->state);
    // Now the call is the right one and only the role is wrong, which tests the other condition
    // separately.
    s->role = CT_ROLE_TRANSFEREE;
    rig.receive(rig.peer_request(first, "NOTIFY", "Event: refer\r\n", "SIP/2.0 200 OK\n", "message/sipfrag"));
    EXPECT_EQ(texts{"SIP/2.0 200 OK"}, rig.sip_lines());
    EXPECT_EQ(CT_STATE_WAITING_NOTIFY, s->state);
}

TEST_F(Notified, ByeOnASessionsCallIsTheSessions)
{
    call *second = rig.talking("300");
    s->second_call = second;
    // The consultation call ends: the session stays and lets it go.
    rig.receive(rig.peer_request(second, "BYE"));
    EXPECT_EQ(texts{"SIP/2.0 200 OK"}, rig.sip_lines());
    EXPECT_EQ(CT_STATE_WAITING_NOTIFY, s->state);
    // The session must drop its pointer when the call goes, or it would later act on a freed call.
    EXPECT_EQ(nullptr, s->second_call);
    // The referred call ends: released now, the session finishes and goes 2 s later.
    rig.receive(rig.peer_request(first, "BYE"));
    EXPECT_EQ(texts{"SIP/2.0 200 OK"}, rig.sip_lines());
    EXPECT_EQ(CT_STATE_FINISHED, s->state);
    EXPECT_EQ(nullptr, s->first_call);
    // The session outlives its calls by this delay. The calls and their gateway sessions are gone
    // at once, as the next check shows.
    EXPECT_EQ(2000, rig.release_delay(s));
    EXPECT_TRUE(rig.sessions().empty());
    // Just past the 2000 ms, enough for the release to have happened.
    rig.run_ms(2010);
    EXPECT_TRUE(l->ct_sessions.empty());
    // Both calls were ended by the other side, so the release has nobody left to send a BYE to.
    EXPECT_TRUE(rig.sip().empty());
}

// Here the session ends while its consultation call is still up. That call is not ended together
// with the 200 to the first BYE but when the session is released, so its BYE is looked for only
// after the delay.
TEST_F(SipTransfer, TheReferredCallEndingBeforeTheReferIsAnsweredEndsTheTransfer)
{
    call *held = rig.talking("200");
    call *consultation = rig.talking("201");
    ct_session *s = rig.session(CT_ROLE_TRANSFEROR, CT_STATE_WAITING_REFER_RESPONSE, held, consultation);
    // The REFER is still unanswered at this point, so no later answer or NOTIFY can be relied on
    // to finish the session.
    rig.receive(rig.peer_request(held, "BYE"));
    EXPECT_EQ(texts{"SIP/2.0 200 OK"}, rig.sip_lines());
    EXPECT_EQ(CT_STATE_FINISHED, s->state);
    EXPECT_EQ(2000, rig.release_delay(s));
    rig.run_ms(2010);
    // A turn is needed for the BYE produced by the release to go out.
    rig.turn();
    EXPECT_EQ(texts{"BYE sip:201@10.0.0.9:5070 SIP/2.0"}, rig.sip_lines());
    EXPECT_TRUE(l->ct_sessions.empty());
    EXPECT_TRUE(rig.sessions().empty());
}

TEST_F(SipTransfer, TransferorsByeWhileTheLineTalksOnTheFirstCallEndsItThroughTheLine)
{
    call *first = rig.talking("200");
    l->call = first;
    l->nm_state = LINE_STATE_HELD;
    // Sets up the transferee's side directly, without a REFER: the line stays on first while the
    // target is being called.
    ASSERT_EQ(0, phone_transfer_invite(&rig.ph, l, "<sip:300@10.0.0.9:5070>"));
    ct_session *s = l->ct_sessions.first();
    (void)lines_after(1);
    // Installed once the INVITE is out, so the set-up adds nothing to the events checked below.
    recording_fsm recorder;
    rig.receive(rig.peer_request(first, "BYE"));
    // The target's INVITE is cancelled, the line hears of the call's end,
    // and nothing points at the freed call.
    EXPECT_EQ((texts{"SIP/2.0 200 OK", "CANCEL sip:300@10.0.0.9:5070;transport=udp SIP/2.0"}), [&] {
        texts all = rig.sip_lines();
        for (const std::string &x : lines_after(1))
            all.push_back(x);
        return all;
    }());
    EXPECT_EQ(std::vector<int>{LNE_CALL_END}, recorder.events());
    // The line and the session both pointed at the same call, so both have to be cleared when it
    // is freed.
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(nullptr, s->first_call);
    EXPECT_EQ(CT_STATE_FINISHED, s->state);
}

// The result is reported in one of two ways. With a session it moves the session on and a failure
// rings the line with LNE_LOCAL_RING; without one the line itself hears LNE_REFER_OK or
// LNE_REFER_FAIL.
TEST_F(SipTransfer, OutcomesOfOurRefer)
{
    const struct {
        const char *name;
        bool with_session;
        std::vector<int> statuses;  // answers to the REFER and its re-sends, in order
        int next;                   // the session's state; -1 without session
        std::vector<int> line_events;
        int refers;                 // REFERs sent in all
    } cases[] = {
        {"accepted", true, {202}, CT_STATE_WAITING_NOTIFY, {}, 1},
        {"refused", true, {486}, CT_STATE_FINISHED, {LNE_LOCAL_RING}, 1},
        {"server error", true, {503}, CT_STATE_FINISHED, {LNE_LOCAL_RING}, 1},
        {"challenged once", true, {407, 202}, CT_STATE_WAITING_NOTIFY, {}, 2},
        {"challenged without end", true, {401, 401, 401, 401, 401}, CT_STATE_FINISHED, {LNE_LOCAL_RING}, 5},
        {"without session, on the current call: ok", false, {202}, -1, {LNE_REFER_OK}, 1},
        {"without session, on the current call: failed", false, {603}, -1, {LNE_REFER_FAIL}, 1},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        transfer_rig r;
        call *c = r.talking("200");
        // The challenged rows need credentials, as a digest answer is computed from a login and
        // password.
        c->contact->login = "100";
        c->contact->password = "secret";
        ct_session *s = nullptr;
        // A session ties the REFER to a transfer. Without it the call is made the line's current
        // one, so that the outcome has a line to go to.
        if (tc.with_session)
            s = r.session(CT_ROLE_TRANSFEROR, CT_STATE_WAITING_REFER_RESPONSE, c, nullptr);
        else
            r.ln()->call = c;
        ASSERT_EQ(0, phone_refer(&r.ph, c, "300", std::nullopt, std::nullopt));
        recording_fsm recorder;
        int refers = 0;
        // Each status answers the REFER sent in the same round. For {407, 202} the first round
        // refuses the original and the second accepts the re-send.
        for (int status : tc.statuses) {
            r.turn();
            std::string refer;
            for (const std::string &w : r.sip())
                if (w.starts_with("REFER"))
                    refer = w;
            // Fails when a challenge brought no new REFER, and stops the case there because there
            // would be nothing to reply to.
            ASSERT_FALSE(refer.empty());
            refers++;
            // The header has to match the status: 401 comes with WWW-Authenticate and 407 with
            // Proxy-Authenticate. Other statuses carry no challenge.
            const std::string challenge =
                status == 401 ? "WWW-Authenticate: Digest realm=\"x\", nonce=\"n\"\r\n"
                : status == 407 ? "Proxy-Authenticate: Digest realm=\"x\", nonce=\"n\"\r\n" : "";
            r.receive(call_rig::reply(refer, status, "Answer", "r200", challenge));
        }
        // One more turn than there are answers, to catch a REFER too many. After five 401s the
        // count must stay at 5, the original and four re-sends, and the transfer has failed.
        r.turn();
        for (const std::string &w : r.sip())
            refers += w.starts_with("REFER") ? 1 : 0;
        EXPECT_EQ(tc.refers, refers);
        if (s) {
            EXPECT_EQ(tc.next, s->state);
        }
        EXPECT_EQ(tc.line_events, recorder.events());
        // Only the accepted transfers are still waiting for a NOTIFY here; none will come, so
        // their session is removed by hand.
        if (tc.with_session && tc.next != CT_STATE_FINISHED)
            r.ln()->ct_sessions.destroy();
    }
}

}  // namespace
