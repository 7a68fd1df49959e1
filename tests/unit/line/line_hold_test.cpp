// Hold, held, the local conference and a parked call the remote retrieves,
// row by row through the line machine.
#include <gtest/gtest.h>

#include "line/line_handlers.h"
#include "line/line_timers.h"
#include "line_table.h"
#include "phone/call_primitives.h"
#include "phone/ct_session.h"
#include "sip/sipcfg.h"

namespace {

// Request lines for the .sip column. The re-INVITE carries the transport parameter and the BYEs do
// not, so swapping the method is not enough to turn one into the other.
const char *REINVITE_200 = "INVITE sip:200@10.0.0.9:5070;transport=udp SIP/2.0";
const char *BYE_200 = "BYE sip:200@10.0.0.9:5070 SIP/2.0";
const char *BYE_300 = "BYE sip:300@10.0.0.9:5070 SIP/2.0";

// A call ended from the far side leaves the line in CALL_END with this timer running, at 30000 ms.
// A timer that is not running reads -1, as the plain refresh row of LineHolding expects.
void expect_local_timer(transfer_rig &r) { EXPECT_EQ(30000, r.line_timer(line_local_timer)); }

// Calls this side holds wait in the pending list with an h before the number, which goes once the
// call is current again: h200 becomes 200. In these tables LUE_HOOK_OFF is the hang-up and
// LUE_HOOK_ON the pick-up, the reverse of the usual telephone sense.
TEST(LineHolding, Rows)
{
    // Hold takes the last pending call: from h300, h200 it connects 200 and leaves h300. When the
    // retrieve cannot go, because the setup dropped that call's dialog, the event returns -1, the
    // state stays and h200 moves to the front. The list is then h200, h300, so another press would
    // try h300.
    run_line_rows({
        {.name = ":hold again takes the last call back", .state = LINE_STATE_HOLDING, .pending = {"h300", "h200"},
         .event = LUE_HOLD, .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 200,,60", "SCRI 300 pending",
                                                                  "LED:ON"},
         .sip = {REINVITE_200}, .current_after = "200", .pending_after = {"h300"}},
        {.name = "its retrieve cannot go: back in front", .state = LINE_STATE_HOLDING, .pending = {"h300", "h200"},
         .event = LUE_HOLD, .result = -1, .next = LINE_STATE_HOLDING, .pending_after = {"h200", "h300"},
         .setup = [](transfer_rig &r) { r.ln()->pending.next(r.ln()->pending.first())->dialog.reset(); }},
        {.name = ":hold in the old UI", .mode = UI_MODE_OLD, .state = LINE_STATE_HOLDING, .pending = {"h200"},
         .event = LUE_HOLD, .result = -1, .next = LINE_STATE_HOLDING, .pending_after = {"h200"}},
        {.name = "flash to dial a second call", .state = LINE_STATE_HOLDING, .pending = {"h200"},
         .event = LUE_HOOK_FLASH, .next = LINE_STATE_DIAL, .ui = {"dial", "dl"}, .pending_after = {"h200"}},
        {.name = "flash, CCP", .mode = UI_MODE_CCP, .state = LINE_STATE_HOLDING, .pending = {"h200"},
         .event = LUE_HOOK_FLASH, .next = LINE_STATE_DIAL, .pending_after = {"h200"}, .info = "reason: hold\n"},
        {.name = "flash in the old UI", .mode = UI_MODE_OLD, .state = LINE_STATE_HOLDING, .pending = {"h200"},
         .event = LUE_HOOK_FLASH, .result = -1, .next = LINE_STATE_HOLDING, .pending_after = {"h200"}},
        {.name = "hang up: the call stays held", .state = LINE_STATE_HOLDING, .pending = {"h200"},
         .event = LUE_HOOK_OFF, .next = LINE_STATE_IDLE, .ui = {"ss", "idle", "SCRI 200 pending", "LED:ON"},
         .pending_after = {"h200"}},
        {.name = "digits without --dial-on-hold", .state = LINE_STATE_HOLDING, .pending = {"h200"},
         .event = LUE_INPUT, .result = -1, .next = LINE_STATE_HOLDING, .pending_after = {"h200"},
         .setup = [](transfer_rig &) { cmdline.dial_on_hold = 0; }},
        {.name = "the held call's BYE ends it", .state = LINE_STATE_HOLDING, .pending = {"w400", "h200"},
         .event = LNE_REFRESH, .next = LINE_STATE_CALL_END,
         .ui = {"bz", "display CALL END", "CDR O 200 \"\" 1000 60"}, .pending_after = {"w400"},
         .setup = [](transfer_rig &r) {
             // h200 sits behind w400, so the refresh has to look past the head of the list for the
             // call whose BYE has come. This flag is what makes a refresh end a call: without it,
             // as in the next row, the event returns -1 and just shows the pending calls.
             r.ln()->pending.next(r.ln()->pending.first())->bye_received = 1;
         },
         .check = expect_local_timer},
        {.name = "a refresh for another reason only shows the pending calls", .state = LINE_STATE_HOLDING,
         .pending = {"h200", "w400"}, .event = LNE_REFRESH, .result = -1, .next = LINE_STATE_HOLDING,
         .ui = {"SCRI 200 pending", "LED:ON"}, .pending_after = {"h200", "w400"},
         .check = [](transfer_rig &r) { EXPECT_EQ(-1, r.line_timer(line_local_timer)); }},
        {.name = "the remote retrieves the held call", .state = LINE_STATE_HOLDING, .current = "200",
         .event = LNE_RETRIEVE, .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 200,,60"},
         .current_after = "200",
         .check = [](transfer_rig &r) { EXPECT_EQ(texts{"enable 0 1 mode=1"}, r.mg()->take()); }},
        {.name = "the remote retrieves it, CCP", .mode = UI_MODE_CCP, .state = LINE_STATE_HOLDING,
         .current = "200", .event = LNE_RETRIEVE, .next = LINE_STATE_CONNECTED,
         .ui = {"ss", "CONNECTED\nreason: retrieve\nnumber: 200\nname: \nduration: 60\n"}, .current_after = "200",
         .info = ""},
        {.name = "held by the remote too", .state = LINE_STATE_HOLDING, .current = "200", .event = LNE_HELD,
         .next = LINE_STATE_HELD, .ui = {"music", "held"}, .current_after = "200"},
    });
}

