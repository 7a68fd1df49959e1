// The connected call, taking a pending call back, and the dispatch of a
// waiting call, row by row through the line machine.
#include <gtest/gtest.h>

#include "line/line_handlers.h"
#include "line/line_timers.h"
#include "line_table.h"
#include "sip/contact.h"

namespace {

// Expected first lines of the requests the rows send; the number in the URI tells which call a
// request belongs to. A re-INVITE both holds a call and takes it back, so the order and the
// resulting state tell the two apart.
const char *REINVITE_200 = "INVITE sip:200@10.0.0.9:5070;transport=udp SIP/2.0";
const char *REINVITE_300 = "INVITE sip:300@10.0.0.9:5070;transport=udp SIP/2.0";
const char *REINVITE_400 = "INVITE sip:400@10.0.0.9:5070;transport=udp SIP/2.0";
const char *BYE_200 = "BYE sip:200@10.0.0.9:5070 SIP/2.0";
// The answer to a waiting caller's INVITE, used where a pending "w" call is taken.
const char *OK = "SIP/2.0 200 OK";

// Without its dialog a call has nothing to send a re-INVITE in, which forces the sending to fail.
// The rows use this to check that the call then returns to its old place.
void drop_dialog_of_first_pending(transfer_rig &r) { r.ln()->pending.first()->dialog.reset(); }
// The same failure for the current call: a hold that cannot be sent must leave it current.
void drop_dialog_of_current(transfer_rig &r) { r.ln()->call->dialog.reset(); }

// Taking back makes a pending call the current one: a held call ("h") is resumed by a re-INVITE, a
// waiting call ("w") is answered with 200 OK. Normally the first in the list is chosen: from h300
// and h400 the line resumes 300, and 400 stays pending with its lamp on. The old UI refuses, and a
// failed send leaves list and state unchanged. IDLE, REMOTE-BUSY and CALL-END share this behaviour
// with DIAL, apart from the extra steps their rows show.
TEST(LineTakeBack, FromDialAndTheStatesSharingIt)
{
    // Fields a row leaves out keep the defaults of the row type, and .result is given only where
    // the event is refused. Designated initializers must follow the order in which the fields are
    // declared, so a new field has to be put in its place, for instance .setup before .check.
    run_line_rows({
        {.name = "a held call", .state = LINE_STATE_DIAL, .pending = {"h300"}, .event = LUE_HOLD,
         .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 300,,60", "SCRI", "LED:OFF"}, .sip = {REINVITE_300},
         .current_after = "300"},
        {.name = "the first of two", .state = LINE_STATE_DIAL, .pending = {"h300", "h400"}, .event = LUE_HOOK_FLASH,
         .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 300,,60", "SCRI 400 pending", "LED:ON"},
         .sip = {REINVITE_300}, .current_after = "300", .pending_after = {"h400"}},
        {.name = "a waiting call is answered", .state = LINE_STATE_DIAL, .pending = {"w400"}, .event = LUE_RETRIEVE,
         .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 400,,0", "SCRI", "LED:OFF"}, .sip = {OK},
         .current_after = "400"},
        {.name = "CCP", .mode = UI_MODE_CCP, .state = LINE_STATE_DIAL, .pending = {"h300"}, .event = LUE_HOLD,
         .next = LINE_STATE_CONNECTED, .sip = {REINVITE_300}, .current_after = "300",
         .info = "number: 300\nname: \nduration: 60\npending: \n"},
        {.name = "old UI refuses", .mode = UI_MODE_OLD, .state = LINE_STATE_DIAL, .pending = {"h300"},
         .event = LUE_HOLD, .result = -1, .next = LINE_STATE_DIAL, .pending_after = {"h300"}},
        {.name = "nothing pending", .state = LINE_STATE_DIAL, .event = LUE_HOLD, .result = -1,
         .next = LINE_STATE_DIAL},
        {.name = "a retrieve that cannot be sent puts the call back in front", .state = LINE_STATE_DIAL,
         .pending = {"h300", "h400"}, .event = LUE_HOLD, .result = -1, .next = LINE_STATE_DIAL,
         .pending_after = {"h300", "h400"}, .setup = drop_dialog_of_first_pending},
        {.name = "by the Call-ID of a console phone", .state = LINE_STATE_DIAL, .pending = {"h300", "h400"},
         .event = LUE_HOLD, .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 400,,60", "LINEX NOPEND"},
         .sip = {REINVITE_400}, .current_after = "400", .pending_after = {"h300"},
         .setup =
             [](transfer_rig &r) {
                 // With this option and flash_kind 1 the call is chosen by its Call-ID instead of
                 // its place: 400 is taken although 300 comes first.
                 cmdline.pending_lbc = 1;
                 r.ln()->alias = r.acct;
                 r.ln()->flash_kind = 1;
                 // This has to equal the Call-ID of the second pending call; the expected
                 // re-INVITE to 400 shows that it was found.
                 r.ln()->flash_callid = "400-call@10.0.0.9";
             },
         .check =
             [](transfer_rig &r) {
                 // The choice is used up with the event. If it stayed, the next flash would look
                 // for the same call again.
                 EXPECT_EQ(0, r.ln()->flash_kind);
                 EXPECT_FALSE(r.ln()->flash_callid);
             }},
        {.name = ":retrieve on hook says dial first", .state = LINE_STATE_IDLE, .pending = {"h300"},
         .event = LUE_RETRIEVE, .next = LINE_STATE_CONNECTED,
         .ui = {"dial", "ss", "callstate 300,,60", "SCRI", "LED:OFF"}, .sip = {REINVITE_300}, .current_after = "300"},
        {.name = ":retrieve on hook without pending call", .state = LINE_STATE_IDLE, .event = LUE_RETRIEVE,
         .result = -1, .next = LINE_STATE_IDLE, .ui = {"dial"}},
        {.name = "from REMOTE-BUSY the wait for hang-up ends", .state = LINE_STATE_REMOTE_BUSY, .pending = {"h300"},
         .event = LUE_RETRIEVE, .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 300,,60", "SCRI", "LED:OFF"},
         .sip = {REINVITE_300}, .current_after = "300",
         .setup = [](transfer_rig &r) { ASSERT_EQ(0, line_timer_start(r.ln(), line_local_timer, 30000)); },
         .check = [](transfer_rig &r) { EXPECT_EQ(-1, r.line_timer(line_local_timer)); }},
        {.name = "a flash in CALL-END without pending call hangs up and picks up", .state = LINE_STATE_CALL_END,
         .event = LUE_HOOK_FLASH, .result = -1, .next = LINE_STATE_CALL_END,
         .check =
             [](transfer_rig &r) {
                 // Both steps are left to timers with a delay of 0, which is armed, unlike -1.
                 // That is why the row still expects CALL-END and no UI texts: neither timer has
                 // run when the state is compared.
                 EXPECT_EQ(0, r.line_timer(line_hook_off_timer));
                 EXPECT_EQ(0, r.line_timer(line_hook_on_timer));
             }},
    });
}

// Here the call is already the current one and the remote resumes it, so the line has no request
// of its own to send; it only returns to CONNECTED and updates the UI. In the plain UI a tone
// follows 500 ms later through line_retrieve_tone_timer.
TEST(LineTakeBack, TheRemoteRetrievedItInDial)
{
    // The CCP text is compared exactly: "duration: 60" runs straight into "pending:" with no line
    // break. A change to how the handler builds this text shows up here.
    run_line_rows({
        {.name = "plain", .state = LINE_STATE_DIAL, .current = "200", .event = LNE_RETRIEVE,
         .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 200,,60", "SCRI", "LED:OFF"}, .current_after = "200",
         .check = [](transfer_rig &r) { EXPECT_EQ(500, r.line_timer(line_retrieve_tone_timer)); }},
        {.name = "CCP: no final newline", .mode = UI_MODE_CCP, .state = LINE_STATE_CALL_END, .current = "200",
         .event = LNE_RETRIEVE, .next = LINE_STATE_CONNECTED, .ui = {"ss"}, .current_after = "200",
         .info = "number: 200\nname: \nduration: 60pending: \n"},
    });
}

// The rows give no starting state and so begin on a connected line. Holding moves the current call
// to the end of the pending list and leaves no current call, so a flash with h300 pending yields
// h300, h200. When the hold cannot be sent, 200 stays current and the state does not change.
TEST(LineConnected, Rows)
{
    // A flash with a call already held goes to DIAL and arms line_hook_flash_timer with 0; a flash
    // in DIAL takes the first pending call, here 300, which completes the switch. The conference
    // needs a held call: the re-INVITE goes to 300 alone, since 200 is already talking, and a
    // waiting call or no second call is refused. A T.38 request on a line without it is accepted
    // but sends nothing. When a re-INVITE fails in either direction, the call is ended with BYE.
    run_line_rows({
        {.name = "hold", .current = "200", .event = LUE_HOLD, .next = LINE_STATE_HOLDING,
         .ui = {"LED:ON", "display HOLDING", "ss"}, .sip = {REINVITE_200}, .pending_after = {"h200"}},
        {.name = "hold, CCP", .mode = UI_MODE_CCP, .current = "200", .event = LUE_HOLD, .next = LINE_STATE_HOLDING,
         .sip = {REINVITE_200}, .pending_after = {"h200"}, .info = "number: 200"},
        {.name = "hold that cannot be sent", .current = "200", .event = LUE_HOLD, .result = -1,
         .next = LINE_STATE_CONNECTED, .current_after = "200", .setup = drop_dialog_of_current},
        {.name = "flash to dial", .current = "200", .event = LUE_HOOK_FLASH, .next = LINE_STATE_DIAL,
         .ui = {"LED:ON", "dial", "dl"}, .sip = {REINVITE_200}, .pending_after = {"h200"},
         .check = [](transfer_rig &r) { EXPECT_EQ(1, r.ln()->flash_hold); }},
        {.name = "flash with one call held already switches", .current = "200", .pending = {"h300"},
         .event = LUE_HOOK_FLASH, .next = LINE_STATE_DIAL, .sip = {REINVITE_200}, .pending_after = {"h300", "h200"},
         .check = [](transfer_rig &r) { EXPECT_EQ(0, r.line_timer(line_hook_flash_timer)); }},
        {.name = "flash for an identity the line lacks takes the call back", .current = "200",
         .event = LUE_HOOK_FLASH, .result = -1, .next = LINE_STATE_CONNECTED, .sip = {REINVITE_200, REINVITE_200},
         .current_after = "200",
         .setup =
             [](transfer_rig &r) {
                 // The hold has already been sent when the missing identity is noticed, so a
                 // second re-INVITE to 200 must undo it. The event reports -1, yet the call is
                 // current again and the line CONNECTED.
                 cmdline.pending_lbc = 1;
                 r.ln()->alias = r.acct;
                 // Makes the flash ask for a particular identity, which this line cannot provide.
                 r.ln()->flash_kind = 3;
             }},
        {.name = "held by the remote", .current = "200", .event = LNE_HELD, .next = LINE_STATE_HELD,
         .ui = {"music", "held"}, .current_after = "200",
         .check = [](transfer_rig &r) { EXPECT_EQ(texts{"enable 0 1 mode=0"}, r.mg()->take()); }},
        {.name = "held by the remote, CCP", .mode = UI_MODE_CCP, .current = "200", .event = LNE_HELD,
         .next = LINE_STATE_HELD, .ui = {"held"}, .current_after = "200", .info = ""},
        {.name = "refresh", .current = "200", .pending = {"w400"}, .event = LNE_REFRESH, .next = LINE_STATE_CONNECTED,
         .ui = {"callstate 200,,60", "SCRI 400 pending", "LED:ON"}, .current_after = "200", .pending_after = {"w400"}},
        {.name = "retrieve tone", .current = "200", .event = LNE_LOCAL_TIMEOUT, .next = LINE_STATE_CONNECTED,
         .ui = {"tonef5"}, .current_after = "200"},
        {.name = "T.38 from the UI", .current = "200", .event = LUE_T38, .next = LINE_STATE_CONNECTED,
         .sip = {REINVITE_200}, .current_after = "200", .setup = [](transfer_rig &r) { r.ln()->t38 = 1; },
         .check = [](transfer_rig &r) { EXPECT_EQ(1, r.ln()->call->t38); }},
        {.name = "T.38 on a line without it", .current = "200", .event = LUE_T38, .next = LINE_STATE_CONNECTED,
         .current_after = "200"},
        {.name = "local conference", .current = "200", .pending = {"h300"}, .event = LUE_LOCAL_CONF,
         .next = LINE_STATE_LOCAL_CONF, .ui = {"CONF(200,300)"}, .sip = {REINVITE_300}, .current_after = "c200",
         .pending_after = {"c300"},
         .check = [](transfer_rig &r) {
             // Both calls' channels go into the mix.
             EXPECT_EQ((texts{"enable 0 1 mode=0", "enable 0 1 mode=2", "enable 1 1 mode=0", "enable 1 1 mode=2"}),
                       r.mg()->take());
         }},
        {.name = "no conference with a waiting call", .current = "200", .pending = {"w400"},
         .event = LUE_LOCAL_CONF, .result = -1, .next = LINE_STATE_CONNECTED, .current_after = "200",
         .pending_after = {"w400"}},
        {.name = "no conference alone", .current = "200", .event = LUE_LOCAL_CONF, .result = -1,
         .next = LINE_STATE_CONNECTED, .current_after = "200"},
        {.name = "the re-INVITE failed: the call ends", .current = "200", .event = LNE_REINVITE_FAIL,
         .next = LINE_STATE_CALL_END, .ui = {"display CALL END", "CDR O 200 \"\" 1000 60", "bz"}, .sip = {BYE_200}},
        {.name = "the remote's re-INVITE could not be applied, old UI", .mode = UI_MODE_OLD, .current = "200",
         .event = LNE_RETRIEVE_FAIL, .next = LINE_STATE_CALL_END, .ui = {"REASON CALLEND", "hu"}, .sip = {BYE_200}},
        {.name = "hang up", .current = "200", .pending = {"h300"}, .event = LUE_HOOK_OFF, .next = LINE_STATE_IDLE,
         .ui = {"idle", "SCRI 300 pending", "LED:ON", "CDR O 200 \"\" 1000 60"}, .sip = {BYE_200},
         .pending_after = {"h300"}},
    });
}

// Five ways of treating a waiting call during a conversation, numbered as in the row names. They
// act on the first pending call only: with h300 in front of w400, way 2 rejects nobody, and ways 4
// and 5 refuse before anything is sent, so the current call is neither dropped nor held for
// nothing.
TEST(LineDispatch, AWaitingCallWhileConnected)
{
    // The order of the messages matters in ways 4 and 5: the old call is first ended (BYE) or held
    // (re-INVITE), and only then is the waiting one answered with 200 OK. Way 1 answers at once
    // but keeps 200 current; the answered call stays listed as w400 until its hold has been sent.
    run_line_rows({
        {.name = "1: answer it, hold it 100 ms later", .current = "200", .pending = {"w400"},
         .event = LUE_DISPATCHING_KEEP_HOLD, .next = LINE_STATE_CONNECTED, .sip = {OK}, .current_after = "200",
         .pending_after = {"w400"},
         .check =
             [](transfer_rig &r) {
                 // 120 ms lies past the 100 ms delay, so the postponed hold has been sent by now.
                 r.run_ms(120);
                 EXPECT_EQ(texts{REINVITE_400}, r.sip_lines());
                 // The name changes from w400 to h400 only with the hold. The cast relies on
                 // run_line_rows passing a line_table_rig; with another type behind the reference
                 // it would be undefined behaviour.
                 EXPECT_EQ("h400", static_cast<line_table_rig &>(r).pending_names().at(0));
                 // The UI is refreshed after the delayed hold, not at the answer, which is why the
                 // row itself lists no UI texts.
                 EXPECT_EQ(texts({"callstate 200,,60", "SCRI 400 pending", "LED:ON"}), r.ui());
             }},
        {.name = "1: its hold fails, the line stays on its call", .current = "200", .pending = {"w400"},
         .event = LUE_DISPATCHING_KEEP_HOLD, .next = LINE_STATE_CONNECTED, .sip = {OK}, .current_after = "200",
         .pending_after = {"w400"},
         .check =
             [](transfer_rig &r) {
                 // Dropped here and not in a set-up step, because the 200 OK of the event itself
                 // must still go out; only the later hold is meant to fail.
                 r.ln()->pending.first()->dialog.reset();
                 r.run_ms(120);
                 EXPECT_TRUE(r.sip().empty());
                 // The failure must not touch the conversation: 200 stays current, and the other
                 // call keeps its place without being marked as held.
                 EXPECT_EQ("200", static_cast<line_table_rig &>(r).name_of(r.ln()->call));
                 EXPECT_EQ(texts{"w400"}, static_cast<line_table_rig &>(r).pending_names());
             }},
        {.name = "1: nothing pending", .current = "200", .event = LUE_DISPATCHING_KEEP_HOLD, .result = -1,
         .next = LINE_STATE_CONNECTED, .current_after = "200"},
        {.name = "2: reject it", .current = "200", .pending = {"w400", "h300"}, .event = LUE_DISPATCHING_KEEP_REJECT,
         .next = LINE_STATE_CONNECTED, .sip = {"SIP/2.0 486 Busy Here"}, .current_after = "200",
         .pending_after = {"h300"}},
        {.name = "2: a held call first stays", .current = "200", .pending = {"h300", "w400"},
         .event = LUE_DISPATCHING_KEEP_REJECT, .next = LINE_STATE_CONNECTED, .current_after = "200",
         .pending_after = {"h300", "w400"}},
        {.name = "3: refresh", .current = "200", .pending = {"w400"}, .event = LUE_DISPATCHING_REFRESH,
         .next = LINE_STATE_CONNECTED, .ui = {"callstate 200,,60", "SCRI 400 pending", "LED:ON"},
         .current_after = "200", .pending_after = {"w400"}},
        {.name = "4: drop the call, answer the waiting one", .current = "200", .pending = {"w400"},
         .event = LUE_DISPATCHING_DROP_ANSWER, .next = LINE_STATE_CONNECTED,
         .ui = {"callstate 400,,0", "SCRI", "LED:OFF"}, .sip = {BYE_200, OK}, .current_after = "400"},
        {.name = "4: a held call first: nothing is sent", .current = "200", .pending = {"h300"},
         .event = LUE_DISPATCHING_DROP_ANSWER, .result = -1, .next = LINE_STATE_CONNECTED, .current_after = "200",
         .pending_after = {"h300"}},
        {.name = "5: hold the call, answer the waiting one", .current = "200", .pending = {"w400"},
         .event = LUE_DISPATCHING_HOLD_ANSWER, .next = LINE_STATE_CONNECTED,
         .ui = {"callstate 400,,0", "SCRI 200 pending", "LED:ON"}, .sip = {REINVITE_200, OK}, .current_after = "400",
         .pending_after = {"h200"}},
        {.name = "5: a held call first: nothing is sent", .current = "200", .pending = {"h300"},
         .event = LUE_DISPATCHING_HOLD_ANSWER, .result = -1, .next = LINE_STATE_CONNECTED, .current_after = "200",
         .pending_after = {"h300"}},
    });
}

}  // namespace
