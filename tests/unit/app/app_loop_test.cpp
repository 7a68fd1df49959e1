// The main loop's turn, on a fake clock: its wait is the loop's poll, which
// here moves the clock by the time-out it is given.
#include "app/app.h"

#include <climits>

#include "core/ksock.h"
#include "core/ktimer.h"
#include "test_loop.h"
#include "txn_harness.h"

namespace {

class loop_test : public txn_test {
protected:
    app a;
    std::vector<int> waits;  // the time-out of each turn's poll

    static inline loop_test *current = nullptr;
    static int fake_poll(klist *, int timeout_ms)
    {
        current->waits.push_back(timeout_ms);
        current->clock.advance_ms(timeout_ms);
        return 0;
    }

    void SetUp() override
    {
        txn_test::SetUp();
        record_header_init(a, "app", nullptr, nullptr);
        ASSERT_EQ(0, ktimer_init(&a.timers, &a));
        ASSERT_EQ(0, klist_init(&a.registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp));
        ASSERT_EQ(0, resolver_init(&a.resolver, &a));
        a.resolver.registry = &a.registry;
        a.phone.stack.reset(stack.get());  // the fixture's stack; released in TearDown
        a.poll = fake_poll;
        current = this;
    }
    void TearDown() override
    {
        (void)a.phone.stack.release();
        resolver_destroy(&a.resolver);
        klist_destroy(&a.registry);
        ktimer_free(&a.timers);
        current = nullptr;
        txn_test::TearDown();
    }
    // Turns until `done`, at most `limit`: the number of turns.
    int turn_until(const std::function<bool()> &done, int limit = 1000)
    {
        int turns = 0;
        while (!done() && turns < limit) {
            app_run_once(&a);
            turns++;
        }
        return turns;
    }
};

int count_calls(void *arg)
{
    ++*static_cast<int *>(arg);
    return KTIMER_REARM;
}

// The main loop's passes: INVITE client, non-INVITE client, INVITE server,
// non-INVITE server, whatever order the events arrived in.
TEST_F(loop_test, the_loop_runs_the_passes_in_its_order)
{
    req_spec bye;
    bye.method = "BYE";
    bye.branch = "z9hG4bK9101";
    req_spec invite;
    invite.branch = "z9hG4bK9102";
    receive(request_text(bye));
    receive(request_text(invite));
    req_spec reg;
    reg.method = "REGISTER";
    reg.branch = "z9hG4bK9103";
    send_request(request_text(reg));
    invite.branch = "z9hG4bK9104";
    send_request(request_text(invite));
    app_sip_execute(*stack);
    EXPECT_EQ((std::vector<int>{SIP_SLOT_ICT_INVITE_SENT, SIP_SLOT_NICT_REGISTER_SENT, SIP_SLOT_IST_INVITE_RECEIVED,
                                SIP_SLOT_NIST_BYE_RECEIVED}),
              rec.slot_numbers());
}

// The wait: the earlier of the transaction timers and the timer list,
// rounded up to the first millisecond at which the timer is due.
TEST_F(loop_test, the_wait_is_the_earliest_timer_of_both_kinds)
{
    EXPECT_EQ(INT_MAX, app_wait_ms(&a));  // nothing armed: the horizon, cut to 32 bits
    int calls = 0;
    ASSERT_EQ(0, ktimer_add(&a.timers, 250, count_calls, &calls));
    EXPECT_EQ(251, app_wait_ms(&a));  // the timer list alone

    req_spec r;
    r.method = "REGISTER";
    send_request(request_text(r));
    EXPECT_EQ(0, app_wait_ms(&a));  // its request is queued
    app_sip_execute(*stack);
    EXPECT_EQ(251, app_wait_ms(&a));  // timer E at 500 ms is later
    ktimer_del(&a.timers, count_calls, &calls);
    EXPECT_EQ(501, app_wait_ms(&a));  // an empty timer list (-1) leaves the transaction's
    ASSERT_EQ(0, ktimer_add(&a.timers, 900, count_calls, &calls));
    clock.advance_us(100);
    EXPECT_EQ(500, app_wait_ms(&a));  // 499.901 ms, rounded up
}

// Each expiry costs one turn of the loop, and no timer fires before its time:
// a REGISTER nobody answers (timers E and F) and a periodic timer.
TEST_F(loop_test, each_expiry_costs_one_turn)
{
    req_spec r;
    r.method = "REGISTER";
    send_request(request_text(r));
    const int turns = turn_until([&] { return !rec.kills.empty(); });
    // Sent at once, then again on each timer E; timer F ends it.
    const std::vector<int64_t> intervals = {500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000};
    ASSERT_EQ(intervals.size() + 1, rec.sends.size());
    const size_t expiries = intervals.size() + 1;  // the E's and F
    EXPECT_EQ(static_cast<int>(expiries) + 1, turns);
    for (size_t i = 0; i < intervals.size(); i++) {
        const int64_t gap_us = rec.sends[i + 1].at_us - rec.sends[i].at_us;
        EXPECT_GT(gap_us, intervals[i] * 1000) << i;  // due strictly after
        EXPECT_LE(gap_us, intervals[i] * 1000 + 1000) << i;
    }
    EXPECT_GT(clock.now_us() - t0, 32000000);

    int calls = 0;
    ASSERT_EQ(0, ktimer_add(&a.timers, 1000, count_calls, &calls));
    const int periodic_turns = turn_until([&] { return calls == 5; });
    EXPECT_EQ(5, periodic_turns);
}

// A request created from a server transaction's callback waits on a client
// list already passed in this turn: the poll does not wait, and the request
// leaves in the next turn.
TEST_F(loop_test, a_request_queued_by_a_server_callback_leaves_without_waiting)
{
    req_spec options;
    options.method = "OPTIONS";
    options.branch = "z9hG4bK9301";
    rec.on_slot = [&](int slot, sip_transaction *, sip_message *) {
        if (slot == SIP_SLOT_NIST_UNKNOWN_RECEIVED)
            send_request(request_text(options));
    };
    req_spec message;
    message.method = "MESSAGE";
    message.branch = "z9hG4bK9302";
    receive(request_text(message));
    app_run_once(&a);
    ASSERT_EQ(1u, waits.size());
    EXPECT_EQ(0, waits[0]);
    EXPECT_TRUE(rec.sends.empty());
    app_run_once(&a);
    ASSERT_EQ(1u, rec.sends.size());
    EXPECT_EQ(t0, rec.sends[0].at_us);
    EXPECT_NE(std::string::npos, rec.sends[0].text.find("OPTIONS sip:"));
}

}  // namespace

