// The line machine: for each state of both machines one row taken (its
// handler named, the move, the CCP "STATE" message byte for byte), the real
// handler refusing (state kept, nothing sent), and an event without row; the
// state names; the machine chosen by --mode; the timers and their helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/ktimer.h"
#include "core/log.h"
#include "fake_clock.h"
#include "line/line_fsm.h"
#include "line/line_handlers.h"
#include "line/line_timers.h"
#include "line_ui_fixture.h"
#include "recording_fsm.h"

namespace {

// all_cases() compares mode1 with this value and then adds the case for the normal machine only.
constexpr int ABSENT = -1;  // the state has no row for the event in mode 1

// One case per state. Unless mode1 is ABSENT the same case runs against both machines, so the row
// must be identical in both and the missing event must lack a row in both.
struct row_case {
    int state;
    int event;             // a row of the state
    fsm_handler handler;   // the row's handler
    const char *name;      // and its name
    int next;
    int missing;           // an event without row in the state
    // Initialisers that stop after the missing event get 0 here, so a state counts as present in
    // mode 1 unless its case says otherwise.
    int mode1 = 0;         // ABSENT: the mode-1 machine has no rows for the state
};

// The handlers named here are only compared with the pointers in the machine's table. They do not
// run in this test, because the recorder takes their place. Several states share a handler, for
// example on_idle_error_lne_connect, so a handler alone does not identify a state.
const row_case normal_rows[] = {
    {LINE_STATE_IDLE, LUE_HOOK_ON, line_row<on_idle_lue_hook_on>, "on_idle_lue_hook_on", LINE_STATE_DIAL,
     LNE_LOCAL_TIMEOUT},
    {LINE_STATE_IDLE_ERROR, LNE_CONNECT, line_row<on_idle_error_lne_connect>, "on_idle_error_lne_connect",
     LINE_STATE_IDLE, LUE_HOOK_OFF},
    {LINE_STATE_DIAL, LUE_INPUT, line_row<on_dial_lue_input>, "on_dial_lue_input", LINE_STATE_DIALING, LNE_CONNECT},
    {LINE_STATE_DIAL_ERROR, LNE_CONNECT, line_row<on_dial_error_lne_connect>, "on_dial_error_lne_connect",
     LINE_STATE_DIAL, LNE_CALL_IN},
    {LINE_STATE_DIALING, LNE_HELD, line_row<on_dialing_lne_held>, "on_dialing_lne_held", LINE_STATE_DIALING_HELD,
     LUE_INPUT},
    {LINE_STATE_REMOTE_BUSY, LNE_LOCAL_TIMEOUT, line_row<on_remote_busy_lne_local_timeout>,
     "on_remote_busy_lne_local_timeout", LINE_STATE_IDLE, LNE_REMOTE_ANSWER},
    {LINE_STATE_REMOTE_RINGING, LNE_CALLEE_TIMEOUT, line_row<on_remote_ringing_lne_timeout>,
     "on_remote_ringing_lne_timeout", LINE_STATE_CALL_END, LNE_REMOTE_RINGING},
    // A 180 after a 183 is ignored; digits in early media are sent as DTMF.
    {LINE_STATE_REMOTE_IN_PROG, LUE_INPUT, line_row<on_connected_lue_input>, "on_connected_lue_input",
     LINE_STATE_REMOTE_IN_PROG, LNE_REMOTE_RINGING},
    // A self-loop still runs the hook.
    {LINE_STATE_CONNECTED, LNE_REFRESH, line_row<on_connected_lne_refresh>, "on_connected_lne_refresh",
     LINE_STATE_CONNECTED, LUE_BTRANSFER},
    {LINE_STATE_CALL_END, LUE_RETRIEVE, line_row<on_remote_busy_lue_retrieve>, "on_remote_busy_lue_retrieve",
     LINE_STATE_CONNECTED, LUE_INPUT},
    {LINE_STATE_RINGING, LUE_HOOK_ON, line_row<on_ringing_lue_hook_on>, "on_ringing_lue_hook_on",
     LINE_STATE_CONNECTED, LUE_HOLD},
    {LINE_STATE_RETRIEVING, LNE_LOCAL_TIMEOUT, line_row<on_retrieving_lne_local_timeout>,
     "on_retrieving_lne_local_timeout", LINE_STATE_IDLE, LUE_HOOK_FLASH},
    {LINE_STATE_HOLDING, LUE_INPUT, line_row<on_holding_lue_input>, "on_holding_lue_input", LINE_STATE_DIALING,
     LUE_TRANSFER},
    {LINE_STATE_HELD, LUE_HOOK_FLASH, line_row<on_held_lue_hook_flash>, "on_held_lue_hook_flash", LINE_STATE_HELD,
     LUE_HOLD},
    {LINE_STATE_DIALING_HELD, LNE_RETRIEVE, line_row<on_dialing_lne_remote_answer>, "on_dialing_lne_remote_answer",
     LINE_STATE_CONNECTED, LUE_HOOK_FLASH},
    {LINE_STATE_RINGBACK_HELD, LNE_CALL_END_GW, line_row<on_held_lne_call_end>, "on_held_lne_call_end",
     LINE_STATE_CALL_END, LNE_REFRESH},
    {LINE_STATE_CT_WAITING, LNE_CT_WT_TIMEOUT, line_row<on_ct_waiting_lne_ct_wt_timeout>,
     "on_ct_waiting_lne_ct_wt_timeout", LINE_STATE_DIALING, LUE_INPUT, ABSENT},
    {LINE_STATE_CT_FAILED, LUE_HOOK_ON, line_row<on_local_ringing_lue_hook_on>, "on_local_ringing_lue_hook_on",
     LINE_STATE_CONNECTED, LNE_LOCAL_RING},
    {LINE_STATE_LOCAL_CONF, LNE_REFRESH, line_row<on_local_conf_lne_refresh>, "on_local_conf_lne_refresh",
     LINE_STATE_CONNECTED, LUE_HOLD},
    {LINE_STATE_LOGOUT, LUE_LOGIN, line_row<on_logout_lue_login>, "on_logout_lue_login", LINE_STATE_IDLE_ERROR,
     LUE_LOGOUT},
    {LINE_STATE_HWF, LUE_HWS, line_row<on_hwf_lue_hws>, "on_hwf_lue_hws", LINE_STATE_IDLE, LUE_HOOK_OFF},
    {LINE_STATE_START_IN_PROGRESS, LNE_CONNECT, line_row<on_idle_error_lne_connect>, "on_idle_error_lne_connect",
     LINE_STATE_IDLE, LUE_HOOK_OFF, ABSENT},
    {LINE_STATE_REGISTRY_FAIL, LNE_CONNECT, line_row<on_idle_error_lne_connect>, "on_idle_error_lne_connect",
     LINE_STATE_IDLE, LNE_CALL_IN, ABSENT},
};

// CT-DIAL differs between the machines.
const row_case ct_dial_normal = {LINE_STATE_CT_DIAL, LUE_INPUT, line_row<on_ct_dial_lue_input>,
                                 "on_ct_dial_lue_input", LINE_STATE_CT_WAITING, LUE_HOOK_ON};
// The same event leads to IDLE and not to CT_WAITING, since the mode-1 machine has no such state.
const row_case ct_dial_mode1 = {LINE_STATE_CT_DIAL, LUE_INPUT, line_row<on_mode1_ct_dial_lue_input>,
                                "on_mode1_ct_dial_lue_input", LINE_STATE_IDLE, LUE_HOOK_ON};

// Both machines' cases.
std::vector<std::pair<const fsm_desc *, row_case>> all_cases()
{
    std::vector<std::pair<const fsm_desc *, row_case>> out;
    // Each shared case is added once per machine. The two CT_DIAL cases follow separately, each
    // for its own machine.
    for (const row_case &c : normal_rows) {
        out.emplace_back(&line_fsm_normal, c);
        if (c.mode1 != ABSENT)
            out.emplace_back(&line_fsm_mode1, c);
    }
    out.emplace_back(&line_fsm_normal, ct_dial_normal);
    out.emplace_back(&line_fsm_mode1, ct_dial_mode1);
    return out;
}

// The tables end in sentinels: a state entry without rows and a row without handler. The state
// number cannot mark the end, because 0 is IDLE. Null is returned both for an unknown state and
// for a state without a row for the event, which is why has_state exists.
const fsm_row *find_row(const fsm_desc &d, int state, int event)
{
    for (const fsm_state *s = d.states; s->rows; s++)
        if (s->state == state)
            for (const fsm_row *r = s->rows; r->handler; r++)
                if (r->event == event)
                    return r;
    return nullptr;
}

// Without this check a case for a state the machine lacks would pass its test for the missing
// event, since find_row returns null there too.
bool has_state(const fsm_desc &d, int state)
{
    for (const fsm_state *s = d.states; s->rows; s++)
        if (s->state == state)
            return true;
    return false;
}

// A copy of a machine whose every handler is the recorder below, with the
// real hook.
struct recorder_copy {
    // Owns the copied rows. The entries in states point into these vectors and desc points into
    // states, so the object must outlive every event posted through it, and a plain copy of it
    // would still refer to the tables of the original.
    std::vector<std::vector<fsm_row>> rows;
    std::vector<fsm_state> states;
    fsm_desc desc{};

