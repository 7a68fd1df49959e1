// Transfer from the port's side, row by row: ":transfer", the target, the
// 2000 ms window (blind transfer or consultation call), giving up, the
// attended transfer, the ring-back of a failed one, and mode 1.
#include <gtest/gtest.h>

#include <string>

#include "line/line_handlers.h"
#include "line/line_timers.h"
#include "line_table.h"
#include "phone/call_primitives.h"
#include "phone/ct_session.h"

namespace {

// The request line is the same whether 200 is being held or retrieved, so the rows tell the two
// apart by where the call ends up: h200 in .pending_after after a hold, 200 in .current_after
// after a retrieve.
const char *REINVITE_200 = "INVITE sip:200@10.0.0.9:5070;transport=udp SIP/2.0";
// Blind and attended transfer both send their REFER to the held party 200. The target is not in
// the request line, so it is checked on the Refer-to header in a test of its own.
const char *REFER_200 = "REFER sip:200@10.0.0.9:5070 SIP/2.0";

// Sets only the flag that ":transfer" leaves behind, for rows that start in the middle of a
// transfer. Without it LUE_TRANSFER in CT_DIAL is refused with -1 instead of giving up.
void transferring(transfer_rig &r) { r.ln()->transfer_mode = 1; }

// The consultation call to 201: dialled, its INVITE sent.
void consultation(transfer_rig &r)
{
    // With the flag set, a later LUE_TRANSFER means giving up the consultation. Without it the
    // same event is refused.
    r.ln()->transfer_mode = 1;
    std::string number = "201";
    ASSERT_EQ(0, phone_invite(&r.ph, r.ln(), number));
    // phone_invite created this call, so the rig has no name for it yet and it is entered by hand.
    // An unnamed call shows up as "?" in .current_after. The cast is an unchecked downcast: the
    // helper may only be given a rig that really is a line_table_rig.
    static_cast<line_table_rig &>(r).names[r.ln()->call] = "201";
    // From here on the INVITE is out, which is why giving up has to send a CANCEL. The rows do not
    // list this INVITE in .sip.
    r.turn();
}

// A call without its dialog cannot send a re-INVITE, so this forces the retrieve to fail.
void drop_current_dialog(transfer_rig &r) { r.ln()->call->dialog.reset(); }

// LUE_TRANSFER has two meanings here: in DIAL and CONNECTED it starts a transfer, in CT_DIAL it
// gives up and retrieves the held call. LUE_HOOK_OFF is the port hanging up, and in CT_DIAL it
// leaves the call held.
TEST(LineTransfer, StartingAndTheTarget)
{
    // An h before a number marks a held call, so holding 200 turns it into h200. A newly held call
    // goes to the front of the pending list, ahead of h300 in the third row, and the front is
    // where giving up looks for the call to retrieve.
    run_line_rows({
        {.name = ":transfer in DIAL with a call held", .state = LINE_STATE_DIAL, .pending = {"h200"},
         .event = LUE_TRANSFER, .next = LINE_STATE_CT_DIAL, .pending_after = {"h200"},
         .check = [](transfer_rig &r) { EXPECT_EQ(1, r.ln()->transfer_mode); }},
        {.name = ":transfer in DIAL without pending call", .state = LINE_STATE_DIAL, .event = LUE_TRANSFER,
         .result = -1, .next = LINE_STATE_DIAL},
        {.name = ":transfer while connected holds the call in front", .current = "200", .pending = {"h300"},
         .event = LUE_TRANSFER, .next = LINE_STATE_CT_DIAL, .ui = {"LED:ON", "dial", "dl"}, .sip = {REINVITE_200},
         .pending_after = {"h200", "h300"}, .check = [](transfer_rig &r) { EXPECT_EQ(1, r.ln()->transfer_mode); }},
        {.name = ":transfer while connected, CCP", .mode = UI_MODE_CCP, .current = "200", .event = LUE_TRANSFER,
         .next = LINE_STATE_CT_DIAL, .sip = {REINVITE_200}, .pending_after = {"h200"},
         .info = "reason: transfer\n"},
        {.name = ":transfer in the old UI", .mode = UI_MODE_OLD, .current = "200", .event = LUE_TRANSFER,
         .result = -1, .next = LINE_STATE_CONNECTED, .current_after = "200"},
        {.name = "the target typed", .state = LINE_STATE_CT_DIAL, .pending = {"h200"}, .event = LUE_INPUT,
         .next = LINE_STATE_CT_WAITING, .ui = {"ss", "display HANGUP FOR BLNDXFR"}, .pending_after = {"h200"},
         .setup = [](transfer_rig &r) { r.ln()->input = "201#"; },
         .check =
             [](transfer_rig &r) {
                 // The typed "201#" is kept twice: dial_number has the closing # cut off,
                 // blind_target keeps the input as typed. value_or turns an unset field into an
                 // ordinary mismatch.
                 EXPECT_EQ("201", r.ln()->dial_number.value_or(""));
                 EXPECT_EQ("201#", r.ln()->blind_target.value_or(""));
                 // The 2000 ms window is now running. When it expires this timer posts
                 // LNE_CT_WT_TIMEOUT, the event that starts the consultation call.
                 EXPECT_EQ(2000, r.line_timer(line_ct_wait_timer));
             }},
        {.name = "hanging up before the target", .state = LINE_STATE_CT_DIAL, .pending = {"h200"},
         .event = LUE_HOOK_OFF, .next = LINE_STATE_IDLE, .ui = {"ss", "idle", "SCRI 200 pending", "LED:ON"},
         .pending_after = {"h200"}, .setup = transferring,
         .check = [](transfer_rig &r) { EXPECT_EQ(0, r.ln()->transfer_mode); }},
        {.name = "giving up in CT-DIAL", .state = LINE_STATE_CT_DIAL, .pending = {"h200"}, .event = LUE_TRANSFER,
         .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 200,,60", "SCRI", "LED:OFF"}, .sip = {REINVITE_200},
         .current_after = "200", .setup = transferring,
         .check = [](transfer_rig &r) { EXPECT_EQ(0, r.ln()->transfer_mode); }},
        {.name = "giving up without transfer", .state = LINE_STATE_CT_DIAL, .pending = {"h200"},
         .event = LUE_TRANSFER, .result = -1, .next = LINE_STATE_CT_DIAL, .pending_after = {"h200"}},
    });
}

// CT_WAITING has two ways out. Hanging up inside the window sends a REFER to the held party, and
// the timeout dials the target while the held call stays pending. A timeout that cannot dial
// returns -1 and the line remains in CT_WAITING.
TEST(LineTransfer, TheWindowAfterTheTarget)
{
    run_line_rows({
        {.name = "hang up within it: blind transfer", .state = LINE_STATE_CT_WAITING, .pending = {"h200"},
         .event = LUE_HOOK_OFF, .next = LINE_STATE_IDLE, .ui = {"idle", "SCRI", "LED:OFF"}, .sip = {REFER_200},
         .setup =
             [](transfer_rig &r) {
                 transferring(r);
                 r.ln()->dial_number = "201";
             },
         .check =
             [](transfer_rig &r) {
                 // Asserted and not just expected, because the session pointer is dereferenced
                 // right after.
                 ASSERT_EQ(1, r.ln()->ct_sessions.count());
                 ct_session *s = r.ln()->ct_sessions.first();
                 EXPECT_EQ(CT_ROLE_TRANSFEROR, s->role);
                 // The REFER is out but not yet answered, so the session stays alive although the
                 // line is already back in IDLE.
                 EXPECT_EQ(CT_STATE_WAITING_REFER_RESPONSE, s->state);
                 // A blind transfer has no consultation call, hence no second call. The attended
                 // row below finds 201 here.
                 EXPECT_EQ(nullptr, s->second_call);
                 // The held call has moved from the pending list of the line into the session.
                 EXPECT_EQ("200", static_cast<line_table_rig &>(r).names[s->first_call]);
                 // The flag has to be cleared with the hang up, or the next call on this line
                 // would be transferred as well.
                 EXPECT_EQ(0, r.ln()->transfer_mode);
             }},
        {.name = "a blind REFER that cannot go keeps the call", .state = LINE_STATE_CT_WAITING, .pending = {"h200"},
         .event = LUE_HOOK_OFF, .next = LINE_STATE_IDLE, .ui = {"idle", "SCRI  pending", "LED:ON"},
         .pending_after = {"h200"},
         .setup =
             [](transfer_rig &r) {
                 transferring(r);
                 // Without a dialog no REFER can be sent. The port still goes to IDLE, but the
                 // call stays pending and the LED stays on. The missing user is the gap between
                 // the two spaces in "SCRI  pending".
                 r.ln()->pending.first()->dialog.reset();  // (so its user is not known either)
             },
         .check = [](transfer_rig &r) { EXPECT_TRUE(r.ln()->ct_sessions.empty()); }},
        {.name = "hang up without held call", .state = LINE_STATE_CT_WAITING, .event = LUE_HOOK_OFF,
         .next = LINE_STATE_IDLE, .ui = {"idle", "SCRI", "LED:OFF"}},
        {.name = "staying on: the consultation call", .state = LINE_STATE_CT_WAITING, .pending = {"h200"},
         .event = LNE_CT_WT_TIMEOUT, .next = LINE_STATE_DIALING, .ui = {"T_OB_DTMF 0", "ss", "display CONNECTING 201"},
         .sip = {"INVITE sip:201@10.0.0.9:5060;transport=udp SIP/2.0"}, .current_after = "?",
         .pending_after = {"h200"}, .setup = [](transfer_rig &r) { r.ln()->dial_number = "201"; }},
        {.name = "a consultation call without account", .state = LINE_STATE_CT_WAITING, .pending = {"h200"},
         .event = LNE_CT_WT_TIMEOUT, .result = -1, .next = LINE_STATE_CT_WAITING,
         .ui = {"ss", "display NOT REGISTERED", "bz"}, .pending_after = {"h200"},
         .setup = [](transfer_rig &r) { r.acct->state = ALIAS_STATE_UNREGISTERED; }},
        {.name = "mode 1 transfers the typed target at once, uncut", .state = LINE_STATE_CT_DIAL,
         .pending = {"h200"}, .event = LUE_INPUT, .next = LINE_STATE_IDLE, .ui = {"idle", "SCRI", "LED:OFF"},
         .sip = {REFER_200},
         .setup =
             [](transfer_rig &r) {
                 // Events are posted through the machine line_fsm points to, so swapping the
                 // pointer is enough to run this row in mode 1. That machine has no CT_WAITING
                 // state: the input itself sends the REFER and the line goes from CT_DIAL straight
                 // to IDLE.
                 line_fsm = &line_fsm_mode1;
                 transferring(r);
                 r.ln()->input = "201";
             },
         .check = [](transfer_rig &r) { EXPECT_EQ(1, r.ln()->ct_sessions.count()); }},
    });
}

// Two calls exist at once here: 200 held in the pending list and 201 as the current one.
// LUE_TRANSFER drops 201 and goes back to 200, LUE_HOOK_OFF joins the two. When giving up, the
// expected re-INVITE to 200 comes before the CANCEL to 201.
TEST(LineTransfer, TheConsultationCall)
{
    run_line_rows({
        {.name = "giving up while it dials", .state = LINE_STATE_DIALING, .pending = {"h200"},
         .event = LUE_TRANSFER, .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 200,,60", "SCRI", "LED:OFF"},
         .sip = {REINVITE_200, "CANCEL sip:201@10.0.0.9:5060;transport=udp SIP/2.0"}, .current_after = "200",
         .setup = consultation},
        {.name = "giving up while it rings", .state = LINE_STATE_REMOTE_RINGING, .pending = {"h200"},
         .event = LUE_TRANSFER, .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 200,,60", "SCRI", "LED:OFF"},
         .sip = {REINVITE_200, "CANCEL sip:201@10.0.0.9:5060;transport=udp SIP/2.0"}, .current_after = "200",
         .setup = consultation},
        {.name = "giving up without transfer", .state = LINE_STATE_REMOTE_IN_PROG, .current = "201",
         .pending = {"h200"}, .event = LUE_TRANSFER, .result = -1, .next = LINE_STATE_REMOTE_IN_PROG,
         .current_after = "201", .pending_after = {"h200"}},
        {.name = "after a busy target", .state = LINE_STATE_REMOTE_BUSY, .pending = {"h200"}, .event = LUE_TRANSFER,
         .next = LINE_STATE_CONNECTED, .ui = {"ss", "callstate 200,,60", "SCRI", "LED:OFF"}, .sip = {REINVITE_200},
         .current_after = "200",
         .setup =
             [](transfer_rig &r) {
                 transferring(r);
                 // Giving up must cancel this timer. Left running, it would post LNE_LOCAL_TIMEOUT
                 // into the call just retrieved. The check reads -1, which means no such timer is
                 // pending.
                 ASSERT_EQ(0, line_timer_start(r.ln(), line_local_timer, 30000));
             },
         .check = [](transfer_rig &r) { EXPECT_EQ(-1, r.line_timer(line_local_timer)); }},
        {.name = "after a busy target, not transferring", .state = LINE_STATE_REMOTE_BUSY, .pending = {"h200"},
         .event = LUE_TRANSFER, .result = -1, .next = LINE_STATE_REMOTE_BUSY, .pending_after = {"h200"}},
        {.name = "hang up when the target talks: attended transfer", .current = "201", .pending = {"h200"},
         .event = LUE_HOOK_OFF, .next = LINE_STATE_IDLE, .ui = {"idle", "SCRI", "LED:OFF"}, .sip = {REFER_200},
         .setup =
             [](transfer_rig &r) {
                 transferring(r);
                 r.ln()->dial_number = "201";
                 r.ln()->blind_target = "201#";
                 // The remote tag stands for an answered dialog. The REFER needs it to name the
                 // consultation dialog in Replaces.
                 r.ln()->call->dialog->remote_tag = "r-2.01";
             },
         .check =
             [](transfer_rig &r) {
                 ASSERT_EQ(1, r.ln()->ct_sessions.count());
                 ct_session *s = r.ln()->ct_sessions.first();
                 auto &names = static_cast<line_table_rig &>(r).names;
                 // The order matters: the first call is the held one that receives the REFER, the
                 // second is the consultation call it refers to.
                 EXPECT_EQ("200", names[s->first_call]);
                 EXPECT_EQ("201", names[s->second_call]);
                 EXPECT_EQ(0, r.ln()->transfer_mode);
             }},
        {.name = "an attended REFER that cannot go ends the consultation", .current = "201", .pending = {"h200"},
         .event = LUE_HOOK_OFF, .next = LINE_STATE_IDLE, .ui = {"idle", "SCRI", "LED:OFF"},
         .sip = {"BYE sip:201@10.0.0.9:5070 SIP/2.0"}, .pending_after = {"h200"},
         .setup =
             [](transfer_rig &r) {
                 transferring(r);
                 // The dialog is taken from the held call, not from the consultation. The REFER to
                 // 200 is therefore impossible while the BYE to 201 still works, and 200 stays
                 // held instead of being lost with the hang up.
                 r.ln()->pending.first()->dialog.reset();
             },
         .check = [](transfer_rig &r) { EXPECT_TRUE(r.ln()->ct_sessions.empty()); }},
    });
}

// The rows compare request lines only, so this test sets up the attended transfer by hand and
// reads the headers of the REFER.
TEST(LineTransfer, TheAttendedReferNamesTheDialledNumberAndTheConsultationDialog)
{
    line_table_rig rig;
    line *l = rig.ln();
    l->call = rig.make("201");
    l->call->dialog->remote_tag = "r-2.01";
    l->pending.push_back(rig.make("h200"));
    l->nm_state = LINE_STATE_CONNECTED;
    l->transfer_mode = 1;
    l->dial_number = "201";
    // Set to the uncut input on purpose: the Refer-to below must show 201 from dial_number and no
    // trace of the #.
    l->blind_target = "201#";
    ASSERT_EQ(0, line_post_event(l, LUE_HOOK_OFF));
    rig.turn();
    const texts sent = rig.sip();
    // Exactly one message also shows that the consultation call gets no BYE along with the REFER.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("<sip:201@10.0.0.9:5060?Replaces=201-call%4010.0.0.9%3Bto-tag%3Dr-2.01%3Bfrom-tag%3Dl201>",
              call_rig::header(sent[0], "Refer-to"));
    // The REFER itself travels in the dialog of the held call, while Refer-to names the other
    // dialog.
    EXPECT_EQ("200-call@10.0.0.9", call_rig::header(sent[0], "Call-ID"));
}

