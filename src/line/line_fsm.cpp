/*
 * Keeps a line's call state by table: a state owns a list of rows, and a row gives the event, the
 * handler that may refuse it and the next state. line_post_event runs an event through the machine
 * line_fsm points at, which updates nm_state and calls line_state_notify, and afterwards drops a
 * local timer that no longer applies. The mode-1 machine is derived from the normal one at compile
 * time, so an edit to a shared row changes both. Read the hook events by their rows: LUE_HOOK_ON
 * picks the port up (IDLE to DIAL), LUE_HOOK_OFF hangs it up.
 */
#include "line/line_fsm.h"

#include <array>
#include <cstring>

#include "core/log.h"
#include "core/options.h"
#include "line/line_handlers.h"
#include "line/line_io.h"
#include "line/line_timers.h"
#include "ui/ccp.h"
#include "ui/ui_text.h"

namespace {

// Pairs a state number with the text the CCP UI receives. States left out of the table, such as
// LINE_STATE_HWF and LINE_STATE_DIALING_HELD, are reported as "UNKNOWN".
struct state_name {
    int state;
    const char *name;
};

// Searched in order; ends with -1.
constexpr state_name state_names[] = {
    {LINE_STATE_IDLE, "IDLE"},
    {LINE_STATE_IDLE_ERROR, "IDLE-ERROR"},
    {LINE_STATE_DIAL, "DIAL"},
    {LINE_STATE_DIAL_ERROR, "DIAL-ERROR"},
    {LINE_STATE_DIALING, "DIALING"},
    {LINE_STATE_REMOTE_BUSY, "REMOTE-BUSY"},
    {LINE_STATE_REMOTE_RINGING, "REMOTE-RINGING"},
    {LINE_STATE_REMOTE_IN_PROG, "REMOTE-IN-PROG"},
    {LINE_STATE_CONNECTED, "CONNECTED"},
    {LINE_STATE_CALL_END, "CALL-END"},
    {LINE_STATE_RINGING, "RINGING"},
    {LINE_STATE_HOLDING, "HOLDING"},
    {LINE_STATE_HELD, "HELD"},
    {LINE_STATE_CT_DIAL, "CT-DIAL"},
    {LINE_STATE_CT_WAITING, "CT-WAITING"},
    {LINE_STATE_CONF_WAITING, "CONF-WAITING"},
    {LINE_STATE_CT_FAILED, "CT-FAILED"},
    {LINE_STATE_LOCAL_CONF, "LOCAL-CONF"},
    {LINE_STATE_LOGOUT, "LOGOUT"},
    {LINE_STATE_RETRIEVING, "RETRIEVING"},
    {LINE_STATE_START_IN_PROGRESS, "START-IN-PROGRESS"},
    {LINE_STATE_REGISTRY_FAIL, "REGISTRY-FAIL"},
    {-1, nullptr},
};

// Closes every row list. Event 0 is also LUE_HOOK_ON, so the null handler, not the event number,
// sets this row apart from a real one.
constexpr fsm_row END = {0, nullptr, 0};

// The normal machine, state by state, each state's rows in table order.
constexpr fsm_row idle_rows[] = {
    {LUE_HOOK_ON, line_row<on_idle_lue_hook_on>, LINE_STATE_DIAL},
    {LNE_DISCONNECT, line_row<on_idle_lne_disconnect>, LINE_STATE_IDLE_ERROR},
    {LNE_CALL_IN, line_row<on_idle_lne_call_in>, LINE_STATE_RINGING},
    {LNE_REFRESH, line_row<on_idle_lne_refresh>, LINE_STATE_IDLE},
    {LNE_LOCAL_RING, line_row<on_idle_lne_local_ring>, LINE_STATE_CT_FAILED},
    {LNE_CONNECT, line_row<on_idle_lne_connect>, LINE_STATE_IDLE},
    {LUE_LOGOUT, line_row<on_idle_lue_logout>, LINE_STATE_LOGOUT},
    {LNE_RETRIEVE, line_row<on_idle_lne_retrieve>, LINE_STATE_RETRIEVING},
    {LUE_RETRIEVE, line_row<on_idle_lue_retrieve>, LINE_STATE_CONNECTED},
    {LNE_REGISTRY_FAIL, line_row<on_idle_lne_registry_fail>, LINE_STATE_REGISTRY_FAIL},
    {LUE_HWF, line_row<on_idle_lue_hwf>, LINE_STATE_HWF},
    END,
};
// Not connected: picking up leads to DIAL-ERROR instead of DIAL, and LNE_CONNECT brings the line
// back to IDLE. An incoming call is still taken, with IDLE's own handler.
constexpr fsm_row idle_error_rows[] = {
    {LUE_HOOK_ON, line_row<on_idle_error_lue_hook_on>, LINE_STATE_DIAL_ERROR},
    {LNE_CONNECT, line_row<on_idle_error_lne_connect>, LINE_STATE_IDLE},
    {LNE_CALL_IN, line_row<on_idle_lne_call_in>, LINE_STATE_RINGING},
    {LNE_AUTH, line_row<on_idle_error_lne_auth>, LINE_STATE_IDLE_ERROR},
    {LNE_REAUTH, line_row<on_idle_error_lne_reauth>, LINE_STATE_IDLE_ERROR},
    {LNE_ERRID, line_row<on_idle_error_lne_errid>, LINE_STATE_IDLE_ERROR},
    {LNE_REGISTRY_FAIL, line_row<on_idle_lne_registry_fail>, LINE_STATE_REGISTRY_FAIL},
    {LUE_HWF, line_row<on_idle_lue_hwf>, LINE_STATE_HWF},
    END,
};
// Picked up with nothing dialled yet. LUE_RETRIEVE shares the flash handler, so both take a call
// back the same way. LNE_REFRESH uses one handler here and in DIALING, REMOTE-RINGING and
// REMOTE-IN-PROG, and its row names the state it came from, so the state does not move.
constexpr fsm_row dial_rows[] = {
    {LUE_HOOK_OFF, line_row<on_dial_lue_hook_off>, LINE_STATE_IDLE},
    {LUE_INPUT, line_row<on_dial_lue_input>, LINE_STATE_DIALING},
    {LNE_DISCONNECT, line_row<on_dial_lne_disconnect>, LINE_STATE_DIAL_ERROR},
    {LUE_HOLD, line_row<on_dial_lue_hold>, LINE_STATE_CONNECTED},
    {LUE_HOOK_FLASH, line_row<on_dial_lue_hook_flash>, LINE_STATE_CONNECTED},
    {LUE_RETRIEVE, line_row<on_dial_lue_hook_flash>, LINE_STATE_CONNECTED},
    {LUE_TRANSFER, line_row<on_dial_lue_transfer>, LINE_STATE_CT_DIAL},
    {LNE_REFRESH, line_row<on_dial_lne_refresh>, LINE_STATE_DIAL},
    {LNE_RETRIEVE, line_row<on_dial_lne_retrieve>, LINE_STATE_CONNECTED},
    {LNE_CALL_IN, line_row<on_dial_lne_call_in>, LINE_STATE_RINGING},
    END,
};
// Dialling is accepted even here, through the same handler as in DIAL. Hanging up returns to
// IDLE-ERROR, not IDLE, so the lost connection is not forgotten; LNE_CONNECT is what leads to
// DIAL.
constexpr fsm_row dial_error_rows[] = {
    {LUE_INPUT, line_row<on_dial_lue_input>, LINE_STATE_DIALING},
    {LUE_HOOK_OFF, line_row<on_dial_error_lue_hook_off>, LINE_STATE_IDLE_ERROR},
    {LNE_CONNECT, line_row<on_dial_error_lne_connect>, LINE_STATE_DIAL},
    END,
};
// The network reports progress in any order: busy, ringing, in progress or a direct answer each
// have a row, so REMOTE-RINGING may be skipped. There is no LUE_INPUT row, so further input is
// turned down with -1 until the state changes.
constexpr fsm_row dialing_rows[] = {
    {LUE_HOOK_OFF, line_row<on_dialing_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_TIMEOUT, line_row<on_dialing_lne_timeout>, LINE_STATE_CALL_END},
    {LNE_REMOTE_BUSY, line_row<on_dialing_lne_remote_busy>, LINE_STATE_REMOTE_BUSY},
    {LNE_REMOTE_RINGING, line_row<on_dialing_lne_remote_ringing>, LINE_STATE_REMOTE_RINGING},
    {LNE_REMOTE_IN_PROG, line_row<on_dialing_lne_remote_in_prog>, LINE_STATE_REMOTE_IN_PROG},
    {LNE_REMOTE_ANSWER, line_row<on_dialing_lne_remote_answer>, LINE_STATE_CONNECTED},
    {LNE_REFRESH, line_row<on_dial_lne_refresh>, LINE_STATE_DIALING},
    {LNE_HELD, line_row<on_dialing_lne_held>, LINE_STATE_DIALING_HELD},
    {LUE_HOOK_FLASH, line_row<on_dialing_lue_hook_flash>, LINE_STATE_DIALING},
    {LUE_TRANSFER, line_row<on_dialing_lue_transfer>, LINE_STATE_CONNECTED},
    END,
};
// The failed call waits here for a hang-up, a local timeout or another call to go back to.
// Whichever row leaves the state, line_post_event cancels the local timer.
constexpr fsm_row remote_busy_rows[] = {
    {LUE_HOOK_OFF, line_row<on_remote_busy_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_DISCONNECT, line_row<on_remote_busy_lne_disconnect>, LINE_STATE_DIAL_ERROR},
    {LNE_LOCAL_TIMEOUT, line_row<on_remote_busy_lne_local_timeout>, LINE_STATE_IDLE},
    {LUE_HOOK_FLASH, line_row<on_remote_busy_lue_hook_flash>, LINE_STATE_REMOTE_BUSY},
    {LUE_TRANSFER, line_row<on_remote_busy_lue_transfer>, LINE_STATE_CONNECTED},
    {LUE_RETRIEVE, line_row<on_remote_busy_lue_retrieve>, LINE_STATE_CONNECTED},
    END,
};
// LNE_TIMEOUT and LNE_CALLEE_TIMEOUT share a handler and both end the call. Being held in this
// phase leads to LINE_STATE_RINGBACK_HELD, while DIALING has its own held state.
constexpr fsm_row remote_ringing_rows[] = {
    {LUE_HOOK_OFF, line_row<on_remote_ringing_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_REMOTE_ANSWER, line_row<on_remote_ringing_lne_remote_answer>, LINE_STATE_CONNECTED},
    {LNE_TIMEOUT, line_row<on_remote_ringing_lne_timeout>, LINE_STATE_CALL_END},
    {LNE_CALLEE_TIMEOUT, line_row<on_remote_ringing_lne_timeout>, LINE_STATE_CALL_END},
    {LNE_REMOTE_BUSY, line_row<on_remote_ringing_lne_remote_busy>, LINE_STATE_REMOTE_BUSY},
    {LUE_HOOK_FLASH, line_row<on_remote_ringing_lue_hook_flash>, LINE_STATE_REMOTE_RINGING},
    {LUE_TRANSFER, line_row<on_remote_ringing_lue_transfer>, LINE_STATE_CONNECTED},
    {LNE_REMOTE_IN_PROG, line_row<on_remote_ringing_lne_remote_in_prog>, LINE_STATE_REMOTE_IN_PROG},
    {LNE_REFRESH, line_row<on_dial_lne_refresh>, LINE_STATE_REMOTE_RINGING},
    {LNE_HELD, line_row<on_remote_ringing_lue_held>, LINE_STATE_RINGBACK_HELD},
    END,
};
// Unlike DIALING and REMOTE-RINGING, this state accepts LUE_INPUT, and with the connected call's
// handler, so input is treated as in a call although the remote has not answered yet.
constexpr fsm_row remote_in_prog_rows[] = {
    {LUE_HOOK_OFF, line_row<on_remote_in_prog_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_REMOTE_ANSWER, line_row<on_remote_in_prog_lne_remote_answer>, LINE_STATE_CONNECTED},
    {LNE_TIMEOUT, line_row<on_remote_in_prog_lne_timeout>, LINE_STATE_CALL_END},
    {LNE_CALLEE_TIMEOUT, line_row<on_remote_in_prog_lne_timeout>, LINE_STATE_CALL_END},
    {LNE_REMOTE_BUSY, line_row<on_remote_in_prog_lne_remote_busy>, LINE_STATE_REMOTE_BUSY},
    {LNE_REFRESH, line_row<on_dial_lne_refresh>, LINE_STATE_REMOTE_IN_PROG},
    {LUE_HOOK_FLASH, line_row<on_remote_in_prog_lue_hook_flash>, LINE_STATE_REMOTE_IN_PROG},
    {LUE_INPUT, line_row<on_connected_lue_input>, LINE_STATE_REMOTE_IN_PROG},
    {LUE_TRANSFER, line_row<on_remote_in_prog_lue_transfer>, LINE_STATE_CONNECTED},
    END,
};
// LNE_CALL_END and LNE_CALL_END_GW run the same handler but part ways afterwards: the first waits
// in CALL-END for the hang-up, the second goes straight to IDLE. The dispatching rows all stay in
// CONNECTED; their handlers swap or refuse calls without a change of state, yet the notify hook
// still runs.
constexpr fsm_row connected_rows[] = {
    {LUE_HOOK_OFF, line_row<on_connected_lue_hook_off>, LINE_STATE_IDLE},
    {LUE_INPUT, line_row<on_connected_lue_input>, LINE_STATE_CONNECTED},
    {LNE_CALL_END, line_row<on_connected_lne_call_end>, LINE_STATE_CALL_END},
    {LNE_CALL_END_GW, line_row<on_connected_lne_call_end>, LINE_STATE_IDLE},
    {LNE_RETRIEVE_FAIL, line_row<on_connected_retrieve_fail>, LINE_STATE_CALL_END},
    {LUE_HOLD, line_row<on_connected_lue_hold>, LINE_STATE_HOLDING},
    {LUE_HOOK_FLASH, line_row<on_connected_lue_hook_flash>, LINE_STATE_DIAL},
    {LUE_RETRIEVE, line_row<on_connected_lue_hook_flash>, LINE_STATE_DIAL},
    {LUE_TRANSFER, line_row<on_connected_lue_transfer>, LINE_STATE_CT_DIAL},
    {LNE_HELD, line_row<on_connected_lne_held>, LINE_STATE_HELD},
    {LNE_REFRESH, line_row<on_connected_lne_refresh>, LINE_STATE_CONNECTED},
    {LUE_LOCAL_CONF, line_row<on_connected_lue_local_conf>, LINE_STATE_LOCAL_CONF},
    {LNE_LOCAL_TIMEOUT, line_row<on_connected_lne_local_timeout>, LINE_STATE_CONNECTED},
    {LUE_T38, line_row<on_connected_lue_t38>, LINE_STATE_CONNECTED},
    {LNE_REINVITE_FAIL, line_row<on_connected_retrieve_fail>, LINE_STATE_CALL_END},
    {LUE_DISPATCHING_KEEP_HOLD, line_row<on_connected_dispatching_keep_hold>, LINE_STATE_CONNECTED},
    {LUE_DISPATCHING_KEEP_REJECT, line_row<on_connected_dispatching_keep_reject>, LINE_STATE_CONNECTED},
    {LUE_DISPATCHING_REFRESH, line_row<on_connected_dispatching_refresh>, LINE_STATE_CONNECTED},
    {LUE_DISPATCHING_DROP_ANSWER, line_row<on_connected_dispatching_drop_answer>, LINE_STATE_CONNECTED},
    {LUE_DISPATCHING_HOLD_ANSWER, line_row<on_connected_dispatching_hold_answer>, LINE_STATE_CONNECTED},
    END,
};
// The call is over but the port is still picked up. LUE_RETRIEVE borrows REMOTE-BUSY's handler,
// since both states go back to another call in the same way; LNE_LOCAL_TIMEOUT leads to IDLE
// without a hang-up.
constexpr fsm_row call_end_rows[] = {
    {LUE_HOOK_OFF, line_row<on_call_end_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_DISCONNECT, line_row<on_call_end_lne_disconnect>, LINE_STATE_DIAL_ERROR},
    {LNE_LOCAL_TIMEOUT, line_row<on_call_end_lne_local_timeout>, LINE_STATE_IDLE},
    {LUE_HOOK_FLASH, line_row<on_call_end_lue_hook_flash>, LINE_STATE_CONNECTED},
    {LUE_RETRIEVE, line_row<on_remote_busy_lue_retrieve>, LINE_STATE_CONNECTED},
    {LNE_RETRIEVE, line_row<on_call_end_lne_retrieve>, LINE_STATE_CONNECTED},
    END,
};
// Answering is the one way to CONNECTED. LUE_RMALT and LNE_REFRESH stay in RINGING, and the
// remaining rows give the call up and return to IDLE.
constexpr fsm_row ringing_rows[] = {
    {LUE_HOOK_ON, line_row<on_ringing_lue_hook_on>, LINE_STATE_CONNECTED},
    {LUE_RMALT, line_row<on_ringing_lue_rmalt>, LINE_STATE_RINGING},
    {LNE_CALL_END, line_row<on_ringing_lne_call_end>, LINE_STATE_IDLE},
    {LNE_CALL_END_GW, line_row<on_ringing_lne_call_end>, LINE_STATE_IDLE},
    {LUE_HOOK_OFF, line_row<on_ringing_lue_hook_off>, LINE_STATE_IDLE},
    {LUE_CHANGE_LINE, line_row<on_ringing_lue_change_line>, LINE_STATE_IDLE},
    {LUE_DND, line_row<on_ringing_lue_dnd>, LINE_STATE_IDLE},
    {LNE_LOCAL_TIMEOUT, line_row<on_ringing_lne_local_timeout>, LINE_STATE_IDLE},
    {LNE_NOANSWER_FORWARD, line_row<on_ringing_noanswer_forward>, LINE_STATE_IDLE},
    {LNE_REFRESH, line_row<on_ringing_lne_refresh>, LINE_STATE_RINGING},
    END,
};
// Entered from IDLE by LNE_RETRIEVE, when the remote takes back a parked call while the port is
// down. It behaves like a short RINGING: picking up connects, and a hang-up, call end or timeout
// returns to IDLE.
constexpr fsm_row retrieving_rows[] = {
    {LUE_HOOK_ON, line_row<on_retrieving_lue_hook_on>, LINE_STATE_CONNECTED},
    {LNE_CALL_END, line_row<on_retrieving_lne_call_end>, LINE_STATE_IDLE},
    {LNE_CALL_END_GW, line_row<on_retrieving_lne_call_end>, LINE_STATE_IDLE},
    {LUE_HOOK_OFF, line_row<on_retrieving_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_LOCAL_TIMEOUT, line_row<on_retrieving_lne_local_timeout>, LINE_STATE_IDLE},
    END,
};
// A second LUE_HOLD takes the call back. If the remote holds as well, LNE_HELD moves on to HELD.
// LUE_INPUT starts a new call from here directly, without passing through DIAL.
constexpr fsm_row holding_rows[] = {
    {LUE_HOLD, line_row<on_holding_lue_hold>, LINE_STATE_CONNECTED},
    {LNE_HELD, line_row<on_holding_lne_held>, LINE_STATE_HELD},
    {LUE_HOOK_OFF, line_row<on_holding_lue_hook_off>, LINE_STATE_IDLE},
    {LUE_HOOK_FLASH, line_row<on_holding_lue_hook_flash>, LINE_STATE_DIAL},
    {LNE_CALL_END, line_row<on_holding_lne_call_end>, LINE_STATE_CALL_END},
    {LNE_CALL_END_GW, line_row<on_holding_lne_call_end>, LINE_STATE_CALL_END},
    {LNE_REFRESH, line_row<on_holding_lne_refresh>, LINE_STATE_CALL_END},
    {LNE_RETRIEVE, line_row<on_holding_lne_retrieve>, LINE_STATE_CONNECTED},
    {LUE_INPUT, line_row<on_holding_lue_input>, LINE_STATE_DIALING},
    END,
};
// The remote decides when the call resumes: LNE_RETRIEVE is the row that leads to CONNECTED, and a
// flash leaves the state as it is.
constexpr fsm_row held_rows[] = {
    {LUE_HOOK_OFF, line_row<on_held_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_RETRIEVE, line_row<on_held_lne_retrieve>, LINE_STATE_CONNECTED},
    {LNE_CALL_END, line_row<on_held_lne_call_end>, LINE_STATE_CALL_END},
    {LNE_CALL_END_GW, line_row<on_held_lne_call_end>, LINE_STATE_CALL_END},
    {LUE_HOOK_FLASH, line_row<on_held_lue_hook_flash>, LINE_STATE_HELD},
    {LNE_REFRESH, line_row<on_held_lne_refresh>, LINE_STATE_HELD},
    END,
};
// Held before the call was answered. LNE_RETRIEVE therefore runs the remote-answer handler, not
// HELD's: the end of the hold is taken as the answer, and the line goes to CONNECTED. Hang-up and
// call end are handled as in HELD.
constexpr fsm_row dialing_held_rows[] = {
    {LUE_HOOK_OFF, line_row<on_held_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_RETRIEVE, line_row<on_dialing_lne_remote_answer>, LINE_STATE_CONNECTED},
    {LNE_CALL_END, line_row<on_held_lne_call_end>, LINE_STATE_CALL_END},
    {LNE_CALL_END_GW, line_row<on_held_lne_call_end>, LINE_STATE_CALL_END},
    END,
};
// The same rows as LINE_STATE_DIALING_HELD, reached from REMOTE-RINGING. The two lists are
// separate, so a change meant for both has to be made twice.
constexpr fsm_row ringback_held_rows[] = {
    {LUE_HOOK_OFF, line_row<on_held_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_RETRIEVE, line_row<on_dialing_lne_remote_answer>, LINE_STATE_CONNECTED},
    {LNE_CALL_END, line_row<on_held_lne_call_end>, LINE_STATE_CALL_END},
    {LNE_CALL_END_GW, line_row<on_held_lne_call_end>, LINE_STATE_CALL_END},
    END,
};
// Waits for the transfer target. Input moves to CT-WAITING, where LNE_CT_WT_TIMEOUT then starts
// the dialling; a second LUE_TRANSFER gives up and returns to CONNECTED. Mode 1 replaces this
// list.
constexpr fsm_row ct_dial_rows[] = {
    {LUE_HOOK_OFF, line_row<on_ct_dial_lue_hook_off>, LINE_STATE_IDLE},
    {LUE_INPUT, line_row<on_ct_dial_lue_input>, LINE_STATE_CT_WAITING},
    {LUE_TRANSFER, line_row<on_ct_dial_lue_transfer>, LINE_STATE_CONNECTED},
    END,
};
constexpr fsm_row ct_waiting_rows[] = {
    {LUE_HOOK_OFF, line_row<on_ct_waiting_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_CT_WT_TIMEOUT, line_row<on_ct_waiting_lne_ct_wt_timeout>, LINE_STATE_DIALING},
    END,
};
// Whatever the name suggests, the row that leads here is IDLE's LNE_LOCAL_RING, and the handlers
// are those of a local ring: picking up connects, a call end returns to IDLE. That is why on_hook
// counts this state.
constexpr fsm_row ct_failed_rows[] = {
    {LUE_HOOK_ON, line_row<on_local_ringing_lue_hook_on>, LINE_STATE_CONNECTED},
    {LNE_CALL_END, line_row<on_local_ringing_lne_call_end>, LINE_STATE_IDLE},
    {LNE_CALL_END_GW, line_row<on_local_ringing_lne_call_end>, LINE_STATE_IDLE},
    END,
};
// When a call ends the line drops back to CONNECTED, not to CALL-END; hanging up is the row that
// leads to IDLE.
constexpr fsm_row local_conf_rows[] = {
    {LUE_HOOK_OFF, line_row<on_local_conf_lue_hook_off>, LINE_STATE_IDLE},
    {LNE_CALL_END, line_row<on_local_conf_lne_call_end>, LINE_STATE_CONNECTED},
    {LNE_CALL_END_GW, line_row<on_local_conf_lne_call_end>, LINE_STATE_CONNECTED},
    {LNE_REFRESH, line_row<on_local_conf_lne_refresh>, LINE_STATE_CONNECTED},
    END,
};
// Everything but LUE_LOGIN is turned down, incoming calls included. Login leads to IDLE-ERROR, so
// the line becomes IDLE only after a later LNE_CONNECT.
constexpr fsm_row logout_rows[] = {
    {LUE_LOGIN, line_row<on_logout_lue_login>, LINE_STATE_IDLE_ERROR},
    END,
};
// LUE_HWS is the single way out, and it leads to IDLE whichever state the line came from. Picking
// up runs a handler but does not reach a dial state.
constexpr fsm_row hwf_rows[] = {
    {LUE_HOOK_ON, line_row<on_idle_error_lue_hook_on>, LINE_STATE_HWF},
    {LUE_HWF, line_row<on_idle_lue_hwf>, LINE_STATE_HWF},
    {LUE_HWS, line_row<on_hwf_lue_hws>, LINE_STATE_IDLE},
    END,
};
// No other state's row leads here, so the line has to be put into this state from outside the
// tables. The authentication events move to REGISTRY-FAIL, where IDLE-ERROR would keep its own
// state for them.
constexpr fsm_row start_in_progress_rows[] = {
    {LUE_HOOK_ON, line_row<on_idle_error_lue_hook_on>, LINE_STATE_START_IN_PROGRESS},
    {LNE_CONNECT, line_row<on_idle_error_lne_connect>, LINE_STATE_IDLE},
    {LNE_CALL_IN, line_row<on_idle_lne_call_in>, LINE_STATE_RINGING},
    {LNE_DISCONNECT, line_row<on_idle_lne_disconnect>, LINE_STATE_IDLE_ERROR},
    {LNE_AUTH, line_row<on_idle_error_lne_auth>, LINE_STATE_REGISTRY_FAIL},
    {LNE_REAUTH, line_row<on_idle_error_lne_reauth>, LINE_STATE_REGISTRY_FAIL},
    {LNE_ERRID, line_row<on_idle_error_lne_errid>, LINE_STATE_REGISTRY_FAIL},
    {LNE_REGISTRY_FAIL, line_row<on_idle_lne_registry_fail>, LINE_STATE_REGISTRY_FAIL},
    {LUE_HWF, line_row<on_idle_lue_hwf>, LINE_STATE_HWF},
    END,
};
// Much like START-IN-PROGRESS, but without an LNE_CALL_IN row, so an incoming call is turned down
// here. The authentication events stay in this state and LNE_CONNECT leads to IDLE.
constexpr fsm_row registry_fail_rows[] = {
    {LNE_AUTH, line_row<on_idle_error_lne_auth>, LINE_STATE_REGISTRY_FAIL},
    {LNE_REAUTH, line_row<on_idle_error_lne_reauth>, LINE_STATE_REGISTRY_FAIL},
    {LNE_ERRID, line_row<on_idle_error_lne_errid>, LINE_STATE_REGISTRY_FAIL},
    {LNE_CONNECT, line_row<on_idle_error_lne_connect>, LINE_STATE_IDLE},
    {LUE_HOOK_ON, line_row<on_idle_error_lue_hook_on>, LINE_STATE_REGISTRY_FAIL},
    {LNE_DISCONNECT, line_row<on_idle_lne_disconnect>, LINE_STATE_IDLE_ERROR},
    {LUE_HWF, line_row<on_idle_lue_hwf>, LINE_STATE_HWF},
    END,
};

// Ties the state numbers to their rows; the null row pointer marks the end. A new state needs an
// entry here, a name in state_names if the CCP UI is to show one, and a case in on_hook if the
// port is down in it. It enters the mode-1 machine too unless mode1_lacks names it.
constexpr fsm_state normal_states[] = {
    {LINE_STATE_IDLE, idle_rows},
    {LINE_STATE_IDLE_ERROR, idle_error_rows},
    {LINE_STATE_DIAL, dial_rows},
    {LINE_STATE_DIAL_ERROR, dial_error_rows},
    {LINE_STATE_DIALING, dialing_rows},
    {LINE_STATE_REMOTE_BUSY, remote_busy_rows},
    {LINE_STATE_REMOTE_RINGING, remote_ringing_rows},
    {LINE_STATE_REMOTE_IN_PROG, remote_in_prog_rows},
    {LINE_STATE_CONNECTED, connected_rows},
    {LINE_STATE_CALL_END, call_end_rows},
    {LINE_STATE_RINGING, ringing_rows},
    {LINE_STATE_RETRIEVING, retrieving_rows},
    {LINE_STATE_HOLDING, holding_rows},
    {LINE_STATE_HELD, held_rows},
    {LINE_STATE_DIALING_HELD, dialing_held_rows},
    {LINE_STATE_RINGBACK_HELD, ringback_held_rows},
    {LINE_STATE_CT_DIAL, ct_dial_rows},
    {LINE_STATE_CT_WAITING, ct_waiting_rows},
    {LINE_STATE_CT_FAILED, ct_failed_rows},
    {LINE_STATE_LOCAL_CONF, local_conf_rows},
    {LINE_STATE_LOGOUT, logout_rows},
    {LINE_STATE_HWF, hwf_rows},
    {LINE_STATE_START_IN_PROGRESS, start_in_progress_rows},
    {LINE_STATE_REGISTRY_FAIL, registry_fail_rows},
    {0, nullptr},
};

// Mode 1: the typed transfer target is transferred at once.
constexpr fsm_row mode1_ct_dial_rows[] = {
    {LUE_HOOK_OFF, line_row<on_ct_dial_lue_hook_off>, LINE_STATE_IDLE},
    {LUE_INPUT, line_row<on_mode1_ct_dial_lue_input>, LINE_STATE_IDLE},
    {LUE_TRANSFER, line_row<on_ct_dial_lue_transfer>, LINE_STATE_CONNECTED},
    END,
};

// States the mode-1 machine has no rows for: CT-WAITING is never entered in
// mode 1, the other two only in operation mode 2.
constexpr bool mode1_lacks(int state)
{
    // CT-WAITING can be left out because CT-DIAL's normal LUE_INPUT row is the only one leading
    // there, and mode 1 replaces that list with one that goes to IDLE.
    return state == LINE_STATE_CT_WAITING || state == LINE_STATE_START_IN_PROGRESS ||
           state == LINE_STATE_REGISTRY_FAIL;
}

// Gives the array below its size, so it must be computable at compile time and use the same test
// as the copying loop.
constexpr size_t mode1_state_count()
{
    size_t n = 0;
    // The end entry has no rows and adds 0. With the present table 24 states less the 3 left out
    // give 21.
    for (const fsm_state &s : normal_states)
        n += s.rows && !mode1_lacks(s.state);
    return n;
}

// The normal machine's rows but for CT-DIAL's.  LOGOUT,
// LINE_STATE_RINGBACK_HELD and LINE_STATE_HWF keep their rows: the rows of
// IDLE and REMOTE-RINGING lead there, and a line without rows there would be
// stuck.
constexpr auto mode1_states = [] {
    // One slot more than the count, for the end entry: 21 states make an array of 22.
    std::array<fsm_state, mode1_state_count() + 1> out{};
    size_t n = 0;
    for (const fsm_state &s : normal_states) {
        if (!s.rows || mode1_lacks(s.state))
            continue;
        // The row lists themselves are not copied, only the pointers to them, so both machines
        // read the same rows for every state but CT-DIAL.
        out[n++] = s.state == LINE_STATE_CT_DIAL ? fsm_state{LINE_STATE_CT_DIAL, mode1_ct_dial_rows} : s;
    }
    // n now equals the count, so this fills the last slot; without a null row pointer there, a
    // search for a missing state would have no end to stop at.
    out[n] = {0, nullptr};
    return out;
}();

}  // namespace