    // The handlers in a table are plain function pointers and cannot carry an object, so the
    // recorder keeps its results in static members. The constructor resets them for each new copy.
    static inline int calls = 0;
    // What the recorder returns: 0 takes the row, anything else refuses it.
    static inline int result = 0;
    static inline const char *writes = nullptr;  // into ccp_info, as a handler does

    static int recorder(void *object)
    {
        calls++;
        // The text is written before the result is returned, so a refusing handler leaves its text
        // behind as well. The refusal check depends on that.
        if (writes)
            snprintf(line_from_arg(object)->ccp_info, LINE_CCP_INFO_SIZE, "%s", writes);
        return result;
    }

    explicit recorder_copy(const fsm_desc &d)
    {
        for (const fsm_state *s = d.states; s->rows; s++) {
            std::vector<fsm_row> r;
            // Event and next state are kept and only the handler is replaced, so the moves are
            // still those of the real machine.
            for (const fsm_row *row = s->rows; row->handler; row++)
                r.push_back({row->event, recorder, row->next_state});
            r.push_back({0, nullptr, 0});
            rows.push_back(std::move(r));
        }
        // A second pass, made once rows has stopped growing. Index i matches because the first
        // loop added exactly one vector per state in the same order.
        for (size_t i = 0; d.states[i].rows; i++)
            states.push_back({d.states[i].state, rows[i].data()});
        // The end marker must be there, or a search for an unknown state would run past the table.
        states.push_back({0, nullptr});
        // The real hook is kept, so the STATE messages in the tests come from the production code.
        desc = {states.data(), d.after_hook};
        calls = 0;
        result = 0;
        writes = nullptr;
    }
};

struct LineFsm : ::testing::Test, line_ui_fixture {
    void TearDown() override
    {
        // A test may have pointed line_fsm at a recorder_copy that no longer exists, so the global
        // goes back to the normal machine before the next test.
        line_fsm = &line_fsm_normal;
        sip_debug = 0;
    }
};

TEST_F(LineFsm, EachStateTakesARowRefusesThroughItsHandlerAndIgnoresAnEventWithoutRow)
{
    // The hook sends STATE messages only in this mode.
    ui_mode = UI_MODE_CCP;
    for (const auto &[machine, c] : all_cases()) {
        const char *which = machine == &line_fsm_mode1 ? "mode 1" : "normal";
        SCOPED_TRACE(std::string(which) + " " + line_state_name(c.state) + " " + c.name);
        ASSERT_TRUE(has_state(*machine, c.state));
        const fsm_row *row = find_row(*machine, c.state, c.event);
        ASSERT_NE(row, nullptr);
        // First the real table is checked entry by entry. Only then is it copied and run with the
        // recorder.
        EXPECT_EQ(row->handler, c.handler);
        EXPECT_EQ(row->next_state, c.next);
        EXPECT_EQ(find_row(*machine, c.state, c.missing), nullptr);

        // Taken: the handler runs once, the line moves, the hook sends the
        // new state with what the handler collected and clears ccp_info.
        recorder_copy copy(*machine);
        // Has to follow the construction of the copy, because the constructor sets writes back to
        // null.
        recorder_copy::writes = "number: 100\n";
        line_fsm = &copy.desc;
        l->nm_state = c.state;
        EXPECT_EQ(line_post_event(l, c.event), 0);
        EXPECT_EQ(recorder_copy::calls, 1);
        EXPECT_EQ(l->nm_state, c.next);
        // For IDLE with LUE_HOOK_ON this gives "phone-state: DIAL" followed by "number: 100",
        // whose own newline is followed by two more. The closing NUL is part of the message. It is
        // added as a char, since a NUL inside a string literal would end the string there.
        const std::string msg = std::string("STATE CCP/1.0\nphone-state: ") + line_state_name(c.next) +
                                "\nnumber: 100\n\n\n" + '\0';
        EXPECT_EQ(sent(), std::vector<std::string>{msg});
        // Compares the whole buffer and not just its first byte, so leftovers behind the
        // terminator would be noticed.
        EXPECT_EQ(std::string(l->ccp_info, LINE_CCP_INFO_SIZE), std::string(LINE_CCP_INFO_SIZE, '\0'));

        // Refused by a handler: the state and what it wrote stay, nothing is sent.
        recorder_copy::result = 1;
        recorder_copy::writes = "reason: x\n";
        // The row taken above moved the line, so it is put back in the starting state before the
        // refusal.
        l->nm_state = c.state;
        // The recorder returned 1, but the caller sees -1: every refusal looks the same from
        // outside.
        EXPECT_EQ(line_post_event(l, c.event), -1);
        EXPECT_EQ(l->nm_state, c.state);
        EXPECT_STREQ(l->ccp_info, "reason: x\n");
        // The message of the taken row was already collected by the earlier sent(), so anything
        // found here would come from the refusal.
        EXPECT_TRUE(sent().empty());
        // The hook clears this buffer only after a row was taken. After a refusal the test has to
        // do it.
        memset(l->ccp_info, 0, sizeof l->ccp_info);

        // No row: nothing runs.
        recorder_copy::calls = 0;
        EXPECT_EQ(line_post_event(l, c.missing), -1);
        // The recorder still returns 1, so the -1 above would also fit a refused row. Only the
        // call count shows that no handler ran.
        EXPECT_EQ(recorder_copy::calls, 0);
        EXPECT_EQ(l->nm_state, c.state);
    }
}

// These are the states marked ABSENT in the cases above.
TEST_F(LineFsm, Mode1LacksTheStatesItNeverEnters)
{
    for (int state : {LINE_STATE_CT_WAITING, LINE_STATE_START_IN_PROGRESS, LINE_STATE_REGISTRY_FAIL})
        EXPECT_FALSE(has_state(line_fsm_mode1, state)) << state;
    // Events no state of either machine takes.
    for (const fsm_desc *d : {&line_fsm_normal, &line_fsm_mode1})
        for (int state = 0; state <= LINE_STATE_HWF; state++)
            for (int event : {LUE_BTRANSFER, LNE_REFER_OK, LNE_REFER_FAIL, LNE_REINVITE_488})
                EXPECT_EQ(find_row(*d, state, event), nullptr) << state << " " << event;
}

TEST_F(LineFsm, HookSendsNothingOutsideCcpAndNamesUnnamedStatesUnknown)
{
    // Pins the numbers as well as the names, because the other tests take their expected text from
    // line_state_name itself. The values -1 and 27 lie outside the named range and must give
    // UNKNOWN instead of reading beyond the table.
    const std::map<int, std::string> names = {
        {0, "IDLE"},         {1, "UNKNOWN"},         {2, "IDLE-ERROR"},       {3, "DIAL"},
        {4, "DIAL-ERROR"},   {5, "DIALING"},         {6, "REMOTE-BUSY"},      {7, "REMOTE-RINGING"},
        {8, "REMOTE-IN-PROG"}, {9, "CONNECTED"},     {10, "CALL-END"},        {11, "RINGING"},
        {12, "HOLDING"},     {13, "HELD"},           {14, "CT-DIAL"},         {15, "CT-WAITING"},
        {16, "CONF-WAITING"}, {17, "CT-FAILED"},     {18, "LOCAL-CONF"},      {19, "LOGOUT"},
        {20, "UNKNOWN"},     {21, "RETRIEVING"},     {22, "START-IN-PROGRESS"}, {23, "REGISTRY-FAIL"},
        {24, "UNKNOWN"},     {25, "UNKNOWN"},        {26, "UNKNOWN"},         {-1, "UNKNOWN"},
        {27, "UNKNOWN"},
    };
    for (const auto &[state, name] : names)
        EXPECT_EQ(line_state_name(state), name) << state;

    // Outside CCP the hook neither sends nor clears, so the collected text is still there
    // afterwards.
    for (int mode : {UI_MODE_PLAIN, UI_MODE_OLD}) {
        ui_mode = mode;
        strcpy(l->ccp_info, "number: 1\n");
        line_state_notify(line_arg(l));
        EXPECT_TRUE(sent().empty());
        EXPECT_STREQ(l->ccp_info, "number: 1\n");
    }
    ui_mode = UI_MODE_CCP;
    // A state without a name of its own, so the message has to say UNKNOWN.
    l->nm_state = LINE_STATE_DIALING_HELD;
    // The fill leaves no NUL anywhere in the buffer, so the hook may not rely on finding one.
    memset(l->ccp_info, 'z', sizeof l->ccp_info);  // a full buffer is still read within bounds
    line_state_notify(line_arg(l));
    const std::vector<std::string> s = sent();
    ASSERT_EQ(s.size(), 1u);
    // The two heading lines take 14 and 21 characters, 35 together, and two of the z make 37. With
    // the message cut at 511 characters, 476 remain after the heading.
    EXPECT_EQ(s[0].substr(0, 37), "STATE CCP/1.0\nphone-state: UNKNOWN\nzz");
    EXPECT_EQ(s[0].size(), 512u);  // 511 characters and the NUL
}

TEST_F(LineFsm, MachineFollowsTheOperationModeAndPostsThroughTheCell)
{
    // Only mode 1 selects the other machine. The function just returns it, as the next check
    // shows: line_fsm still points to the normal one.
    for (int mode : {0, 1, 2})
        EXPECT_EQ(line_fsm_for_mode(mode), mode == 1 ? &line_fsm_mode1 : &line_fsm_normal) << mode;
    EXPECT_EQ(line_fsm, &line_fsm_normal);
    recording_fsm rec;
    // The callback form takes the event through a pointer to an int, not by value.
    int event = LNE_CONNECT;
    EXPECT_EQ(line_post_event_cb(l, &event), 0);
    EXPECT_EQ(rec.events(), std::vector<int>{LNE_CONNECT});
}

// Adds a clock that moves only when told to and a machine that records events instead of acting on
// them, so a timer test sees exactly what was posted and when.
struct LineTimers : LineFsm {
    fake_clock clock;
    recording_fsm rec;

