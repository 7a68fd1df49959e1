// What follows a call's in-dialog requests and the ACK of our answer: a
// challenged BYE is sent again with credentials, an INFO the peer no longer
// knows ends the call (--roip), the ACK's description starts the media, the
// end of an unanswered INVITE makes the account register again; and the UI
// texts that act on the current call ("INFO", "dtmf").
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "call_rig.h"
#include "core/options.h"
#include "line/line_fsm.h"
#include "phone/call_primitives.h"
#include "sip/register.h"
#include "ui/uitrans.h"

namespace {

using lines = std::vector<std::string>;

const std::string &PEER_SDP = RIG_PEER_SDP;
const std::string &CONTACT = RIG_PEER_CONTACT;

struct CallOutcome : ::testing::Test {
    call_rig rig;
    line *l = rig.ln();
    std::string invite;

    void TearDown() override { rig.expect_settled(); }

    void talking()
    {
        ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
        ASSERT_EQ(0, rig.input("200@10.0.0.9:5070"));
        rig.turn();
        invite = rig.sip().at(0);
        rig.receive(call_rig::reply(invite, 200, "OK", "peer", CONTACT, PEER_SDP));
        ASSERT_EQ(LINE_STATE_CONNECTED, l->nm_state);
        rig.forget();
    }
    // The line's newest request answered by the peer.
    void answer(const std::string &request, int status, const char *reason, const std::string &extra = "")
    {
        rig.receive(call_rig::reply(request, status, reason, "", extra));
    }
};

TEST_F(CallOutcome, AChallengedByeGoesAgainWithCredentials)
{
    rig.acct->default_contact->password = "secret";
    talking();
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
    rig.turn();
    const std::string bye = rig.sip().at(0);
    ASSERT_EQ(rig.acct->bye_txn, rig.newest(SIP_TXN_NICT));
    answer(bye, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
    rig.turn();
    const lines again = rig.sip();
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(0u, again[0].find("BYE sip:200@10.0.0.9:5070 SIP/2.0\r\n"));
    EXPECT_NE(std::string::npos, call_rig::header(again[0], "Authorization").find("username=\"100\""));
    // Its 200 lets go of it.
    answer(again[0], 200, "OK");
    EXPECT_FALSE(rig.acct->bye_txn);
}

TEST_F(CallOutcome, AnInfoThePeerDoesNotKnowEndsTheCallWithRoip)
{
    for (int roip : {0, 1}) {
        SCOPED_TRACE(roip);
        call_rig rig;
        cmdline.roip = roip;
        cmdline.obddtmf = DTMF_OB_INFO;
        ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
        ASSERT_EQ(0, rig.input("200@10.0.0.9:5070"));
        rig.turn();
        const std::string inv = rig.sip().at(0);
        rig.receive(call_rig::reply(inv, 200, "OK", "peer", CONTACT, PEER_SDP));
        rig.forget();
        ASSERT_EQ(0, rig.input("5"));
        rig.turn();
        const std::string info = rig.sip().at(0);
        ASSERT_EQ(0u, info.find("INFO "));
        rig.receive(call_rig::reply(info, 481, "Call/Transaction Does Not Exist", ""));
        EXPECT_EQ(roip ? LINE_STATE_CALL_END : LINE_STATE_CONNECTED, rig.ln()->nm_state);
        if (!roip) {
            ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
        }
        rig.turn();
        rig.expect_settled();
    }
}

// The ACK of our 200 from the peer, with a body of `type` when given.
std::string peer_ack(const std::string &ok, const std::string &sdp = "", const std::string &type = "application/sdp")
{
    return "ACK sip:100@10.0.0.2:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bKack1\r\n"
           "From: " + call_rig::header(ok, "From") + "\r\nTo: " + call_rig::header(ok, "To") +
           "\r\nCall-ID: in1@10.0.0.9\r\nCSeq: 1 ACK\r\n" + call_rig::with_body(sdp, type);
}

TEST(AckOfOurAnswer, StartsTheMediaWhenItMust)
{
    const struct {
        const char *name;
        bool offer;      // the INVITE carried one
        bool stun;
        std::string sdp;  // of the ACK
        std::string type;
        lines at_answer;  // gateway requests when we answer
        lines at_ack;
    } cases[] = {
        {"our offer, the ACK's answer", false, false, PEER_SDP, "application/sdp", {}, {"set_info", "enable", "set_info"}},
        {"our offer, an ACK without SDP", false, false, "hello", "text/plain", {}, {}},
        {"their offer: the answer started it", true, false, "", "", {"set_info", "enable", "set_info"}, {}},
        {"their offer with STUN: the ACK starts it", true, true, "", "", {}, {"set_info", "enable", "set_info"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        call_rig rig;
        if (tc.stun)
            rig.ph.stun_server = "10.0.0.99";
        rig.receive(call_rig::peer_request("INVITE", "100", "", tc.offer ? PEER_SDP : ""));
        rig.forget();
        ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
        EXPECT_EQ(tc.at_answer, mg_words(rig.mg()->take()));
        rig.turn();
        const std::string ok = rig.sip().at(0);
        ASSERT_EQ(0u, ok.find("SIP/2.0 200 OK\r\n"));
        rig.receive(peer_ack(ok, tc.sdp, tc.type));
        EXPECT_EQ(tc.at_ack, mg_words(rig.mg()->take()));
        EXPECT_TRUE(rig.sip().empty());  // the 200 is no longer sent again
        rig.run_ms(1000);
        EXPECT_TRUE(rig.sip().empty());
        ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
        rig.turn();
        rig.expect_settled();
    }
}

TEST_F(CallOutcome, AnUnansweredInviteMakesTheAccountRegisterAgain)
{
    rig.acct->expiry = 300;
    ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
    ASSERT_EQ(0, rig.input("200@10.0.0.9:5070"));
    rig.run_ms(32500);
    EXPECT_EQ(LINE_STATE_CALL_END, l->nm_state);
    EXPECT_EQ(ALIAS_STATE_UNREGISTERED, rig.acct->state);
    EXPECT_FALSE(rig.acct->inv_txn);
    const lines sent = rig.sip_lines();  // the REGISTER at once, the CANCEL
    EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), "REGISTER sip:10.0.0.9 SIP/2.0"));
}

TEST_F(CallOutcome, UiTextsActingOnTheCurrentCall)
{
    // Without a call nothing goes.
    ui_trans_command(l, "INFO hello");
    ui_trans_command(l, "dtmfmute");
    rig.turn();
    EXPECT_TRUE(rig.sip().empty());
    EXPECT_TRUE(rig.mg()->take().empty());
    talking();
    ui_trans_command(l, "INFO hello\nworld");
    rig.turn();
    const lines sent = rig.sip();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, sent[0].find("INFO sip:200@10.0.0.9:5070 SIP/2.0\r\n"));
    EXPECT_EQ("hello world\r\n", call_rig::body(sent[0]));
    ui_trans_command(l, "dtmfmute");
    ui_trans_command(l, "dtmf mute");
    EXPECT_EQ((lines{"attr 0 dtmfstart=1", "attr 0 dtmfstart=0"}), rig.mg()->take());
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
    rig.turn();
}

}  // namespace
