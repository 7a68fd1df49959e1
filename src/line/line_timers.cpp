/*
 * Turns expired timers of a line into events for its state machine. A line is handed to the timer
 * list as an opaque argument, which the callbacks turn back into the line before posting. Starting
 * and cancelling find the list through the line's app, and both identify a timer by its callback
 * together with that same argument.
 */
#include "line/line_timers.h"

#include "core/log.h"
#include "line/line.h"
#include "line/line_fsm.h"
#include "phone/phone.h"

namespace {

int post(void *arg, int event)
{
    (void)line_post_event(line_from_arg(arg), event);
    return 0;
}

ktimer *timers_of(line *l)
{
    app *a = l ? app_of(l) : nullptr;
    return a ? &a->timers : nullptr;
}

}  // namespace

int line_hook_off_timer(void *l) { return post(l, LUE_HOOK_OFF); }
int line_hook_on_timer(void *l) { return post(l, LUE_HOOK_ON); }
int line_hook_flash_timer(void *l) { return post(l, LUE_HOOK_FLASH); }
int line_local_timer(void *l) { return post(l, LNE_LOCAL_TIMEOUT); }

int line_incoming_call_noresponse_timeout(void *l)
{
    DBG("incoming call no response!\n");
    return post(l, LNE_LOCAL_TIMEOUT);
}

int line_noanswer_forward_timer(void *l) { return post(l, LNE_NOANSWER_FORWARD); }
int line_callee_noanswer_timer(void *l) { return post(l, LNE_CALLEE_TIMEOUT); }
int line_ct_wait_timer(void *l) { return post(l, LNE_CT_WT_TIMEOUT); }

int line_retrieve_tone_timer(void *l)
{
    // Without the cancel, a local timer still pending would post the same time-out a second time.
    line_timer_cancel(line_from_arg(l), line_local_timer);
    return post(l, LNE_LOCAL_TIMEOUT);
}

int line_timer_start(line *l, ktimer_cb timer, int ms)
{
    ktimer *t = timers_of(l);
    if (!t)
        return -1;
    return ktimer_add(t, ms, timer, line_arg(l));
}

void line_timer_cancel(line *l, ktimer_cb timer)
{
    if (ktimer *t = timers_of(l))
        ktimer_del(t, timer, line_arg(l));
}

int line_timer_restart(line *l, ktimer_cb timer, int ms)
{
    line_timer_cancel(l, timer);
    return line_timer_start(l, timer, ms);
}

int line_flash_pair(line *l)
{
    // Hook off must be queued first, since both have the same 0 ms delay; when it cannot be, hook
    // on is not queued either.
    if (line_timer_start(l, line_hook_off_timer, LINE_FLASH_MS) < 0)
        return -1;
    return line_timer_start(l, line_hook_on_timer, LINE_FLASH_MS);
}
