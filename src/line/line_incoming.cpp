// The incoming call: ringing, answering, rejecting, and a parked call the remote took back.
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
#include "sip/alias.h"
#include "sip/invite_process.h"
#include "sip/sipcfg.h"
#include "transaction/sip_transaction.h"
#include "ui/ui_text.h"

namespace {

constexpr size_t CALLER_TEXT_MAX = 127;

// "#INDEX" and the number when the line names an identity, else the number.
std::string caller_text(line *l, const std::string &number)
{
    const int index = line_identity_index(l);
    const std::string text = index != -1 ? "#" + std::to_string(index) + number : number;
    return text.substr(0, CALLER_TEXT_MAX);
}

void send_ring(line *l)
{
    if (cmdline.console_phone)
        (void)line_ui_sendf(l, "rg%d %s", l->ring_cadence,
                            ui_safe_text(l->call && l->call->dialog ? l->call->dialog->call_id : "").c_str());
    else
        (void)line_ui_sendf(l, "rg%d", l->ring_cadence);
}

void restart(line *l, ktimer_cb timer, int ms)
{
    if (line_timer_restart(l, timer, ms) < 0)
        DBG_ERR("set timer error!\n");
}

void cancel_ring_timers(line *l)
{
    line_timer_cancel(l, line_incoming_call_noresponse_timeout);
    line_timer_cancel(l, line_noanswer_forward_timer);
}

// The ringing call ends unanswered: "ss", "idle", pending and the record
// (plain), the record and pending (CCP), "hu" (old).
void ringing_ended(line *l)
{
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "ss");
        (void)line_ui_send(l, "idle");
        line_show_pending_call(l);
        line_send_cdr(l, true, number, name, 0, 0);
    } else if (ui_mode == UI_MODE_CCP) {
        line_send_cdr(l, true, number, name, 0, 0);
        line_show_pending_call(l);
    } else {
        (void)line_ui_send(l, "hu");
    }
}

// "ss" in every mode, then "idle" and pending (plain) or pending (CCP).
void ringing_given_up(line *l)
{
    (void)line_ui_send(l, "ss");
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "idle");
        line_show_pending_call(l);
    } else if (ui_mode == UI_MODE_CCP) {
        line_show_pending_call(l);
    }
}

int status_of_rejection(line *l, int otherwise)
{
    const int status = l->cline != 0 ? l->cline : otherwise;
    l->cline = 0;
    return status;
}

}  // namespace

int on_dial_lne_call_in(line *l)
{
    if (ui_mode == UI_MODE_PLAIN) {
        const std::string number = line_remote_number(l);
        (void)line_ui_send(l, "idle");
        (void)line_ui_sendf(l, "ci(%s,%s)", caller_text(l, number).c_str(), line_remote_name(l).c_str());
        send_ring(l);
    }
    restart(l, line_incoming_call_noresponse_timeout, sip_timers.unanswer_exp_ms);
    return 0;
}

int on_idle_lne_call_in(line *l)
{
    call *c = l->call;
    const std::string number = line_remote_number(l);
    const std::string caller = caller_text(l, number);
    const std::string name = line_remote_name(l);
    if (cmdline.gateway != 0 && c && c->forwarded_number) {
        (void)line_ui_sendf(l, "ci(%s,%s)", caller.c_str(), name.c_str());
        (void)line_ui_sendf(l, "fw%s", ui_safe_text(*c->forwarded_number).c_str());
        c->forwarded_number.reset();
    } else {
        (void)line_ui_sendf(l, "ci(%s,%s)", caller.c_str(), name.c_str());
        send_ring(l);
    }
    cancel_ring_timers(l);
    const alias *a = l->alias;
    if (a && (a->forward_type == FORWARD_NO_ANSWER || a->forward_type == FORWARD_BUSY_NO_ANSWER) &&
        !a->forward_number.empty())
        restart(l, line_noanswer_forward_timer, sip_timers.unanswer_fw_exp_ms);
    else
        restart(l, line_incoming_call_noresponse_timeout, sip_timers.unanswer_exp_ms);
    return 0;
}

int on_ringing_lne_call_end(line *l)
{
    ringing_ended(l);
    line_release_call(l);
    cancel_ring_timers(l);
    return 0;
}

int on_ringing_lne_local_timeout(line *l)
{
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    phone *ph = phone_of(l);
    ringing_given_up(l);
    if (operation_mode == 5)
        (void)phone_respond(ph, l, 180);
    (void)phone_respond(ph, l, 408);
    line_send_cdr(l, true, number, name, 0, 0);
    line_release_call(l);
    return 0;
}

int on_ringing_lne_refresh(line *l)
{
    if (!cmdline.console_phone)
        return 0;
    if (l->pending.empty()) {
        (void)line_ui_send(l, "LINEX NOPEND");
    } else if (cmdline.pending_lbc) {
        for (call *c : l->pending)
            (void)line_show_pending_item(c, l);
    }
    line_notify_identity(l, "INCOMING", line_remote_number(l).c_str());
    return 0;
}

