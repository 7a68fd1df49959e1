// Transfer, call end, registration and the port's state.
#include <initializer_list>
#include <string>

#include "core/ktimer.h"
#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_handlers.h"
#include "line/line_io.h"
#include "line/line_text.h"
#include "phone/phone.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/register.h"
#include "line/line_timers.h"
#include "line_steps.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/media.h"

namespace {

// The owner is used as a group without a null test, so a handler calling this needs a line that
// belongs to one.
group *group_of(line *l) { return static_cast<group *>(l->owner); }

ktimer *timers_of(line *l)
{
    app *a = app_of(l);
    return a ? &a->timers : nullptr;
}

// The texts of one UI mode, sent only in that mode.  0.
int send_in_mode(line *l, int mode, std::initializer_list<const char *> texts)
{
    line_ui_send_in(l, mode, texts);
    return 0;
}

}  // namespace

// Registration and the on-hook states.

int on_idle_lne_disconnect(line *l)
{
    send_in_mode(l, UI_MODE_PLAIN, {"RSIP"});
    send_in_mode(l, UI_MODE_OLD, {"FAIL"});
    return 0;
}

int on_idle_error_lne_connect(line *l)
{
    // With aliases of index 1 and 2 where just 2 is registered, the text is "SVRD2"; with none
    // registered it stays "SVRD".
    if (ui_mode == UI_MODE_PLAIN) {
        std::string text = "SVRD";
        for (alias *a : group_of(l)->aliases)
            if (a->state == ALIAS_STATE_REGISTERED) {
                text += std::to_string(a->index);
                break;
            }
        (void)line_ui_send(l, text.c_str());
    }
    send_in_mode(l, UI_MODE_OLD, {"LOGIN"});
    return 0;
}

int on_idle_lne_connect(line *l) { return on_idle_error_lne_connect(l); }

int on_idle_lne_registry_fail(line *) { return 0; }

// Hook on is picking the handset up and hook off hanging it up, as the flash pair shows.
// Peer-to-peer mode works without a registration, so there the pickup takes the normal idle path
// instead of being turned away.
int on_idle_error_lue_hook_on(line *l)
{
    if (cmdline.p2p)
        return on_idle_lue_hook_on(l);
    send_in_mode(l, UI_MODE_PLAIN, {"idle", "bz"});
    if (ui_mode == UI_MODE_CCP)
        line_ccp_set(l, "reason: NOT LOGIN\n");
    send_in_mode(l, UI_MODE_OLD, {"hu"});
    return 0;
}

int on_idle_error_lne_auth(line *l) { return send_in_mode(l, UI_MODE_PLAIN, {"AUTH"}); }

int on_idle_error_lne_reauth(line *l) { return send_in_mode(l, UI_MODE_PLAIN, {"REAUTH"}); }

int on_idle_error_lne_errid(line *l) { return send_in_mode(l, UI_MODE_PLAIN, {"ERRID"}); }

int on_dial_lne_disconnect(line *l)
{
    send_in_mode(l, UI_MODE_PLAIN, {"RSIP", "idle", "bz"});
    if (ui_mode == UI_MODE_CCP)
        line_ccp_set(l, "reason: NOT LOGIN\n");
    send_in_mode(l, UI_MODE_OLD, {"FAIL"});
    return 0;
}

int on_dial_error_lne_connect(line *l)
{
    send_in_mode(l, UI_MODE_PLAIN, {"SVRD", "dial", "dl"});
    send_in_mode(l, UI_MODE_OLD, {"LOGIN"});
    return 0;
}

int on_dial_error_lue_hook_off(line *l) { return on_dial_lue_hook_off(l); }

int on_remote_busy_lne_disconnect(line *) { return 0; }

int on_call_end_lne_disconnect(line *) { return 0; }

// Log-out and log-in.

int on_idle_lue_logout(line *l)
{
    for (alias *a : group_of(l)->aliases)
        (void)alias_unregister(a, timers_of(l));
    return 0;
}

int on_logout_lue_login(line *l)
{
    for (alias *a : group_of(l)->aliases)
        (void)alias_register_start(a, timers_of(l));
    (void)line_ui_send(l, "login");
    return 0;
}

// Hardware fault of the port.