namespace {

int stay(void *) { return KTIMER_REARM; }

// Each turn of the loop releases one transaction the layer has killed, so a
// burst is released over as many turns.
TEST(AppLoop, OneKilledTransactionIsReleasedPerTurn)
{
    fake_clock clock;
    test_shared_buffer_init();
    auto a = std::make_unique<app>();
    record_header_init(*a, "app", nullptr, nullptr);
    ASSERT_EQ(0, phone_init(&a->phone, a.get()));
    ASSERT_EQ(0, resolver_init(&a->resolver, a.get()));
    ASSERT_EQ(0, klist_init(&a->registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp));
    ASSERT_EQ(0, ktimer_init(&a->timers, a.get()));
    ASSERT_EQ(0, ktimer_add(&a->timers, 1, stay, nullptr));  // overdue at every turn: the poll does not wait
    sip_stack &stack = *a->phone.stack;
    for (int i = 0; i < 5; i++) {
        req_spec s;
        s.method = "OPTIONS";
        s.branch = "z9hG4bK77" + std::to_string(i);
        sip_transaction *t = nullptr;
        ASSERT_EQ(0, txn_init(t, SIP_TXN_NIST, stack, *parse_message(request_text(s))));
        a->phone.killed.push_back(t);
    }
    for (int turn = 1; turn <= 5; turn++) {
        clock.advance_ms(2);
        app_run_once(a.get());
        EXPECT_EQ(5 - turn, stack.nist_list.count()) << "turn " << turn;
        EXPECT_EQ(5 - turn, a->phone.killed.count());
    }
    clock.advance_ms(2);
    app_run_once(a.get());  // nothing left to release
    EXPECT_EQ(0, stack.nist_list.count());
    ktimer_free(&a->timers);
    klist_destroy(&a->registry);
    resolver_destroy(&a->resolver);
}

}  // namespace
