#include "core/clock.h"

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