    // Moving the clock fires nothing by itself. The timers that have come due are run by the
    // second step.
    void fire(int ms)
    {
        clock.advance_ms(ms);
        ktimer_run(&r.a->timers);
    }
};

TEST_F(LineTimers, EachTimerPostsItsEvent)
{
    // Three of these timers post the same LNE_LOCAL_TIMEOUT, so the state that receives the event
    // has to give it its meaning.
    const struct {
        ktimer_cb timer;
        int event;
    } rows[] = {
        {line_hook_off_timer, LUE_HOOK_OFF},
        {line_hook_on_timer, LUE_HOOK_ON},
        {line_hook_flash_timer, LUE_HOOK_FLASH},
        {line_local_timer, LNE_LOCAL_TIMEOUT},
        {line_incoming_call_noresponse_timeout, LNE_LOCAL_TIMEOUT},
        {line_noanswer_forward_timer, LNE_NOANSWER_FORWARD},
        {line_callee_noanswer_timer, LNE_CALLEE_TIMEOUT},
        {line_ct_wait_timer, LNE_CT_WT_TIMEOUT},
        {line_retrieve_tone_timer, LNE_LOCAL_TIMEOUT},
    };
    for (const auto &row : rows) {
        recorded_events().clear();
        ASSERT_EQ(line_timer_start(l, row.timer, 100), 0);
        fire(99);
        EXPECT_TRUE(rec.events().empty());
        // 99 and 2 make 101 ms. A timer set to 100 ms is due just after that time, not exactly on
        // it.
        fire(2);
        EXPECT_EQ(rec.events(), std::vector<int>{row.event});
        // -1 means that no timer is left.
        EXPECT_EQ(ktimer_next_timeout(&r.a->timers), -1);  // one-shot
    }
}

TEST_F(LineTimers, FlashPairHangsUpFirstAndCancelTakesTheFirstOfTwo)
{
    // Both timers come due within the same millisecond, so their order is what counts: hang up
    // first, then pick up. The other way round the port would end on hook.
    ASSERT_EQ(line_flash_pair(l), 0);
    fire(1);
    EXPECT_EQ(rec.events(), (std::vector<int>{LUE_HOOK_OFF, LUE_HOOK_ON}));

    ASSERT_EQ(line_timer_start(l, line_local_timer, 1000), 0);
    // Starting a timer does not replace an older one with the same callback, so the line now has
    // two.
    ASSERT_EQ(line_timer_start(l, line_local_timer, 2000), 0);
    line *other = r.add_line(g, 2);
    ASSERT_EQ(line_timer_start(other, line_local_timer, 500), 0);
    // Cancelling matches both the line and the callback and removes a single entry. Of the three
    // timers the one with 1000 ms goes, and those with 2000 ms and 500 ms stay.
    line_timer_cancel(l, line_local_timer);
    EXPECT_EQ(r.a->timers.items.count, 2);
    EXPECT_EQ(ktimer_next_timeout(&r.a->timers), 501);  // the other line's stays (due just after 500 ms)
    line_timer_cancel(other, line_local_timer);
    // 2001 proves that the first of the two was removed. Had it been the second, 1001 would be
    // left.
    EXPECT_EQ(ktimer_next_timeout(&r.a->timers), 2001);  // the later of the two

    // Restart cancels an older one first; the retrieve tone ends the local timer.
    ASSERT_EQ(line_timer_restart(l, line_local_timer, 1000), 0);
    // The one remaining timer is the new one with 1000 ms. The old one with 2000 ms was cancelled
    // and not left running beside it.
    EXPECT_EQ(r.a->timers.items.count, 1);
    recorded_events().clear();
    ASSERT_EQ(line_timer_start(l, line_retrieve_tone_timer, LINE_RETRIEVE_TONE_MS), 0);
    fire(LINE_RETRIEVE_TONE_MS + 1);
    // One event, although the local timer was pending too. Together with the empty list this shows
    // that the tone timer removed it, so the line does not get the timeout twice.
    EXPECT_EQ(rec.events(), std::vector<int>{LNE_LOCAL_TIMEOUT});
    EXPECT_EQ(ktimer_next_timeout(&r.a->timers), -1);
}

}  // namespace
