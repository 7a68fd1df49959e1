// Picking up, dialling and the outgoing call until it is answered or fails.
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_handlers.h"
#include "line/line_io.h"
#include "line/line_text.h"
#include "line/line_timers.h"
#include "line_steps.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "sip/sipcfg.h"

namespace {

// The limit includes the prefix "display " of 8 characters, so at most 119 characters of the text
// itself are sent.
constexpr size_t DISPLAY_MAX = 127;  // "display" texts are cut here

void send_display(line *l, const std::string &what)
{
    (void)line_ui_send(l, ("display " + what).substr(0, DISPLAY_MAX).c_str());
}

void arm_local_timer(line *l)
{
    if (line_timer_start(l, line_local_timer, LINE_LOCAL_TIMER_MS) < 0)
        DBG_ERR("set timer error!\n");
}

// Every 180 or 183 handled restarts the callee's no-answer timer.
void restart_callee_timer(line *l)
{
    // An expiry of 0 turns the timer off. Otherwise it is restarted, so the time counts from the
    // latest 180 or 183 and not from the INVITE.
    if (sip_timers.callee_unanswer_exp_ms != 0 &&
        line_timer_restart(l, line_callee_noanswer_timer, sip_timers.callee_unanswer_exp_ms) < 0)
        DBG_ERR("set timer error!\n");
}

// Cancels the outgoing call; a CANCEL that cannot be sent still ends it here.
void cancel_current(line *l)
{
    phone *ph = phone_of(l);
    // After a CANCEL that was sent the call is not released here, because its INVITE transaction
    // still has to end and a 200 may cross the CANCEL.
    if (l->call && phone_cancel(ph, l->call) != 0)
        line_release_call(l);
}

// The outgoing call given up from the port: "idle", pending and the record
// (plain); the record, and pending once a 180 or 183 came (`rang`) (CCP).
void hang_up_outgoing(line *l, bool rang)
{
    // Number and name are copied and the record is sent before cancel_current, which may release
    // the call they are read from.
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "idle");
        line_show_pending_call(l);
        line_send_cdr(l, false, number, name, 0, 0);
    } else if (ui_mode == UI_MODE_CCP) {
        line_send_cdr(l, false, number, name, 0, 0);
        if (rang)
            line_show_pending_call(l);
    }
    cancel_current(l);
    line_consultation_hang_up(l);
    // The "RPID" text was meant for this call attempt; left in place it would go out with the next
    // call.
    l->rpid.reset();
}

// The outgoing call timed out: "CALL END" and "bz" (in `bz_first` order),
// the record, the CANCEL, and the wait for hang-up.
void outgoing_timeout(line *l, bool bz_first)
{
    if (l->call)
        l->call->early_media = 0;
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    if (ui_mode == UI_MODE_PLAIN) {
        if (bz_first)
            (void)line_ui_send(l, "bz");
        send_display(l, "CALL END");
        if (!bz_first)
            (void)line_ui_send(l, "bz");
        line_send_cdr(l, false, number, name, 0, 0);
    } else if (ui_mode == UI_MODE_CCP) {
        // CCP gets the reason before the record, and the record before the CANCEL, while the
        // current call still exists.
        line_ccp_set(l, "reason: TIME OUT\n");
        line_send_cdr(l, false, number, name, 0, 0);
    } else {
        line_ui_send_in(l, UI_MODE_OLD, {"REASON CALLEND", "hu"});
    }
    cancel_current(l);
    // The user may stay off the hook after the time-out, so the wait is limited by this timer;
    // on_remote_busy_lue_hook_off cancels it when the hang-up comes first.
    arm_local_timer(l);
}

