// Transfer, call end, registration and the port's state.
#include "line/line.h"
#include "line/line_handlers.h"

int on_call_end_lne_disconnect(line *l) { return line_handler_not_ready(l, __func__); }
int on_call_end_lne_local_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_call_end_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_call_end_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lue_transfer(line *l) { return line_handler_not_ready(l, __func__); }
int on_ct_dial_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_ct_dial_lue_input(line *l) { return line_handler_not_ready(l, __func__); }
int on_ct_dial_lue_transfer(line *l) { return line_handler_not_ready(l, __func__); }
int on_ct_waiting_lne_ct_wt_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_ct_waiting_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_error_lne_connect(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_error_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_lne_disconnect(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_lue_transfer(line *l) { return line_handler_not_ready(l, __func__); }
int on_dialing_lue_transfer(line *l) { return line_handler_not_ready(l, __func__); }
int on_hwf_lue_hws(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_error_lne_auth(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_error_lne_connect(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_error_lne_errid(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_error_lne_reauth(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_error_lue_hook_on(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lne_connect(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lne_disconnect(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lne_local_ring(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lne_refresh(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lne_registry_fail(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lue_hwf(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lue_logout(line *l) { return line_handler_not_ready(l, __func__); }
int on_local_ringing_lne_call_end(line *l) { return line_handler_not_ready(l, __func__); }
int on_local_ringing_lue_hook_on(line *l) { return line_handler_not_ready(l, __func__); }
int on_logout_lue_login(line *l) { return line_handler_not_ready(l, __func__); }
int on_mode1_ct_dial_lue_input(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_busy_lne_disconnect(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_busy_lue_transfer(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_in_prog_lue_transfer(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_ringing_lue_transfer(line *l) { return line_handler_not_ready(l, __func__); }
