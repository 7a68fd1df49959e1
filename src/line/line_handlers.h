// The handlers of the line machine's rows.  Each takes the line and returns 0
// to let its row's transition happen, non-zero to refuse it (the state stays
// and no "STATE" message goes out).  They are grouped as their units hold
// them.
#pragma once
#include <string>

struct line;

// What several handlers do alike.
// The current call released: media closed, call freed, current cleared.
void line_release_call(line *l);
// Cancels the local, no-response, no-answer forwarding and callee timers.
void line_cancel_call_timers(line *l);
// A call connected: plain "ss", "callstate NUMBER,NAME,0", pending,
// "CONNECTED"; CCP its information lines and pending; then the USED notice.
void line_show_connected(line *l, const std::string &number, const std::string &name);
// Unless --pkey, --mul-svr or --mul-num: a text of two or more characters
// loses everything from its last "#" on.
void line_cut_dial_number(std::string &number);
// Calls the line's dial_number: on failure the plain UI hears "ss", the
// reason and "bz" and the result is -1; on success "ss" and "display
// CONNECTING" (the CCP UI its number line).
int line_dial(line *l);

// Picking up, dialling and the outgoing call until it is answered or fails (line_dialing.cpp).
int on_connected_lue_input(line *l);
int on_dial_lne_refresh(line *l);
int on_dial_lue_hook_off(line *l);
int on_dial_lue_input(line *l);
int on_dialing_lne_held(line *l);
int on_dialing_lne_remote_answer(line *l);
int on_dialing_lne_remote_busy(line *l);
int on_dialing_lne_remote_in_prog(line *l);
int on_dialing_lne_remote_ringing(line *l);
int on_dialing_lne_timeout(line *l);
int on_dialing_lue_hook_flash(line *l);
int on_dialing_lue_hook_off(line *l);
int on_idle_lue_hook_on(line *l);
int on_remote_busy_lne_local_timeout(line *l);
int on_remote_busy_lue_hook_flash(line *l);
int on_remote_busy_lue_hook_off(line *l);
int on_remote_in_prog_lne_remote_answer(line *l);
int on_remote_in_prog_lne_remote_busy(line *l);
int on_remote_in_prog_lne_timeout(line *l);
int on_remote_in_prog_lue_hook_flash(line *l);
int on_remote_in_prog_lue_hook_off(line *l);
int on_remote_ringing_lne_remote_answer(line *l);
int on_remote_ringing_lne_remote_busy(line *l);
int on_remote_ringing_lne_remote_in_prog(line *l);
int on_remote_ringing_lne_timeout(line *l);
int on_remote_ringing_lue_held(line *l);
int on_remote_ringing_lue_hook_flash(line *l);
int on_remote_ringing_lue_hook_off(line *l);

// The incoming call: ringing, answering, rejecting, and a parked call the remote took back (line_incoming.cpp).
int on_dial_lne_call_in(line *l);
int on_idle_lne_call_in(line *l);
int on_idle_lne_retrieve(line *l);
int on_retrieving_lne_call_end(line *l);
int on_retrieving_lne_local_timeout(line *l);
int on_retrieving_lue_hook_off(line *l);
int on_retrieving_lue_hook_on(line *l);
int on_ringing_lne_call_end(line *l);
int on_ringing_lne_local_timeout(line *l);
int on_ringing_lne_refresh(line *l);
int on_ringing_lue_change_line(line *l);
int on_ringing_lue_dnd(line *l);
int on_ringing_lue_hook_off(line *l);
int on_ringing_lue_hook_on(line *l);
int on_ringing_lue_rmalt(line *l);
int on_ringing_noanswer_forward(line *l);

// The connected call, taking back a pending call, and dispatching (line_connected.cpp).
int on_call_end_lne_retrieve(line *l);
int on_connected_dispatching_drop_answer(line *l);
int on_connected_dispatching_hold_answer(line *l);
int on_connected_dispatching_keep_hold(line *l);
int on_connected_dispatching_keep_reject(line *l);
int on_connected_dispatching_refresh(line *l);
int on_connected_lne_call_end(line *l);
int on_connected_lne_held(line *l);
int on_connected_lne_local_timeout(line *l);
int on_connected_lne_refresh(line *l);
int on_connected_lue_hold(line *l);
int on_connected_lue_hook_flash(line *l);
int on_connected_lue_hook_off(line *l);
int on_connected_lue_local_conf(line *l);
int on_connected_lue_t38(line *l);
int on_connected_retrieve_fail(line *l);
int on_dial_lne_retrieve(line *l);
int on_dial_lue_hold(line *l);
int on_dial_lue_hook_flash(line *l);
int on_idle_lue_retrieve(line *l);
int on_remote_busy_lue_retrieve(line *l);
// The timer of "DISPATCH" 1 (argument: the line): the answered waiting call
// is held and waits at the front of the pending calls again.  0.
int dispatching_holding(void *l);

// Transfer, call end, registration and the port's state (line_transfer.cpp).
int on_call_end_lne_disconnect(line *l);
int on_call_end_lne_local_timeout(line *l);
int on_call_end_lue_hook_flash(line *l);
int on_call_end_lue_hook_off(line *l);
int on_connected_lue_transfer(line *l);
int on_ct_dial_lue_hook_off(line *l);
int on_ct_dial_lue_input(line *l);
int on_ct_dial_lue_transfer(line *l);
int on_ct_waiting_lne_ct_wt_timeout(line *l);
int on_ct_waiting_lue_hook_off(line *l);
int on_dial_error_lne_connect(line *l);
int on_dial_error_lue_hook_off(line *l);
int on_dial_lne_disconnect(line *l);
int on_dial_lue_transfer(line *l);
int on_dialing_lue_transfer(line *l);
int on_hwf_lue_hws(line *l);
int on_idle_error_lne_auth(line *l);
int on_idle_error_lne_connect(line *l);
int on_idle_error_lne_errid(line *l);
int on_idle_error_lne_reauth(line *l);
int on_idle_error_lue_hook_on(line *l);
int on_idle_lne_connect(line *l);
int on_idle_lne_disconnect(line *l);
int on_idle_lne_local_ring(line *l);
int on_idle_lne_refresh(line *l);
int on_idle_lne_registry_fail(line *l);
int on_idle_lue_hwf(line *l);
int on_idle_lue_logout(line *l);
int on_local_ringing_lne_call_end(line *l);
int on_local_ringing_lue_hook_on(line *l);
int on_logout_lue_login(line *l);
int on_mode1_ct_dial_lue_input(line *l);
int on_remote_busy_lne_disconnect(line *l);
int on_remote_busy_lue_transfer(line *l);
int on_remote_in_prog_lue_transfer(line *l);
int on_remote_ringing_lue_transfer(line *l);

// Hold, held and the local conference (line_hold.cpp).
int on_held_lne_call_end(line *l);
int on_held_lne_refresh(line *l);
int on_held_lne_retrieve(line *l);
int on_held_lue_hook_flash(line *l);
int on_held_lue_hook_off(line *l);
int on_holding_lne_call_end(line *l);
int on_holding_lne_held(line *l);
int on_holding_lne_refresh(line *l);
int on_holding_lne_retrieve(line *l);
int on_holding_lue_hold(line *l);
int on_holding_lue_hook_flash(line *l);
int on_holding_lue_hook_off(line *l);
int on_holding_lue_input(line *l);
int on_local_conf_lne_call_end(line *l);
int on_local_conf_lne_refresh(line *l);
int on_local_conf_lue_hook_off(line *l);
