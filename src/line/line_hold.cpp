// Hold, held and the local conference.
#include "line/line.h"
#include "line/line_handlers.h"

int on_held_lne_call_end(line *l) { return line_handler_not_ready(l, __func__); }
int on_held_lne_refresh(line *l) { return line_handler_not_ready(l, __func__); }
int on_held_lne_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
int on_held_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_held_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_holding_lne_call_end(line *l) { return line_handler_not_ready(l, __func__); }
int on_holding_lne_held(line *l) { return line_handler_not_ready(l, __func__); }
int on_holding_lne_refresh(line *l) { return line_handler_not_ready(l, __func__); }
int on_holding_lne_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
int on_holding_lue_hold(line *l) { return line_handler_not_ready(l, __func__); }
int on_holding_lue_hook_flash(line *l) { return line_handler_not_ready(l, __func__); }
int on_holding_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_holding_lue_input(line *l) { return line_handler_not_ready(l, __func__); }
int on_local_conf_lne_call_end(line *l) { return line_handler_not_ready(l, __func__); }
int on_local_conf_lne_refresh(line *l) { return line_handler_not_ready(l, __func__); }
int on_local_conf_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
