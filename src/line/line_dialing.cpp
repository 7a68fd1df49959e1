// Picking up, dialling and the outgoing call until it is answered or fails.
#include "core/options.h"
#include "line/line.h"
#include "line/line_handlers.h"
#include "line/line_io.h"
#include "line/line_text.h"

int on_connected_lue_input(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_lne_refresh(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_lue_hook_off(line *l)
{
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, "ss");
        (void)line_ui_send(l, "idle");
        line_show_pending_call(l);
    } else if (ui_mode == UI_MODE_CCP) {
        line_show_pending_call(l);
    }
    l->rpid.reset();
    return 0;
}
int on_dial_lue_input(line *l) { return line_handler_not_ready(l, __func__); }
int on_dialing_lne_held(line *l) { return line_handler_not_ready(l, __func__); }
int on_dialing_lne_remote_answer(line *l) { return line_handler_not_ready(l, __func__); }
int on_dialing_lne_remote_busy(line *l) { return line_handler_not_ready(l, __func__); }
int on_dialing_lne_remote_in_prog(line *l) { return line_handler_not_ready(l, __func__); }
int on_dialing_lne_remote_ringing(line *l) { return line_handler_not_ready(l, __func__); }
int on_dialing_lne_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_dialing_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_dialing_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lue_hook_on(line *l)
{
    if (ui_mode == UI_MODE_PLAIN)
        (void)line_ui_send(l, "dial");
    if (ui_mode == UI_MODE_PLAIN || ui_mode == UI_MODE_OLD)
        (void)line_ui_send(l, "dl");
    return 0;
}
int on_remote_busy_lne_local_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_busy_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_busy_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_in_prog_lne_remote_answer(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_in_prog_lne_remote_busy(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_in_prog_lne_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_in_prog_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_in_prog_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_ringing_lne_remote_answer(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_ringing_lne_remote_busy(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_ringing_lne_remote_in_prog(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_ringing_lne_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_ringing_lue_held(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_ringing_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_ringing_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
