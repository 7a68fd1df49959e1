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