// Both machines share one notify hook, so the transfer reset and the "STATE" message do not depend
// on the mode.
const fsm_desc line_fsm_normal = {normal_states, line_state_notify};
const fsm_desc line_fsm_mode1 = {mode1_states.data(), line_state_notify};
// The pointer itself can be changed; the machines cannot. It starts at the normal one, so an event
// posted before the mode is known still finds a valid machine.
const fsm_desc *line_fsm = &line_fsm_normal;

// Every mode other than 1 gets the normal machine, mode 2 included, whose extra states exist only
// there.
const fsm_desc *line_fsm_for_mode(int mode) { return mode == 1 ? &line_fsm_mode1 : &line_fsm_normal; }

const char *line_state_name(int state)
{
    // The search stops at the -1 entry before comparing it, so asking for state -1 also yields
    // "UNKNOWN" and the null name is never returned.
    for (const state_name *s = state_names; s->state != -1; s++)
        if (s->state == state)
            return s->name;
    return "UNKNOWN";
}

int line_post_event(line *l, int event)
{
    if (!l)
        return -1;
    // Read before the step, because fsm_step is given the address of nm_state and overwrites it;
    // the two values are compared below.
    const int from = l->nm_state;
    const int result = fsm_step(line_fsm, event, &l->nm_state, line_arg(l));
    const int to = l->nm_state;
    // The local timer of a failed or ended call must not outlive it: left
    // armed it would reject a later ringing call with 408 or play "tonef5"
    // in a later call.
    const bool left_failure = (from == LINE_STATE_REMOTE_BUSY || from == LINE_STATE_CALL_END) && to != from;
    // Examples: CALL-END to CONNECTED cancels, as a failed call was left; RINGING to RINGING by
    // LUE_RMALT does not, as the state stayed; DIALING to REMOTE-BUSY does not, so the busy
    // state's timer keeps running. This comes after the handler, so a local timer armed by a
    // handler on its way into RINGING or IDLE is dropped as well.
    if (result == 0 && (left_failure || (to != from && (to == LINE_STATE_RINGING || to == LINE_STATE_IDLE))))
        line_timer_cancel(l, line_local_timer);
    return result;
}