// Here the remote holds the call, so it stays current instead of moving to pending. From HELD a
// retrieve resumes a running call; from DIALING_HELD and RINGBACK_HELD it is the moment the call
// first counts as connected.
TEST(LineHeld, Rows)
{
    // The two answer rows expect callstate 200,,0 where a running call shows 60: the start moves
    // from 1000 to the present 1060, so talk time counts from the retrieve. A flash keeps the line
    // in HELD and starts the hook-off timer with 0 left, which is not the same as the -1 of a
    // stopped timer.
    run_line_rows({
        {.name = "hang up", .state = LINE_STATE_HELD, .current = "200", .event = LUE_HOOK_OFF,
         .next = LINE_STATE_IDLE, .ui = {"idle", "SCRI", "LED:OFF", "CDR O 200 \"\" 1000 60"}, .sip = {BYE_200}},
        {.name = "hang up, CCP: the record before the pending line", .mode = UI_MODE_CCP,
         .state = LINE_STATE_DIALING_HELD, .current = "200", .event = LUE_HOOK_OFF, .next = LINE_STATE_IDLE,
         .ui = {"INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 200\nname: \nstart: 1000\nduration: 60\n\n"}, .sip = {BYE_200}, .info = "pending: \n"},
        {.name = "retrieved by the remote", .state = LINE_STATE_HELD, .current = "200", .event = LNE_RETRIEVE,
         .next = LINE_STATE_CONNECTED, .ui = {"ss", "retrieved", "SCRI", "LED:OFF"}, .current_after = "200",
         .check = [](transfer_rig &r) { EXPECT_EQ(texts{"enable 0 1 mode=1"}, r.mg()->take()); }},
        {.name = "retrieved, CCP", .mode = UI_MODE_CCP, .state = LINE_STATE_HELD, .current = "200",
         .event = LNE_RETRIEVE, .next = LINE_STATE_CONNECTED, .ui = {"retrieved"}, .current_after = "200",
         .info = "number: 200\nname: \nduration: 60\npending: \n"},
        {.name = "the remote hangs up", .state = LINE_STATE_RINGBACK_HELD, .current = "200", .event = LNE_CALL_END,
         .next = LINE_STATE_CALL_END, .ui = {"bz", "display CALL END", "CDR O 200 \"\" 1000 60"},
         .check =
             [](transfer_rig &r) {
                 // The line stays in CALL_END under its timer, but the call's session must be gone
                 // by then: the two do not end together.
                 expect_local_timer(r);
                 EXPECT_TRUE(r.sessions().empty());
             }},
        {.name = "the remote hangs up, old UI", .mode = UI_MODE_OLD, .state = LINE_STATE_HELD, .current = "200",
         .event = LNE_CALL_END_GW, .next = LINE_STATE_CALL_END, .ui = {"REASON CALLEND", "hu"}},
        {.name = "an answer held while dialling is retrieved: no second ACK", .state = LINE_STATE_DIALING_HELD,
         .current = "200", .event = LNE_RETRIEVE, .next = LINE_STATE_CONNECTED,
         .ui = {"ss", "callstate 200,,0", "SCRI", "LED:OFF", "CONNECTED"}, .current_after = "200",
         .check = [](transfer_rig &r) { EXPECT_EQ(1060, r.ln()->call->start); }},
        {.name = "an answer held during ringback is retrieved: no second ACK", .state = LINE_STATE_RINGBACK_HELD,
         .current = "200", .event = LNE_RETRIEVE, .next = LINE_STATE_CONNECTED,
         .ui = {"ss", "callstate 200,,0", "SCRI", "LED:OFF", "CONNECTED"}, .current_after = "200"},
        {.name = "flash", .state = LINE_STATE_HELD, .current = "200", .event = LUE_HOOK_FLASH,
         .next = LINE_STATE_HELD, .current_after = "200",
         .check = [](transfer_rig &r) { EXPECT_EQ(0, r.line_timer(line_hook_off_timer)); }},
        {.name = "refresh", .state = LINE_STATE_HELD, .current = "200", .pending = {"w400"}, .event = LNE_REFRESH,
         .next = LINE_STATE_HELD, .ui = {"SCRI 400 pending", "LED:ON"}, .current_after = "200",
         .pending_after = {"w400"}},
    });
}

