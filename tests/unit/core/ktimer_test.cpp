#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "core/ktimer.h"

namespace {

std::vector<std::string> fired;

struct named {
    std::string name;
    int result = 0;
    int calls = 0;
};

int record_cb(void *arg)
{
    auto *n = static_cast<named *>(arg);
    n->calls++;
    fired.push_back(n->name);
    return n->result;
}

struct KtimerTest : ::testing::Test {
    fake_clock clock;
    ktimer t{};
    void SetUp() override
    {
        fired.clear();
        ASSERT_EQ(0, ktimer_init(&t, nullptr));
    }
    void TearDown() override { ktimer_free(&t); }
};

TEST_F(KtimerTest, EqualDelaysFireInArrivalOrderAndOnlyStrictlyAfterExpiry)
{
    named a{"a"}, b{"b"}, c{"c"};
    ASSERT_EQ(0, ktimer_add(&t, 100, record_cb, &a));
    ASSERT_EQ(0, ktimer_add(&t, 100, record_cb, &b));
    ASSERT_EQ(0, ktimer_add(&t, 50, record_cb, &c));
    EXPECT_EQ(51, ktimer_next_timeout(&t));  // the first millisecond past its expiry
    clock.advance_ms(100);  // exactly at the expiry of a and b: not yet due
    ktimer_run(&t);
    EXPECT_EQ((std::vector<std::string>{"c"}), fired);
    clock.advance_us(1);
    ktimer_run(&t);
    EXPECT_EQ((std::vector<std::string>{"c", "a", "b"}), fired);
    EXPECT_EQ(-1, ktimer_next_timeout(&t));
}

TEST_F(KtimerTest, RearmAndCatchUp)
{
    named p{"p", KTIMER_REARM};
    ASSERT_EQ(0, ktimer_add(&t, 1000, record_cb, &p));
    // Blocked for 10 s: fires once, next due one period after the present.
    clock.advance_ms(10000);
    ktimer_run(&t);
    EXPECT_EQ(1, p.calls);
    EXPECT_EQ(1001, ktimer_next_timeout(&t));

    // 2 s late (seconds differ by 2): no catch-up, fires until past the present.
    p.calls = 0;
    clock.advance_ms(1000 + 2000 + 1);
    ktimer_run(&t);
    EXPECT_EQ(3, p.calls);
    EXPECT_GT(ktimer_next_timeout(&t), 0);
}

TEST_F(KtimerTest, NonRearmingCallbackEndsAndNextTimeoutRules)
{
    named zero{"zero", 0}, neg{"neg", -1};
    ASSERT_EQ(0, ktimer_add(&t, 10, record_cb, &zero));
    ASSERT_EQ(0, ktimer_add(&t, 10, record_cb, &neg));
    clock.advance_ms(500);
    EXPECT_EQ(0, ktimer_next_timeout(&t));  // overdue
    ktimer_run(&t);
    clock.advance_ms(500);
    ktimer_run(&t);
    EXPECT_EQ(1, zero.calls);
    EXPECT_EQ(1, neg.calls);
    EXPECT_EQ(-1, ktimer_next_timeout(&t));
}

// The wait is the first whole millisecond at which the timer is due (its
// expiry strictly passed), so one wait of the loop finds it due.
TEST_F(KtimerTest, NextTimeoutIsTheFirstMillisecondPastTheExpiry)
{
    // {now within its second (us), delay to the expiry (us), expected ms}
    struct row {
        int64_t now_us;
        int64_t delay_us;
        int ms;
    } rows[] = {
        {0, 1000000, 1001},       // a whole number of milliseconds: one more
        {999900, 200, 1},         // crosses a second
        {100, 800, 1},            // under a millisecond: not a wait of 0
        {500000, 1999999, 2000},
        {999000, 1500, 2},
        {250000, 1234567, 1235},
        {0, 0, 1},                // due at this very microsecond: not yet past
        {0, -1, 0},               // overdue
        {0, 4000000000000, INT_MAX},
    };
    named n{"n"};
    for (const row &r : rows) {
        clock.set_us(5000000 + r.now_us);
        ASSERT_EQ(0, ktimer_add(&t, 0, record_cb, &n));
        static_cast<ktimer_item *>(klist_first(&t.items))->expiry_us = clock.now_us() + r.delay_us;
        EXPECT_EQ(r.ms, ktimer_next_timeout(&t)) << r.now_us << " + " << r.delay_us;
        ktimer_del(&t, record_cb, &n);
    }
}

TEST_F(KtimerTest, DelRemovesOneOfTwoIdenticalTimers)
{
    named a{"a"};
    ASSERT_EQ(0, ktimer_add(&t, 10, record_cb, &a));
    ASSERT_EQ(0, ktimer_add(&t, 20, record_cb, &a));
    EXPECT_EQ(0, ktimer_del(&t, record_cb, &a));
    EXPECT_EQ(1, t.items.count);
    EXPECT_EQ(0, ktimer_del(&t, record_cb, nullptr));  // no such pair: nothing
    clock.advance_ms(30);
    ktimer_run(&t);
    EXPECT_EQ(1, a.calls);
}

ktimer *self_list;
named later{"later"};
int add_zero_and_delete_self(void *arg)
{
    auto *n = static_cast<named *>(arg);
    n->calls++;
    ktimer_del(self_list, add_zero_and_delete_self, arg);  // not pending while it runs
    (void)ktimer_add(self_list, 0, record_cb, &later);
    return KTIMER_REARM;
}

TEST_F(KtimerTest, CallbackMayAddAndDeleteTimers)
{
    named s{"s"};
    self_list = &t;
    later.calls = 0;
    ASSERT_EQ(0, ktimer_add(&t, 10, add_zero_and_delete_self, &s));
    clock.advance_ms(11);
    ktimer_run(&t);
    EXPECT_EQ(1, s.calls);
    EXPECT_EQ(0, later.calls);  // 0 ms timer is due once the clock moved on
    EXPECT_EQ(2, t.items.count);  // the re-armed one and the new one
    clock.advance_us(1);
    ktimer_run(&t);
    EXPECT_EQ(1, later.calls);
}

TEST_F(KtimerTest, ZeroPeriodRearmIsRefused)
{
    named z{"z", KTIMER_REARM};
    ASSERT_EQ(0, ktimer_add(&t, 0, record_cb, &z));
    clock.advance_us(1);
    ktimer_run(&t);
    EXPECT_EQ(1, z.calls);
    EXPECT_EQ(0, t.items.count);
}

}  // namespace
