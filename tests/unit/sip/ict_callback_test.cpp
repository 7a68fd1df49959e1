// Outgoing calls end to end inside the process: the line machine dials, the
// INVITE client transaction carries our INVITE, the peer's responses come
// back through the SIP socket, and the outcome handlers move the line, the
// media gateway and the call.  Every script ends settled: a line that is
// idle again holds no call and no session, and no identity counts a call
// that is gone.
#include "sip/ict_callback.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "call_rig.h"
#include "core/options.h"
#include "line/line_fsm.h"
#include "phone/call_primitives.h"
#include "sip/sipcfg.h"

namespace {

using lines = std::vector<std::string>;

const std::string &PEER_SDP = RIG_PEER_SDP;
const std::string HELD_SDP =
    "v=0\no=peer 1 1 IN IP4 0.0.0.0\ns=-\nc=IN IP4 0.0.0.0\nt=0 0\nm=audio 6000 RTP/AVP 0\na=sendonly\n";
const std::string &CONTACT = RIG_PEER_CONTACT;
const lines MEDIA_UP = {"set_info", "enable", "set_info"};  // channel, enable, telephone-event

// The first word of each gateway request.
struct Outgoing : ::testing::Test {
    // rig has to stay ahead of l, which is initialised from it.
    call_rig rig;
    line *l = rig.ln();
    std::string invite;  // the last INVITE we sent

    // This runs after each test of the fixture, also after one that a failed ASSERT cut short. It
    // looks at the fixture's own rig only.
    void TearDown() override { rig.expect_settled(); }