// The same hang-up in HELD sends a BYE in the first LineHeld row. Here the call belongs to a
// transfer whose session still waits for a NOTIFY, so the line lets go of the call without any SIP
// and the session finishes by itself.
TEST(LineHeld, AHangUpOnATransfersFirstCallSendsNoBye)
{
    line_table_rig rig;
    line *l = rig.ln();
    l->call = rig.make("200");
    l->nm_state = LINE_STATE_HELD;
    ct_session *s = rig.session(CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, l->call, nullptr);
    // Drops what the setup produced, so that the empty SIP list below speaks for the hang-up
    // alone.
    rig.forget();
    ASSERT_EQ(0, line_post_event(l, LUE_HOOK_OFF));
    rig.turn();
    EXPECT_TRUE(rig.sip().empty());
    EXPECT_EQ(nullptr, l->call);
    // s can still be read here because the hang-up marks the session finished and leaves its
    // release to a delay of 2000 ms instead of deleting it at once.
    EXPECT_EQ(CT_STATE_FINISHED, s->state);
    EXPECT_EQ(2000, rig.release_delay(s));
}

// A conference is the current call plus a pending one, both marked c. The mark ties them together:
// a pending h300 is not the other party, so LNE_CALL_END then returns -1 and changes nothing.
TEST(LineLocalConf, Rows)
{
    // When c200 leaves, c300 moves from pending to current as plain 300. When c300 has left,
    // pending is already empty and the refresh turns c200 back into 200; with both present the
    // same refresh returns -1 and keeps the conference. A hang-up ends the current call first, so
    // the BYE and record of 200 precede those of 300.
    run_line_rows({
        {.name = "hang up ends both", .state = LINE_STATE_LOCAL_CONF, .current = "c200", .pending = {"c300"},
         .event = LUE_HOOK_OFF, .next = LINE_STATE_IDLE,
         .ui = {"CDR O 200 \"\" 1000 60", "idle", "SCRI", "LED:OFF", "CDR O 300 \"\" 1000 60"},
         .sip = {BYE_200, BYE_300}},
        {.name = "the current party leaves", .state = LINE_STATE_LOCAL_CONF, .current = "c200", .pending = {"c300"},
         .event = LNE_CALL_END, .next = LINE_STATE_CONNECTED, .ui = {"CDR O 200 \"\" 1000 60", "callstate 300,,60"},
         .current_after = "300"},
        {.name = "a party leaves without conference call pending", .state = LINE_STATE_LOCAL_CONF,
         .current = "c200", .pending = {"h300"}, .event = LNE_CALL_END, .result = -1, .next = LINE_STATE_LOCAL_CONF,
         .current_after = "c200", .pending_after = {"h300"}},
        {.name = "the other party left", .state = LINE_STATE_LOCAL_CONF, .current = "c200", .event = LNE_REFRESH,
         .next = LINE_STATE_CONNECTED, .ui = {"callstate 200,,60"}, .current_after = "200"},
        {.name = "a refresh while both stay", .state = LINE_STATE_LOCAL_CONF, .current = "c200",
         .pending = {"c300"}, .event = LNE_REFRESH, .result = -1, .next = LINE_STATE_LOCAL_CONF,
         .current_after = "c200", .pending_after = {"c300"}},
    });
}