// The returned call is held yet is the current call of the line, not a pending one. Picking up
// retrieves it. If that fails, the state stays CT_FAILED, but the call moves from current to the
// pending list.
TEST(LineTransfer, RingBackOfAFailedTransfer)
{
    run_line_rows({
        {.name = "the port rings", .state = LINE_STATE_IDLE, .current = "h200", .event = LNE_LOCAL_RING,
         .next = LINE_STATE_CT_FAILED, .ui = {"rg1", "display TRANSFER FAILED"}, .current_after = "h200"},
        {.name = "picked up: the call is retrieved", .state = LINE_STATE_CT_FAILED, .current = "h200",
         .event = LUE_HOOK_ON, .next = LINE_STATE_CONNECTED, .ui = {"ss", "dial", "callstate 200,,60", "SCRI", "LED:OFF"},
         .sip = {REINVITE_200}, .current_after = "200"},
        {.name = "its retrieve cannot go", .state = LINE_STATE_CT_FAILED, .current = "h200", .event = LUE_HOOK_ON,
         .result = -1, .next = LINE_STATE_CT_FAILED, .pending_after = {"h200"}, .setup = drop_current_dialog},
        {.name = "the returned call ends meanwhile", .state = LINE_STATE_CT_FAILED, .current = "h200",
         .event = LNE_CALL_END, .next = LINE_STATE_IDLE, .ui = {"ss", "idle", "SCRI", "LED:OFF"},
         .check = [](transfer_rig &r) { EXPECT_TRUE(r.sessions().empty()); }},
        {.name = "refresh on hook", .state = LINE_STATE_IDLE, .pending = {"w400"}, .event = LNE_REFRESH,
         .next = LINE_STATE_IDLE, .ui = {"SCRI 400 pending", "LED:ON"}, .pending_after = {"w400"}},
    });
}

