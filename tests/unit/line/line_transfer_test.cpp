// The registration and port-state handlers of the line machine, run through
// the real machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/line_fsm.h"
#include "line/line_handlers.h"
#include "register_rig.h"

namespace {

// One row of the table: the UI mode and start state, the event posted, and the state and output it
// must lead to. CCP rows have no texts, since that mode reports through its state message, whose
// extra lines are in info.
struct handler_case {
    const char *name;
    int mode;        // UI mode
    int p2p;
    int from;        // state
    int event;
    int next;
    std::vector<std::string> texts;  // the line's UI, in order ("STATE" messages left out)
    const char *info = "";           // what a CCP handler collected
};

// Every row gets its own rig, puts the line straight into the start state and posts a single
// event, so rows don't depend on their order.
TEST(LineRegistrationHandlers, TextsAndStatesByUiMode)
{
    // Several transitions are repeated for different UI modes. The next state stays the same and
    // just the output changes: a disconnect in IDLE ends in IDLE-ERROR with RSIP in plain mode,
    // FAIL in old mode and no text in CCP mode.
    const std::vector<handler_case> cases = {
        {"disconnect in IDLE", UI_MODE_PLAIN, 0, LINE_STATE_IDLE, LNE_DISCONNECT, LINE_STATE_IDLE_ERROR, {"RSIP"}},
        {"disconnect in IDLE, old", UI_MODE_OLD, 0, LINE_STATE_IDLE, LNE_DISCONNECT, LINE_STATE_IDLE_ERROR,
         {"FAIL"}},
        {"disconnect in IDLE, CCP", UI_MODE_CCP, 0, LINE_STATE_IDLE, LNE_DISCONNECT, LINE_STATE_IDLE_ERROR, {}},
        {"connect in IDLE-ERROR", UI_MODE_PLAIN, 0, LINE_STATE_IDLE_ERROR, LNE_CONNECT, LINE_STATE_IDLE, {"SVRD3"}},
        {"connect in START-IN-PROGRESS, old", UI_MODE_OLD, 0, LINE_STATE_START_IN_PROGRESS, LNE_CONNECT,
         LINE_STATE_IDLE, {"LOGIN"}},
        {"registry fail", UI_MODE_PLAIN, 0, LINE_STATE_IDLE, LNE_REGISTRY_FAIL, LINE_STATE_REGISTRY_FAIL, {}},
        {"pick up unregistered", UI_MODE_PLAIN, 0, LINE_STATE_IDLE_ERROR, LUE_HOOK_ON, LINE_STATE_DIAL_ERROR,
         {"idle", "bz"}},
        {"pick up unregistered, old", UI_MODE_OLD, 0, LINE_STATE_IDLE_ERROR, LUE_HOOK_ON, LINE_STATE_DIAL_ERROR,
         {"hu"}},
        {"pick up unregistered, CCP", UI_MODE_CCP, 0, LINE_STATE_IDLE_ERROR, LUE_HOOK_ON, LINE_STATE_DIAL_ERROR, {},
         "reason: NOT LOGIN\n"},
        {"pick up in peer-to-peer mode", UI_MODE_PLAIN, 1, LINE_STATE_IDLE_ERROR, LUE_HOOK_ON, LINE_STATE_DIAL_ERROR,
         {"dial", "dl"}},
        {"pick up in hardware fault", UI_MODE_PLAIN, 0, LINE_STATE_HWF, LUE_HOOK_ON, LINE_STATE_HWF, {"idle", "bz"}},
        {"AUTH", UI_MODE_PLAIN, 0, LINE_STATE_IDLE_ERROR, LNE_AUTH, LINE_STATE_IDLE_ERROR, {"AUTH"}},
        {"REAUTH in REGISTRY-FAIL", UI_MODE_PLAIN, 0, LINE_STATE_REGISTRY_FAIL, LNE_REAUTH, LINE_STATE_REGISTRY_FAIL,
         {"REAUTH"}},
        {"ERRID in START-IN-PROGRESS", UI_MODE_PLAIN, 0, LINE_STATE_START_IN_PROGRESS, LNE_ERRID,
         LINE_STATE_REGISTRY_FAIL, {"ERRID"}},
        {"ERRID, old", UI_MODE_OLD, 0, LINE_STATE_IDLE_ERROR, LNE_ERRID, LINE_STATE_IDLE_ERROR, {}},
        {"disconnect in DIAL", UI_MODE_PLAIN, 0, LINE_STATE_DIAL, LNE_DISCONNECT, LINE_STATE_DIAL_ERROR,
         {"RSIP", "idle", "bz"}},
        {"disconnect in DIAL, CCP", UI_MODE_CCP, 0, LINE_STATE_DIAL, LNE_DISCONNECT, LINE_STATE_DIAL_ERROR, {},
         "reason: NOT LOGIN\n"},
        {"connect in DIAL-ERROR", UI_MODE_PLAIN, 0, LINE_STATE_DIAL_ERROR, LNE_CONNECT, LINE_STATE_DIAL,
         {"SVRD", "dial", "dl"}},
        {"hang up in DIAL-ERROR", UI_MODE_PLAIN, 0, LINE_STATE_DIAL_ERROR, LUE_HOOK_OFF, LINE_STATE_IDLE_ERROR,
         {"ss", "idle", "SCRI", "LED:OFF"}},
        {"disconnect in CALL-END", UI_MODE_PLAIN, 0, LINE_STATE_CALL_END, LNE_DISCONNECT, LINE_STATE_DIAL_ERROR, {}},
        {"disconnect in REMOTE-BUSY", UI_MODE_PLAIN, 0, LINE_STATE_REMOTE_BUSY, LNE_DISCONNECT,
         LINE_STATE_DIAL_ERROR, {}},
    };
    for (const handler_case &c : cases) {
        SCOPED_TRACE(c.name);
        register_rig rig(1, false);
        ui_mode = c.mode;
        cmdline.p2p = c.p2p;
        // The first account is unregistered and the second registered, so the 3 in SVRD3 shows
        // that the index is taken from the registered one. The connect in DIAL-ERROR row expects a
        // bare SVRD with the same accounts.
        rig.account(2, {"100"})->state = ALIAS_STATE_UNREGISTERED;
        rig.account(3, {"200"})->state = ALIAS_STATE_REGISTERED;
        line *l = rig.lines[0];
        l->nm_state = c.from;
        // Filled in beforehand so that the hang-up row can show that it gets cleared.
        l->rpid = "x";
        EXPECT_EQ(0, line_post_event(l, c.event));
        EXPECT_EQ(c.next, l->nm_state);
        std::vector<std::string> texts;
        std::string state;
        // STATE messages are taken out of the list and the last one is kept, because it describes
        // the state the line ended in. Just the CCP rows look at it.
        for (const std::string &t : rig.ui()) {
            if (t.starts_with("STATE "))
                state = t;
            else
                texts.push_back(t);
        }
        EXPECT_EQ(c.texts, texts);
        if (c.mode == UI_MODE_CCP) {
            // The collected info must follow the phone-state line directly, for example the
            // DIAL-ERROR state line and then "reason: NOT LOGIN". With an empty info the search is
            // for the state line alone.
            EXPECT_NE(std::string::npos, state.find(std::string("phone-state: ") + line_state_name(c.next) + "\n" +
                                                   c.info))
                << state;
        }
        if (c.event == LUE_HOOK_OFF) {
            EXPECT_FALSE(l->rpid);
        }
        // Posting any of these events must not lead to a SIP request; the tests below cover the
        // events that do.
        EXPECT_TRUE(rig.requests().empty());
    }
    // Without a registered account the notice has no index.
    register_rig rig(1, false);
    // This account keeps the state it was made with, unlike those in the rows, and the text comes
    // out as SVRD without a number.
    rig.account(2, {"100"});
    EXPECT_EQ(0, line_post_event(rig.lines[0], LNE_CONNECT));
    EXPECT_EQ(std::vector<std::string>{"SVRD"}, rig.ui());
}

// Follows two accounts through a full cycle: logout sends a REGISTER with Expires 0 for each, the
// replies produce the logout texts, and login sends a REGISTER with Expires 60 for each.
TEST(LineRegistrationHandlers, LogoutUnregistersEveryAccountAndLoginRegistersThemAgain)
{
    register_rig rig(1, false);
    rig.account(0, {"100"})->state = ALIAS_STATE_REGISTERED;
    rig.account(1, {"200"})->state = ALIAS_STATE_REGISTERED;
    line *l = rig.lines[0];
    l->nm_state = LINE_STATE_IDLE;
    ASSERT_EQ(0, line_post_event(l, LUE_LOGOUT));
    EXPECT_EQ(LINE_STATE_LOGOUT, l->nm_state);
    // The rig gets a moment to run before the requests are read; the same is done after the login.
    rig.run_ms(1);
    std::vector<sent_request> sent = rig.requests("REGISTER");
    ASSERT_EQ(2u, sent.size());
    // Both requests are answered, since the UI is expected to get one logout text per account.
    for (const sent_request &r : sent) {
        EXPECT_EQ("0", r.header("Expires"));
        rig.reply(r, 200, "OK");
    }
    EXPECT_EQ((std::vector<std::string>{"logout", "logout"}), rig.ui());
    ASSERT_EQ(0, line_post_event(l, LUE_LOGIN));
    // Login leads to IDLE-ERROR and not to IDLE, because no account is registered yet at this
    // point. The connect event is what moves the line on, as in the table above.
    EXPECT_EQ(LINE_STATE_IDLE_ERROR, l->nm_state);
    EXPECT_EQ(std::vector<std::string>{"login"}, rig.ui());
    rig.run_ms(1);
    sent = rig.requests("REGISTER");
    // The list holds all requests since the start: the two from the logout at 0 and 1, and the new
    // ones at 2 and 3.
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ("60", sent[2].header("Expires"));
    EXPECT_EQ("60", sent[3].header("Expires"));
}

// Registration depends on both lines together: a fault on one changes nothing, a fault on both
// unregisters, and the first line to recover registers again.
TEST(LineRegistrationHandlers, TheLastLineInHardwareFaultUnregistersAndItsEndRegistersAgain)
{
    register_rig rig(2, false);
    alias *first = rig.account(0, {"100"});
    first->state = ALIAS_STATE_REGISTERED;
    rig.account(1, {"200"}, 0);  // expiry 0: never unregistered
    line *one = rig.lines[0];
    line *two = rig.lines[1];
    one->nm_state = two->nm_state = LINE_STATE_IDLE;
    ASSERT_EQ(0, line_post_event(one, LUE_HWF));
    EXPECT_EQ(LINE_STATE_HWF, one->nm_state);
    rig.run_ms(1);
    EXPECT_TRUE(rig.requests().empty());  // line two still works
    ASSERT_EQ(0, line_post_event(two, LUE_HWF));
    rig.run_ms(1);
    // One request for two accounts: the account with expiry 0 sends none.
    ASSERT_EQ(1u, rig.requests("REGISTER").size());
    EXPECT_EQ("0", rig.last("REGISTER").header("Expires"));
    // The REGISTER is left unanswered, so the account stays in the middle of unregistering when
    // the line recovers.
    EXPECT_EQ(ALIAS_STATE_UNREGISTERING, first->state);

    first->trusted_sources = {"10.0.0."};
    // Throws away the texts of the fault, so that the comparison below sees just those of the
    // recovery.
    rig.ui(0);
    ASSERT_EQ(0, line_post_event(one, LUE_HWS));
    EXPECT_EQ(LINE_STATE_IDLE, one->nm_state);
    EXPECT_EQ(std::vector<std::string>{"SVRD"}, rig.ui(0));
    // Recovery doesn't wait for the open unregistration: the account goes straight from
    // UNREGISTERING to UNREGISTERED, and the next run sends a new REGISTER.
    EXPECT_EQ(ALIAS_STATE_UNREGISTERED, first->state);
    rig.run_ms(1);
    // The unregistration and the new registration together; the account with expiry 0 has still
    // sent nothing.
    ASSERT_EQ(2u, rig.requests("REGISTER").size());
    EXPECT_EQ("60", rig.last("REGISTER").header("Expires"));
}

}  // namespace
