// The one clock of the process.  Every timer and deadline (the timer list, the
// resolver, the transaction timers) reads clock_now_us(), a monotonic time in
// 64-bit microseconds that stepping the system clock does not move.  Tests
// replace the source to drive time without sleeping.
#pragma once
#include <cstdint>

using clock_source_fn = int64_t (*)();

int64_t clock_now_us();
// Whole seconds of clock_now_us().
int64_t clock_now_sec();
// Replaces the source of clock_now_us(); nullptr restores the monotonic clock.
void clock_set_source(clock_source_fn fn);

// Waits until a deadline.  A timer is due once the clock has passed its
// deadline (strictly later), so the wait lasts until the first instant after
// it: the deadline less now plus 1 microsecond, 0 when it has passed already.
int64_t clock_until_due_us(int64_t deadline_us, int64_t now_us);
// A wait in whole milliseconds for poll: rounded up, so that one wake-up finds
// the timer due, and cut to the largest positive 32-bit time-out.
int clock_round_up_ms(int64_t wait_us);
