/*
 * Reads time through a replaceable source and turns deadlines into waits.
 */
#include "core/clock.h"

#include <climits>
#include <ctime>

namespace {

int64_t monotonic_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

clock_source_fn source = monotonic_us;

}  // namespace

int64_t clock_now_us() { return source(); }

int64_t clock_now_sec() { return clock_now_us() / 1000000; }

void clock_set_source(clock_source_fn fn) { source = fn ? fn : monotonic_us; }

int64_t clock_until_due_us(int64_t deadline_us, int64_t now_us)
{
    // A deadline equal to now gives 1, not 0.
    return deadline_us < now_us ? 0 : deadline_us - now_us + 1;
}

int clock_round_up_ms(int64_t wait_us)
{
    if (wait_us <= 0)
        return 0;
    // Rounds up without adding 999 first, which could overflow near the top of the range: 1001
    // microseconds give 2.
    const int64_t ms = wait_us / 1000 + (wait_us % 1000 != 0);
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}
