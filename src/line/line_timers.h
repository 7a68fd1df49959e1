// The line's timers: one-shot items on the app's timer list with the line as
// argument, each posting its event to the machine in use.  Cancelling takes
// the first pending timer of that callback and line.
#pragma once
#include "core/ktimer.h"

struct line;

inline constexpr int LINE_LOCAL_TIMER_MS = 30000;    // a failed or ended call waits for hang-up this long
inline constexpr int LINE_CT_WAIT_MS = 2000;         // hanging up in CT-WAITING makes a blind transfer
inline constexpr int LINE_RETRIEVE_TONE_MS = 500;
inline constexpr int LINE_FLASH_MS = 0;              // the flash timers fire on the next loop turn

// The callbacks (argument: the line); each returns 0.
int line_hook_off_timer(void *l);       // LUE_HOOK_OFF
int line_hook_on_timer(void *l);        // LUE_HOOK_ON
int line_hook_flash_timer(void *l);     // LUE_HOOK_FLASH
int line_local_timer(void *l);          // LNE_LOCAL_TIMEOUT
int line_incoming_call_noresponse_timeout(void *l);  // LNE_LOCAL_TIMEOUT
int line_noanswer_forward_timer(void *l);  // LNE_NOANSWER_FORWARD
int line_callee_noanswer_timer(void *l);   // LNE_CALLEE_TIMEOUT
int line_ct_wait_timer(void *l);           // LNE_CT_WT_TIMEOUT
// Cancels the line's local timer, then posts LNE_LOCAL_TIMEOUT.
int line_retrieve_tone_timer(void *l);

// On the timer list of the line's app.  0, or -1 without one.
[[nodiscard]] int line_timer_start(line *l, ktimer_cb timer, int ms);
void line_timer_cancel(line *l, ktimer_cb timer);
// Cancels an older one first.
[[nodiscard]] int line_timer_restart(line *l, ktimer_cb timer, int ms);
// The flash pair: hook off, then hook on, both after 0 ms, so the port is
// hung up and picked up again on the next loop turn, in that order.
[[nodiscard]] int line_flash_pair(line *l);
