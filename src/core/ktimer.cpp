/*
 * Holds timers in a list sorted by expiry, so that finding the next one means looking at the
 * front. ktimer_next_timeout turns that expiry into a wait for the main loop, and ktimer_run then
 * takes due items off, calls them, and puts them back or frees them. The list owns its items
 * except while a callback runs, when ktimer_run does.
 */
#include "core/ktimer.h"

#include <new>

#include "core/clock.h"

static int ktimer_item_free(ktimer_item *it)
{
    if (!it)
        return -1;
    if (it->marker == RECORD_MARKER_CREATE)
        delete it;
    return 0;
}

static int ktimer_item_free_item(void *it) { return ktimer_item_free(static_cast<ktimer_item *>(it)); }
static int ktimer_item_free_record(record_header *h) { return ktimer_item_free(static_cast<ktimer_item *>(h)); }
static int ktimer_free_record(record_header *h) { return ktimer_free(static_cast<ktimer *>(h)); }

int ktimer_item_cmp(void *a, void *b)
{
    const int64_t ea = static_cast<ktimer_item *>(a)->expiry_us;
    const int64_t eb = static_cast<ktimer_item *>(b)->expiry_us;
    return ea > eb ? 1 : (ea < eb ? -1 : 0);
}

int ktimer_init(ktimer *t, record_header *owner)
{
    if (!t)
        return -1;
    *t = ktimer{};
    record_header_init(*t, "ktimer", owner, ktimer_free_record);
    return klist_init(&t->items, KLIST_ASCENDING, ktimer_item_free_item, ktimer_item_cmp);
}

// Frees the pending items but not the ktimer, whose storage stays with the caller.
int ktimer_free(ktimer *t)
{
    if (!t)
        return -1;
    klist_destroy(&t->items);
    return 0;
}

int ktimer_add(ktimer *t, int ms, ktimer_cb callback, void *arg)
{
    if (!t || !callback)
        return -1;
    auto *it = new (std::nothrow) ktimer_item;
    if (!it)
        return -1;
    record_header_init(*it, "ktimer_item", t, ktimer_item_free_record);
    it->marker = RECORD_MARKER_CREATE;
    // Widened before multiplying: an hour is 3600000 ms, and times 1000 that no longer fits a
    // 32-bit int.
    it->expiry_us = clock_now_us() + static_cast<int64_t>(ms) * 1000;
    it->period_ms = ms;
    it->callback = callback;
    it->arg = arg;
    if (klist_insert_sorted(&t->items, it) < 0) {
        ktimer_item_free(it);
        return -1;
    }
    return 0;
}

namespace {
struct timer_key {
    ktimer_cb callback;
    void *arg;
};
}  // namespace

// The list is sorted by expiry, which ktimer_del does not know, so a timer is identified by
// callback and argument together.
static int ktimer_item_is(void *item, void *key)
{
    auto *it = static_cast<ktimer_item *>(item);
    auto *k = static_cast<timer_key *>(key);
    return it->callback == k->callback && it->arg == k->arg ? 0 : 1;
}

int ktimer_del(ktimer *t, ktimer_cb callback, void *arg)
{
    if (!t)
        return 0;
    timer_key key{callback, arg};
    klist_remove_cmp(&t->items, &key, ktimer_item_is);
    return 0;
}

// The seconds of a clock reading, rounded down.
static int64_t whole_seconds(int64_t us) { return us / 1000000 - (us % 1000000 < 0 ? 1 : 0); }

int ktimer_next_timeout(ktimer *t)
{
    auto *first = t ? static_cast<ktimer_item *>(klist_first(&t->items)) : nullptr;
    // With no timer armed the result is -1, which ksock_poll takes as a wait without limit.
    if (!first)
        return -1;
    return clock_round_up_ms(clock_until_due_us(first->expiry_us, clock_now_us()));
}

int ktimer_run(ktimer *t)
{
    if (!t)
        return 0;
    for (;;) {
        // Read again for each item, so time spent in one callback counts for the next.
        const int64_t now = clock_now_us();
        auto *it = static_cast<ktimer_item *>(klist_first(&t->items));
        // The front expires first, so if it is not due nothing is. The test is strict: an item
        // expiring exactly now waits for a later run.
        if (!it || it->expiry_us >= now)
            return 0;
        klist_pop_front(&t->items);
        // The item is detached while its callback runs: ktimer_del does not find it.
        const int rc = it->callback(it->arg);
        if (rc == KTIMER_REARM && it->period_ms > 0) {
            // A timer that fell more than 2 s behind restarts from the present
            // instead of firing its missed periods in a row.
            if (whole_seconds(now) - whole_seconds(it->expiry_us) > 2)
                it->expiry_us = now;
            // Counting from the old expiry avoids drift: a 20 ms timer due at 1000 ms and run at
            // 1007 is next due at 1020. Due at 10.9 s and run at 13.1 s, it has 13 - 10 = 3 whole
            // seconds of lag and restarts, next due at 13.12 s.
            it->expiry_us += static_cast<int64_t>(it->period_ms) * 1000;
            if (klist_insert_sorted(&t->items, it) < 0)
                ktimer_item_free(it);
        } else {
            ktimer_item_free(it);
        }
    }
}
