// The work the main loop gives the layer each turn: the execute passes that
// run the queued events, the wait until the next timer, and the timer scans.
#include <utility>

#include "core/clock.h"
#include "transaction/sip_stack.h"
#include "txn_machine.h"

namespace {

void execute_list(sip_list<sip_transaction> &list)
{
    // By position, re-reading the count: callbacks may append transactions
    // (reached in this pass) or unlink others.
    int pos = 0;
    while (!sip_list_eol(list, pos)) {
        sip_transaction *txn = sip_list_get(list, pos);
        const int id = txn->id;
        // Events queued from a slot of this transaction run in this pass too.
        while (std::unique_ptr<sip_event> event = sip_fifo_tryget(txn->queue))
            txn_execute(*txn, std::move(event));
        // Find it again in case a callback unlinked an earlier transaction.
        sip_transaction *at = sip_list_get(list, pos);
        if (!at || at->id != id) {
            int found = -1;
            for (int i = 0; !sip_list_eol(list, i); i++) {
                if (sip_list_get(list, i)->id == id) {
                    found = i;
                    break;
                }
            }
            if (found < 0)
                continue;  // unlinked itself: pos already names the next one
            pos = found;
        }
        pos++;
    }
}

using due_fn = int (*)(const sip_transaction &, int64_t);

void scan_list(sip_list<sip_transaction> &list, due_fn due, bool skip_busy)
{
    const int64_t now = clock_now_us();
    for (const auto &t : list) {
        if (skip_busy && sip_fifo_size(t->queue) > 0)
            continue;
        const int type = due(*t, now);
        if (type >= 0)
            (void)txn_add_event(t.get(), sipevt_timer(type, t->id));
    }
}

}  // namespace

int sip_stack_ict_execute(sip_stack &stack)
{
    execute_list(stack.ict_list);
    return 0;
}

int sip_stack_nict_execute(sip_stack &stack)
{
    execute_list(stack.nict_list);
    return 0;
}

int sip_stack_ist_execute(sip_stack &stack)
{
    execute_list(stack.ist_list);
    return 0;
}

int sip_stack_nist_execute(sip_stack &stack)
{
    execute_list(stack.nist_list);
    return 0;
}

void sip_stack_timers_timeout(sip_stack &stack, timeval &tv)
{
    tv.tv_sec = 0;
    tv.tv_usec = 0;
    const int64_t now = clock_now_us();
    int64_t min = now + SIP_TIMER_HORIZON_US;
    using lower_fn = void (*)(const sip_transaction &, int64_t &);
    const std::pair<sip_list<sip_transaction> *, lower_fn> kinds[] = {
        {&stack.ict_list, ict_lower_deadline},
        {&stack.ist_list, ist_lower_deadline},
        {&stack.nict_list, nict_lower_deadline},
        {&stack.nist_list, nist_lower_deadline},
    };
    for (const auto &[list, lower] : kinds) {
        for (const auto &t : *list) {
            // Queued events run at the start of the next turn, whichever
            // kind they wait on (a request created from a server's callback
            // waits on a client list already passed).
            if (sip_fifo_size(t->queue) > 0)
                return;
            lower(*t, min);
            if (min < now)
                return;
        }
    }
    const int64_t wait = clock_until_due_us(min, now);
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(wait / 1000000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>(wait % 1000000);
}

void sip_stack_ict_timers(sip_stack &stack) { scan_list(stack.ict_list, ict_due_timer, true); }
void sip_stack_ist_timers(sip_stack &stack) { scan_list(stack.ist_list, ist_due_timer, false); }
void sip_stack_nict_timers(sip_stack &stack) { scan_list(stack.nict_list, nict_due_timer, false); }
void sip_stack_nist_timers(sip_stack &stack) { scan_list(stack.nist_list, nist_due_timer, false); }