    // Off hook, dialled, the INVITE sent; what it told is forgotten.
    void dial(const std::string &number = "200@10.0.0.9:5070")
    {
        // A failed ASSERT in here leaves dial() alone; the calling test goes on, with invite still
        // empty or old.
        ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
        ASSERT_EQ(0, rig.input(number));
        rig.turn();
        const lines sent = rig.sip();
        ASSERT_EQ(1u, sent.size());
        invite = sent[0];
        rig.forget();
    }
    // The peer's response to our INVITE.
    void peer(int status, const std::string &reason, const std::string &extra = CONTACT, const std::string &sdp = "",
              const std::string &tag = "peer")
    {
        // The reply is built from the INVITE kept in invite, so a test that makes us send another
        // one must store that first, or the peer answers the wrong transaction.
        rig.receive(call_rig::reply(invite, status, reason, tag, extra, sdp));
    }
    contact *identity() { return rig.acct->default_contact; }
};

TEST_F(Outgoing, OneResponseToTheInvite)
{
    // One response per row, and everything it should cause. An ACK of a failure repeats the
    // Request-URI of the INVITE, with ;transport=udp, because it belongs to the same transaction.
    // The ACK of a 200 is a request of its own to the peer's contact and shows no such parameter.
    const struct {
        const char *name;
        int status;
        const char *reason;
        // Further header lines for the response, each with its line end. The failures pass none,
        // and 302 passes the Contact to follow.
        std::string extra;
        std::string sdp;
        int state;
        lines ui;
        lines sip;
        lines gateway;
        // False where the response ends the call. The count of active calls on the identity has to
        // fall with it.
        bool call_stays;
    } cases[] = {
        {"180 rings", 180, "Ringing", CONTACT, "", LINE_STATE_REMOTE_RINGING, {"wt"}, {}, {}, true},
        {"180 with SDP is early media", 180, "Ringing", CONTACT, PEER_SDP, LINE_STATE_REMOTE_IN_PROG, {"ss"}, {},
         MEDIA_UP, true},
        {"183 with SDP is early media", 183, "Session Progress", CONTACT, PEER_SDP, LINE_STATE_REMOTE_IN_PROG, {"ss"},
         {}, MEDIA_UP, true},
        {"183 without body changes nothing", 183, "Session Progress", CONTACT, "", LINE_STATE_DIALING, {}, {}, {},
         true},
        {"183 whose SDP does not parse changes nothing", 183, "Session Progress", CONTACT, "v=0\nm=audio x\n",
         LINE_STATE_DIALING, {}, {}, {}, true},
        {"181 is only progress", 181, "Call Is Being Forwarded", CONTACT, "", LINE_STATE_DIALING, {}, {}, {}, true},
        {"200 answers", 200, "OK", CONTACT, PEER_SDP, LINE_STATE_CONNECTED,
         {"ss", "callstate 200,,0", "SCRI", "LED:OFF", "CONNECTED"}, {"ACK sip:200@10.0.0.9:5070 SIP/2.0"},
         MEDIA_UP, true},
        {"200 with the session held", 200, "OK", CONTACT, HELD_SDP, LINE_STATE_DIALING_HELD, {},
         {"ACK sip:200@10.0.0.9:5070 SIP/2.0"}, {}, true},
        {"200 without SDP is ACKed and ended", 200, "OK", CONTACT, "", LINE_STATE_REMOTE_BUSY,
         {"display LINE BUSY", "bz", "CDR O 200 \"\" 0 0"},
         {"ACK sip:200@10.0.0.9:5070 SIP/2.0", "BYE sip:200@10.0.0.9:5070 SIP/2.0"}, {"close"}, false},
        {"200 whose SDP does not parse is ACKed and ended", 200, "OK", CONTACT, "v=0\nm=audio x\n",
         LINE_STATE_REMOTE_BUSY, {"display LINE BUSY", "bz", "CDR O 200 \"\" 0 0"},
         {"ACK sip:200@10.0.0.9:5070 SIP/2.0", "BYE sip:200@10.0.0.9:5070 SIP/2.0"}, {"close"}, false},
        {"486 fails", 486, "Busy Here", "", "", LINE_STATE_REMOTE_BUSY,
         {"display LINE BUSY", "bz", "CDR O 200@10.0.0.9:5070 \"\" 0 0"}, {"ACK sip:200@10.0.0.9:5070;transport=udp SIP/2.0"},
         {"close"}, false},
        {"404 names the reason", 404, "Not Found", "", "", LINE_STATE_REMOTE_BUSY,
         {"display VACANT NUMBER", "bz", "CDR O 200@10.0.0.9:5070 \"\" 0 0"},
         {"ACK sip:200@10.0.0.9:5070;transport=udp SIP/2.0"}, {"close"}, false},
        {"503 fails", 503, "Service Unavailable", "", "", LINE_STATE_REMOTE_BUSY,
         {"display LINE BUSY", "bz", "CDR O 200@10.0.0.9:5070 \"\" 0 0"}, {"ACK sip:200@10.0.0.9:5070;transport=udp SIP/2.0"},
         {"close"}, false},
        {"302 is followed", 302, "Moved Temporarily", "Contact: <sip:300@10.0.0.8:5080>\r\n", "",
         LINE_STATE_DIALING, {"T_OB_DTMF 0"},
         {"ACK sip:200@10.0.0.9:5070;transport=udp SIP/2.0", "INVITE sip:300@10.0.0.8:5080;transport=udp SIP/2.0"},
         {"close", "create", "open"}, true},
        {"302 without Contact fails the call", 302, "Moved Temporarily", "", "", LINE_STATE_REMOTE_BUSY,
         {"display LINE BUSY", "bz", "CDR O 200@10.0.0.9:5070 \"\" 0 0"},
         {"ACK sip:200@10.0.0.9:5070;transport=udp SIP/2.0"}, {"close"}, false},
        // A 202 ends the transaction without answer: as an INVITE that got none.
        {"202 is no answer", 202, "Accepted", CONTACT, "", LINE_STATE_CALL_END,
         {"display CALL END", "bz", "CDR O 200@10.0.0.9:5070 \"\" 0 0"},
         {"CANCEL sip:200@10.0.0.9:5070;transport=udp SIP/2.0"}, {"close"}, false},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // This rig and the line below hide the fixture's members, so no row inherits anything from
        // the row before.
        call_rig rig;
        line *l = rig.ln();
        ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
        ASSERT_EQ(0, rig.input("200@10.0.0.9:5070"));
        rig.turn();
        // at(0) throws if nothing was sent, which fails the test instead of reading past the end.
        const std::string inv = rig.sip().at(0);
        // Drops what dialling told, so that the lists below hold the effects of the response
        // alone.
        rig.forget();
        rig.receive(call_rig::reply(inv, tc.status, tc.reason, "peer", tc.extra, tc.sdp));
        EXPECT_EQ(tc.state, l->nm_state);
        EXPECT_EQ(tc.ui, rig.ui());
        EXPECT_EQ(tc.sip, rig.sip_lines());
        EXPECT_EQ(tc.gateway, mg_words(rig.mg()->take()));
        EXPECT_EQ(tc.call_stays, l->call != nullptr);
        EXPECT_EQ(tc.call_stays ? 1 : 0, rig.acct->default_contact->active_calls);
        // A session is looked for only where the call is over; a call that stays keeps its own.
        if (!tc.call_stays) {
            EXPECT_TRUE(rig.sessions().empty());
        }
        // TearDown checks the fixture's rig, not this one, so each row has to ask for itself.
        rig.expect_settled();
    }
}

// The same 200 without SDP ends the call in the table above. Here it connects, because the earlier
// 183 already brought the peer's session.
TEST_F(Outgoing, EarlyMediaThenTheAnswer)
{
    dial();
    peer(183, "Session Progress", CONTACT, PEER_SDP);
    EXPECT_EQ(LINE_STATE_REMOTE_IN_PROG, l->nm_state);
    EXPECT_EQ(MEDIA_UP, mg_words(rig.mg()->take()));
    EXPECT_EQ((lines{"ss"}), rig.ui());
    // A 180 after the 183 is ignored; the 200 without SDP keeps the 183's.
    peer(180, "Ringing");
    EXPECT_EQ(LINE_STATE_REMOTE_IN_PROG, l->nm_state);
    peer(200, "OK");
    EXPECT_EQ(LINE_STATE_CONNECTED, l->nm_state);
    EXPECT_EQ((lines{"ACK sip:200@10.0.0.9:5070 SIP/2.0"}), rig.sip_lines());
    // The answer has no body, yet the media is set up again from the session kept since the 183.
    // The order differs from MEDIA_UP.
    EXPECT_EQ((lines{"enable", "set_info", "set_info", "enable"}), mg_words(rig.mg()->take()));
    EXPECT_EQ((lines{"ss", "callstate 200,,0", "SCRI", "LED:OFF", "CONNECTED"}), rig.ui());
    // Hanging up sends the BYE and leaves nothing.
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
    rig.turn();
    EXPECT_EQ((lines{"BYE sip:200@10.0.0.9:5070 SIP/2.0"}), rig.sip_lines());
    // Here the whole request is compared and not its first word, so the channel number is checked
    // too.
    EXPECT_EQ((lines{"close 0"}), rig.mg()->take());
    EXPECT_EQ(LINE_STATE_IDLE, l->nm_state);
}

// Over UDP the peer repeats its 200 until an ACK arrives, so each copy has to be ACKed again. The
// test compares the whole text and not just the start line.
TEST_F(Outgoing, ARepeatedAnswerGetsTheSameAck)
{
    dial();
    peer(200, "OK", CONTACT, PEER_SDP);
    const lines first = rig.sip();
    ASSERT_EQ(1u, first.size());
    peer(200, "OK", CONTACT, PEER_SDP);
    EXPECT_EQ(first, rig.sip());
    EXPECT_EQ(LINE_STATE_CONNECTED, l->nm_state);
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
}

// Five challenges are answered and the sixth is not, which keeps a peer that refuses every answer
// from holding the line in a loop.
TEST_F(Outgoing, AChallengeIsAnsweredFiveTimesThenTheCallFails)
{
    dial();
    const std::string challenge = "WWW-Authenticate: Digest realm=\"test\", nonce=\"abc\", algorithm=MD5\r\n";
    // Call-ID and From are taken from the first INVITE and have to stay the same through every
    // round; only the CSeq grows.
    const std::string call_id = call_rig::header(invite, "Call-ID");
    const std::string from = call_rig::header(invite, "From");
    for (int round = 1; round <= 6; round++) {
        SCOPED_TRACE(round);
        peer(401, "Unauthorized", challenge);
        const lines sent = rig.sip();
        if (round == 6) {
            ASSERT_EQ(1u, sent.size());  // the transaction's ACK of the 401 only
            EXPECT_EQ(0u, sent[0].find("ACK "));
            break;
        }
        ASSERT_EQ(2u, sent.size());  // the transaction's ACK of the 401, the INVITE again
        // The next 401 has to answer this INVITE, not the one before it.
        invite = sent[1];
        EXPECT_EQ(0u, invite.find("INVITE sip:200@10.0.0.9:5060;transport=udp SIP/2.0\r\n"));
        EXPECT_EQ(call_id, call_rig::header(invite, "Call-ID"));
        EXPECT_EQ(from, call_rig::header(invite, "From"));
        EXPECT_EQ("<sip:200@10.0.0.9:5060>", call_rig::header(invite, "To"));
        // Each new INVITE takes the next number: round 1 expects 3 and round 5 expects 7.
        EXPECT_EQ(std::to_string(2 + round) + " INVITE", call_rig::header(invite, "CSeq"));
        EXPECT_NE(std::string::npos, call_rig::header(invite, "Authorization").find("username=\"100\""));
        EXPECT_EQ(LINE_STATE_DIALING, l->nm_state);
        // The account and the call both have to point at the new transaction, or later events
        // would reach the ended one.
        EXPECT_EQ(rig.acct->inv_txn, l->call->inv_txn);
    }
    EXPECT_EQ(LINE_STATE_REMOTE_BUSY, l->nm_state);
    EXPECT_EQ(401, l->last_status);
    EXPECT_FALSE(l->call);
}

TEST_F(Outgoing, RedirectsStopAfterFive)
{
    dial();
    // Each hop names a new user, 201 to 206, so a repeated target cannot pass for a followed one.
    // A Contact without port is called on 5060.
    for (int hop = 1; hop <= 6; hop++) {
        SCOPED_TRACE(hop);
        peer(302, "Moved Temporarily", "Contact: <sip:20" + std::to_string(hop) + "@10.0.0.8>\r\n");
        const lines sent = rig.sip();
        if (hop == 6) {
            EXPECT_EQ(1u, sent.size());  // the ACK of the 302 only
            break;
        }
        ASSERT_EQ(2u, sent.size());
        invite = sent[1];
        EXPECT_EQ(0u, invite.find("INVITE sip:20" + std::to_string(hop) + "@10.0.0.8:5060;transport=udp"));
        EXPECT_EQ(hop, l->call->redirects);
        // Following a redirect closes the old attempt and opens a new one, and the identity must
        // count them as one call.
        EXPECT_EQ(1, identity()->active_calls);
    }
    EXPECT_EQ(LINE_STATE_REMOTE_BUSY, l->nm_state);
    EXPECT_FALSE(l->call);
}

TEST_F(Outgoing, AnAnswerCrossingTheCancelIsAckedAndEnded)
{
    dial();
    peer(180, "Ringing");
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
    rig.turn();
    EXPECT_EQ((lines{"CANCEL sip:200@10.0.0.9:5070;transport=udp SIP/2.0"}), rig.sip_lines());
    EXPECT_EQ(LINE_STATE_IDLE, l->nm_state);
    // The line is idle at once, but the call is set aside in cancelled so that a late answer still
    // finds it.
    EXPECT_EQ(1, l->cancelled.count());
    peer(200, "OK", CONTACT, PEER_SDP);
    // A 200 has set up a dialog although we no longer want it, so it has to be ACKed first and
    // then ended with BYE.
    EXPECT_EQ((lines{"ACK sip:200@10.0.0.9:5070 SIP/2.0", "BYE sip:200@10.0.0.9:5070 SIP/2.0"}), rig.sip_lines());
    EXPECT_EQ(0, l->cancelled.count());
    EXPECT_EQ(LINE_STATE_IDLE, l->nm_state);
    EXPECT_TRUE(rig.ui().size() >= 1);
}

TEST_F(Outgoing, ACancelledCallGoesWithItsInviteTransaction)
{
    dial();
    peer(180, "Ringing");
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
    rig.turn();
    peer(487, "Request Terminated");
    EXPECT_EQ(1, l->cancelled.count());  // until the transaction ends
    // After a failure response the INVITE transaction stays for 32 s over UDP to ACK repeated
    // copies (timer D of RFC 3261); 33 s is just past that.
    rig.run_ms(33000);
    EXPECT_EQ(0, l->cancelled.count());
    EXPECT_EQ(LINE_STATE_IDLE, l->nm_state);
}

TEST_F(Outgoing, AnUnansweredInviteTimesOutAndTheLineWaitsForHangUp)
{
    dial();
    // An INVITE without response is given up after 64 times T1, which is 64 * 500 ms = 32 s, so
    // 32.5 s lies just beyond it.
    rig.run_ms(32500);
    EXPECT_EQ(LINE_STATE_CALL_END, l->nm_state);
    EXPECT_EQ((lines{"display CALL END", "bz", "CDR O 200@10.0.0.9:5070 \"\" 0 0"}), rig.ui());
    const lines sent = rig.sip_lines();
    ASSERT_FALSE(sent.empty());
    // The INVITE may have been repeated any number of times before, so only the last message is
    // compared.
    EXPECT_EQ("CANCEL sip:200@10.0.0.9:5070;transport=udp SIP/2.0", sent.back());
    EXPECT_FALSE(l->call);
    EXPECT_EQ(0, l->cancelled.count());
    // The local timer returns the line to IDLE 30 s later.
    rig.run_ms(30100);
    EXPECT_EQ(LINE_STATE_IDLE, l->nm_state);
}

// A re-INVITE on the talking call, challenged: it stays a re-INVITE with its
// hold body through every challenge, and each challenge counts.
TEST_F(Outgoing, AChallengedReinviteStaysAReinvite)
{
    dial();
    peer(200, "OK", CONTACT, PEER_SDP);
    rig.forget();
    ASSERT_EQ(0, phone_reinvite(&rig.ph, l, REINV_HOLD));
    rig.turn();
    // From here on peer() answers the re-INVITE.
    invite = rig.sip().at(0);
    const std::string challenge = "Proxy-Authenticate: Digest realm=\"test\", nonce=\"n1\"\r\n";
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        peer(407, "Proxy Authentication Required", challenge, "", "peer");
        const lines sent = rig.sip();
        ASSERT_EQ(2u, sent.size());
        invite = sent[1];
        EXPECT_EQ(0u, invite.find("INVITE sip:200@10.0.0.9:5070;transport=udp SIP/2.0\r\n"));
        // The peer's tag in the To keeps the request inside the dialog; without it this would be a
        // new call.
        EXPECT_NE(std::string::npos, call_rig::header(invite, "To").find(";tag=peer"));
        EXPECT_NE(std::string::npos, call_rig::body(invite).find("a=sendonly"));
        // The rig's "-" is taken here to mean that the header is missing.
        EXPECT_NE("-", call_rig::header(invite, "Proxy-Authorization"));
        EXPECT_EQ(round, l->call->auth_retries);
        // During a re-INVITE the account's transaction matches reinv_txn, whereas for the first
        // INVITE it matches inv_txn.
        EXPECT_EQ(l->call->reinv_txn, rig.acct->inv_txn);
    }
    // A 488 to it keeps the call as it is.
    peer(488, "Not Acceptable Here", "", "", "peer");
    EXPECT_EQ(LINE_STATE_CONNECTED, l->nm_state);
    EXPECT_TRUE(l->call);
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
}

}  // namespace