int on_idle_lue_hwf(line *l)
{
    // The state is set before the search, so line_hwf_cmp can see this line's new state too. A
    // line it matches keeps the group's accounts registered.
    l->nm_state = LINE_STATE_HWF;
    group *g = group_of(l);
    if (g->lines.find_if<void, line_hwf_cmp>(nullptr))
        return 0;
    for (alias *a : g->aliases)
        if (a->expiry != 0)
            (void)alias_unregister(a, timers_of(l));
    return 0;
}

int on_hwf_lue_hws(line *l)
{
    alias *a = group_of(l)->aliases.first();
    if (!a)
        return 0;
    if (!a->trusted_sources.empty())
        (void)line_ui_send(l, "SVRD");
    if (a->expiry != 0) {
        // The registration is not sent from here: the account is put back to unregistered, asks
        // for its full expiry again, and a 0 ms timer starts it from the event loop. Without an
        // app there is no timer list and no timer is set.
        a->state = ALIAS_STATE_UNREGISTERED;
        a->requested_expiry = a->expiry;
        if (ktimer *timers = timers_of(l); timers && ktimer_add(timers, 0, alias_register_timer, a) < 0)
            DBG_ERR("set timer error!");
    }
    return 0;
}

// As after a failed call: "idle" and the pending display.
int on_call_end_lne_local_timeout(line *l) { return on_remote_busy_lne_local_timeout(l); }

int on_call_end_lue_hook_off(line *l)
{
    line_cancel_call_timers(l);
    l->rpid.reset();
    return on_call_end_lne_local_timeout(l);
}

int on_call_end_lue_hook_flash(line *l)
{
    // A call that cannot be taken back gets a simulated hang-up and pickup; -1 is returned even
    // when both timers were queued.
    if (line_take_back(l) != 0) {
        (void)line_flash_pair(l);
        return -1;
    }
    return 0;
}

int on_idle_lne_refresh(line *l)
{
    line_show_pending_call(l);
    return 0;
}

// Starting a transfer, and the target.

int on_dial_lue_transfer(line *l)
{
    // No hold is sent here: a transfer begun while dialling needs a call that is already pending.
    if (l->pending.empty())
        return -1;
    l->transfer_mode = 1;
    return 0;
}

int on_connected_lue_transfer(line *l)
{
    if (ui_is_old() || !l->call)
        return -1;
    // The hold comes before any change to the line, so a failed re-INVITE leaves the call current
    // and the transfer not begun.
    if (phone_reinvite(line_phone(l), l, REINV_HOLD) != 0) {
        DBG("reinvite failed!\n");
        return -1;
    }
    l->call->kind = CALL_KIND_HELD;
    l->transfer_mode = 1;
    // Giving the transfer up later pops from the front of the list, so the held call must go
    // there. Clearing the current call then frees the line to dial the target.
    l->pending.push_front(l->call);
    l->call = nullptr;
    line_ui_send_in(l, UI_MODE_PLAIN, {"LED:ON", "dial", "dl"});
    if (ui_is_ccp())
        line_ccp_set(l, "reason: transfer\n");
    return 0;
}

int on_ct_dial_lue_hook_off(line *l)
{
    l->transfer_mode = 0;
    return on_dial_lue_hook_off(l);
}

int on_ct_dial_lue_input(line *l)
{
    // The cut below works on dial_number alone, so blind_target keeps the input as it came in.
    l->dial_number = l->input;
    l->blind_target = l->input;
    DBG("copy input %s to contact\n", l->input.c_str());
    line_cut_dial_number(*l->dial_number);
    line_ui_send_in(l, UI_MODE_PLAIN, {"ss", "display HANGUP FOR BLNDXFR"});
    if (ui_is_ccp())
        line_ccp_set(l, "message: HANGUP FOR BLIND TRANSFER\n");
    (void)line_timer_start(l, line_ct_wait_timer, LINE_CT_WAIT_MS);
    return 0;
}

int on_ct_dial_lue_transfer(line *l)
{
    if (ui_is_old() || l->transfer_mode == 0)
        return -1;
    call *c = l->pending.pop_front();
    if (!c)
        return -1;
    l->transfer_mode = 0;
    if (line_take_up(l, c, "reinvite failed!") != 0)
        return -1;
    line_show_talking(l, line_remote_number(l), line_remote_name(l), true);
    return 0;
}

