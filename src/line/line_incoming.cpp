// The incoming call: ringing, answering, rejecting, and a parked call the remote took back.
#include <string>

#include "core/log.h"
#include "line/line.h"
#include "line/line_handlers.h"
#include "line/line_io.h"
#include "line/line_text.h"
#include "line/line_timers.h"
#include "line_steps.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/media.h"
#include "sip/sipcfg.h"

int on_dial_lne_call_in(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lne_call_in(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lne_call_end(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lne_local_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lne_refresh(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lue_change_line(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lue_dnd(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lue_hook_on(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lue_rmalt(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_noanswer_forward(line *l) { return line_handler_not_ready(l, __func__); }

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
        ui_plain(l, {"dial", "ss"});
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
    ui_every(l, {"ss"});
    ui_plain(l, {"idle"});
    if (!ui_is_old())
        line_show_pending_call(l);
    if (call *c = l->call; c && phone_bye(line_phone(l), c) != 0)
        phone_release_call(line_phone(l), c);
    return 0;
}

int on_retrieving_lne_call_end(line *l) { return on_ringing_lne_call_end(l); }

int on_retrieving_lue_hook_off(line *l)
{
    // The call was answered long ago (its re-INVITE got our 200): hanging
    // up ends it with BYE, not with a rejection.
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    if (ui_is_plain()) {
        ui_plain(l, {"ss", "idle"});
        line_show_pending_call(l);
        line_send_cdr(l, true, number, name, 0, 0);
    } else if (ui_is_ccp()) {
        line_send_cdr(l, true, number, name, 0, 0);
        line_show_pending_call(l);
    }
    ui_old(l, {"hu"});
    line_timer_cancel(l, line_incoming_call_noresponse_timeout);
    line_timer_cancel(l, line_noanswer_forward_timer);
    l->cline = 0;
    if (call *c = l->call; c && phone_bye(line_phone(l), c) != 0)
        phone_release_call(line_phone(l), c);
    l->rpid.reset();
    return 0;
}
