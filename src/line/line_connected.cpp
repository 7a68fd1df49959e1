// The connected call, taking back a pending call, and dispatching.
#include <optional>
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_handlers.h"
#include "line/line_io.h"
#include "line/line_text.h"
#include "line/line_timers.h"
#include "line_steps.h"
#include "parser/sip_uri.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/ct_session.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "sip/contact.h"
#include "transaction/sip_dialog.h"

namespace {

inline constexpr int DISPATCH_HOLD_MS = 100;

// The current call is held for a flash, a hold or a transfer: its re-INVITE
// and its place in the pending calls (kind held), the current call cleared.
int hold_current(line *l, bool at_front)
{
    if (phone_reinvite(line_phone(l), l, REINV_HOLD) != 0) {
        DBG("reinvite failed!\n");
        return -1;
    }
    call *c = l->call;
    c->kind = CALL_KIND_HELD;
    if (at_front)
        l->pending.push_front(c);
    else
        l->pending.push_back(c);
    l->call = nullptr;
    return 0;
}

// The attended transfer: the call held for it is referred to the target of
// the consultation call, which names itself by Replaces; a transferor's
// session then holds both calls.  A REFER that cannot go ends the
// consultation call and puts the held call back.
void attended_transfer(line *l)
{
    phone *ph = line_phone(l);
    call *held = l->pending.pop_front();
    call *consultation = l->call;
    ui_every(l, {"idle"});
    line_show_pending_call(l);
    l->transfer_mode = 0;
    const sip_dialog *d = consultation ? consultation->dialog.get() : nullptr;
    const std::string replaces = d ? d->call_id + ";to-tag=" + d->remote_tag.value_or("") + ";from-tag=" + d->local_tag
                                   : std::string();
    DBG("replaces: %s\n", replaces.c_str());
    // The number the consultation call dialled, not the text typed.
    const std::string target = l->dial_number ? *l->dial_number : l->blind_target.value_or("");
    ct_session *s = d ? ct_session_new(l) : nullptr;
    if (!s || phone_refer(ph, held, target, sip_uri_escape(replaces, "-."), std::nullopt) != 0) {
        ct_session_free(s);
        held->kind = CALL_KIND_HELD;
        l->pending.push_front(held);
        line_bye_or_release(l, consultation);
        return;
    }
    s->role = CT_ROLE_TRANSFEROR;
    s->first_call = held;
    s->second_call = consultation;
    s->state = CT_STATE_WAITING_REFER_RESPONSE;
    l->ct_sessions.push_back(s);
    l->call = nullptr;
}

// The first pending call when it is a waiting call (left in the pending calls).
call *first_waiting_call(line *l)
{
    call *c = l->pending.first();
    return c && c->kind == CALL_KIND_WAITING ? c : nullptr;
}

// Runs `answer` with `c` as the line's current call, the previous one restored after.
template <typename F>
void as_current(line *l, call *c, F answer)
{
    call *previous = l->call;
    l->call = c;
    answer();
    l->call = previous;
}

}  // namespace

// Taking back a pending call.

int on_dial_lue_hold(line *l) { return line_take_back(l); }
int on_dial_lue_hook_flash(line *l) { return line_take_back(l); }

int on_remote_busy_lue_retrieve(line *l) { return line_take_back(l); }

int on_idle_lue_retrieve(line *l)
{
    ui_every(l, {"dial"});
    return line_take_back(l);
}

int on_dial_lne_retrieve(line *l)
{
    ui_every(l, {"ss"});
    line_show_call_state(l, line_remote_number(l), line_remote_name(l), false);
    (void)line_timer_start(l, line_retrieve_tone_timer, LINE_RETRIEVE_TONE_MS);
    return 0;
}

int on_call_end_lne_retrieve(line *l) { return on_dial_lne_retrieve(l); }

// CONNECTED.

int on_connected_lue_hook_off(line *l)
{
    if (l->transfer_mode == 1 && !l->pending.empty())
        attended_transfer(l);
    else
        (void)line_hang_up_call(l);
    l->flash_hold = 0;
    l->rpid.reset();
    return 0;
}

int on_connected_retrieve_fail(line *l)
{
    call *c = l->call;
    phone *ph = line_phone(l);
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    (void)phone_close_media(ph, c);
    if (c)
        c->end = line_now();
    if (ui_is_plain()) {
        (void)line_ui_send(l, "display CALL END");
        line_send_cdr_by_dialog(l, c, number, name);
        (void)line_ui_send(l, "bz");
    } else if (ui_is_ccp()) {
        line_send_cdr_by_dialog(l, c, number, name);
    }
    line_ui_send_in(l, UI_MODE_OLD, {"REASON CALLEND", "hu"});
    l->flash_hold = 0;
    line_bye_or_release(l, c);
    return 0;
}

int on_connected_lue_hold(line *l)
{
    if (!l->call || hold_current(l, false) != 0)
        return -1;
    line_ui_send_in(l, UI_MODE_PLAIN, {"LED:ON", "display HOLDING", "ss"});
    if (ui_is_ccp())
        line_ccp_set(l, "number: %s", l->dial_number.value_or("").c_str());
    return 0;
}

