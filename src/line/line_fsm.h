// The line state machine: the numbered events every port and network event
// becomes, the two machines (the normal one and the one of operation mode 1),
// the cell that holds the machine in use, and the hook that tells the CCP UI
// the state after every transition.  Events reach a line only through
// fsm_step on the machine in the cell (line_post_event).
#pragma once
#include "core/fsm.h"
#include "line/line.h"

// line_event.  LUE events come from the port side, LNE events from the
// network side and the line's timers.  5, 9, 31, 32, 36, 37 and 39 are not used.
inline constexpr int LUE_HOOK_ON = 0;
inline constexpr int LUE_HOOK_OFF = 1;
inline constexpr int LUE_HOOK_FLASH = 2;
inline constexpr int LUE_HOLD = 3;
inline constexpr int LUE_TRANSFER = 4;
inline constexpr int LUE_BTRANSFER = 6;
inline constexpr int LUE_INPUT = 7;
inline constexpr int LUE_LOCAL_CONF = 8;
inline constexpr int LUE_LOGIN = 10;
inline constexpr int LUE_LOGOUT = 11;
inline constexpr int LUE_T38 = 12;
inline constexpr int LUE_DISPATCHING_KEEP_HOLD = 13;
inline constexpr int LUE_DISPATCHING_KEEP_REJECT = 14;
inline constexpr int LUE_DISPATCHING_REFRESH = 15;
inline constexpr int LUE_DISPATCHING_DROP_ANSWER = 16;
inline constexpr int LUE_DISPATCHING_HOLD_ANSWER = 17;
inline constexpr int LUE_RETRIEVE = 18;
inline constexpr int LUE_DND = 19;
inline constexpr int LUE_HWF = 20;
inline constexpr int LUE_HWS = 21;
inline constexpr int LUE_RMALT = 22;
inline constexpr int LNE_TIMEOUT = 23;
inline constexpr int LNE_REFRESH = 24;
inline constexpr int LNE_CONNECT = 25;
inline constexpr int LNE_DISCONNECT = 26;
inline constexpr int LNE_CALL_IN = 27;
inline constexpr int LNE_CALL_END = 28;
inline constexpr int LNE_CALL_END_GW = 29;
inline constexpr int LNE_REMOTE_BUSY = 30;
inline constexpr int LNE_REMOTE_RINGING = 33;
inline constexpr int LNE_REMOTE_IN_PROG = 34;
inline constexpr int LNE_REMOTE_ANSWER = 35;
inline constexpr int LNE_HELD = 38;
inline constexpr int LNE_RETRIEVE = 40;
inline constexpr int LNE_RETRIEVE_FAIL = 41;
inline constexpr int LNE_REINVITE_FAIL = 42;
inline constexpr int LNE_CT_WT_TIMEOUT = 43;
inline constexpr int LNE_LOCAL_RING = 44;
inline constexpr int LNE_LOCAL_TIMEOUT = 45;
inline constexpr int LNE_REFER_OK = 46;
inline constexpr int LNE_REFER_FAIL = 47;
inline constexpr int LNE_AUTH = 48;
inline constexpr int LNE_REAUTH = 49;
inline constexpr int LNE_ERRID = 50;
inline constexpr int LNE_REINVITE_488 = 51;
inline constexpr int LNE_CALLEE_TIMEOUT = 52;
inline constexpr int LNE_REGISTRY_FAIL = 53;
inline constexpr int LNE_NOANSWER_FORWARD = 54;
inline constexpr int LUE_CHANGE_LINE = 55;
inline constexpr int LINE_EVENT_LAST = 55;

// The "CCP/1.0" name of a state; "UNKNOWN" for one without a name (1, 20,
// 24, 25, 26) or outside the table.
const char *line_state_name(int state);

// A line handler as a row of a machine: rows hold line_row<handler>.
template <int (*Handler)(line *)>
int line_row(void *object)
{
    return Handler(line_from_arg(object));
}

extern const fsm_desc line_fsm_normal;
extern const fsm_desc line_fsm_mode1;  // CT-DIAL transfers the typed target at once
// The machine in use: the normal one, or the mode-1 one with --mode 1
// (start-up sets it from the operation mode once the command line is read).
extern const fsm_desc *line_fsm;
const fsm_desc *line_fsm_for_mode(int mode);

// Runs `event` through the machine in use for the line: 0 when a transition
// was taken, -1 when the event has no row or its handler refused.
int line_post_event(line *l, int event);
// Over a group's lines: posts *event; 0.
int line_post_event_cb(line *l, int *event);

// The after-transition hook of both machines.  A line that is now on hook
// (or rings) has no transfer under way: transfer_mode becomes 0.  CCP UI:
// the "STATE" message with the new state's name and the collected
// ccp_info, sent; then all of ccp_info is cleared.
void line_state_notify(void *object);
