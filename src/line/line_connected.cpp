// The connected call, taking back a pending call, and dispatching.
#include "line/line.h"
#include "line/line_handlers.h"

int on_call_end_lne_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_dispatching_drop_answer(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_dispatching_hold_answer(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_dispatching_keep_hold(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_dispatching_keep_reject(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_dispatching_refresh(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lne_call_end(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lne_held(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lne_local_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lne_refresh(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lue_hold(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lue_local_conf(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_lue_t38(line *l) { return line_handler_not_ready(l, __func__); }
int on_connected_retrieve_fail(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_lne_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_lue_hold(line *l) { return line_handler_not_ready(l, __func__); }
int on_dial_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lue_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
int on_remote_busy_lue_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