// The outgoing call failed after it rang: busy tone, reason and record.
void ringing_busy(line *l, const char *ccp_format)
{
    // The INVITE has its final answer, so the no-answer timer must not run on and time out a call
    // that has already failed. For the same reason no CANCEL is sent here, unlike in
    // outgoing_timeout.
    line_timer_cancel(l, line_callee_noanswer_timer);
    if (l->call)
        l->call->early_media = 0;
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "bz");
        send_display(l, line_busy_reason(l));
        line_send_cdr(l, false, number, name, 0, 0);
    } else if (ui_mode == UI_MODE_CCP) {
        // The format comes from the caller and must hold exactly one %s, which takes the busy
        // reason.
        line_ccp_set(l, ccp_format, line_busy_reason(l));
        line_send_cdr(l, false, number, name, 0, 0);
    } else {
        line_ui_send_in(l, UI_MODE_OLD, {"REASON LINEBUSY", "hu"});
    }
    arm_local_timer(l);
}

// The answer after early media: the channel already runs, it takes the
// answer's description.
void media_from_answer(phone *ph, line *l, call *c)
{
    (void)phone_disable_media(ph, c);
    // T.38 needs both the line's permission and the call's own flag: with l->t38 1 and c->t38 0
    // the channel takes the audio description. The channel is disabled before the change and
    // enabled again after it.
    if (l->t38 && c->t38)
        (void)phone_set_t38_channel_info(ph, c, 1);
    else
        (void)phone_set_channel_info(ph, c);
    (void)phone_enable_media(ph, c);
}

}  // namespace

// Without a line or a current call this does nothing, so handlers may call it without checking
// first.
void line_release_call(line *l)
{
    if (l && l->call)
        phone_release_call(phone_of(l), l->call);
}

// Stops the timers of incoming and outgoing calls alike, so the caller need not know which of them
// the last call left running.
void line_cancel_call_timers(line *l)
{
    line_timer_cancel(l, line_local_timer);
    line_timer_cancel(l, line_incoming_call_noresponse_timeout);
    line_timer_cancel(l, line_noanswer_forward_timer);
    line_timer_cancel(l, line_callee_noanswer_timer);
}

// The caller passes number and name as it read them before working on the call. Both modes report
// zero because the call has only just been answered.
void line_show_connected(line *l, const std::string &number, const std::string &name)
{
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "ss");
        (void)line_ui_sendf(l, "callstate %s,%s,0", number.c_str(), name.c_str());
        line_show_pending_call(l);
        (void)line_ui_send(l, "CONNECTED");
    } else if (ui_mode == UI_MODE_CCP) {
        line_ccp_set(l, "number: %s\nname: %s\nduration: 0\n", number.c_str(), name.c_str());
        line_show_pending_call(l);
    }
    // Stands outside the mode branches, so the identity is reported as used in the old mode too,
    // which gets no other text here.
    line_notify_identity(l, "USED", number.c_str());
}

// Drops the last '#' and all that follows it: "5551#" becomes "5551" and "12#34" becomes "12",
// while "1#2#" keeps its first '#' and becomes "1#2". A lone "#" is shorter than two characters
// and stays, but "#5" becomes empty. Under any of the three options the number is left as typed.
void line_cut_dial_number(std::string &number)
{
    if (cmdline.pkey || cmdline.mul_svr || cmdline.mul_num || number.size() < 2)
        return;
    const size_t pound = number.rfind('#');
    if (pound != std::string::npos)
        number.erase(pound);
}

int line_dial(line *l)
{
    // dial_number is dereferenced unchecked, so the caller must have set it, as on_dial_lue_input
    // does.
    const int result = phone_invite(phone_of(l), l, *l->dial_number);
    if (result < 0) {
        if (ui_mode == UI_MODE_PLAIN) {
            (void)line_ui_send(l, "ss");
            // A missing account is told apart from other failures only on the plain display; the
            // caller gets -1 for both.
            send_display(l, result == PHONE_NO_ACCOUNT ? "NOT REGISTERED" : "LINE ERROR");
            (void)line_ui_send(l, "bz");
        }
        return -1;
    }
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "ss");
        // With the prefix and "CONNECTING " taking 19 of the 127 characters, up to 108 characters
        // of the number are shown.
        send_display(l, "CONNECTING " + *l->dial_number);
    } else if (ui_mode == UI_MODE_CCP) {
        line_ccp_set(l, "number: %s\n", l->dial_number->c_str());
    }
    return 0;
}

