// The non-INVITE client machine on virtual time.
#include "txn_harness.h"

namespace {

using nict_test = txn_test;

req_spec register_spec()
{
    req_spec s;
    s.method = "REGISTER";
    s.branch = "z9hG4bK2001";
    s.ruri = "sip:registrar.example";
    return s;
}

// The pauses double from 500 ms and stop growing at T2: 500, 1000, 2000, 4000, then 4000 again, or
// 8000 with the raised T2. F cuts both off at 32000, so the send at 31500 is the last.
TEST_F(nict_test, unanswered_register_schedule_with_default_and_raised_t2)
{
    struct {
        int t2;
        std::vector<int64_t> instants;
    } cases[] = {
        {4000, {0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}},
        {8000, {0, 500, 1500, 3500, 7500, 15500, 23500, 31500}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t2);
        // The clock runs on from the first case, so the record and the time origin restart here.
        // The branch can be the same both times because the first transaction has left the list by
        // then.
        rec.clear();
        t0 = clock.now_us();
        sip_stack_set_timer_values(-1, c.t2, -1, -1);
        sip_transaction *txn = send_request(request_text(register_spec()));
        ASSERT_TRUE(txn);
        run_until_ms(31999);
        EXPECT_TRUE(rec.kills.empty());
        run_until_ms(32001);
        EXPECT_EQ(c.instants, send_instants_ms());
        ASSERT_EQ(c.instants.size(), rec.slots.size());
        EXPECT_EQ(SIP_SLOT_NICT_REGISTER_SENT, rec.slots[0].slot);
        for (size_t i = 1; i < rec.slots.size(); i++)
            EXPECT_EQ(SIP_SLOT_NICT_REQUEST_RESENT, rec.slots[i].slot);
        EXPECT_EQ(1u, rec.kills.size());
        EXPECT_EQ(0, sip_list_size(stack->nict_list));
    }
}

TEST_F(nict_test, after_a_provisional_the_request_is_resent_every_4000_ms_whatever_t2)
{
    // With T2 at 8000, the fixed 4000 ms after a provisional can be told from a doubling that
    // stops at T2. F ends the run at 20000, before the send that would be due at 21500.
    sip_stack_set_timer_values(-1, 8000, 20000, -1);
    req_spec s = register_spec();
    sip_transaction *txn = send_request(request_text(s));
    run_until_ms(600);  // sends at 0 and 500
    receive(response_text(s, 100, "Trying"));
    run_until_ms(30000);
    // The E armed at 500 (1000 ms) still fires at 1500, then every 4000 ms; F at 20000.
    EXPECT_EQ((std::vector<int64_t>{0, 500, 1500, 5500, 9500, 13500, 17500}), send_instants_ms());
    EXPECT_EQ(1u, rec.kills.size());
    EXPECT_EQ(SIP_SLOT_NICT_1XX_RECEIVED, rec.slots[2].slot);
    (void)txn;
}

TEST_F(nict_test, a_401_is_reported_once_then_the_transaction_ends_after_5_s)
{
    req_spec s = register_spec();
    sip_transaction *txn = send_request(request_text(s));
    execute();
    receive(response_text(s, 401, "Unauthorized"));
    execute();
    EXPECT_EQ(NICT_COMPLETED, txn->state);
    clock.advance_ms(3000);
    // The repeated 401 goes to the completed transaction, which drops it. It does not start K
    // again either: the end comes 5000 ms after the first 401, not at 8000.
    receive(response_text(s, 401, "Unauthorized"));
    run_until_ms(4999);
    EXPECT_TRUE(rec.kills.empty());
    run_until_ms(5001);
    EXPECT_EQ((std::vector<int>{SIP_SLOT_NICT_REGISTER_SENT, SIP_SLOT_NICT_4XX_RECEIVED}), rec.slot_numbers());
    EXPECT_EQ(1u, rec.kills.size());
    EXPECT_EQ(1u, rec.sends.size());
}

TEST_F(nict_test, reliable_transport_sends_once_and_completed_ends_at_next_scan)
{
    req_spec s = register_spec();
    s.transport = "TCP";
    sip_transaction *txn = send_request(request_text(s));
    run_until_ms(10000);
    EXPECT_EQ(1u, rec.sends.size());
    receive(response_text(s, 200, "OK"));
    execute();
    EXPECT_EQ(NICT_COMPLETED, txn->state);
    // K is 0 over TCP, but a timer is due strictly after its deadline, so the clock has to move by
    // at least 1 us.
    clock.advance_us(1);
    scan();
    execute();
    EXPECT_EQ(NICT_TERMINATED, txn->state);
}

// A method takes the slot of the known name it begins with, so BYEBYE goes to 25 with BYE. REG is
// shorter than REGISTER and falls to 31, the slot it shares with REFER and MESSAGE.
TEST_F(nict_test, method_slots_are_chosen_by_prefix)
{
    struct {
        const char *method;
        int slot;
    } cases[] = {
        {"REGISTER", 24}, {"BYE", 25},    {"OPTIONS", 26},  {"INFO", 27},      {"CANCEL", 28}, {"NOTIFY", 29},
        {"SUBSCRIBE", 30}, {"REFER", 31}, {"MESSAGE", 31}, {"BYEBYE", 25}, {"REG", 31},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        rec.clear();
        req_spec s;
        s.method = c.method;
        s.branch = "z9hG4bKm" + std::to_string(n++);
        sip_transaction *txn = send_request(request_text(s));
        ASSERT_TRUE(txn);
        EXPECT_EQ(SIP_TXN_NICT, txn->kind);
        execute();
        EXPECT_EQ((std::vector<int>{c.slot}), rec.slot_numbers());
    }
}

TEST_F(nict_test, machine_table)
{
    // Start states, reached by playing messages and timers rather than by writing txn->state. In
    // the events, -1 - type stays negative even for a type 0, and applying the same formula again
    // gives the type back.
    enum { idle, trying, proceeding, completed, terminated };
    // event: status, or -1 - timer type
    const txn_table_case cases[] = {
        {trying, -1 - SIP_EVT_TIMER_F, NICT_TERMINATED, {}, 0},
        {trying, -1 - SIP_EVT_TIMER_E, NICT_TRYING, {32}, 1},
        {trying, 180, NICT_PROCEEDING, {33}, 0},
        {trying, 200, NICT_COMPLETED, {34}, 0},
        {trying, 301, NICT_COMPLETED, {36}, 0},
        {trying, 407, NICT_COMPLETED, {37}, 0},
        {trying, 500, NICT_COMPLETED, {38}, 0},
        {trying, 600, NICT_COMPLETED, {39}, 0},
        {trying, -1 - SIP_EVT_TIMER_K, NICT_TRYING, {}, 0},
        {proceeding, -1 - SIP_EVT_TIMER_F, NICT_TERMINATED, {}, 0},
        {proceeding, -1 - SIP_EVT_TIMER_E, NICT_PROCEEDING, {32}, 1},
        {proceeding, 101, NICT_PROCEEDING, {33}, 0},
        {proceeding, 299, NICT_COMPLETED, {34}, 0},
        {proceeding, 404, NICT_COMPLETED, {37}, 0},
        {completed, -1 - SIP_EVT_TIMER_K, NICT_TERMINATED, {}, 0},
        {completed, 200, NICT_COMPLETED, {}, 0},
        {completed, -1 - SIP_EVT_TIMER_E, NICT_COMPLETED, {}, 0},
        {terminated, 200, NICT_TERMINATED, {}, 0},
        {idle, 200, NICT_IDLE, {}, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        req_spec s = register_spec();
        s.branch = "z9hG4bKtable" + std::to_string(n++);
        sip_transaction *txn = nullptr;
        // txn_init alone queues nothing, so the machine stays idle; sending the request would
        // start it.
        if (c.from == idle) {
            std::unique_ptr<sip_message> m = parse_message(request_text(s));
            ASSERT_EQ(0, txn_init(txn, SIP_TXN_NICT, *stack, *m));
        } else {
            txn = send_request(request_text(s));
            execute();
        }
        if (c.from == proceeding)
            receive(response_text(s, 100, "Trying"));
        if (c.from == completed || c.from == terminated)
            receive(response_text(s, 200, "OK"));
        execute();
        // Terminated is reached through Completed, with K queued by hand instead of waiting 5 s
        // for it.
        if (c.from == terminated) {
            queue_timer(txn, SIP_EVT_TIMER_K);
            execute();
        }
        rec.clear();
        if (c.event < 0)
            queue_timer(txn, -1 - c.event);
        else
            ASSERT_EQ(txn, receive(response_text(s, c.event, "Any")));
        execute();
        // The last argument is true just where this row's event ends the transaction. Rows that
        // start terminated had their end during the setup, before rec.clear().
        expect_table_outcome(rec, *txn, c, c.next == NICT_TERMINATED && c.from != terminated);
    }
}

// The Route decides the destination. Without one no host is passed on, not even that of the
// request URI, and the port is 5060, so a send callback has to cope with a missing host.
TEST_F(nict_test, request_goes_to_its_first_route_or_to_no_host)
{
    req_spec s = register_spec();
    s.extra = "Route: <sip:outbound.example:5099;lr>\r\n";
    send_request(request_text(s));
    req_spec plain = register_spec();
    plain.branch = "z9hG4bK2002";
    send_request(request_text(plain));
    execute();
    ASSERT_EQ(2u, rec.sends.size());
    EXPECT_EQ("outbound.example", rec.sends[0].host.value_or(""));
    EXPECT_EQ(5099, rec.sends[0].port);
    EXPECT_FALSE(rec.sends[1].host);
    EXPECT_EQ(5060, rec.sends[1].port);
}

TEST_F(nict_test, failed_send_ends_the_transaction_without_message_slot)
{
    // With -1 from the send callback, the failure is reported as a transport error and the
    // transaction is killed. The slot for a sent REGISTER stays silent, as nothing went out.
    rec.send_result = -1;
    sip_transaction *txn = send_request(request_text(register_spec()));
    execute();
    EXPECT_EQ(NICT_TERMINATED, txn->state);
    EXPECT_TRUE(rec.slots.empty());
    EXPECT_EQ(1u, rec.transport_errors.size());
    EXPECT_EQ(1u, rec.kills.size());
}

}  // namespace
