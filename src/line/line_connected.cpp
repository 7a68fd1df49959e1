// The connected call, taking back a pending call, and dispatching.
#include <ctime>
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_handlers.h"
#include "line/line_io.h"
#include "line/line_text.h"
#include "line/line_timers.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/phone.h"

int on_call_end_lne_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_dispatching_drop_answer(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_dispatching_hold_answer(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_dispatching_keep_hold(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_dispatching_keep_reject(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_dispatching_refresh(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lne_call_end(line *l)
{
    call *c = l->call;
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    if (c)
        c->end = time(nullptr);
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "bz");
        (void)line_ui_send(l, "display CALL END");
        line_send_cdr_by_dialog(l, c, number, name);
    } else if (ui_mode == UI_MODE_CCP) {
        line_send_cdr_by_dialog(l, c, number, name);
    } else {
        line_ui_send_in(l, UI_MODE_OLD, {"REASON CALLEND", "hu"});
    }
    // A row to IDLE loses this timer again as it arrives (line_post_event).
    if (cmdline.auto_idle != 0 && line_timer_start(l, line_local_timer, cmdline.auto_idle) < 0)
        DBG_ERR("set timer error!\n");
    line_release_call(l);
    l->flash_hold = 0;
    return 0;
}
int on_connected_lne_held(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lne_local_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lne_refresh(line *l)
{
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    const long duration = l->call ? static_cast<long>(time(nullptr) - l->call->start) : 0;
    if (ui_mode == UI_MODE_PLAIN)
        (void)line_ui_sendf(l, "callstate %s,%s,%ld", number.c_str(), name.c_str(), duration);
    else if (ui_mode == UI_MODE_CCP)
        line_ccp_set(l, "number: %s\nname: %s\nduration: %ld", number.c_str(), name.c_str(), duration);
    line_show_pending_call(l);
    line_notify_identity(l, "USED", number.c_str());
    return 0;
}
int on_connected_lue_hold(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lue_hook_off(line *l)
{
    call *c = l->call;
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    if (c)
        c->end = time(nullptr);
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "idle");
        line_show_pending_call(l);
        line_send_cdr_by_dialog(l, c, number, name);
    } else if (ui_mode == UI_MODE_CCP) {
        line_send_cdr_by_dialog(l, c, number, name);
        line_show_pending_call(l);
    }
    // A BYE that cannot be sent still ends the call here: the line goes idle.
    if (c && phone_bye(phone_of(l), c) != 0)
        line_release_call(l);
    l->flash_hold = 0;
    l->rpid.reset();
    return 0;
}
int on_connected_lue_local_conf(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lue_t38(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_retrieve_fail(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_lne_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_lue_hold(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lue_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_busy_lue_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