int on_connected_lue_input(line *l)
{
    // Text typed during a call is DTMF, not a new number, but travels in the same field and so
    // replaces the number dialled. It is not cut at '#', which is a valid digit here.
    l->dial_number = l->input;
    (void)phone_dtmf(phone_of(l), l);
    return 0;
}

int on_dial_lne_refresh(line *l)
{
    line_show_pending_call(l);
    return 0;
}

int on_dial_lue_hook_off(line *l)
{
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "ss");
        (void)line_ui_send(l, "idle");
        line_show_pending_call(l);
    } else if (ui_mode == UI_MODE_CCP) {
        line_show_pending_call(l);
    }
    // Hanging up without dialling also discards the "RPID" text, so that it does not reach a later
    // call.
    l->rpid.reset();
    return 0;
}

int on_dial_lue_input(line *l)
{
    l->dial_number = l->input;
    // The cut must come before line_dial, which both sends and displays dial_number.
    line_cut_dial_number(*l->dial_number);
    if (line_dial(l) != 0)
        return -1;
    // With vrb set the "wt" goes out at once, without waiting for a 180, and
    // on_dialing_lne_remote_in_prog then opens no early media.
    if (ui_mode == UI_MODE_PLAIN && cmdline.vrb)
        (void)line_ui_send(l, "wt");
    return 0;
}

// The peer answered with the call on hold: the answer is ACKed now, but media waits for the
// retrieve, which on_dialing_lne_remote_answer handles without a second ACK.
int on_dialing_lne_held(line *l)
{
    (void)phone_ack(phone_of(l), l->call);
    return 0;
}

int on_dialing_lne_remote_answer(line *l)
{
    call *c = l->call;
    if (!c)
        return -1;
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    phone *ph = phone_of(l);
    // The held answer was acknowledged when it came: the retrieve is a
    // re-INVITE of the peer's, answered by us.
    if (l->nm_state != LINE_STATE_DIALING_HELD && l->nm_state != LINE_STATE_RINGBACK_HELD)
        (void)phone_ack(ph, c);
    (void)phone_init_media(ph, c, 0, 0);
    // The start is taken at the answer, so dialling and ringing time does not count towards the
    // call.
    c->start = line_now();
    line_show_connected(l, number, name);
    return 0;
}

int on_dialing_lne_remote_busy(line *l)
{
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    if (ui_mode == UI_MODE_PLAIN) {
        send_display(l, line_busy_reason(l));
        (void)line_ui_send(l, "bz");
        // In plain mode a failed call without a remote number leaves no record; CCP gets one in
        // either case.
        if (!number.empty())
            line_send_cdr(l, false, number, name, 0, 0);
    } else if (ui_mode == UI_MODE_CCP) {
        line_ccp_set(l, "%s\n", line_busy_reason(l));
        line_send_cdr(l, false, number, name, 0, 0);
    } else {
        line_ui_send_in(l, UI_MODE_OLD, {"REASON LINEBUSY", "hu"});
    }
    arm_local_timer(l);
    return 0;
}

int on_dialing_lne_remote_in_prog(line *l)
{
    if (!cmdline.vrb && l->call) {
        // The flag tells the answer handler that a channel already runs, so that it changes that
        // channel's description instead of opening another.
        l->call->early_media = 1;
        (void)line_ui_send(l, "ss");
        (void)phone_init_media(phone_of(l), l->call, 0, 0);
    }
    restart_callee_timer(l);
    return 0;
}

int on_dialing_lne_remote_ringing(line *l)
{
    // Ringing opens no media and leaves early_media as it was, so a 180 after a 183 does not lose
    // the channel already open.
    if (ui_mode == UI_MODE_PLAIN || ui_mode == UI_MODE_OLD)
        (void)line_ui_send(l, "wt");
    restart_callee_timer(l);
    return 0;
}

int on_dialing_lne_timeout(line *l)
{
    // Here "CALL END" is displayed before "bz"; on_remote_in_prog_lne_timeout asks for the reverse
    // order.
    outgoing_timeout(l, false);
    return 0;
}

int on_dialing_lue_hook_flash(line *l)
{
    if (line_flash_pair(l) < 0)
        DBG_ERR("set timer error!\n");
    return 0;
}

