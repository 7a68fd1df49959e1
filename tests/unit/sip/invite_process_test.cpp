// Incoming calls inside the process: the peer's INVITE arrives on the SIP
// socket, the INVITE server transaction raises it, and the incoming-call
// handling answers it, makes the call and tells a line, whose ringing
// handlers then answer, reject or move it.
#include "sip/invite_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "call_rig.h"
#include "core/options.h"
#include "digest_oracle.h"
#include "line/line_fsm.h"
#include "line/line_timers.h"
#include "phone/call_primitives.h"
#include "sip/proxy.h"
#include "sip/sipcfg.h"
#include "sip/sipmsg_response.h"

namespace {

using lines = std::vector<std::string>;

// Payload type 0 is the codec and 101 the telephone-event. With the latter the gateway is sent a
// second set_info, which ends MEDIA_UP.
const std::string OFFER =
    "v=0\no=peer 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 6000 RTP/AVP 0 101\n"
    "a=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n";
const lines RINGING_UI = {"T_OB_DTMF 0", "ci(200,Bob)", "rg1"};
const lines MEDIA_UP = {"set_info", "enable", "set_info"};

// The default Call-ID is the one that ack_of, the CANCEL and BYE requests and the Replaces headers
// of later tests name. A second call in the same test needs a Call-ID of its own, or it is taken
// as a repeat of the first.
std::string invite(const std::string &extra = "", const std::string &sdp = OFFER, const std::string &user = "100",
                   const std::string &call_id = "in1@10.0.0.9")
{
    return call_rig::peer_request("INVITE", user, extra, sdp, call_id);
}

// The To tag of a response we sent.
std::string to_tag(const std::string &response)
{
    // Everything after ";tag=", five characters, is returned, so the tag has to be the last
    // parameter of the header: "<sip:100@h>;tag=ab" gives ab. A To without tag gives an empty
    // string.
    const std::string to = call_rig::header(response, "To");
    const size_t at = to.find(";tag=");
    return at == std::string::npos ? "" : to.substr(at + 5);
}

TEST(IncomingInvite, OneInviteAndWhatBecomesOfIt)
{
    const struct {
        const char *name;
        // Runs after the rig is built and before the INVITE arrives; nullptr leaves the rig as it
        // is.
        std::function<void(call_rig &)> setup;
        std::string text;
        lines sip;  // status lines, in order
        int state;  // of line 1
        lines ui;   // of line 1
        // A plain word is compared with the first word of the request, and an entry with a space
        // with the beginning of the whole request. The two rows about the caller's host use the
        // second form to see the rrtcp address.
        lines gateway;
        // False also for a call that waits, since that one goes to the pending list and does not
        // become the line's current call.
        bool call;  // line 1 has a current call
    } cases[] = {
        {"an offer rings the line", nullptr, invite(), {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"},
         LINE_STATE_RINGING, RINGING_UI, {"create", "open"}, true},
        {"no offer rings it too", nullptr, invite("", ""), {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"},
         LINE_STATE_RINGING, RINGING_UI, {"create", "open"}, true},
        {"--early-media answers 183 with media", [](call_rig &) { cmdline.early_media = 1; }, invite(),
         {"SIP/2.0 100 Trying", "SIP/2.0 183 Ringing"}, LINE_STATE_RINGING, RINGING_UI,
         {"create", "open", "set_info", "enable", "set_info"}, true},
        {"--early-media without offer sends ours in the 183", [](call_rig &) { cmdline.early_media = 1; },
         invite("", ""), {"SIP/2.0 100 Trying", "SIP/2.0 183 Ringing"}, LINE_STATE_RINGING, RINGING_UI,
         {"create", "open", "set_info", "enable"}, true},
        {"a line dialling takes the call with --user-type 2",
         [](call_rig &rig) {
             cmdline.user_type = 2;
             // The state is set by hand before the INVITE, so the line counts as dialling without
             // any digits. The expected "idle" shows that the dialling is dropped before the
             // ringing starts.
             rig.ln()->nm_state = LINE_STATE_DIAL;
         },
         invite(), {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}, LINE_STATE_RINGING,
         {"T_OB_DTMF 0", "idle", "ci(200,Bob)", "rg1"}, {"create", "open"}, true},
        {"an Alert-Info gives the cadence", nullptr, invite("Alert-Info: <3>\r\n"),
         {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}, LINE_STATE_RINGING, {"T_OB_DTMF 0", "ci(200,Bob)", "rg3"},
         {"create", "open"}, true},
        {"a To tag without dialog", nullptr, call_rig::peer_request("INVITE", "100", "", OFFER, "x@h", "1", "t9"),
         {"SIP/2.0 400 Bad Request"}, LINE_STATE_IDLE, {}, {}, false},
        {"no user", nullptr,
         "INVITE sip:10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK9\r\n"
         "From: <sip:200@10.0.0.9>;tag=c\r\nTo: <sip:10.0.0.2>\r\nCall-ID: nu@h\r\nCSeq: 1 INVITE\r\n"
         "Content-Length: 0\r\n\r\n",
         {"SIP/2.0 400 Bad Request"}, LINE_STATE_IDLE, {}, {}, false},
        {"an unknown user", nullptr, invite("", OFFER, "999"), {"SIP/2.0 404 Not Found"}, LINE_STATE_IDLE, {}, {},
         false},
        {"an unknown user on a gateway of the first group",
         [](call_rig &) {
             // The unknown user 999 would get a 404 otherwise. Here the call rings, and the
             // interface is told fw999 where other calls give a ring cadence.
             cmdline.gateway = 1;
             cmdline.p2p = 1;  // as --gateway 1 sets it
             // With 2 or 3 here the caller would be challenged or refused first, as the tests
             // further down show.
             cmdline.inv_auth = 0;
         },
         invite("", OFFER, "999"), {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}, LINE_STATE_RINGING,
         {"T_OB_DTMF 0", "ci(200,Bob)", "fw999"}, {"create", "open"}, true},
        {"an offer that does not parse", nullptr, invite("", "v=0\nm=audio x\n"), {"SIP/2.0 400 Bad Request"},
         LINE_STATE_IDLE, {"T_OB_DTMF 0"}, {"create", "open", "close"}, false},
        {"no codec in common", nullptr,
         invite("", "v=0\no=p 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 6000 RTP/AVP 9\n"),
         {"SIP/2.0 606 Not Acceptable"}, LINE_STATE_IDLE, {"T_OB_DTMF 0"}, {"create", "open", "close"}, false},
        {"a gateway refusing channels", [](call_rig &rig) { rig.mg()->fail_on = {"open"}; }, invite(),
         {"SIP/2.0 606 Not Acceptable"}, LINE_STATE_IDLE, {"T_OB_DTMF 0"}, {"create", "open", "close"}, false},
        {"unconditional forwarding", [](call_rig &rig) {
             // Forwarding is decided before any channel is asked for, so the gateway list of this
             // row is empty.
             rig.acct->forward_type = FORWARD_UNCONDITIONAL;
             rig.acct->forward_number = "555";
         },
         invite(), {"SIP/2.0 302 Moved Temporarily"}, LINE_STATE_IDLE, {}, {}, false},
        {"busy forwarding ahead of call waiting", [](call_rig &rig) {
             rig.acct->forward_type = FORWARD_BUSY;
             rig.acct->forward_number = "555";
             // Call waiting is on as well, so the row shows which of the two wins when the line is
             // busy.
             rig.acct->call_waiting = 1;
             rig.ln()->nm_state = LINE_STATE_CONNECTED;
         },
         invite(), {"SIP/2.0 302 Moved Temporarily"}, LINE_STATE_CONNECTED, {}, {}, false},
        {"busy forwarding with a free line rings", [](call_rig &rig) {
             // The only line is free, so neither half of this setting applies yet and the call
             // rings as usual.
             rig.acct->forward_type = FORWARD_BUSY_NO_ANSWER;
             rig.acct->forward_number = "555";
         },
         invite(), {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}, LINE_STATE_RINGING, RINGING_UI, {"create", "open"},
         true},
        {"busy in operation mode 5", [](call_rig &rig) {
             // In this mode the caller hears a 180 before the 486, and no 100 is sent.
             operation_mode = 5;
             rig.ln()->nm_state = LINE_STATE_CONNECTED;
         },
         invite(), {"SIP/2.0 180 Ringing", "SIP/2.0 486 Busy Here"}, LINE_STATE_CONNECTED, {}, {}, false},
        {"busy without call waiting", [](call_rig &rig) {
             rig.acct->call_waiting = 0;
             rig.ln()->nm_state = LINE_STATE_CONNECTED;
         },
         invite(), {"SIP/2.0 486 Busy Here"}, LINE_STATE_CONNECTED, {}, {}, false},
        {"busy with call waiting: the call waits", [](call_rig &rig) {
             rig.acct->call_waiting = 1;
             // The line is marked connected without having a call, which is why the callstate text
             // of this row has empty fields.
             rig.ln()->nm_state = LINE_STATE_CONNECTED;
         },
         invite(), {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}, LINE_STATE_CONNECTED,
         {"T_OB_DTMF 0", "callstate ,,0", "SCRI 200 pending", "LED:ON"}, {"create", "open"}, false},
        {"a caller on our own host has no RTCP peer", nullptr,
         invite("", "v=0\no=p 1 1 IN IP4 10.0.0.2\ns=-\nc=IN IP4 10.0.0.2\nt=0 0\nm=audio 6000 RTP/AVP 0\n"),
         {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}, LINE_STATE_RINGING, RINGING_UI,
         {"create", "open 0 1 kind=3 param=1 rrtcp=0.0.0.0:5060"}, true},
        {"an address that only begins our host's is another host",
         [](call_rig &rig) { rig.ph.contact_addr = "10.0.0.25:5060"; },
         invite("", "v=0\no=p 1 1 IN IP4 10.0.0.2\ns=-\nc=IN IP4 10.0.0.2\nt=0 0\nm=audio 6000 RTP/AVP 0\n"),
         {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}, LINE_STATE_RINGING, RINGING_UI,
         {"create", "open 0 1 kind=3 param=1 rrtcp=10.0.0.9:5060"}, true},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh rig for each row, so that a changed account, line or call does not carry over to
        // the next one.
        call_rig rig;
        if (tc.setup)
            tc.setup(rig);
        rig.receive(tc.text);
        const lines sent = rig.sip();
        EXPECT_EQ(tc.sip, call_rig::start_lines(sent));
        // Only the pair that begins with 100 is compared. Both responses belong to one transaction
        // and have to carry the same To tag, and it must not be empty. The 180 and 486 of
        // operation mode 5 are passed over.
        if (sent.size() == 2 && sent[0].find("100 Trying") != std::string::npos) {
            EXPECT_EQ(to_tag(sent[0]), to_tag(sent[1]));
            EXPECT_FALSE(to_tag(sent[0]).empty());
        }
        EXPECT_EQ(tc.state, rig.ln()->nm_state);
        EXPECT_EQ(tc.ui, rig.ui());
        const lines asked = rig.mg()->take();
        lines shown;
        // Cuts each request down to the form its expected entry has. For "create" the cut is at
        // the first space; for "open 0 1 kind=3 ..." it is at the length of that entry, so
        // anything after it is ignored. A request beyond the expected ones is shown by its first
        // word, and the comparison fails on it.
        for (size_t i = 0; i < asked.size(); i++)
            shown.push_back(i < tc.gateway.size() && tc.gateway[i].find(' ') != std::string::npos
                                ? asked[i].substr(0, tc.gateway[i].size())
                                : asked[i].substr(0, asked[i].find(' ')));
        EXPECT_EQ(tc.gateway, shown);
        EXPECT_EQ(tc.call, rig.ln()->call != nullptr);
        rig.expect_settled();
    }
}

struct Incoming : ::testing::Test {
    // Three lines, so that a call has somewhere else to go; many tests then set the others busy to
    // close that way again.
    call_rig rig{3};
    line *l = rig.ln();
    std::string ringing;  // our 180

    // A test may end with a call still in place, but what is left has to be consistent by the
    // rig's own check.
    void TearDown() override { rig.expect_settled(); }

    // The offer rings line 1; what that told is forgotten.
    void ring(const std::string &text = invite())
    {
        rig.receive(text);
        const lines sent = rig.sip();
        // 100 and 180, in this order; the second is kept because its To tag names the dialog that
        // is being set up.
        ASSERT_EQ(2u, sent.size());
        ringing = sent[1];
        ASSERT_EQ(LINE_STATE_RINGING, l->nm_state);
        rig.forget();
    }
    // The ACK of a 200 is a transaction of its own, so it has its own branch, while the CSeq
    // number stays that of the INVITE. The To is copied from the response and so carries our tag.
    // The Call-ID is fixed, so this fits only a call made with the default one.
    std::string ack_of(const std::string &response)
    {
        return "ACK sip:100@10.0.0.2:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bKack1\r\n"
               "From: \"Bob\" <sip:200@10.0.0.9>;tag=caller\r\nTo: " +
               call_rig::header(response, "To") + "\r\nCall-ID: in1@10.0.0.9\r\nCSeq: 1 ACK\r\n" +
               call_rig::with_body("");
    }
};

TEST_F(Incoming, PickedUpAnsweredAckedAndEndedByThePeer)
{
    ring();
    // Taking the handset off the hook is what answers a ringing line; the same event starts
    // dialling on an idle one.
    ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
    EXPECT_EQ(LINE_STATE_CONNECTED, l->nm_state);
    EXPECT_EQ((lines{"ss", "CONNECTED", "callstate 200,Bob,0", "SCRI", "LED:OFF"}), rig.ui());
    EXPECT_EQ(MEDIA_UP, mg_words(rig.mg()->take()));
    rig.turn();
    const lines sent = rig.sip();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0u, sent[0].find("SIP/2.0 200 OK\r\n"));
    // The 180 has already told the peer our tag, and the 200 has to keep it or the peer would see
    // a second dialog.
    EXPECT_EQ(to_tag(ringing), to_tag(sent[0]));
    // The answer holds both payload types of the offer.
    EXPECT_NE(std::string::npos, call_rig::body(sent[0]).find("m=audio 40000 RTP/AVP 0 101\r\n"));
    EXPECT_FALSE(l->call->inv_txn);  // the answered transaction is gone
    rig.receive(ack_of(sent[0]));
    EXPECT_TRUE(rig.sip().empty());
    // A retransmission of the INVITE is swallowed.
    rig.receive(invite());
    EXPECT_TRUE(rig.sip().empty());
    // Neither the ACK nor the repeated INVITE may count as another call.
    EXPECT_EQ(1, rig.acct->default_contact->active_calls);
    // The peer hangs up.
    rig.receive(call_rig::peer_request("BYE", "100", "", "", "in1@10.0.0.9", "2", to_tag(sent[0])));
    EXPECT_EQ((lines{"SIP/2.0 200 OK"}), rig.sip_lines());
    EXPECT_EQ(LINE_STATE_CALL_END, l->nm_state);
    const lines ended = rig.ui();
    ASSERT_EQ(3u, ended.size());
    EXPECT_EQ("bz", ended[0]);
    EXPECT_EQ("display CALL END", ended[1]);
    // Only the beginning is compared, since the figures that end the record are not fixed by this
    // test.
    EXPECT_EQ(0u, ended[2].find("CDR I 200 \"Bob\" "));
    EXPECT_FALSE(l->call);
    EXPECT_TRUE(rig.sessions().empty());
    // The peer's BYE leaves the line in CALL_END; it takes the user's hang-up to make it idle.
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
    EXPECT_EQ(LINE_STATE_IDLE, l->nm_state);
}

}  // namespace

namespace {

// A fresh phone of three lines with line 1 ringing; what that told is forgotten.
void ring_line1(call_rig &rig, const std::string &text = invite())
{
    rig.receive(text);
    // A failed ASSERT returns from this helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(LINE_STATE_RINGING, rig.ln()->nm_state);
    rig.forget();
}

// The timed rows run 10 ms past their limit. Without an answer the call ends with 408 after 180 s,
// and the 180 is repeated at 60 s and 120 s on the way; operation mode 5 sends one more. With
// forwarding on no answer the limit is 30 s, too early for any repeat.
TEST(RingingLine, EachWayTheRingingEnds)
{
    const struct {
        const char *name;
        std::function<void(call_rig &)> setup;  // before the INVITE
        // What ends or changes the ringing. It runs after the messages of the INVITE have been
        // dropped, so the lists below hold its effects alone.
        std::function<void(call_rig &)> act;
        int state;
        lines ui;
        lines sip;
        lines gateway;
    } cases[] = {
        {"rejected", nullptr, [](call_rig &rig) { rig.post(LUE_HOOK_OFF); }, LINE_STATE_IDLE,
         {"ss", "idle", "SCRI", "LED:OFF", "CDR I 200 \"Bob\" 0 0"}, {"SIP/2.0 486 Busy Here"}, {"close"}},
        {"rejected with a status", nullptr,
         [](call_rig &rig) {
             // The status set here is the one the rejection sends, in place of the usual 486.
             rig.ln()->cline = 603;
             rig.post(LUE_HOOK_OFF);
         },
         LINE_STATE_IDLE, {"ss", "idle", "SCRI", "LED:OFF", "CDR I 200 \"Bob\" 0 0"}, {"SIP/2.0 603 Decline"},
         {"close"}},
        {"rejected on a gateway",
         [](call_rig &rig) {
             cmdline.gateway = 2;
             cmdline.inv_auth = 0;
             rig.ln(2)->i_count = rig.ln(3)->i_count = 1;  // the least used line takes the call
         },
         [](call_rig &rig) { rig.post(LUE_HOOK_OFF); }, LINE_STATE_IDLE,
         {"ss", "idle", "SCRI", "LED:OFF", "CDR I 200 \"Bob\" 0 0"}, {"SIP/2.0 503 Service Unavailable"}, {"close"}},
        {"rejected, old UI", [](call_rig &) { ui_mode = UI_MODE_OLD; }, [](call_rig &rig) { rig.post(LUE_HOOK_OFF); },
         LINE_STATE_IDLE, {"hu"}, {"SIP/2.0 486 Busy Here"}, {"close"}},
        {"rejected, CCP UI", [](call_rig &) { ui_mode = UI_MODE_CCP; }, [](call_rig &rig) { rig.post(LUE_HOOK_OFF); },
         LINE_STATE_IDLE,
         {"INFO CCP/1.0\ninfo-type: CDR\ndirection: IN\nnumber: 200\nname: Bob\nstart: 0\nduration: 0\n\n",
          "STATE CCP/1.0\nphone-state: IDLE\npending: \n\n\n"},
         {"SIP/2.0 486 Busy Here"}, {"close"}},
        {"do not disturb", nullptr, [](call_rig &rig) { rig.post(LUE_DND); }, LINE_STATE_IDLE,
         {"ss", "idle", "SCRI", "LED:OFF", "CDR I 200 \"Bob\" 0 0"}, {"SIP/2.0 480 Temporarily Unavailable"},
         {"close"}},
        {"no answer", nullptr, [](call_rig &rig) { rig.run_ms(180010); }, LINE_STATE_IDLE,
         {"ss", "idle", "SCRI", "LED:OFF", "CDR I 200 \"Bob\" 0 0"},
         {"SIP/2.0 180 Ringing", "SIP/2.0 180 Ringing", "SIP/2.0 408 Request Timeout"}, {"close"}},  // 180 again every 60 s
        {"no answer in operation mode 5", [](call_rig &) { operation_mode = 5; },
         [](call_rig &rig) { rig.run_ms(180010); }, LINE_STATE_IDLE,
         {"ss", "idle", "SCRI", "LED:OFF", "CDR I 200 \"Bob\" 0 0"},
         {"SIP/2.0 180 Ringing", "SIP/2.0 180 Ringing", "SIP/2.0 180 Ringing", "SIP/2.0 408 Request Timeout"},
         {"close"}},
        {"no answer forwards", [](call_rig &rig) {
             // The timer of this setting is the second of the two checked at the end of the loop.
             rig.acct->forward_type = FORWARD_NO_ANSWER;
             rig.acct->forward_number = "555";
         },
         [](call_rig &rig) { rig.run_ms(30010); }, LINE_STATE_IDLE,
         {"ss", "idle", "SCRI", "LED:OFF", "CDR I 200 \"Bob\" 0 0"}, {"SIP/2.0 302 Moved Temporarily"}, {"close"}},
        {"early media asked for", nullptr, [](call_rig &rig) { rig.post(LUE_RMALT); }, LINE_STATE_RINGING, {},
         {"SIP/2.0 183 Ringing"}, MEDIA_UP},
        {"the caller gives up", nullptr,
         [](call_rig &rig) { rig.receive(call_rig::peer_request("CANCEL", "100", "", "", "in1@10.0.0.9")); },
         LINE_STATE_IDLE, {"ss", "idle", "SCRI", "LED:OFF", "CDR I 200 \"Bob\" 0 0"},
         {"SIP/2.0 200 OK", "SIP/2.0 487 Request Terminated"}, {"close"}},
        {"moved to the next free line", nullptr, [](call_rig &rig) { rig.post(LUE_CHANGE_LINE); }, LINE_STATE_IDLE,
         {}, {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}, {"close"}},
        {"no other line to move to", [](call_rig &rig) {
             // Both other lines are taken and call waiting is off, so the call cannot move. It is
             // refused with 486 and the interface is told CLINEF.
             rig.ln(2)->nm_state = LINE_STATE_CONNECTED;
             rig.ln(3)->nm_state = LINE_STATE_CONNECTED;
             rig.acct->call_waiting = 0;
         },
         [](call_rig &rig) { rig.post(LUE_CHANGE_LINE); }, LINE_STATE_IDLE, {"CLINEF"},
         {"SIP/2.0 486 Busy Here"}, {"close"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        call_rig rig(3);
        if (tc.setup)
            tc.setup(rig);
        ASSERT_NO_FATAL_FAILURE(ring_line1(rig));
        tc.act(rig);
        // Lets the rig handle what the action has queued before the results are read.
        rig.turn();
        EXPECT_EQ(tc.state, rig.ln()->nm_state);
        EXPECT_EQ(tc.ui, rig.ui());
        EXPECT_EQ(tc.sip, rig.sip_lines());
        EXPECT_EQ(tc.gateway, mg_words(rig.mg()->take()));
        // Every way out of the ringing drops both ring timers.
        if (tc.state != LINE_STATE_RINGING) {
            // -1 stands for a timer that is not running. One left behind would later fire on a
            // line whose call is gone. The early media row is still ringing, so its timers may
            // stay.
            EXPECT_EQ(-1, rig.period_of(line_incoming_call_noresponse_timeout, line_arg(rig.ln())));
            EXPECT_EQ(-1, rig.period_of(line_noanswer_forward_timer, line_arg(rig.ln())));
        }
        rig.expect_settled();
    }
}

}  // namespace

namespace {

TEST(IncomingOneLine, WaitingCallsUpToTheLimitAndOneCancelled)
{
    // One line only, so a further call can wait or be refused but not ring elsewhere.
    call_rig rig;
    line *l = rig.ln();
    ASSERT_NO_FATAL_FAILURE(ring_line1(rig));
    ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
    rig.turn();
    rig.forget();
    // The line is busy: the second call waits, the third is refused (at
    // most --max-pending-call less one waiting).
    rig.acct->call_waiting = 1;
    // A Call-ID of its own makes this a new call and not a repeat of the first.
    rig.receive(invite("", OFFER, "100", "in2@10.0.0.9"));
    EXPECT_EQ((lines{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}), rig.sip_lines());
    // first() is dereferenced next, so an empty list has to stop the test here.
    ASSERT_EQ(1, l->pending.count());
    EXPECT_EQ(CALL_KIND_WAITING, l->pending.first()->kind);
    EXPECT_EQ((lines{"T_OB_DTMF 0", "callstate 200,Bob,0", "SCRI 200 pending", "LED:ON"}), rig.ui());
    rig.receive(invite("", OFFER, "100", "in3@10.0.0.9"));
    // The third caller gets 100 and 180 before the 486, so the limit is applied only after the
    // call has been announced. The second caller's place is not disturbed.
    EXPECT_EQ((lines{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 486 Busy Here"}), rig.sip_lines());
    EXPECT_EQ(1, l->pending.count());
    rig.forget();
    // The waiting caller gives up: its record, the refreshed display.
    rig.receive(call_rig::peer_request("CANCEL", "100", "", "", "in2@10.0.0.9"));
    rig.turn();
    // Two answers to two requests: 200 to the CANCEL and 487 to the INVITE it cancels.
    EXPECT_EQ((lines{"SIP/2.0 200 OK", "SIP/2.0 487 Request Terminated"}), rig.sip_lines());
    EXPECT_EQ(0, l->pending.count());
    EXPECT_EQ((lines{"CDR I 200 \"Bob\" 0 0", "callstate 200,Bob,0", "SCRI", "LED:OFF"}), rig.ui());
    EXPECT_EQ((std::vector<int>{0}), rig.sessions());  // the talking call's
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
    rig.turn();
    rig.expect_settled();
}

TEST_F(Incoming, ThePortParameterChoosesTheLine)
{
    // The text is taken by value because it is changed. The space after the address ties the match
    // to the request line, so the To header, which has the same address, stays as it is. If the
    // address were missing, replace would throw.
    auto to_port_3 = [](std::string text) {
        const std::string ruri = "sip:100@10.0.0.2:5060 ";
        return text.replace(text.find(ruri), ruri.size(), "sip:100@10.0.0.2:5060;port=3 ");
    };
    rig.receive(to_port_3(invite()));
    EXPECT_EQ(LINE_STATE_RINGING, rig.ln(3)->nm_state);
    EXPECT_EQ(LINE_STATE_IDLE, l->nm_state);
    rig.forget();
    rig.receive(to_port_3(invite("", OFFER, "100", "in2@10.0.0.9")));
    EXPECT_EQ((lines{"SIP/2.0 403 Forbidden"}), rig.sip_lines());  // not 486
    // The second argument is the line that hangs up.
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF, 3));
    rig.turn();
}

TEST_F(Incoming, MovedToAnotherLine)
{
    ring();
    ASSERT_EQ(0, rig.post(LUE_CHANGE_LINE));
    EXPECT_EQ(LINE_STATE_IDLE, l->nm_state);
    EXPECT_EQ(LINE_STATE_RINGING, rig.ln(2)->nm_state);
    EXPECT_TRUE(rig.ui(1).empty());  // no CLINEF
    // The new line tells the interface exactly what a fresh call would, so for the user it rings
    // like any other.
    EXPECT_EQ(RINGING_UI, rig.ui(2));
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF, 2));
    rig.turn();
}

TEST_F(Incoming, DigestOfTheCaller)
{
    // With this value the INVITE is answered by a challenge and no line rings until valid
    // credentials arrive.
    cmdline.inv_auth = 3;
    contact *identity = rig.acct->default_contact;
    identity->password = "secret";
    rig.receive(invite());
    const lines first = rig.sip();
    ASSERT_EQ(1u, first.size());
    ASSERT_EQ(0u, first[0].find("SIP/2.0 401 Unauthorized\r\n"));
    const std::string challenge = call_rig::header(first[0], "WWW-Authenticate");
    // The 7 is the length of nonce=" including its quote, so n is where the value begins; it ends
    // at the next quote.
    const size_t n = challenge.find("nonce=\"") + 7;
    const std::string nonce = challenge.substr(n, challenge.find('"', n) - n);
    EXPECT_NE(std::string::npos, challenge.find("realm=\"ZUK100\""));
    // stale is only for a nonce that was presented and not accepted, and the first INVITE
    // presented none.
    EXPECT_EQ(std::string::npos, challenge.find("stale"));
    // Each try is a new request in the same Call-ID and therefore needs a higher CSeq. The
    // response is the form without qop, so cnonce and nc are empty.
    auto retry = [&](const std::string &use_nonce, const std::string &password, const std::string &cseq) {
        const std::string uri = "sip:100@10.0.0.2:5060";
        const std::string response = oracle_response("MD5", "100", "ZUK100", password, use_nonce, "", "", "",
                                                     "INVITE", uri, "");
        const std::string auth = "Authorization: Digest username=\"100\", realm=\"ZUK100\", nonce=\"" + use_nonce +
                                 "\", uri=\"" + uri + "\", response=\"" + response + "\", algorithm=MD5\r\n";
        rig.receive(call_rig::peer_request("INVITE", "100", auth, OFFER, "in1@10.0.0.9", cseq));
        return rig.sip_lines();
    };
    // A wrong password under a valid nonce is refused outright, with no new challenge.
    EXPECT_EQ((lines{"SIP/2.0 403 Forbidden"}), retry(nonce, "wrong", "2"));
    const lines stale = rig.sip();
    EXPECT_TRUE(stale.empty());
    rig.receive(call_rig::peer_request(
        "INVITE", "100",
        "Authorization: Digest username=\"100\", realm=\"ZUK100\", nonce=\"feed\", uri=\"sip:100@10.0.0.2:5060\", "
        "response=\"00000000000000000000000000000000\", algorithm=MD5\r\n",
        OFFER, "in1@10.0.0.9", "3"));
    const lines again = rig.sip();
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(0u, again[0].find("SIP/2.0 401 Unauthorized\r\n"));  // an unknown nonce is challenged afresh
    EXPECT_NE(std::string::npos, call_rig::header(again[0], "WWW-Authenticate").find("stale=TRUE"));
    // The first nonce is still accepted, although a wrong password and a newer challenge have come
    // in between.
    EXPECT_EQ((lines{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}), retry(nonce, "secret", "4"));
    EXPECT_EQ(LINE_STATE_RINGING, l->nm_state);
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
    rig.turn();
}

TEST_F(Incoming, TrustedSourcesDecideAlone)
{
    cmdline.gateway = 2;
    cmdline.inv_auth = 3;
    rig.acct->default_contact->password = "secret";
    rig.ln(2)->i_count = rig.ln(3)->i_count = 1;
    // The list does not hold the peer's address, so the call is refused without a challenge,
    // although inv_auth is 3 and a password is set.
    rig.acct->trusted_sources = {"10.0.0.1"};
    rig.receive(invite());
    EXPECT_EQ((lines{"SIP/2.0 403 Forbidden"}), rig.sip_lines());
    rig.acct->trusted_sources = {"127.0.0.1"};  // the peer's address, any port
    rig.receive(invite("", OFFER, "100", "in2@10.0.0.9"));
    EXPECT_EQ((lines{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}), rig.sip_lines());  // no Digest asked
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
    rig.turn();
}

TEST(IncomingFromLocalPhones, TakenWithoutTheSourceAndPasswordChecks)
{
    // The peer is a phone that registered in proxy mode from its address
    // (exactly: address and port), or not.
    enum { none, peer, other_port };
    const struct {
        const char *name;
        // The rows differ in who is registered and in how strict the check is. A host that is not
        // registered gets 403 with inv_auth 3 and a challenge with 2; a registered one passes
        // both, but only while proxy_mode is on.
        int proxy_mode;
        int registered;
        int inv_auth;
        const char *trusted;  // "" for an empty trusted-source list
        lines sip;
    } cases[] = {
        {"a local phone passes a trusted list that would refuse it", 1, peer, 3, "10.0.0.1",
         {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}},
        {"a local phone passes the proxy check and is not challenged", 1, peer, 3, "",
         {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}},
        {"a local phone is not challenged", 1, peer, 2, "", {"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing"}},
        {"a host that never registered is refused", 1, none, 3, "", {"SIP/2.0 403 Forbidden"}},
        {"a host that never registered is challenged", 1, none, 2, "", {"SIP/2.0 401 Unauthorized"}},
        {"the same address from another port is another host", 1, other_port, 3, "", {"SIP/2.0 403 Forbidden"}},
        {"outside proxy mode the table counts for nothing", 0, peer, 3, "", {"SIP/2.0 403 Forbidden"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        call_rig rig;
        cmdline.gateway = 1;
        cmdline.p2p = 1;
        cmdline.inv_auth = tc.inv_auth;
        cmdline.proxy_mode = tc.proxy_mode;
        rig.acct->default_contact->password = "secret";
        // An empty text leaves the list empty, so the row shows the later checks alone.
        if (*tc.trusted)
            rig.acct->trusted_sources = {tc.trusted};
        if (tc.registered != none) {
            std::string address = rig.peer_text();
            // Flipping the lowest bit gives a neighbouring port that differs from the real one:
            // 5070 becomes 5071, and 5071 becomes 5070. The port is turned into host order first,
            // as the text form needs it.
            if (tc.registered == other_port)
                address = "127.0.0.1:" + std::to_string(ntohs(rig.peer_addr.sin_port) ^ 1);
            rig.ph.clients.push_front(cli_create(&rig.ph, "300", address, PROXY_CLIENT_EXPIRY_MS));
        }
        rig.receive(invite());
        EXPECT_EQ(tc.sip, rig.sip_lines());
        // The refused rows have no call to end; in the others the ringing has to stop before the
        // settled check.
        if (rig.ln()->nm_state == LINE_STATE_RINGING) {
            ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
            rig.turn();
        }
        rig.expect_settled();
    }
}

TEST_F(Incoming, ReplacesTakesOverOnlyTheDialogItNames)
{
    ring();
    ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
    rig.turn();
    // The tag is taken from our 200. In a Replaces header to-tag is the tag of the side that
    // receives it, so ours goes there and the caller's goes into from-tag; the first attempt below
    // has them the wrong way round.
    const std::string ours = to_tag(rig.sip().at(0));
    rig.forget();
    // With every other way closed, an INVITE whose Replaces matches nothing ends in 486, which
    // makes a match and a miss easy to tell apart.
    rig.ln(2)->nm_state = rig.ln(3)->nm_state = LINE_STATE_CONNECTED;
    rig.acct->call_waiting = 0;
    // Wrong tags name no dialog: a new call, and every line is busy.
    rig.receive(invite("Replaces: in1@10.0.0.9;to-tag=caller;from-tag=" + ours + "\r\n", OFFER, "100", "r1@h"));
    EXPECT_EQ((lines{"SIP/2.0 486 Busy Here"}), rig.sip_lines());
    // A Call-ID that only begins the dialog's names none either.
    rig.receive(invite("Replaces: in1@10;to-tag=" + ours + ";from-tag=caller\r\n", OFFER, "100", "r2@h"));
    EXPECT_EQ((lines{"SIP/2.0 486 Busy Here"}), rig.sip_lines());
    // The dialog itself: the old call ends with BYE, the new one is answered at once.
    rig.receive(invite("Replaces: in1@10.0.0.9;to-tag=" + ours + ";from-tag=caller\r\n", OFFER, "100", "r3@h"));
    rig.turn();
    // The new call is answered without the user doing anything, and only then is the replaced one
    // ended, so the line does not fall idle in between.
    EXPECT_EQ((lines{"SIP/2.0 100 Trying", "SIP/2.0 180 Ringing", "SIP/2.0 200 OK",
                     "BYE sip:200@10.0.0.9:5070 SIP/2.0"}),
              rig.sip_lines());
    EXPECT_EQ(LINE_STATE_CONNECTED, l->nm_state);
    ASSERT_TRUE(l->call && l->call->dialog);
    EXPECT_EQ("r3@h", l->call->dialog->call_id);
    // The old call has been taken off the count and the new one put on.
    EXPECT_EQ(1, rig.acct->default_contact->active_calls);
    ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
    rig.turn();
}

TEST_F(Incoming, ReplacesNamingACallSetAsideIsRefused)
{
    ring();
    ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
    rig.turn();
    const std::string ours = to_tag(rig.sip().at(0));
    rig.forget();
    // The call is held aside (as a hold puts it), another rings on the line.
    call *held = l->call;
    held->kind = CALL_KIND_HELD;
    l->pending.push_back(held);
    l->call = nullptr;
    l->nm_state = LINE_STATE_IDLE;
    rig.receive(invite("Replaces: in1@10.0.0.9;to-tag=" + ours + ";from-tag=caller\r\n", OFFER, "100", "r4@h"));
    // The dialog exists but is not the line's current call. The INVITE is refused and not treated
    // as a new call, although all three lines are idle.
    EXPECT_EQ((lines{"SIP/2.0 481 Call/Transaction Does Not Exist"}), rig.sip_lines());
    EXPECT_EQ(LINE_STATE_IDLE, l->nm_state);
    EXPECT_FALSE(l->call);
    // The refusal must leave the held call where it is and tell the interface nothing.
    EXPECT_EQ(1, l->pending.count());
    EXPECT_TRUE(rig.ui().empty());
}

}  // namespace
