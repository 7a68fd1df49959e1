// The line as transferee over the rig's socket: a REFER on the held call,
// the INVITE to the target, and what each answer of the target makes of the
// transfer (NOTIFY to the transferor, the line's call, the release).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "line/line_fsm.h"
#include "line/line_text.h"
#include "phone/call_primitives.h"
#include "phone/ct_session.h"
#include "transfer_rig.h"

namespace {

using texts = std::vector<std::string>;

const std::string TARGET_SDP =
    "v=0\no=t 1 1 IN IP4 10.0.0.8\ns=-\nc=IN IP4 10.0.0.8\nt=0 0\nm=audio 8000 RTP/AVP 0 101\n"
    "a=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n";
const std::string TARGET_CONTACT = "Contact: <sip:300@10.0.0.8:5090>\r\n";

struct Transferee : ::testing::Test {
    transfer_rig rig;
    line *l = rig.ln();
    call *first = rig.talking("200", 1, true);
    ct_session *s = nullptr;
    std::string invite;

    // The transferor holds us and REFERs us to 300: 202, then our INVITE.
    void SetUp() override
    {
        l->call = first;
        l->nm_state = LINE_STATE_HELD;
        rig.receive(rig.peer_request(first, "REFER", "Refer-To: <sip:300@10.0.0.8:5090>\r\n"));
        rig.turn();
        for (const std::string &w : rig.sip())
            if (w.starts_with("INVITE"))
                invite = w;
        ASSERT_FALSE(invite.empty());
        s = l->ct_sessions.first();
        ASSERT_NE(nullptr, s);
        rig.forget();
    }
    void answer(int status, const std::string &reason, const std::string &sdp = "", bool contact = true)
    {
        rig.receive(call_rig::reply(invite, status, reason, "tgt", contact ? TARGET_CONTACT : "", sdp));
    }
    // What went out since the last look, by method or status line.
    texts sent()
    {
        texts out;
        for (const std::string &w : rig.sip())
            out.push_back(w.starts_with("SIP/2.0") ? w.substr(0, w.find("\r\n"))
                                                    : w.substr(0, w.find(' ')) + (w.starts_with("NOTIFY")
                                                                                     ? " " + call_rig::body(w)
                                                                                     : ""));
        return out;
    }
};

TEST_F(Transferee, TheTargetAnswers)
{
    answer(180, "Ringing");
    EXPECT_EQ(CT_STATE_REMOTE_RINGING, s->state);
    answer(200, "OK", TARGET_SDP);
    rig.turn();
    // The ACK at once, the NOTIFY on the next turn; the target's call is the
    // line's, talking, and the line has left HELD.
    EXPECT_EQ((texts{"ACK", std::string("NOTIFY ") + CT_SIPFRAG_OK}), sent());
    ASSERT_NE(nullptr, l->call);
    EXPECT_NE(first, l->call);
    EXPECT_EQ("300", call_remote_username(l->call));
    EXPECT_EQ(LINE_STATE_CONNECTED, l->nm_state);
    EXPECT_EQ(CT_STATE_FINISHED, s->state);
    // Two seconds later the transferor's call ends and the session is gone.
    rig.run_ms(2020);
    EXPECT_EQ(texts{"BYE"}, [&] {
        texts byes;
        for (const std::string &x : sent())
            if (x == "BYE")
                byes.push_back(x);
        return byes;
    }());
    EXPECT_TRUE(l->ct_sessions.empty());
    EXPECT_EQ("300", call_remote_username(l->call));
}

TEST_F(Transferee, TheTargetIsBusyBeforeRinging)
{
    answer(100, "Trying");
    answer(486, "Busy Here");
    rig.turn();
    EXPECT_EQ((texts{"ACK", std::string("NOTIFY ") + CT_SIPFRAG_BUSY}), sent());
    EXPECT_EQ(first, l->call);  // back on the call with the transferor
    rig.run_ms(2020);
    EXPECT_TRUE(l->ct_sessions.empty());
    EXPECT_EQ(first, l->call);
    EXPECT_EQ(std::vector<int>{0}, rig.sessions());  // only the first call's media is left
}

TEST_F(Transferee, TheTargetIsBusyAfterRinging)
{
    answer(180, "Ringing");
    (void)rig.ui();
    answer(486, "Busy Here");
    rig.turn();
    EXPECT_EQ(texts{"REPLACE 300"}, rig.ui());
    EXPECT_EQ((texts{"ACK", std::string("NOTIFY ") + CT_SIPFRAG_BUSY}), sent());
    // The release (0 ms) ends the transferor's call on the next timer run.
    rig.run_ms(20);
    EXPECT_TRUE(l->ct_sessions.empty());
    EXPECT_EQ(texts{"BYE"}, sent());
    EXPECT_EQ(nullptr, l->call);
}

TEST_F(Transferee, AnAnswerWithoutDescriptionIsEndedAsABusyTarget)
{
    answer(200, "OK");
    rig.turn();
    EXPECT_EQ((texts{"ACK", std::string("NOTIFY ") + CT_SIPFRAG_BUSY, "BYE"}), sent());
    EXPECT_EQ(first, l->call);
    rig.run_ms(2020);
    EXPECT_TRUE(l->ct_sessions.empty());
}

TEST_F(Transferee, ATargetThatNeverAnswersFailsTheTransferAndLeavesNothing)
{
    rig.run_ms(33000);
    const texts out = sent();
    EXPECT_NE(out.end(), std::find(out.begin(), out.end(), std::string("NOTIFY ") + CT_SIPFRAG_BUSY));
    EXPECT_EQ(first, l->call);
    rig.run_ms(2020);
    EXPECT_TRUE(l->ct_sessions.empty());
    // The transferor hangs up now: nothing refers to the INVITE that ended.
    rig.receive(rig.peer_request(first, "BYE"));
    EXPECT_EQ(nullptr, l->call);
}

TEST_F(Transferee, AProvisionalAnswerOnTheFirstCallsDialogIsNotTheTargets)
{
    // The line holds the transferor's call (a re-INVITE in the first call's
    // dialog); its 180 matches the first call, not the target's.
    ASSERT_EQ(0, phone_reinvite(&rig.ph, l, REINV_HOLD));
    rig.turn();
    std::string reinvite;
    for (const std::string &w : rig.sip())
        if (w.starts_with("INVITE"))
            reinvite = w;
    ASSERT_FALSE(reinvite.empty());
    rig.receive(call_rig::reply(reinvite, 180, "Ringing", ""));
    EXPECT_EQ(CT_STATE_CONNECTING, s->state);
    EXPECT_EQ(nullptr, s->second_call->dialog);
}

TEST_F(Transferee, TheTransferorHangsUpWhileTheTargetRings)
{
    answer(180, "Ringing");
    rig.receive(rig.peer_request(first, "BYE"));
    rig.turn();
    const texts out = sent();
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ("SIP/2.0 200 OK", out[0]);
    EXPECT_EQ("CANCEL", out[1]);
    EXPECT_EQ(nullptr, s->first_call);
    EXPECT_EQ(nullptr, l->call);
    EXPECT_EQ(LINE_STATE_CALL_END, l->nm_state);
    // The target's 487 and a 200 that crosses the CANCEL leave nothing behind.
    answer(487, "Request Terminated");
    rig.run_ms(2020);
    EXPECT_TRUE(l->ct_sessions.empty());
    EXPECT_TRUE(rig.sessions().empty());
}

}  // namespace