// Here the line is the party being transferred: its peer 200 sends it on to 300. The session then
// owns the call to 200, so a hang up must not end that call a second time.
TEST(LineTransfer, AHangUpOnAFirstCallOfATransferLeavesItToTheSession)
{
    line_table_rig rig;
    line *l = rig.ln();
    l->call = rig.make("200");
    l->nm_state = LINE_STATE_CONNECTED;
    ASSERT_EQ(0, phone_transfer_invite(&rig.ph, l, "<sip:300@10.0.0.9:5070>"));
    // Valid only until the session is released, so s must not be used after the run_ms below.
    ct_session *s = l->ct_sessions.first();
    rig.turn();
    // Drops the INVITE to 300, so that the next comparison sees only what the hang up causes.
    rig.forget();
    ASSERT_EQ(0, line_post_event(l, LUE_HOOK_OFF));
    EXPECT_EQ(LINE_STATE_IDLE, l->nm_state);
    // The line only lets go of its pointer. The call lives on in the session, which still has to
    // send its BYE.
    EXPECT_EQ(nullptr, l->call);
    rig.turn();
    // No BYE from the line: the session cancels the target's call and ends
    // the transferor's at its release.
    EXPECT_EQ(texts{"CANCEL sip:300@10.0.0.9:5070;transport=udp SIP/2.0"}, rig.sip_lines());
    EXPECT_EQ(CT_STATE_FINISHED, s->state);
    // A finished session stays in the list for a while. After 2020 ms it has been released, and
    // the BYE to 200 goes out with that release.
    rig.run_ms(2020);
    texts byes;
    // Other requests may turn up in this time, such as a CANCEL repeated over UDP, so only the
    // BYEs are collected. Exactly one is expected.
    for (const std::string &line : rig.sip_lines())
        if (line.starts_with("BYE"))
            byes.push_back(line);
    EXPECT_EQ(texts{"BYE sip:200@10.0.0.9:5070 SIP/2.0"}, byes);
    EXPECT_TRUE(l->ct_sessions.empty());
}

