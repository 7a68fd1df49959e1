// The main loop's turn.
#include "app/app.h"

#include "core/ksock.h"
#include "core/ktimer.h"
#include "test_loop.h"
#include "txn_harness.h"

namespace {

using loop_test = txn_test;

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
