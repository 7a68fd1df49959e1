// The other requests that reach the phone, each answered on its server
// transaction and turned into texts for a line's UI or line events.
#include "sip/nist_callback.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "call_rig.h"
#include "core/options.h"
#include "line/line_fsm.h"

namespace {

using lines = std::vector<std::string>;

const std::string OFFER =
    "v=0\no=peer 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 6000 RTP/AVP 0\n";

// A request of the peer with a body as it stands; a body without a type of
// its own goes as text/plain.
std::string with_body(const std::string &method, const std::string &user, std::string extra, const std::string &body,
                      const std::string &call_id, int cseq)
{
    // The search is case-sensitive and covers all the extra headers, so a row overrides the
    // default type by spelling the name exactly so. With an empty body nothing is added, and the
    // telephone-event rows send only their own type.
    if (!body.empty() && extra.find("Content-Type") == std::string::npos)
        extra += "Content-Type: text/plain\r\n";
    // Built with an empty body first, so that the real one can be appended byte for byte. The INFO
    // rows depend on this, as they test bare line feeds and a missing final CR.
    std::string t = call_rig::peer_request(method, user, extra, "", call_id, std::to_string(cseq));
    // Cuts from the closing length header to the end of the text. If the built request did not
    // contain exactly this ending, rfind would give npos and erase would throw, rather than let a
    // request with two lengths through.
    t.erase(t.rfind("Content-Length: 0\r\n\r\n"));
    return t + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A request in the dialog of the ringing call in1.
std::string in_call(const std::string &method, const std::string &extra, const std::string &body, int cseq)
{
    // The Call-ID is that of the INVITE sent for ringing rows. In a row that does not ring, the
    // same request belongs to no call, which is how the INFO row expecting 481 is made.
    return with_body(method, "100", extra, body, "in1@10.0.0.9", cseq);
}

TEST(OtherRequests, AnswerAndWhatTheUiIsTold)
{
    // The INFO rows pin down how a body is read. "Signal=" is passed over for its empty value, and
    // "Signal= 7" then gives "DTMF 7" without the blank. "PTT=1", with no CR at all, is read
    // whole, yet after "Duration=160" and its CR an unterminated "Signal=7" gives nothing. In
    // "Signal=5\nX" the line feed does not end the line and comes out as a space.
    const struct {
        const char *name;
        std::function<void(call_rig &)> setup;
        bool ringing;  // line 1 rings the call in1 first
        std::vector<std::string> requests;
        // An empty list is a check too: the row then expects no response at all.
        lines sip;  // status lines of every response, in order
        lines ui;
    } cases[] = {
        {"OPTIONS", nullptr, false, {call_rig::peer_request("OPTIONS", "100", "", "", "o1@h")}, {"SIP/2.0 200 OK"}, {}},
        {"INFO with a signal", nullptr, true,
         {in_call("INFO", "Content-Type: application/dtmf-relay\r\n", "Signal=5\r\nDuration=160\r\n", 2)},
         {"SIP/2.0 200 OK"}, {"DTMF 5"}},
        {"INFO with a calling number", nullptr, true, {in_call("INFO", "", "calling-number: 12345\r\n", 2)},
         {"SIP/2.0 200 OK"}, {"SCRI 12345 pending"}},
        {"INFO stopping the waiting tone", nullptr, true, {in_call("INFO", "", "stop CallWaitingTone\r\n", 2)},
         {"SIP/2.0 200 OK"}, {"SCRI"}},
        {"INFO of a single line without CR", nullptr, true, {in_call("INFO", "", "PTT=1", 2)}, {"SIP/2.0 200 OK"},
         {"PTT 1"}},
        {"INFO: the first line that names a notice, empty values skipped", nullptr, true,
         {in_call("INFO", "", "Duration=160\r\nSignal=\r\nSignal= 7\r\n", 2)}, {"SIP/2.0 200 OK"}, {"DTMF 7"}},
        {"INFO: a last line without CR is not read", nullptr, true,
         {in_call("INFO", "", "Duration=160\r\nSignal=7", 2)}, {"SIP/2.0 200 OK"}, {}},
        {"INFO: a line feed in a value reaches no UI line", nullptr, true, {in_call("INFO", "", "Signal=5\nX", 2)},
         {"SIP/2.0 200 OK"}, {"DTMF 5 X"}},
        {"INFO telephone-events without body count", nullptr, true,
         {in_call("INFO", "Content-Type: audio/telephone-event\r\n", "", 2),
          in_call("INFO", "Content-Type: audio/telephone-event\r\n", "", 3),
          in_call("INFO", "Content-Type: audio/telephone-event\r\n", "", 4)},
         {"SIP/2.0 200 OK", "SIP/2.0 200 OK", "SIP/2.0 200 OK"}, {"DTMF 0", "DTMF 1", "DTMF 2"}},
        {"INFO of no call", nullptr, false, {in_call("INFO", "", "Signal=5\r\n", 2)},
         {"SIP/2.0 481 Call/Transaction Does Not Exist"}, {}},
        {"BYE of no call", nullptr, false, {call_rig::peer_request("BYE", "100", "", "", "b1@h")},
         {"SIP/2.0 481 Call/Transaction Does Not Exist"}, {}},
        {"BYE of no call with --pmode 1", [](call_rig &) { cmdline.pmode = 1; }, false,
         {call_rig::peer_request("BYE", "100", "", "", "b1@h")}, {"SIP/2.0 200 OK"}, {}},
        {"CANCEL of no call", nullptr, false, {call_rig::peer_request("CANCEL", "100", "", "", "c1@h")},
         {"SIP/2.0 481 Call/Transaction Does Not Exist"}, {}},
        {"message-summary with a count", [](call_rig &rig) { rig.ph.mwi = 1; }, false,
         {in_call("NOTIFY", "Event: message-summary\r\n", "Messages-Waiting: yes\r\nVoice-Message: 2/8\r\n", 2)},
         {"SIP/2.0 200 OK"}, {"MWI2"}},
        {"message-summary with a count and MWI off", nullptr, false,
         {in_call("NOTIFY", "Event: message-summary\r\n", "Messages-Waiting: yes\r\nVoice-Message: 2/8\r\n", 2)},
         {"SIP/2.0 200 OK"}, {}},
        {"message-summary waiting only", nullptr, false,
         {in_call("NOTIFY", "Event: message-summary\r\n", "Messages-Waiting: yes\r\n", 2)}, {"SIP/2.0 200 OK"},
         {"MWI1"}},
        {"message-summary none waiting", nullptr, false,
         {in_call("NOTIFY", "Event: Message-Summary\r\n", "Messages-Waiting: no\r\n", 2)}, {"SIP/2.0 200 OK"},
         {"MWI"}},
        {"message-summary of an account with --mul-svr", [](call_rig &rig) {
             cmdline.mul_svr = 1;
             // Needed for the count to be told: with mwi left alone, a body with a count yields no
             // UI text, while one that only says yes or no still does. The number told is the one
             // before the slash, so 4/0 gives MWI4.
             rig.ph.mwi = 1;
             rig.acct->index = 3;
         },
         false, {in_call("NOTIFY", "Event: message-summary\r\n", "Voicemail: 4/0\r\n", 2)}, {"SIP/2.0 200 OK"},
         {"LINE2 MWI4"}},
        {"NOTIFY of a refer", nullptr, false, {in_call("NOTIFY", "Event: refer\r\n", "SIP/2.0 200 OK\r\n", 2)},
         {"SIP/2.0 200 OK"}, {}},
        {"NOTIFY of another event", nullptr, false, {in_call("NOTIFY", "Event: dialog\r\n", "", 2)}, {}, {}},
        {"SUBSCRIBE", nullptr, false, {call_rig::peer_request("SUBSCRIBE", "100", "Event: dialog\r\n", "", "s1@h")},
         {}, {}},
        {"an unknown method", nullptr, false, {call_rig::peer_request("PUBLISH", "100", "", "", "p1@h")}, {}, {}},
        {"REFER outside a call is refused", nullptr, false,
         {call_rig::peer_request("REFER", "100", "Refer-To: <sip:300@10.0.0.8>\r\n", "", "r1@h")},
         {"SIP/2.0 400 Bad Request"}, {}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        call_rig rig;
        // Runs before the INVITE, so the options also hold while the call is set up.
        if (tc.setup)
            tc.setup(rig);
        if (tc.ringing) {
            rig.receive(call_rig::peer_request("INVITE", "100", "", OFFER, "in1@10.0.0.9"));
            // A failed ASSERT leaves the whole test, so the rows after this one are not run.
            ASSERT_EQ(LINE_STATE_RINGING, rig.ln()->nm_state);
            // Drops what the INVITE itself caused, so the lists below hold only the answers and
            // texts of the row's own requests.
            rig.forget();
        }
        // All requests of a row go to the same rig, so state carries over: three bodiless
        // telephone-events count up as DTMF 0, 1 and 2.
        for (const std::string &r : tc.requests)
            rig.receive(r);
        // Kept as whole messages, because the header checks below need more than the status lines.
        const lines sent = rig.sip();
        EXPECT_EQ(tc.sip, call_rig::start_lines(sent));
        EXPECT_EQ(tc.ui, rig.ui());
        // The extra checks are chosen by the row's name, so renaming the row would silently drop
        // them.
        if (std::string(tc.name) == "OPTIONS") {
            EXPECT_EQ(SIPMSG_ALLOW, call_rig::header(sent.at(0), "Allow"));
            EXPECT_NE(std::string::npos, call_rig::header(sent.at(0), "To").find(";tag="));
        }
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (std::string(tc.name).rfind("message-summary", 0) == 0) {
            EXPECT_NE("-", call_rig::header(sent.at(0), "Date"));
        }
        // A ringing row still has its call open here. Going off hook also shows that the INFO left
        // the line able to take the event.
        if (tc.ringing) {
            ASSERT_EQ(0, rig.post(LUE_HOOK_OFF));
            rig.turn();
        }
        rig.expect_settled();
    }
}

// The part of the Call-ID before the @ appears in the expected "CALLIDm1", so changing it here
// means changing the rows below.
std::string message(const std::string &user, const std::string &body, const std::string &extra = "")
{
    return with_body("MESSAGE", user, extra, body, "m1@10.0.0.9", 1);
}

TEST(OtherRequests, MessagesReachTheFirstLineOfTheGroup)
{
    const struct {
        const char *name;
        std::function<void(call_rig &)> setup;
        std::string text;
        lines sip;
        // The texts are in order, the call id before the message. A missing Message-ID shows as 0.
        // The oversize body is still answered 200, but its text stops at 1023 characters: "MSG 200
        // 0 " takes 10, leaving 1013 of the 3000.
        lines ui;
    } cases[] = {
        {"a message", nullptr, message("100", "hello there", "Message-ID: 42\r\n"), {"SIP/2.0 200 OK"},
         {"CALLIDm1", "MSG 200 42 hello there"}},
        {"without Message-ID", nullptr, message("100", "hi"), {"SIP/2.0 200 OK"}, {"CALLIDm1", "MSG 200 0 hi"}},
        {"with --mul-num", [](call_rig &) { cmdline.mul_num = 1; }, message("100", "hi"), {"SIP/2.0 200 OK"},
         {"CALLIDm1", "MSG#1 200 0 hi"}},
        {"an oversize body", nullptr, message("100", std::string(3000, 'x')), {"SIP/2.0 200 OK"},
         {"CALLIDm1", ("MSG 200 0 " + std::string(3000, 'x')).substr(0, 1023)}},
        {"to nobody", nullptr, message("999", "hi"), {"SIP/2.0 400 Bad Request"}, {}},
        {"without body", nullptr, message("100", ""), {"SIP/2.0 400 Bad Request"}, {}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        call_rig rig;
        if (tc.setup)
            tc.setup(rig);
        rig.receive(tc.text);
        EXPECT_EQ(tc.sip, rig.sip_lines());
        // For the refused messages this list is empty, so not even the call id may have reached
        // the UI.
        EXPECT_EQ(tc.ui, rig.ui());
    }
}

}  // namespace