// A hang up transfers when transfer_mode is set and a held call is pending. The held call outlives
// the first hang up here, so only clearing the flag protects the next call.
TEST(LineTransfer, AnAbandonedConsultationDoesNotTransferTheNextCall)
{
    line_table_rig rig;
    line *l = rig.ln();
    // The consultation call ended and the port hung up (here from HELD).
    l->call = rig.make("201");
    l->pending.push_back(rig.make("h200"));
    l->nm_state = LINE_STATE_HELD;
    l->transfer_mode = 1;
    ASSERT_EQ(0, line_post_event(l, LUE_HOOK_OFF));
    EXPECT_EQ(0, l->transfer_mode);
    // The next call with the held call still pending hangs up with BYE, no REFER.
    l->call = rig.make("300");
    // h200 is still pending at this point, so a flag left over would turn the next hang up into a
    // REFER.
    l->nm_state = LINE_STATE_CONNECTED;
    rig.turn();
    // Forgets what the first hang up sent, so the final comparison covers the second one alone.
    rig.forget();
    ASSERT_EQ(0, line_post_event(l, LUE_HOOK_OFF));
    rig.turn();
    EXPECT_EQ(texts{"BYE sip:300@10.0.0.9:5070 SIP/2.0"}, rig.sip_lines());
    EXPECT_TRUE(l->ct_sessions.empty());
}

}  // namespace