int on_dialing_lue_hook_off(line *l)
{
    hang_up_outgoing(l, false);
    return 0;
}

int on_idle_lue_hook_on(line *l)
{
    if (ui_mode == UI_MODE_PLAIN)
        (void)line_ui_send(l, "dial");
    // Plain mode gets "dial" and then "dl", the old mode only "dl", and CCP nothing from here.
    if (ui_mode == UI_MODE_PLAIN || ui_mode == UI_MODE_OLD)
        (void)line_ui_send(l, "dl");
    return 0;
}

int on_remote_busy_lne_local_timeout(line *l)
{
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "idle");
        line_show_pending_call(l);
    } else if (ui_mode == UI_MODE_CCP) {
        line_show_pending_call(l);
    }
    return 0;
}

int on_remote_busy_lue_hook_flash(line *l) { return on_dialing_lue_hook_flash(l); }

int on_remote_busy_lue_hook_off(line *l)
{
    // The timers go first: a local timer left running would post its time-out into whatever the
    // line does next. What the UI is shown is then the same as when the timer runs out.
    line_cancel_call_timers(l);
    l->rpid.reset();
    return on_remote_busy_lne_local_timeout(l);
}

int on_remote_in_prog_lne_remote_answer(line *l)
{
    call *c = l->call;
    if (!c)
        return -1;
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    phone *ph = phone_of(l);
    c->early_media = 0;
    // Without this the no-answer timer could still expire and end a call that is already
    // connected.
    line_timer_cancel(l, line_callee_noanswer_timer);
    c->start = line_now();
    (void)phone_ack(ph, c);
    media_from_answer(ph, l, c);
    line_show_connected(l, number, name);
    return 0;
}

int on_remote_in_prog_lne_remote_busy(line *l)
{
    ringing_busy(l, "reason: %s\n");
    return 0;
}

int on_remote_in_prog_lne_timeout(line *l)
{
    outgoing_timeout(l, true);
    return 0;
}

int on_remote_in_prog_lue_hook_flash(line *l) { return on_dialing_lue_hook_flash(l); }

// Hanging up after a 183 needs the same steps as after a 180, since both start the no-answer timer
// and may leave early media marked.
int on_remote_in_prog_lue_hook_off(line *l) { return on_remote_ringing_lue_hook_off(l); }

int on_remote_ringing_lne_remote_answer(line *l)
{
    call *c = l->call;
    if (!c)
        return -1;
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    phone *ph = phone_of(l);
    line_timer_cancel(l, line_callee_noanswer_timer);
    (void)phone_ack(ph, c);
    // Early media is tested first because an open channel is reused whatever its kind. Only
    // without one is a new channel opened: with early_media 0 and both t38 flags 1 it is a T.38
    // channel, otherwise audio.
    if (c->early_media)
        media_from_answer(ph, l, c);
    else if (l->t38 && c->t38)
        (void)phone_init_t38_media(ph, c, 0, 1);
    else
        (void)phone_init_media(ph, c, 0, 0);
    // Cleared only after the choice above has read it; cleared earlier, a running channel would be
    // opened a second time.
    c->early_media = 0;
    c->start = line_now();
    line_show_connected(l, number, name);
    return 0;
}

int on_remote_ringing_lne_remote_busy(line *l)
{
    ringing_busy(l, "reason: %s");
    return 0;
}

int on_remote_ringing_lne_remote_in_prog(line *l) { return on_dialing_lne_remote_in_prog(l); }

int on_remote_ringing_lne_timeout(line *l)
{
    outgoing_timeout(l, false);
    return 0;
}

int on_remote_ringing_lue_held(line *l) { return on_dialing_lne_held(l); }

int on_remote_ringing_lue_hook_flash(line *l) { return on_dialing_lue_hook_flash(l); }

int on_remote_ringing_lue_hook_off(line *l)
{
    if (l->call)
        l->call->early_media = 0;
    // Stopped before the hang-up, so that the time-out cannot follow and report the same call once
    // more.
    line_timer_cancel(l, line_callee_noanswer_timer);
    hang_up_outgoing(l, true);
    return 0;
}
