// The application timer list: one-shot and periodic timers with millisecond
// periods, sorted by absolute expiry on the process clock (clock.h), fired by
// the main loop after each poll pass.
#pragma once
#include <cstdint>

#include "core/klist.h"
#include "core/record.h"

inline constexpr int KTIMER_REARM = 1;

// Returns KTIMER_REARM to be armed again with its period; anything else ends the timer.
using ktimer_cb = int (*)(void *arg);

struct ktimer_item : record_header {
    int64_t expiry_us = 0;   // absolute expiry on the process clock
    int period_ms = 0;       // the period, also the first delay
    ktimer_cb callback = nullptr;
    void *arg = nullptr;
};

struct ktimer : record_header {
    klist items{};  // ascending by expiry
};

int ktimer_init(ktimer *t, record_header *owner);
int ktimer_free(ktimer *t);
[[nodiscard]] int ktimer_add(ktimer *t, int ms, ktimer_cb callback, void *arg);
int ktimer_del(ktimer *t, ktimer_cb callback, void *arg);
// Milliseconds until the first timer is due (the first whole millisecond past
// its expiry, so that one wait finds it due); 0 when overdue; -1 when none
// is armed.
int ktimer_next_timeout(ktimer *t);
int ktimer_run(ktimer *t);
int ktimer_item_cmp(void *a, void *b);