// Hanging up within the window transfers blind; staying calls the target.

int on_ct_waiting_lue_hook_off(line *l)
{
    // The held call may be gone by now; then there is nothing to transfer and the line just
    // returns to idle.
    if (l->pending.empty()) {
        ui_every(l, {"idle"});
        line_show_pending_call(l);
        return 0;
    }
    (void)line_blind_transfer(l);
    line_ui_send_in(l, UI_MODE_PLAIN, {"idle"});
    if (!ui_is_old())
        line_show_pending_call(l);
    // Both are cleared whatever the blind transfer returned, so the next call does not start in
    // transfer mode or with this call's rpid.
    l->transfer_mode = 0;
    l->rpid.reset();
    return 0;
}

int on_mode1_ct_dial_lue_input(line *l)
{
    // No wait window is opened in this mode: the input leads straight to the hang-up path, without
    // the 2000 ms timer.
    l->dial_number = l->input;
    return on_ct_waiting_lue_hook_off(l);
}

int on_ct_waiting_lne_ct_wt_timeout(line *l)
{
    // dial_number may hold no value; an empty text makes the dereference below valid.
    if (!l->dial_number)
        l->dial_number = "";
    line_cut_dial_number(*l->dial_number);
    return line_dial(l);
}

// Giving the transfer up during the consultation call.

namespace {

// Drops the second call and returns to the held one. `cancel` is set while the second call is
// still being set up and left out after a busy answer. The two middle texts are debug lines for
// the early refusals and may be null; `failure` goes to line_take_up.
int give_up_transfer(line *l, bool cancel, const char *not_transferring, const char *none, const char *failure)
{
    if (l->transfer_mode != 1) {
        if (not_transferring)
            DBG("%s\n", not_transferring);
        return -1;
    }
    call *c = l->pending.pop_front();
    if (!c) {
        if (none)
            DBG("%s\n", none);
        return -1;
    }
    // The held call goes back to the front when the cancel fails, and transfer_mode is still 1, so
    // the same event can be tried again.
    if (cancel && l->call && phone_cancel(line_phone(l), l->call) != 0) {
        l->pending.push_front(c);
        return -1;
    }
    l->transfer_mode = 0;
    if (line_take_up(l, c, failure) != 0)
        return -1;
    line_show_talking(l, line_remote_number(l), line_remote_name(l), true);
    return 0;
}

}  // namespace

int on_dialing_lue_transfer(line *l) { return give_up_transfer(l, true, nullptr, nullptr, "reinvite failed!"); }
int on_remote_ringing_lue_transfer(line *l) { return give_up_transfer(l, true, nullptr, nullptr, "reinvite failed!"); }
int on_remote_in_prog_lue_transfer(line *l) { return give_up_transfer(l, true, nullptr, nullptr, "reinvite failed!"); }

int on_remote_busy_lue_transfer(line *l)
{
    return give_up_transfer(l, false, "not in transfer mode!", "no pending call!", "reinvite falied");
}

// A failed transfer rings the port back for the returned call.

int on_idle_lne_local_ring(line *l)
{
    line_ui_send_in(l, UI_MODE_PLAIN, {"rg1", "display TRANSFER FAILED"});
    return 0;
}

int on_local_ringing_lue_hook_on(line *l)
{
    // The returned call is already the current one here, so it is resumed from l->call and not
    // from the pending list.
    call *c = l->call;
    if (!c || line_take_up(l, c, "reinvite falied") != 0)
        return -1;
    line_ui_send_in(l, UI_MODE_PLAIN, {"ss", "dial"});
    line_show_call_state(l, line_remote_number(l), line_remote_name(l), true);
    return 0;
}

int on_local_ringing_lne_call_end(line *l)
{
    line_ui_send_in(l, UI_MODE_PLAIN, {"ss", "idle"});
    if (!ui_is_old())
        line_show_pending_call(l);
    line_ui_send_in(l, UI_MODE_OLD, {"hu"});
    // Media is closed while the call still exists; after call_free the pointer must not be used.
    if (call *c = l->call) {
        (void)phone_close_media(line_phone(l), c);
        call_free(c);
    }
    return 0;
}