int line_post_event_cb(line *l, int *event)
{
    // A null event is ignored, and the outcome of the post is dropped: the 0 below does not tell
    // whether the line took the event.
    if (event)
        (void)line_post_event(l, *event);
    return 0;
}

namespace {

// The port is on hook (or rings) in these states.
bool on_hook(int state)
{
    // The default answers false, so a new on-hook state must be added here or transfer_mode would
    // survive the hang-up. CT-DIAL and CT-WAITING must stay out, or the transfer would be
    // forgotten while its target is being entered.
    switch (state) {
    case LINE_STATE_IDLE:
    case LINE_STATE_IDLE_UNUSED:
    case LINE_STATE_IDLE_ERROR:
    case LINE_STATE_RINGING:
    case LINE_STATE_RETRIEVING:
    case LINE_STATE_CT_FAILED:
    case LINE_STATE_LOGOUT:
    case LINE_STATE_START_IN_PROGRESS:
    case LINE_STATE_REGISTRY_FAIL:
    case LINE_STATE_HWF:
        return true;
    default:
        return false;
    }
}

}  // namespace

void line_state_notify(void *object)
{
    // The hook receives the object pointer that line_post_event made with line_arg. By now
    // nm_state holds the new state, which everything below relies on.
    line *l = line_from_arg(object);
    if (!l)
        return;
    // A transfer does not outlive the hang-up: an abandoned consultation
    // call must not make the next call a transfer.
    if (on_hook(l->nm_state))
        l->transfer_mode = 0;
    // Placed after the transfer reset, which applies to every UI; the rest is the CCP message
    // alone.
    if (ui_mode != UI_MODE_CCP)
        return;
    // Forces an end to the text, so that formatting cannot read past the field if it was filled to
    // its last byte.
    l->ccp_info[LINE_CCP_INFO_SIZE - 1] = '\0';
    const std::span<char> buf = ui_text_buffer();
    ccp_format_state(buf, line_state_name(l->nm_state), l->ccp_info);
    // Cleared after formatting, since buf has taken the text by then, and over the whole field, so
    // details of this transition do not turn up in the next "STATE" message.
    memset(l->ccp_info, 0, sizeof l->ccp_info);
    (void)line_ui_send(l, buf.data());
}
