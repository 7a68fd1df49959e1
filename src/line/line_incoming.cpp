// The incoming call: ringing, answering, rejecting, and a parked call the remote took back.
#include "line/line.h"
#include "line/line_handlers.h"

int on_dial_lne_call_in(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lne_call_in(line *l) { return line_handler_not_ready(l, __func__); }
int on_idle_lne_retrieve(line *l) { return line_handler_not_ready(l, __func__); }
int on_retrieving_lne_call_end(line *l) { return line_handler_not_ready(l, __func__); }
int on_retrieving_lne_local_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_retrieving_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_retrieving_lue_hook_on(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lne_call_end(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lne_local_timeout(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lne_refresh(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lue_change_line(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lue_dnd(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lue_hook_off(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lue_hook_on(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_lue_rmalt(line *l) { return line_handler_not_ready(l, __func__); }
int on_ringing_noanswer_forward(line *l) { return line_handler_not_ready(l, __func__); }
