// The handlers of dialling, the outgoing call and the end of a call, per UI
// mode and option: each row is reached by a real call on the phone (SIP
// through the socket, a recording gateway) and shows the next state, the
// UI texts, the SIP requests, the gateway's requests and the timers.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "call_rig.h"
#include "core/options.h"
#include "line/line_fsm.h"
#include "line/line_timers.h"
#include "sip/sipcfg.h"

namespace {

using lines = std::vector<std::string>;

const std::string &PEER_SDP = RIG_PEER_SDP;
const std::string &CONTACT = RIG_PEER_CONTACT;

// Builds the CCP state text. Extra lines in info must bring their own newline, because only the
// closing empty lines are added here: "number: 1000\n" follows directly after the phone-state
// line.
std::string state_message(const char *state, const std::string &info = "")
{
    return std::string("STATE CCP/1.0\nphone-state: ") + state + "\n" + info + "\n\n";
}

// A line brought to a state by a real call: dialled (the INVITE kept), and
// then as far as the steps say.
struct driver {
    call_rig &rig;
    // The INVITE as sent; peer() and peer_bye() copy its headers, so dial() has to come first.
    std::string invite;

    // Picks up, enters the number and lets the line work until the INVITE is out. A failed ASSERT
    // leaves only this method, and the calling row goes on.
    void dial(const std::string &number = "1000")
    {
        ASSERT_EQ(0, rig.post(LUE_HOOK_ON));
        ASSERT_EQ(0, rig.input(number));
        rig.turn();
        // The first recorded message is taken as the INVITE, so nothing else may have been sent on
        // this rig before.
        invite = rig.sip().at(0);
    }
    void peer(int status, const char *reason, const std::string &sdp = "")
    {
        // Answering from the kept INVITE makes the reply match our transaction; the tag "peer" is
        // the one peer_bye() repeats.
        rig.receive(call_rig::reply(invite, status, reason, "peer", CONTACT, sdp));
    }
    void connect()
    {
        // After dialling, a 200 with the peer's SDP completes the call. Rows that need options
        // during the set-up must set them before calling this.
        dial();
        peer(200, "OK", PEER_SDP);
        ASSERT_EQ(LINE_STATE_CONNECTED, rig.ln()->nm_state);
    }
};

// The BYE of the peer in our dialog (its From is our To).
std::string peer_bye(const std::string &invite)
{
    const std::string call_id = call_rig::header(invite, "Call-ID");
    // The INVITE's To has no tag yet, so the tag the peer answered with is added; without it the
    // BYE would not belong to the dialog. From already carries our own tag.
    const std::string to = call_rig::header(invite, "To") + ";tag=peer";
    const std::string from = call_rig::header(invite, "From");
    return "BYE sip:100@10.0.0.2:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bKbye1\r\nFrom: " + to +
           "\r\nTo: " + from + "\r\nCall-ID: " + call_id + "\r\nCSeq: 9 BYE\r\nContent-Length: 0\r\n\r\n";
}

// Runs each row on a rig of its own: reach brings the line to the starting state, act triggers the
// one step under test, and what was recorded since is compared with the row. In the row with
// "12#34#" only the last # ends the number; the earlier one belongs to it and appears in the
// request URI as %23, giving sip:12%2334, while the display shows 12#34.
TEST(LineCalls, EachRowPerModeAndOption)
{
    const struct {
        const char *name;
        int mode;
        // Null where the row starts from the fresh line, as for the pick-up rows.
        std::function<void(call_rig &, driver &)> reach;  // the state the row starts from
        std::function<void(call_rig &, driver &)> act;
        int state;
        lines ui;
        lines sip;
        // Only the first word of each gateway request is compared, so channel numbers and
        // parameters do not matter here.
        lines gateway;  // first words
        // An empty list is a check too: it demands that line_local_timer is not running. A listed
        // timer must be armed with exactly this delay in milliseconds.
        std::vector<std::pair<ktimer_cb, int>> timers;  // armed afterwards, with their delay
    } cases[] = {
        {"pick-up, plain", UI_MODE_PLAIN, nullptr, [](call_rig &rig, driver &) { rig.post(LUE_HOOK_ON); },
         LINE_STATE_DIAL, {"dial", "dl"}, {}, {}, {}},
        {"pick-up, old", UI_MODE_OLD, nullptr, [](call_rig &rig, driver &) { rig.post(LUE_HOOK_ON); },
         LINE_STATE_DIAL, {"dl"}, {}, {}, {}},
        {"pick-up, CCP", UI_MODE_CCP, nullptr, [](call_rig &rig, driver &) { rig.post(LUE_HOOK_ON); },
         LINE_STATE_DIAL, {state_message("DIAL")}, {}, {}, {}},
        {"dialling cuts at the last #", UI_MODE_PLAIN, [](call_rig &rig, driver &) { rig.post(LUE_HOOK_ON); },
         [](call_rig &rig, driver &) { rig.input("12#34#"); }, LINE_STATE_DIALING,
         {"T_OB_DTMF 0", "ss", "display CONNECTING 12#34"}, {"INVITE sip:12%2334@10.0.0.9:5060;transport=udp SIP/2.0"},
         {"create", "open"}, {}},
        {"dialling with --vrb", UI_MODE_PLAIN,
         [](call_rig &rig, driver &) {
             // The option adds the final "wt" to the UI texts; the INVITE and the gateway requests
             // are those of plain dialling.
             cmdline.vrb = 1;
             rig.post(LUE_HOOK_ON);
         },
         [](call_rig &rig, driver &) { rig.input("1000"); }, LINE_STATE_DIALING,
         {"T_OB_DTMF 0", "ss", "display CONNECTING 1000", "wt"}, {"INVITE sip:1000@10.0.0.9:5060;transport=udp SIP/2.0"},
         {"create", "open"}, {}},
        {"dialling, CCP", UI_MODE_CCP, [](call_rig &rig, driver &) { rig.post(LUE_HOOK_ON); },
         [](call_rig &rig, driver &) { rig.input("1000"); }, LINE_STATE_DIALING,
         {"T_OB_DTMF 0", state_message("DIALING", "number: 1000\n")},
         {"INVITE sip:1000@10.0.0.9:5060;transport=udp SIP/2.0"}, {"create", "open"}, {}},
        {"dialling without a registered account", UI_MODE_PLAIN,
         [](call_rig &rig, driver &) {
             // The refusal comes before any resource is taken: no gateway request and no INVITE,
             // and the line stays in DIAL.
             rig.acct->state = ALIAS_STATE_UNREGISTERED;
             rig.post(LUE_HOOK_ON);
         },
         [](call_rig &rig, driver &) { rig.input("1000"); }, LINE_STATE_DIAL, {"ss", "display NOT REGISTERED", "bz"},
         {}, {}, {}},
        {"dialling through a gateway refusing channels", UI_MODE_PLAIN,
         [](call_rig &rig, driver &) {
             // "create" still succeeds and "open" is refused, so the "close" in the expected list
             // shows that what was created is released. No INVITE may go out without a channel.
             rig.mg()->fail_on = {"open"};
             rig.post(LUE_HOOK_ON);
         },
         [](call_rig &rig, driver &) { rig.input("1000"); }, LINE_STATE_DIAL,
         {"T_OB_DTMF 0", "ss", "display LINE ERROR", "bz"}, {}, {"create", "open", "close"}, {}},
        {"hanging up while dialling, plain", UI_MODE_PLAIN, [](call_rig &, driver &d) { d.dial(); },
         [](call_rig &rig, driver &) { rig.post(LUE_HOOK_OFF); }, LINE_STATE_IDLE,
         {"idle", "SCRI", "LED:OFF", "CDR O 1000 \"\" 0 0"}, {"CANCEL sip:1000@10.0.0.9:5060;transport=udp SIP/2.0"},
         {"close"}, {}},
        {"hanging up while dialling, CCP", UI_MODE_CCP, [](call_rig &, driver &d) { d.dial(); },
         [](call_rig &rig, driver &) { rig.post(LUE_HOOK_OFF); }, LINE_STATE_IDLE,
         {"INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 1000\nname: \nstart: 0\nduration: 0\n\n",
          state_message("IDLE")},
         {"CANCEL sip:1000@10.0.0.9:5060;transport=udp SIP/2.0"}, {"close"}, {}},
        {"the INVITE times out, old", UI_MODE_OLD, [](call_rig &, driver &d) { d.dial(); },
         [](call_rig &rig, driver &) { rig.post(LNE_TIMEOUT); }, LINE_STATE_CALL_END, {"REASON CALLEND", "hu"},
         {"CANCEL sip:1000@10.0.0.9:5060;transport=udp SIP/2.0"}, {"close"}, {{line_local_timer, 30000}}},
        {"the INVITE times out, CCP", UI_MODE_CCP, [](call_rig &, driver &d) { d.dial(); },
         [](call_rig &rig, driver &) { rig.post(LNE_TIMEOUT); }, LINE_STATE_CALL_END,
         {"INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 1000\nname: \nstart: 0\nduration: 0\n\n",
          state_message("CALL-END", "reason: TIME OUT\n")},
         {"CANCEL sip:1000@10.0.0.9:5060;transport=udp SIP/2.0"}, {"close"}, {{line_local_timer, 30000}}},
        {"busy, old", UI_MODE_OLD, [](call_rig &, driver &d) { d.dial(); },
         [](call_rig &, driver &d) { d.peer(486, "Busy Here"); }, LINE_STATE_REMOTE_BUSY, {"REASON LINEBUSY", "hu"},
         {"ACK sip:1000@10.0.0.9:5060;transport=udp SIP/2.0"}, {"close"}, {{line_local_timer, 30000}}},
        {"ringing restarts the callee timer", UI_MODE_PLAIN,
         [](call_rig &, driver &d) {
             // Set before dialling, so that the value is in place when the 180 starts the timer;
             // the row expects the same 20000 back.
             sip_timers.callee_unanswer_exp_ms = 20000;
             d.dial();
         },
         [](call_rig &, driver &d) { d.peer(180, "Ringing"); }, LINE_STATE_REMOTE_RINGING, {"wt"}, {}, {},
         {{line_callee_noanswer_timer, 20000}}},
        {"the callee does not answer", UI_MODE_PLAIN,
         [](call_rig &, driver &d) {
             // The 180 starts the 20 s wait and act runs the clock 10 ms past it. The INVITE has
             // no final answer by then, so the call is ended with CANCEL and not BYE.
             sip_timers.callee_unanswer_exp_ms = 20000;
             d.dial();
             d.peer(180, "Ringing");
         },
         [](call_rig &rig, driver &) { rig.run_ms(20010); }, LINE_STATE_CALL_END,
         {"display CALL END", "bz", "CDR O 1000 \"\" 0 0"}, {"CANCEL sip:1000@10.0.0.9:5060;transport=udp SIP/2.0"},
         {"close"}, {{line_local_timer, 30000}}},
        {"hanging up on a busy line", UI_MODE_PLAIN,
         [](call_rig &, driver &d) {
             // The 486 has already ended the call and closed the channel, so hanging up sends
             // nothing. It must still stop the 30 s local timer that the busy state armed, which
             // the empty timer list checks.
             d.dial();
             d.peer(486, "Busy Here");
         },
         [](call_rig &rig, driver &) { rig.post(LUE_HOOK_OFF); }, LINE_STATE_IDLE, {"idle", "SCRI", "LED:OFF"}, {},
         {}, {}},
        {"hanging up a call, CCP", UI_MODE_CCP, [](call_rig &, driver &d) { d.connect(); },
         [](call_rig &rig, driver &) { rig.post(LUE_HOOK_OFF); }, LINE_STATE_IDLE,
         {"INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 1000\nname: \nstart: T\nduration: 0\n\n",
          state_message("IDLE", "pending: \n")},
         {"BYE sip:200@10.0.0.9:5070 SIP/2.0"}, {"close"}, {}},
        {"the peer hangs up", UI_MODE_PLAIN, [](call_rig &, driver &d) { d.connect(); },
         [](call_rig &rig, driver &d) { rig.receive(peer_bye(d.invite)); }, LINE_STATE_CALL_END,
         {"bz", "display CALL END", "CDR O 1000 \"\" T 0"}, {"SIP/2.0 200 OK"}, {"close"}, {}},
        {"the peer hangs up with --auto-idle", UI_MODE_PLAIN,
         [](call_rig &, driver &d) {
             // The option's value becomes the delay of the local timer once the peer has hung up;
             // the row before, without the option, leaves that timer unarmed.
             cmdline.auto_idle = 5000;
             d.connect();
         },
         [](call_rig &rig, driver &d) { rig.receive(peer_bye(d.invite)); }, LINE_STATE_CALL_END,
         {"bz", "display CALL END", "CDR O 1000 \"\" T 0"}, {"SIP/2.0 200 OK"}, {"close"},
         {{line_local_timer, 5000}}},
        {"the peer hangs up on a gateway: idle at once, no timer left", UI_MODE_PLAIN,
         [](call_rig &, driver &d) {
             // With both options set the line goes straight to IDLE, so the automatic return has
             // nothing left to do and its timer must not stay behind.
             cmdline.auto_idle = 5000;
             cmdline.gateway = 2;
             d.connect();
         },
         [](call_rig &rig, driver &d) { rig.receive(peer_bye(d.invite)); }, LINE_STATE_IDLE,
         {"bz", "display CALL END", "CDR O 1000 \"\" T 0"}, {"SIP/2.0 200 OK"}, {"close"}, {}},
        {"hanging up after the end", UI_MODE_PLAIN,
         [](call_rig &rig, driver &d) {
             // The BYE is handled while the state is being reached, so its 200 OK and the
             // gateway's close are no longer in the lists compared.
             d.connect();
             rig.receive(peer_bye(d.invite));
         },
         [](call_rig &rig, driver &) { rig.post(LUE_HOOK_OFF); }, LINE_STATE_IDLE, {"idle", "SCRI", "LED:OFF"}, {},
         {}, {}},
        {"a digit while talking", UI_MODE_PLAIN,
         [](call_rig &, driver &d) {
             // With this option the digit goes out as a gateway "event"; no SIP request and no UI
             // text belong to it.
             cmdline.obddtmf = 1;
             d.connect();
         },
         [](call_rig &rig, driver &) { rig.input("5"); }, LINE_STATE_CONNECTED, {}, {}, {"event"}, {}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        call_rig rig;
        // A global that handlers choose their texts by, so it is set for each row before the first
        // event.
        ui_mode = tc.mode;
        driver d{rig, ""};
        if (tc.reach)
            tc.reach(rig, d);
        // The turn finishes the work left over from reaching the state, and forget() then drops
        // its records. In the other order, late messages of the set-up would count as results of
        // act.
        rig.turn();
        rig.forget();
        tc.act(rig, d);
        rig.turn();
        EXPECT_EQ(tc.state, rig.ln()->nm_state);
        // A call's start time is shown as T.
        lines ui = rig.ui();
        // Only a number that does not begin with 0 is replaced, so an unanswered call keeps its
        // start of 0. An answered one turns from CDR O 1000 "" 1700000000 0 into CDR O 1000 "" T
        // 0; the duration is left as it is.
        for (std::string &t : ui)
            t = std::regex_replace(t, std::regex("(\" |start: )[1-9][0-9]*"), "$1T");
        EXPECT_EQ(tc.ui, ui);
        EXPECT_EQ(tc.sip, rig.sip_lines());
        EXPECT_EQ(tc.gateway, mg_words(rig.mg()->take()));
        for (auto [timer, ms] : tc.timers)
            EXPECT_EQ(ms, rig.period_of(timer, line_arg(rig.ln())));
        // A period of -1 stands for a timer that is not armed.
        if (tc.timers.empty()) {
            EXPECT_EQ(-1, rig.period_of(line_local_timer, line_arg(rig.ln())));
        }
        rig.expect_settled();
    }
}

// A local timer left from a failed or ended call would later reject a
// ringing call (408) or play "tonef5" in another call.
TEST(LineCalls, TheLocalTimerDoesNotOutliveItsCall)
{
    {
        call_rig rig;
        driver d{rig, ""};
        d.dial();
        d.peer(486, "Busy Here");
        ASSERT_EQ(30000, rig.period_of(line_local_timer, line_arg(rig.ln())));
        // Leaving the busy state by an event other than hanging up must stop the timer as well.
        ASSERT_EQ(0, rig.post(LNE_DISCONNECT));  // leaves REMOTE-BUSY
        EXPECT_EQ(LINE_STATE_DIAL_ERROR, rig.ln()->nm_state);
        EXPECT_EQ(-1, rig.period_of(line_local_timer, line_arg(rig.ln())));
    }
    {
        call_rig rig;
        // Armed by hand on a line without a call, so the arriving INVITE is the only thing that
        // can clear it.
        ASSERT_EQ(0, line_timer_start(rig.ln(), line_local_timer, 30000));  // a stale one
        rig.receive(call_rig::peer_request("INVITE", "100", "", PEER_SDP));
        EXPECT_EQ(LINE_STATE_RINGING, rig.ln()->nm_state);
        EXPECT_EQ(-1, rig.period_of(line_local_timer, line_arg(rig.ln())));
        rig.forget();
        // Runs past the 30000 ms of the stale timer, so it would have fired by now had it only
        // been hidden.
        rig.run_ms(30100);
        EXPECT_EQ(LINE_STATE_RINGING, rig.ln()->nm_state);  // not rejected
        EXPECT_TRUE(rig.sip().empty());
        ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
        rig.turn();
    }
}

}  // namespace