// The line is idle with the phone down, so a retrieve cannot connect at once as it does from
// HOLDING. RETRIEVING alerts the port and waits; a timeout or a hang-up there sends a BYE, since
// the call had been answered before.
TEST(LineRetrieving, AParkedCallTheRemoteTookBack)
{
    run_line_rows({
        {.name = "it alerts the port", .state = LINE_STATE_IDLE, .current = "200", .event = LNE_RETRIEVE,
         .next = LINE_STATE_RETRIEVING, .ui = {"SCRI PICK UP TO RECONNECT 200", "lchold"}, .current_after = "200",
         .check =
             [](transfer_rig &r) {
                 // The wait for a pick-up takes its length from the SIP settings, so the check
                 // reads the setting instead of a fixed number.
                 EXPECT_EQ(sip_timers.unanswer_exp_ms, r.line_timer(line_incoming_call_noresponse_timeout));
             }},
        {.name = "it alerts the port, CCP", .mode = UI_MODE_CCP, .state = LINE_STATE_IDLE, .current = "200",
         .event = LNE_RETRIEVE, .next = LINE_STATE_RETRIEVING, .current_after = "200",
         .info = "number: 200\nname: \n"},
        {.name = "picked up: the call talks again", .state = LINE_STATE_RETRIEVING, .current = "200",
         .event = LUE_HOOK_ON, .next = LINE_STATE_CONNECTED, .ui = {"dial", "ss", "callstate 200,,60", "SCRI",
                                                                     "LED:OFF"},
         .current_after = "200",
         .setup =
             [](transfer_rig &r) {
                 // The row starts in RETRIEVING, so no retrieve event has started this timer. It
                 // is started by hand; otherwise the -1 in the check would not show that the
                 // pick-up stops it.
                 ASSERT_EQ(0, line_timer_start(r.ln(), line_incoming_call_noresponse_timeout, 180000));
             },
         .check =
             [](transfer_rig &r) {
                 EXPECT_EQ(-1, r.line_timer(line_incoming_call_noresponse_timeout));
                 // The tone is due 500 ms after the pick-up, so running 510 ms goes just past it.
                 // The texts of the pick-up itself have been taken by then, which is why tonef5
                 // stands alone in the list.
                 EXPECT_EQ(500, r.line_timer(line_retrieve_tone_timer));
                 EXPECT_EQ(texts{"enable 0 1 mode=1"}, r.mg()->take());
                 r.run_ms(510);
                 EXPECT_EQ(texts{"tonef5"}, r.ui());
             }},
        {.name = "nobody picks up: BYE", .state = LINE_STATE_RETRIEVING, .current = "200",
         .event = LNE_LOCAL_TIMEOUT, .next = LINE_STATE_IDLE, .ui = {"ss", "idle", "SCRI", "LED:OFF"},
         .sip = {BYE_200}},
        {.name = "a hang-up there ends the answered call with BYE", .state = LINE_STATE_RETRIEVING,
         .current = "200", .event = LUE_HOOK_OFF, .next = LINE_STATE_IDLE,
         .ui = {"ss", "idle", "SCRI", "LED:OFF", "CDR I 200 \"\" 0 0"}, .sip = {BYE_200}},
    });
}

}  // namespace