int on_connected_lue_hook_flash(line *l)
{
    call *held = l->call;
    if (!held || hold_current(l, false) != 0)
        return -1;
    if (cmdline.pending_lbc && l->flash_kind != 0) {
        contact *identity = line_flash_contact(l);
        if (!identity) {
            // No such identity: the call just held is taken up again.
            l->call = l->pending.pop_back();
            (void)phone_reinvite(line_phone(l), l, REINV_RETRIEVE);
            l->call->kind = CALL_KIND_NORMAL;
            return -1;
        }
        const bool busy = (identity->active_calls == 1 && identity != held->contact) || identity->active_calls > 1;
        if (busy && (!cmdline.console_phone || l->flash_callid)) {
            (void)line_timer_start(l, line_hook_flash_timer, LINE_FLASH_MS);
            return 0;
        }
    } else if (l->pending.count() == cmdline.max_pending_call) {
        // The flash switches to the other call on the next loop turn.
        (void)line_timer_start(l, line_hook_flash_timer, LINE_FLASH_MS);
        return 0;
    }
    line_ui_send_in(l, UI_MODE_PLAIN, {"LED:ON", "dial", "dl"});
    if (ui_is_ccp())
        line_ccp_set(l, "reason: hold\n");
    l->flash_hold = 1;
    if (cmdline.mul_svr || cmdline.mul_num)
        line_show_pending_call(l);
    return 0;
}

int on_connected_lne_held(line *l)
{
    (void)phone_disable_media(line_phone(l), l->call);
    if (ui_is_plain() && cmdline.music_on_hold)
        (void)line_ui_send(l, "music");
    ui_every(l, {"held"});
    return 0;
}

int on_connected_lne_refresh(line *l)
{
    line_show_call_state(l, line_remote_number(l), line_remote_name(l), false);
    return 0;
}

int on_connected_lne_local_timeout(line *l)
{
    ui_every(l, {"tonef5"});
    return 0;
}

int on_connected_lue_t38(line *l)
{
    if (!l->t38)
        return 0;
    if (phone_reinvite(line_phone(l), l, REINV_T38) != 0) {
        DBG("reinvite failed!\n");
        return -1;
    }
    return 0;
}

int on_connected_lue_local_conf(line *l)
{
    call *current = l->call;
    call *other = l->pending.first();
    if (!current || current->kind == CALL_KIND_CONF || !other || other->kind == CALL_KIND_WAITING)
        return -1;
    const std::string a = call_remote_username(current);
    const std::string b = call_remote_username(other);
    phone *ph = line_phone(l);
    if (phone_enable_media_conf(ph, current) != 0)
        return -1;
    int sent = -1;
    as_current(l, other, [&] { sent = phone_reinvite(ph, l, REINV_CONF); });
    if (sent != 0) {
        (void)phone_enable_media(ph, current);  // out of the mix again
        return -1;
    }
    current->kind = CALL_KIND_CONF;
    other->kind = CALL_KIND_CONF;
    (void)line_ui_sendf(l, "CONF(%s,%s)", a.c_str(), b.c_str());
    return 0;
}

// Dispatch of a waiting call while connected (--dispatch).

int dispatching_holding(void *arg)
{
    line *l = line_from_arg(arg);
    call *c = l->pending.pop_front();
    if (!c) {
        DBG("No pending call\n");
        return 0;
    }
    if (c->kind != CALL_KIND_WAITING) {
        l->pending.push_front(c);
        return 0;
    }
    call *previous = l->call;
    l->call = c;
    c->start = line_now();
    const int held = phone_reinvite(line_phone(l), l, REINV_HOLD);
    // Held or not, the answered call waits at the front again and the line
    // is back on the call it talks on.
    l->call = previous;
    l->pending.push_front(c);
    if (held != 0) {
        DBG("reinvite failed!\n");
        return 0;
    }
    c->kind = CALL_KIND_HELD;
    (void)on_connected_lne_refresh(l);
    return 0;
}

int on_connected_dispatching_keep_hold(line *l)
{
    call *c = line_first_pending(l);
    if (!c)
        return -1;
    if (c->kind == CALL_KIND_WAITING) {
        as_current(l, c, [&] { (void)phone_connect(line_phone(l), l); });
        (void)line_timer_start(l, dispatching_holding, DISPATCH_HOLD_MS);
    }
    return 0;
}

int on_connected_dispatching_keep_reject(line *l)
{
    call *c = line_first_pending(l);
    if (!c)
        return -1;
    if (c->kind == CALL_KIND_WAITING) {
        phone *ph = line_phone(l);
        as_current(l, c, [&] { (void)phone_respond(ph, l, 486); });
        (void)phone_close_media(ph, c);
        call_free(c);
    }
    return 0;
}

int on_connected_dispatching_refresh(line *l) { return on_connected_lne_refresh(l); }

int on_connected_dispatching_drop_answer(line *l)
{
    // Only a waiting call is answered instead: anything else leaves both
    // calls as they are.
    call *waiting = first_waiting_call(l);
    if (!waiting) {
        DBG("No pending call\n");
        return -1;
    }
    phone *ph = line_phone(l);
    line_bye_or_release(l, l->call);
    (void)l->pending.take(waiting);
    l->call = waiting;
    waiting->start = line_now();
    waiting->kind = CALL_KIND_NORMAL;
    (void)phone_connect(ph, l);
    return on_connected_lne_refresh(l);
}

int on_connected_dispatching_hold_answer(line *l)
{
    call *waiting = first_waiting_call(l);
    if (!waiting) {
        DBG("No pending call\n");
        return -1;
    }
    if (!l->call || hold_current(l, false) != 0)
        return -1;
    (void)l->pending.take(waiting);
    l->call = waiting;
    waiting->start = line_now();
    waiting->kind = CALL_KIND_NORMAL;
    (void)phone_connect(line_phone(l), l);
    return on_connected_lne_refresh(l);
}

int on_connected_lne_call_end(line *l)
{
    line_show_remote_end(l);
    // A row to IDLE loses this timer again as it arrives (line_post_event).
    if (cmdline.auto_idle != 0 && line_timer_start(l, line_local_timer, cmdline.auto_idle) < 0)
        DBG_ERR("set timer error!\n");
    line_release_call(l);
    l->flash_hold = 0;
    return 0;
}
