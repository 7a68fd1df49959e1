// A clock the test moves by hand; installed for the lifetime of the object.
#pragma once
#include <cstdint>

#include "core/clock.h"

class fake_clock {
public:
    explicit fake_clock(int64_t start_us = 1000000000LL) { now_ = start_us; clock_set_source(read); }
    ~fake_clock() { clock_set_source(nullptr); }
    fake_clock(const fake_clock &) = delete;
    fake_clock &operator=(const fake_clock &) = delete;

    void advance_ms(int64_t ms) { now_ += ms * 1000; }
    void advance_us(int64_t us) { now_ += us; }
    void set_us(int64_t us) { now_ = us; }
    int64_t now_us() const { return now_; }

private:
    static int64_t read() { return now_; }
    static inline int64_t now_ = 0;
};
