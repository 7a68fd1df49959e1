// The INVITE client machine on virtual time: its retransmission schedule,
// its (state, event) table, and the ACK it builds for a failure response.
#include "txn_harness.h"

namespace {

using ict_test = txn_test;

// An INVITE with a route set and further headers; the extra lines end in CRLF because they are
// placed among the other headers as they stand.
std::string invite_with_routes()
{
    req_spec s;
    s.extra = "Route: <sip:proxy1.example:5080;lr>\r\nRoute: <sip:proxy2.example;lr>\r\n"
              "Contact: <sip:alice@10.0.0.1>\r\nMax-Forwards: 70\r\n";
    return request_text(s);
}

TEST_F(ict_test, unanswered_invite_over_udp_is_resent_with_doubling_then_times_out)
{
    sip_transaction *txn = send_request(request_text(req_spec{}));
    ASSERT_TRUE(txn);
    run_until_ms(40000);
    // The waits are 500, 1000, 2000, 4000, 8000 and 16000 ms, so t2 = 4000 does not cap them for
    // an INVITE. The next resend would fall at 31500 + 32000 = 63500 ms, long after the expiry at
    // 32000 ends the transaction.
    EXPECT_EQ((std::vector<int64_t>{0, 500, 1500, 3500, 7500, 15500, 31500}), send_instants_ms());
    // The first send raises its own slot and each of the six resends raises slot 1.
    EXPECT_EQ((std::vector<int>{SIP_SLOT_ICT_INVITE_SENT, 1, 1, 1, 1, 1, 1}), rec.slot_numbers());
    ASSERT_EQ(1u, rec.kills.size());
    EXPECT_EQ(0, sip_list_size(stack->ict_list));
}

TEST_F(ict_test, expiry_follows_the_invite_expiry_setting_and_counts_from_creation)
{
    // The fourth argument is the INVITE expiry; the other three stay as they are.
    sip_stack_set_timer_values(-1, -1, -1, 5000);
    sip_transaction *txn = send_request(request_text(req_spec{}));
    ASSERT_TRUE(txn);
    clock.advance_ms(300);  // the first interval runs from creation, not from the send
    run_until_ms(4000);
    EXPECT_EQ(0u, rec.kills.size());
    run_until_ms(5001);
    EXPECT_EQ(1u, rec.kills.size());
    // The first send happens at 300 ms, but the second still comes at 500 and not at 800. After
    // 3500 the next resend would be due at 7500, beyond the 5000 ms expiry.
    EXPECT_EQ((std::vector<int64_t>{300, 500, 1500, 3500}), send_instants_ms());
}

TEST_F(ict_test, provisional_response_stops_resends_and_outlives_timer_b)
{
    req_spec s;
    sip_transaction *txn = send_request(request_text(s));
    // By 600 ms the INVITE has gone out at 0 and at 500, which accounts for the two sends.
    run_until_ms(600);
    EXPECT_EQ(2u, rec.sends.size());
    receive(response_text(s, 180, "Ringing"));
    // 120 seconds is far beyond the 32-second expiry. Once a provisional response has arrived,
    // neither a resend nor a timeout may follow, and the transaction waits for a final response.
    run_until_ms(120000);
    EXPECT_EQ(2u, rec.sends.size());
    EXPECT_TRUE(rec.kills.empty());
    EXPECT_EQ(ICT_PROCEEDING, txn->state);
    receive(response_text(s, 200, "OK"));
    execute();
    // In order: the INVITE sent, its one resend, the 180 and the 200.
    EXPECT_EQ((std::vector<int>{0, 1, 4, 5}), rec.slot_numbers());
    EXPECT_EQ(ICT_TERMINATED, txn->state);
    // A retransmitted 200 is absorbed while the transaction is still listed.
    rec.clear();
    receive(response_text(s, 200, "OK"));
    execute();
    EXPECT_TRUE(rec.slots.empty());
    // Until this call the terminated transaction is still in the list and can absorb repeats.
    // Afterwards the same 200 finds no owner: the lookup returns -1 and the event stays with the
    // caller.
    release_killed();
    std::unique_ptr<sip_event> e = sipevt_from_buffer(response_text(s, 200, "OK"));
    EXPECT_EQ(-1, txn_find_and_add_event(*stack, e));
    EXPECT_TRUE(e);
}

TEST_F(ict_test, reliable_transport_sends_once_and_completed_ends_at_next_scan)
{
    req_spec s;
    s.transport = "tcp";
    sip_transaction *txn = send_request(request_text(s));
    ASSERT_TRUE(txn);
    // A length of -1 switches the resend timer off, since a reliable transport needs no repeats.
    // The zero beside it means there is no waiting time in the completed state.
    EXPECT_EQ(-1, txn->ict->a_length);
    EXPECT_EQ(0, txn->ict->d_length);
    // 20 seconds would allow five resends over UDP but is still short of the 32-second expiry, so
    // the transaction is alive to receive the 486.
    run_until_ms(20000);
    EXPECT_EQ(1u, rec.sends.size());
    receive(response_text(s, 486, "Busy Here"));
    execute();
    EXPECT_EQ(ICT_COMPLETED, txn->state);
    // With a length of 0 the deadline is the very moment the 486 was handled; one microsecond puts
    // the clock past it so that the next scan queues the timer event.
    clock.advance_us(1);
    scan();
    execute();
    EXPECT_EQ(ICT_TERMINATED, txn->state);
}

// The ACK of a 486: what the response added (To tag) and what the INVITE
// carried (Request-URI, top Via, Routes), nothing else.
TEST_F(ict_test, ack_of_486_is_built_byte_for_byte_and_resent_for_the_repeated_486)
{
    req_spec s;
    s.extra = "Route: <sip:proxy1.example:5080;lr>\r\nRoute: <sip:proxy2.example;lr>\r\n";
    sip_transaction *txn = send_request(request_text(s));
    execute();
    // The Contact is there to be ignored: the ACK below still goes to the INVITE's own Request-URI
    // with port 5070 and carries no Contact.
    receive(response_text(s, 486, "Busy Here", "Contact: <sip:bob@10.0.0.2>\r\n"));
    execute();
    ASSERT_EQ(2u, rec.sends.size());
    // The CSeq keeps the INVITE's number 1 with the method changed to ACK, and the Via keeps the
    // INVITE's branch. "totag" is the one piece that comes from the response.
    const std::string expected = "ACK sip:bob@10.0.0.2:5070 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1001\r\n"
                                 "Route: <sip:proxy1.example:5080;lr>\r\n"
                                 "Route: <sip:proxy2.example;lr>\r\n"
                                 "From: <sip:alice@10.0.0.1>;tag=ftag1\r\n"
                                 "To: <sip:bob@10.0.0.2>;tag=totag\r\n"
                                 "Call-ID: call1@10.0.0.1\r\n"
                                 "CSeq: 1 ACK\r\n"
                                 "Content-Length: 0\r\n\r\n";
    EXPECT_EQ(expected, rec.sends[1].text);
    // The packet goes to the first Route's host and port, although the Request-URI names another
    // host.
    EXPECT_EQ("proxy1.example", rec.sends[1].host.value_or(""));
    EXPECT_EQ(5080, rec.sends[1].port);
    EXPECT_EQ((std::vector<int>{0, SIP_SLOT_ICT_4XX_RECEIVED, SIP_SLOT_ICT_ACK_SENT}), rec.slot_numbers());
    EXPECT_EQ(486, rec.slots[2].status);  // slot 2 passes the response
    EXPECT_EQ(ICT_COMPLETED, txn->state);

    receive(response_text(s, 486, "Busy Here"));
    execute();
    ASSERT_EQ(3u, rec.sends.size());
    // The repeated 486 must produce the same bytes again, so the stored ACK may not be altered by
    // sending it.
    EXPECT_EQ(expected, rec.sends[2].text);
    EXPECT_EQ((std::vector<int>{0, 8, 2, SIP_SLOT_ICT_FINAL_RECEIVED_AGAIN, SIP_SLOT_ICT_ACK_RESENT}),
              rec.slot_numbers());
    // The slot for a resent ACK passes the ACK itself, whereas the slot for the first one passed
    // the response. A callback serving both must tell them apart.
    EXPECT_EQ("ACK", rec.slots[4].method);
    // The wait in the completed state is 32 seconds for UDP. The 486 was handled at virtual time
    // 0, so the transaction is alive at 31999 and gone by 32001.
    run_until_ms(31999);
    EXPECT_TRUE(rec.kills.empty());
    run_until_ms(32001);
    EXPECT_EQ(1u, rec.kills.size());
}

TEST_F(ict_test, ack_destination_and_routes)
{
    struct {
        const char *name;
        std::string extra;
        int no_route;
        const char *host;
        int port;
        bool ack_has_route;
    } cases[] = {
        {"first route", "Route: <sip:p1.example:5080;lr>\r\nRoute: <sip:p2.example;lr>\r\n", 0, "p1.example", 5080,
         true},
        {"first route without port", "Route: <sip:p1.example;lr>\r\n", 0, "p1.example", 5060, true},
        {"no route: request-uri", "", 0, "10.0.0.2", 5070, false},
        {"routes off: still the invite's destination", "Route: <sip:p1.example:5080;lr>\r\n", 1, "p1.example",
         5080, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rec.clear();
        stack->no_route = c.no_route;
        req_spec s;
        // The record was just cleared, so its size is 0 and the branch number is 7000 plus the
        // index of the case. The branches must differ because transactions of earlier cases remain
        // on the same stack in the completed state and could otherwise take this response.
        s.branch = "z9hG4bK" + std::to_string(rec.sends.size() + 7000 + (&c - cases));
        s.extra = c.extra;
        sip_transaction *txn = send_request(request_text(s));
        execute();
        receive(response_text(s, 603, "Decline"));
        execute();
        ASSERT_EQ(2u, rec.sends.size());
        EXPECT_EQ(c.host, rec.sends[1].host.value_or("(none)"));
        EXPECT_EQ(c.port, rec.sends[1].port);
        // With routes off the header disappears while the destination remains the proxy, so the
        // two have to be checked separately.
        EXPECT_EQ(c.ack_has_route, rec.sends[1].text.find("\r\nRoute:") != std::string::npos);
        // The ACK itself, not only its printed form, leaves the Routes out.
        ASSERT_TRUE(txn->ack);
        EXPECT_EQ(c.ack_has_route, txn->ack->routes.count() > 0);
        EXPECT_TRUE(rec.sends[1].text.starts_with("ACK sip:bob@10.0.0.2:5070 SIP/2.0\r\n"));
        EXPECT_EQ(ICT_COMPLETED, txn->state);
        EXPECT_EQ(SIP_SLOT_ICT_6XX_RECEIVED, rec.slots[1].slot);
    }
}

// (state, event) -> (next state, slots raised, messages sent).
TEST_F(ict_test, machine_table)
{
    // These name the state a case starts from, which the loop below has to bring about; they are
    // separate from the ICT_ constants used for the expected state.
    enum { idle, calling, proceeding, completed, terminated };
    // event: a received status, or a timer type when negative (-1 - type)
    const txn_table_case cases[] = {
        {calling, -1 - SIP_EVT_TIMER_A, ICT_CALLING, {1}, 1},
        {calling, -1 - SIP_EVT_TIMER_B, ICT_TERMINATED, {}, 0},
        {calling, 100, ICT_PROCEEDING, {4}, 0},
        {calling, 200, ICT_TERMINATED, {5}, 0},
        {calling, 302, ICT_COMPLETED, {7, 2}, 1},
        {calling, 404, ICT_COMPLETED, {8, 2}, 1},
        {calling, 503, ICT_COMPLETED, {9, 2}, 1},
        {calling, 699, ICT_COMPLETED, {10, 2}, 1},
        {calling, -1 - SIP_EVT_TIMER_D, ICT_CALLING, {}, 0},
        {proceeding, 183, ICT_PROCEEDING, {4}, 0},
        {proceeding, 202, ICT_TERMINATED, {5}, 0},
        {proceeding, 480, ICT_COMPLETED, {8, 2}, 1},
        {proceeding, -1 - SIP_EVT_TIMER_A, ICT_PROCEEDING, {}, 0},
        {proceeding, -1 - SIP_EVT_TIMER_B, ICT_PROCEEDING, {}, 0},
        {completed, 486, ICT_COMPLETED, {11, 3}, 1},
        {completed, 200, ICT_COMPLETED, {}, 0},
        {completed, 180, ICT_COMPLETED, {}, 0},
        {completed, -1 - SIP_EVT_TIMER_D, ICT_TERMINATED, {}, 0},
        {terminated, 486, ICT_TERMINATED, {}, 0},
        {terminated, -1 - SIP_EVT_TIMER_A, ICT_TERMINATED, {}, 0},
        {idle, 180, ICT_IDLE, {}, 0},
        {idle, -1 - SIP_EVT_TIMER_B, ICT_IDLE, {}, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        req_spec s;
        // The counter is raised only after the trace message has used it, so the case number and
        // the branch suffix agree. A branch of its own keeps a case away from transactions left by
        // earlier ones.
        s.branch = "z9hG4bKtable" + std::to_string(n++);
        sip_transaction *txn = nullptr;
        if (c.from == idle) {
            std::unique_ptr<sip_message> m = parse_message(request_text(s));
            // Creating the transaction without queuing its INVITE leaves the machine in the idle
            // state, which send_request followed by execute would already have left.
            ASSERT_EQ(0, txn_init(txn, SIP_TXN_ICT, *stack, *m));
        } else {
            txn = send_request(request_text(s));
            execute();
        }
        if (c.from == proceeding)
            receive(response_text(s, 180, "Ringing"));
        if (c.from == completed)
            receive(response_text(s, 486, "Busy Here"));
        if (c.from == terminated)
            receive(response_text(s, 200, "OK"));
        execute();
        // Drops what the setup recorded, so that the expected slots and sends concern the tested
        // event alone.
        rec.clear();
        if (c.event < 0)
            queue_timer(txn, -1 - c.event);
        else
            ASSERT_EQ(txn, receive(response_text(s, c.event, "Any")));
        execute();
        // A kill is expected only on entering the terminated state. Cases that begin there had
        // theirs during setup, and a second one would hand the same transaction over twice.
        expect_table_outcome(rec, *txn, c, c.next == ICT_TERMINATED && c.from != terminated);
    }
}

TEST_F(ict_test, failed_send_takes_the_transport_error_path_without_message_slot)
{
    // The failing result must reach the transport error callback unchanged, which a distinctive
    // value such as -7 makes visible.
    rec.send_result = -7;
    sip_transaction *txn = send_request(invite_with_routes());
    execute();
    EXPECT_EQ(ICT_TERMINATED, txn->state);
    // The slot for a sent INVITE is raised only after a successful send, so a failure is reported
    // once, through the transport error.
    EXPECT_TRUE(rec.slots.empty());
    ASSERT_EQ(1u, rec.transport_errors.size());
    EXPECT_EQ(-7, rec.transport_errors[0].second);
    EXPECT_EQ(1u, rec.kills.size());
}

TEST_F(ict_test, failed_ack_send_raises_no_failure_slot)
{
    req_spec s;
    sip_transaction *txn = send_request(request_text(s));
    execute();
    rec.clear();
    // A positive result counts as a failure just as the negative one above does; only 0 means the
    // message was sent.
    rec.send_result = 1;
    receive(response_text(s, 486, "Busy Here"));
    execute();
    EXPECT_EQ(ICT_TERMINATED, txn->state);
    // A 486 would normally raise slots 8 and 2, but with the ACK unsent neither appears. The
    // application learns of the end through the transport error and the kill callback, not through
    // the status.
    EXPECT_TRUE(rec.slots.empty());
    EXPECT_EQ(1u, rec.transport_errors.size());
    EXPECT_EQ(1u, rec.kills.size());
}

// The kill callback only hands the transaction over; later events of the same
// pass still reach it and are discarded.
TEST_F(ict_test, events_after_termination_in_the_same_pass_are_discarded)
{
    req_spec s;
    sip_transaction *txn = send_request(request_text(s));
    execute();
    // Without an execute in between, the three responses pile up in the queue while the
    // transaction is still calling. The first one ends it, and the other two are then met in the
    // terminated state.
    receive(response_text(s, 200, "OK"));
    receive(response_text(s, 200, "OK"));
    receive(response_text(s, 486, "Busy Here"));
    EXPECT_EQ(3, sip_fifo_size(txn->queue));
    rec.clear();
    execute();
    // Slot 5 once and a single kill show that neither the second 200 nor the 486 was reported, and
    // no second handover took place.
    EXPECT_EQ((std::vector<int>{5}), rec.slot_numbers());
    EXPECT_EQ(1u, rec.kills.size());
    // Releasing has to wait until the pass is over, because the queue being worked through belongs
    // to the transaction. After that the list is empty.
    release_killed();
    EXPECT_EQ(0, sip_list_size(stack->ict_list));
}

}  // namespace
