// Hold, held and the local conference.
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

namespace {

int call_bye_received(call *c, void *) { return c->bye_received ? 0 : 1; }

// "callstate %s,,%ld" of the call that stays when the other party of the
// conference left, in every UI mode.
void conference_survivor(line *l)
{
    call *c = l->call;
    c->kind = CALL_KIND_NORMAL;
    (void)line_ui_sendf(l, "callstate %s,,%lld", call_remote_username(c).c_str(),
                        static_cast<long long>(line_now() - c->start));
}

}  // namespace

// HOLDING: this line holds its call.

int on_holding_lue_hold(line *l)
{
    if (ui_is_old())
        return -1;
    call *c = l->pending.pop_back();
    if (!c || line_take_up(l, c, "reinvite falied") != 0)
        return -1;
    line_show_talking(l, line_remote_number(l), line_remote_name(l), true);
    return 0;
}

int on_holding_lue_hook_off(line *l) { return on_dial_lue_hook_off(l); }

int on_holding_lue_hook_flash(line *l)
{
    if (ui_is_old())
        return -1;
    line_ui_send_in(l, UI_MODE_PLAIN, {"dial", "dl"});
    if (ui_is_ccp())
        line_ccp_set(l, "reason: hold\n");
    return 0;
}

int on_holding_lue_input(line *l) { return cmdline.dial_on_hold ? on_dial_lue_input(l) : -1; }

int on_holding_lne_refresh(line *l)
{
    // Only the held call whose BYE came ends the hold; a new waiting call or
    // a cancelled one only changes what is pending.
    call *c = l->pending.take_if<void, call_bye_received>(nullptr);
    if (!c) {
        line_show_pending_call(l);
        return -1;
    }
    const std::string number = l->dial_number.value_or("");
    c->end = line_now();
    if (ui_is_plain()) {
        (void)line_ui_send(l, "bz");
        (void)line_ui_send(l, "display CALL END");
    }
    line_send_cdr_by_dialog(l, c, number, "");
    line_ui_send_in(l, UI_MODE_OLD, {"REASON CALLEND", "hu"});
    (void)line_timer_start(l, line_local_timer, LINE_LOCAL_TIMER_MS);
    (void)phone_close_media(line_phone(l), c);
    call_free(c);
    l->flash_hold = 0;
    return 0;
}

int on_holding_lne_retrieve(line *l)
{
    DBG("line handle retrieve\n");
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    const long long duration = l->call ? static_cast<long long>(line_now() - l->call->start) : 0;
    ui_every(l, {"ss"});
    if (ui_is_plain())
        (void)line_ui_sendf(l, "callstate %s,%s,%lld", number.c_str(), name.c_str(), duration);
    else if (ui_is_ccp())
        (void)line_ui_sendf(l, "CONNECTED\nreason: retrieve\nnumber: %s\nname: %s\nduration: %lld\n", number.c_str(),
                            name.c_str(), duration);
    line_notify_identity(l, "USED", number.c_str());
    (void)phone_enable_media(line_phone(l), l->call);
    return 0;
}

int on_holding_lne_held(line *l) { return on_connected_lne_held(l); }
int on_holding_lne_call_end(line *l) { return on_connected_lne_call_end(l); }

// HELD, LINE_STATE_DIALING_HELD and LINE_STATE_RINGBACK_HELD: the remote holds the call.

int on_held_lue_hook_off(line *l)
{
    // A transfer session's call stays with it, and so does the RPID text.
    if (!line_hang_up_call(l))
        l->rpid.reset();
    return 0;
}

int on_held_lne_retrieve(line *l)
{
    DBG("line handle retrieve\n");
    line_ui_send_in(l, UI_MODE_PLAIN, {"ss"});
    if (ui_is_ccp())
        line_ccp_set(l, "number: %s\nname: %s\nduration: %lld\n", line_remote_number(l).c_str(),
                     line_remote_name(l).c_str(),
                     l->call ? static_cast<long long>(line_now() - l->call->start) : 0LL);
    (void)phone_enable_media(line_phone(l), l->call);
    ui_every(l, {"retrieved"});
    line_show_pending_call(l);
    return 0;
}

int on_held_lne_call_end(line *l)
{
    line_show_remote_end(l);
    (void)line_timer_start(l, line_local_timer, LINE_LOCAL_TIMER_MS);
    if (call *c = l->call) {
        (void)phone_close_media(line_phone(l), c);
        call_free(c);
    }
    return 0;
}

int on_held_lue_hook_flash(line *l) { return line_flash_pair(l); }

int on_held_lne_refresh(line *l)
{
    line_show_pending_call(l);
    return 0;
}

// LOCAL-CONF: the current call and the first pending call mixed.

int on_local_conf_lue_hook_off(line *l)
{
    call *c = l->call;
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    if (c) {
        c->end = line_now();
        line_send_cdr_by_dialog(l, c, number, name);
        line_bye_or_release(l, c);
    }
    call *other = l->pending.first();
    if (other && other->kind == CALL_KIND_CONF) {
        (void)l->pending.take(other);
        l->call = other;
        other->end = line_now();
        const std::string other_number = line_remote_number(l);
        const std::string other_name = line_remote_name(l);
        if (ui_is_plain()) {
            (void)line_ui_send(l, "idle");
            line_show_pending_call(l);
        }
        line_send_cdr_by_dialog(l, other, other_number, other_name);
        if (ui_is_ccp())
            line_show_pending_call(l);
        line_bye_or_release(l, other);
    }
    l->rpid.reset();
    return 0;
}

int on_local_conf_lne_call_end(line *l)
{
    call *other = l->pending.first();
    if (!other || other->kind != CALL_KIND_CONF) {
        DBG("something very wrong!\n");
        return -1;
    }
    (void)l->pending.take(other);
    if (call *ended = l->call) {
        const std::string number = line_remote_number(l);
        const std::string name = line_remote_name(l);
        ended->end = line_now();
        line_send_cdr_by_dialog(l, ended, number, name);
        (void)phone_close_media(line_phone(l), ended);
        call_free(ended);
    }
    l->call = other;
    conference_survivor(l);
    return 0;
}

int on_local_conf_lne_refresh(line *l)
{
    call *other = l->pending.first();
    if ((other && other->kind == CALL_KIND_CONF) || !l->call)
        return -1;
    conference_survivor(l);
    return 0;
}