int on_ringing_lue_change_line(line *l)
{
    const int status = status_of_rejection(l, cmdline.busy_code);
    cancel_ring_timers(l);
    call *c = l->call;
    phone *ph = phone_of(l);
    if (!c || !ph)
        return 0;
    if (!c->received_invite || !c->inv_txn) {
        (void)phone_respond(ph, l, status);
        line_release_call(l);
        l->rpid.reset();
        (void)line_ui_send(l, "CLINEF");
        return 0;
    }
    sip_transaction *txn = c->inv_txn;
    sip_message *invite = c->received_invite;
    const std::string source = c->source.substr(0, 63);
    line_release_call(l);
    l->rpid.reset();
    const int result = invite_process(txn, invite, 0, source.c_str());
    if (result <= 0)
        return 0;
    // The caller hears the new line's refusal; the line goes idle even when
    // that answer cannot be sent, as it has no call left.
    (void)invite_answer_status(*ph, txn, *invite, result);
    (void)line_ui_send(l, "CLINEF");
    return 0;
}

int on_ringing_lue_dnd(line *l)
{
    ringing_ended(l);
    (void)phone_respond(phone_of(l), l, 480);
    line_release_call(l);
    cancel_ring_timers(l);
    return 0;
}

int on_ringing_lue_hook_off(line *l)
{
    ringing_ended(l);
    const int status = status_of_rejection(l, cmdline.gateway != 0 ? 503 : 486);
    (void)phone_respond(phone_of(l), l, status);
    line_release_call(l);
    l->rpid.reset();
    cancel_ring_timers(l);
    return 0;
}

int on_ringing_lue_hook_on(line *l)
{
    call *c = l->call;
    if (!c)
        return -1;
    c->start = line_now();
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    cancel_ring_timers(l);
    line_timer_cancel(l, line_callee_noanswer_timer);
    if (l->flash_callid) {
        call *taken = l->pending.take_if<const char, line_pending_callid_prefix_cmp>(l->flash_callid->c_str());
        if (taken) {
            l->flash_callid.reset();
            c->kind = CALL_KIND_WAITING;
            l->pending.push_back(c);
            l->call = taken;
        }
    }
    (void)line_ui_send(l, "ss");
    (void)line_ui_send(l, "CONNECTED");
    (void)line_ui_sendf(l, "callstate %s,%s,0", number.c_str(), name.c_str());
    line_show_pending_call(l);
    line_notify_identity(l, "USED", number.c_str());
    (void)phone_connect(phone_of(l), l);
    return 0;
}

int on_ringing_lue_rmalt(line *l)
{
    (void)phone_183(phone_of(l), l);
    return 0;
}

int on_ringing_noanswer_forward(line *l)
{
    DBG("no answer forward\n");
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    ringing_given_up(l);
    call *c = l->call;
    if (c && c->inv_txn && c->inv_txn->request)
        (void)forward_process(c->inv_txn, l->alias, *c->inv_txn->request);
    line_send_cdr(l, true, number, name, 0, 0);
    line_release_call(l);
    return 0;
}

// A parked call the remote took off hold while the port is on hook.

int on_idle_lne_retrieve(line *l)
{
    DBG("retrieving call\n");
    const std::string number = line_remote_number(l);
    if (ui_is_plain()) {
        (void)line_ui_sendf(l, "SCRI PICK UP TO RECONNECT %s", number.c_str());
        (void)line_ui_send(l, "lchold");
    } else if (ui_is_ccp()) {
        line_ccp_set(l, "number: %s\nname: %s\n", number.c_str(), line_remote_name(l).c_str());
    }
    (void)line_timer_restart(l, line_incoming_call_noresponse_timeout, sip_timers.unanswer_exp_ms);
    return 0;
}

int on_retrieving_lue_hook_on(line *l)
{
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    const long long d = l->call ? static_cast<long long>(line_now() - l->call->start) : 0;
    line_timer_cancel(l, line_incoming_call_noresponse_timeout);
    line_timer_cancel(l, line_callee_noanswer_timer);
    if (ui_is_plain()) {
        line_ui_send_in(l, UI_MODE_PLAIN, {"dial", "ss"});
        (void)line_ui_sendf(l, "callstate %s,%s,%lld", number.c_str(), name.c_str(), d);
        line_show_pending_call(l);
    } else if (ui_is_ccp()) {
        line_ccp_set(l, "number: %s\nname: %s\nduration: %lld", number.c_str(), name.c_str(), d);
        line_show_pending_call(l);
    }
    line_notify_identity(l, "USED", number.c_str());
    // The parked call's channel was disabled by its hold: the port talks now.
    (void)phone_enable_media(line_phone(l), l->call);
    (void)line_timer_start(l, line_retrieve_tone_timer, LINE_RETRIEVE_TONE_MS);
    return 0;
}

int on_retrieving_lne_local_timeout(line *l)
{
    ringing_given_up(l);
    line_bye_or_release(l, l->call);
    return 0;
}

int on_retrieving_lne_call_end(line *l) { return on_ringing_lne_call_end(l); }

int on_retrieving_lue_hook_off(line *l)
{
    // The call was answered long ago (its re-INVITE got our 200): hanging
    // up ends it with BYE, not with a rejection.
    ringing_ended(l);
    cancel_ring_timers(l);
    l->cline = 0;
    line_bye_or_release(l, l->call);
    l->rpid.reset();
    return 0;
}
