// The INVITE and non-INVITE server machines on virtual time.
#include "txn_harness.h"

namespace {

using server_test = txn_test;

req_spec bye_spec()
{
    req_spec s;
    s.method = "BYE";
    s.cseq = "2";
    s.branch = "z9hG4bK3001";
    s.to_tag = "totag";
    return s;
}

TEST_F(server_test, unacknowledged_486_is_resent_up_to_4000_ms_apart_until_timer_h)
{
    // Both values of T2 give one schedule: the pause of the INVITE server stops growing at a fixed
    // 4000 ms, where the REGISTER of a client would go on to 8000.
    for (int t2 : {4000, 8000}) {
        SCOPED_TRACE(t2);
        rec.clear();
        t0 = clock.now_us();
        sip_stack_set_timer_values(-1, t2, -1, -1);
        req_spec s;
        s.branch = "z9hG4bKist" + std::to_string(t2);
        sip_transaction *txn = receive(request_text(s));
        ASSERT_TRUE(txn);
        EXPECT_EQ(SIP_TXN_IST, txn->kind);
        rec.on_slot = [&](int slot, sip_transaction *t, sip_message *) {
            if (slot == SIP_SLOT_IST_INVITE_RECEIVED)
                answer(t, response_text(s, 486, "Busy Here"));
        };
        run_until_ms(32001);
        // The callback refers to `s` of this round, so it must not outlive it.
        rec.on_slot = nullptr;
        EXPECT_EQ((std::vector<int64_t>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}),
                  send_instants_ms());
        std::vector<int> slots{SIP_SLOT_IST_INVITE_RECEIVED, SIP_SLOT_IST_4XX_SENT};
        // One entry for the INVITE, one for the first 486 and ten for the resends make 12; resize
        // fills in the ten. The sends are 11, since receiving the INVITE sends nothing.
        slots.resize(12, SIP_SLOT_IST_FINAL_SENT_AGAIN);
        EXPECT_EQ(slots, rec.slot_numbers());
        EXPECT_EQ(1u, rec.kills.size());
    }
}

TEST_F(server_test, ack_after_the_second_resend_confirms_and_ends_5_s_later)
{
    req_spec s;
    sip_transaction *txn = receive(request_text(s));
    execute();
    answer(txn, response_text(s, 486, "Busy Here"));
    run_until_ms(2000);  // sent at 0, resent at 500 and 1500
    EXPECT_EQ(3u, rec.sends.size());
    // Copied from the INVITE with its branch, as the ACK of a failure has it. That is what brings
    // it to this transaction.
    req_spec ack = s;
    ack.method = "ACK";
    ack.to_tag = "totag";
    EXPECT_EQ(txn, receive(request_text(ack)));
    execute();
    EXPECT_EQ(IST_CONFIRMED, txn->state);
    EXPECT_EQ(SIP_SLOT_IST_ACK_RECEIVED, rec.slots.back().slot);
    run_until_ms(6999);
    EXPECT_TRUE(rec.kills.empty());
    run_until_ms(7001);
    EXPECT_EQ(1u, rec.kills.size());
    EXPECT_EQ(3u, rec.sends.size());
}

TEST_F(server_test, repeated_invite_before_and_after_the_first_response)
{
    req_spec s;
    sip_transaction *txn = receive(request_text(s));
    execute();
    // Nothing has been sent yet, so the repeat is reported with 13 and there is no response to
    // send again. After the 180, the same repeat also sends the last response once more, giving 13
    // and 16.
    EXPECT_EQ(txn, receive(request_text(s)));
    execute();
    EXPECT_EQ((std::vector<int>{12, 13}), rec.slot_numbers());
    EXPECT_TRUE(rec.sends.empty());
    answer(txn, response_text(s, 180, "Ringing"));
    execute();
    EXPECT_EQ(txn, receive(request_text(s)));
    execute();
    EXPECT_EQ((std::vector<int>{12, 13, 16, 13, 16}), rec.slot_numbers());
    ASSERT_EQ(2u, rec.sends.size());
    // The repeat sends the same text, not a response built anew.
    EXPECT_EQ(rec.sends[0].text, rec.sends[1].text);
}

// The host is maddr, else received, else the sent-by host. The port is the value of rport, else
// the sent-by port, else 5060, whichever host was chosen: with maddr it is still the 40000 of
// rport. An rport without value counts as none.
TEST_F(server_test, responses_follow_the_via_rule)
{
    struct {
        const char *via_params;
        std::optional<std::string> port;
        const char *host;
        int dest_port;
    } cases[] = {
        {"", "5062", "10.0.0.1", 5062},
        {"", std::nullopt, "10.0.0.1", 5060},
        {";received=192.0.2.7;rport=40000", "5062", "192.0.2.7", 40000},
        {";received=192.0.2.7;rport", "5062", "192.0.2.7", 5062},
        {";received=192.0.2.7;maddr=239.1.1.1;rport=40000", "5062", "239.1.1.1", 40000},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.via_params);
        rec.clear();
        req_spec s;
        s.method = "OPTIONS";
        s.branch = "z9hG4bKvia" + std::to_string(n++);
        s.port = c.port;
        s.via_params = c.via_params;
        sip_transaction *txn = receive(request_text(s));
        execute();
        answer(txn, response_text(s, 200, "OK"));
        execute();
        ASSERT_EQ(1u, rec.sends.size());
        EXPECT_EQ(c.host, rec.sends[0].host.value_or(""));
        EXPECT_EQ(c.dest_port, rec.sends[0].port);
    }
}

TEST_F(server_test, response_without_via_is_a_failed_send)
{
    req_spec s;
    sip_transaction *txn = receive(request_text(s));
    execute();
    std::string text = response_text(s, 180, "Ringing");
    // Cuts from Via up to From, which relies on response_text writing From right behind Via. The
    // response still reaches its transaction, which `answer` is given directly; what it lacks is
    // an address to be sent to.
    text.erase(text.find("Via:"), text.find("From:") - text.find("Via:"));
    answer(txn, text);
    execute();
    EXPECT_EQ(IST_TERMINATED, txn->state);
    ASSERT_EQ(1u, rec.transport_errors.size());
    EXPECT_EQ(-1, rec.transport_errors[0].second);
    EXPECT_EQ(1u, rec.kills.size());
}

TEST_F(server_test, reliable_invite_server_does_not_resend_and_confirmed_ends_at_next_scan)
{
    req_spec s;
    s.transport = "TCP";
    sip_transaction *txn = receive(request_text(s));
    execute();
    answer(txn, response_text(s, 603, "Decline"));
    // Just short of the 32 s of H, the transaction is still waiting for its ACK. The 603 went out
    // once, as a reliable transport needs no resends.
    run_until_ms(31000);
    EXPECT_EQ(1u, rec.sends.size());
    EXPECT_EQ(IST_COMPLETED, txn->state);
    req_spec ack = s;
    ack.method = "ACK";
    receive(request_text(ack));
    execute();
    EXPECT_EQ(IST_CONFIRMED, txn->state);
    clock.advance_us(1);
    scan();
    execute();
    EXPECT_EQ(IST_TERMINATED, txn->state);
}

TEST_F(server_test, ist_machine_table)
{
    // The event ranges do not overlap: timers are negative, 0 and 1 are received requests, and 100
    // and up is a status to send. The setup brings the machine to `from` by real events, not by
    // writing the state.
    enum { idle, proceeding, completed, confirmed, terminated };
    // event: sent status, or -1 - timer type, or 0 INVITE, 1 ACK (received)
    const txn_table_case cases[] = {
        {idle, 180, IST_IDLE, {}, 0},
        {proceeding, 0, IST_PROCEEDING, {13}, 0},
        {proceeding, 183, IST_PROCEEDING, {16}, 1},
        {proceeding, 200, IST_TERMINATED, {17}, 1},
        {proceeding, 302, IST_COMPLETED, {19}, 1},
        {proceeding, 486, IST_COMPLETED, {20}, 1},
        {proceeding, 500, IST_COMPLETED, {21}, 1},
        {proceeding, 606, IST_COMPLETED, {22}, 1},
        {proceeding, 1, IST_PROCEEDING, {}, 0},
        {proceeding, -1 - SIP_EVT_TIMER_H, IST_PROCEEDING, {}, 0},
        {completed, 0, IST_COMPLETED, {13, 23}, 1},
        {completed, -1 - SIP_EVT_TIMER_G, IST_COMPLETED, {23}, 1},
        {completed, -1 - SIP_EVT_TIMER_H, IST_TERMINATED, {}, 0},
        {completed, 1, IST_CONFIRMED, {14}, 0},
        {completed, 200, IST_COMPLETED, {}, 0},
        {confirmed, 1, IST_CONFIRMED, {15}, 0},
        {confirmed, -1 - SIP_EVT_TIMER_I, IST_TERMINATED, {}, 0},
        {confirmed, -1 - SIP_EVT_TIMER_G, IST_CONFIRMED, {}, 0},
        {confirmed, 0, IST_CONFIRMED, {}, 0},
        {terminated, 0, IST_TERMINATED, {}, 0},
        {terminated, 1, IST_TERMINATED, {}, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        req_spec s;
        s.branch = "z9hG4bKist" + std::to_string(n++);
        req_spec ack = s;
        ack.method = "ACK";
        sip_transaction *txn = nullptr;
        // Created but given no INVITE, so it stays idle and drops the 180.
        if (c.from == idle) {
            std::unique_ptr<sip_message> m = parse_message(request_text(s));
            ASSERT_EQ(0, txn_init(txn, SIP_TXN_IST, *stack, *m));
        } else {
            txn = receive(request_text(s));
            execute();
        }
        if (c.from == completed || c.from == confirmed)
            answer(txn, response_text(s, 486, "Busy Here"));
        // A 2xx ends the INVITE server at once, so one answer is enough to reach Terminated, with
        // no timer involved.
        if (c.from == terminated)
            answer(txn, response_text(s, 200, "OK"));
        execute();
        if (c.from == confirmed) {
            receive(request_text(ack));
            execute();
        }
        rec.clear();
        // The repeated INVITE and the ACK are still matched to `txn` after its end, so in the
        // terminated rows it is the machine that drops them, not the lookup.
        if (c.event < 0)
            queue_timer(txn, -1 - c.event);
        else if (c.event == 0)
            ASSERT_EQ(txn, receive(request_text(s)));
        else if (c.event == 1)
            ASSERT_EQ(txn, receive(request_text(ack)));
        else
            answer(txn, response_text(s, c.event, "Any"));
        execute();
        // A kill is expected where this row's event ends the transaction. The terminated rows had
        // theirs in the setup, before the record was cleared.
        expect_table_outcome(rec, *txn, c, c.next == IST_TERMINATED && c.from != terminated);
    }
}

TEST_F(server_test, bye_answered_then_retransmitted_then_timer_j)
{
    req_spec s = bye_spec();
    sip_transaction *txn = receive(request_text(s));
    ASSERT_TRUE(txn);
    EXPECT_EQ(SIP_TXN_NIST, txn->kind);
    rec.on_slot = [&](int slot, sip_transaction *t, sip_message *) {
        if (slot == SIP_SLOT_NIST_BYE_RECEIVED)
            answer(t, response_text(s, 200, "OK"));
    };
    execute();
    rec.on_slot = nullptr;
    EXPECT_EQ(NIST_COMPLETED, txn->state);
    // The repeat is reported with 49 and the 200 is sent again with 52, but J is not restarted. It
    // runs from the first 200, so the end comes at 32000 and not at 35000.
    clock.advance_ms(3000);
    EXPECT_EQ(txn, receive(request_text(s)));
    run_until_ms(31999);
    EXPECT_EQ((std::vector<int>{42, 51, 49, 52}), rec.slot_numbers());
    EXPECT_EQ((std::vector<int64_t>{0, 3000}), send_instants_ms());
    EXPECT_TRUE(rec.kills.empty());
    run_until_ms(32001);
    EXPECT_EQ(1u, rec.kills.size());
}

// Over TCP, J is 0: Completed ends at the next scan.  A second final queued
// in Completed is dropped and the first stays the last response.
TEST_F(server_test, reliable_non_invite_server_ends_at_the_next_scan_and_keeps_its_first_final)
{
    req_spec s = bye_spec();
    s.transport = "TCP";
    sip_transaction *txn = receive(request_text(s));
    execute();
    answer(txn, response_text(s, 200, "OK"));
    // Both finals are queued before the machine runs. The 200 completes it, so the 500 meets
    // Completed in the same pass and is dropped.
    answer(txn, response_text(s, 500, "Server Error"));
    execute();
    EXPECT_EQ(NIST_COMPLETED, txn->state);
    ASSERT_TRUE(txn->last_response);
    EXPECT_EQ(200, txn->last_response->status_code);
    EXPECT_EQ(1u, rec.sends.size());
    clock.advance_us(1);
    scan();
    execute();
    EXPECT_EQ(NIST_TERMINATED, txn->state);
    EXPECT_EQ(1u, rec.kills.size());
}

TEST_F(server_test, nist_machine_table)
{
    // Unlike with the INVITE server, a repeat before the first response is not reported at all:
    // {trying, 0} has no slots. Once a response is out, the repeat is reported with 49 and that
    // response is sent again, as 50 in Proceeding and as 52 in Completed.
    enum { idle, trying, proceeding, completed, terminated };
    // event: sent status, 0 the request again, or -1 - timer type
    const txn_table_case cases[] = {
        {idle, 200, NIST_IDLE, {}, 0},
        {trying, 0, NIST_TRYING, {}, 0},
        {trying, 100, NIST_PROCEEDING, {50}, 1},
        {trying, 200, NIST_COMPLETED, {51}, 1},
        {trying, 302, NIST_COMPLETED, {53}, 1},
        {trying, 481, NIST_COMPLETED, {54}, 1},
        {trying, 503, NIST_COMPLETED, {55}, 1},
        {trying, 699, NIST_COMPLETED, {56}, 1},
        {trying, -1 - SIP_EVT_TIMER_J, NIST_TRYING, {}, 0},
        {proceeding, 0, NIST_PROCEEDING, {49, 50}, 1},
        {proceeding, 180, NIST_PROCEEDING, {50}, 1},
        {proceeding, 202, NIST_COMPLETED, {51}, 1},
        {proceeding, 404, NIST_COMPLETED, {54}, 1},
        {completed, 0, NIST_COMPLETED, {49, 52}, 1},
        {completed, 500, NIST_COMPLETED, {}, 0},
        {completed, -1 - SIP_EVT_TIMER_J, NIST_TERMINATED, {}, 0},
        {terminated, 0, NIST_TERMINATED, {}, 0},
        {trying, -1 - SIP_EVT_TIMER_NIST_ANSWER, NIST_TERMINATED, {}, 0},
        {proceeding, -1 - SIP_EVT_TIMER_NIST_ANSWER, NIST_TERMINATED, {}, 0},
        {completed, -1 - SIP_EVT_TIMER_NIST_ANSWER, NIST_COMPLETED, {}, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << n);
        req_spec s = bye_spec();
        s.branch = "z9hG4bKnist" + std::to_string(n++);
        sip_transaction *txn = nullptr;
        if (c.from == idle) {
            std::unique_ptr<sip_message> m = parse_message(request_text(s));
            ASSERT_EQ(0, txn_init(txn, SIP_TXN_NIST, *stack, *m));
        } else {
            txn = receive(request_text(s));
            execute();
        }
        if (c.from == proceeding)
            answer(txn, response_text(s, 100, "Trying"));
        if (c.from == completed || c.from == terminated)
            answer(txn, response_text(s, 200, "OK"));
        execute();
        // A final response leads to Completed here, a 2xx included, so it takes timer J, queued by
        // hand, to reach Terminated.
        if (c.from == terminated) {
            queue_timer(txn, SIP_EVT_TIMER_J);
            execute();
        }
        rec.clear();
        if (c.event < 0)
            queue_timer(txn, -1 - c.event);
        else if (c.event == 0)
            ASSERT_EQ(txn, receive(request_text(s)));
        else
            answer(txn, response_text(s, c.event, "Any"));
        execute();
        expect_table_outcome(rec, *txn, c, c.next == NIST_TERMINATED && c.from != terminated);
    }
}

// A request the application never answers (SUBSCRIBE, unknown methods) still
// ends after the non-INVITE expiry, through the kill slot.
TEST_F(server_test, unanswered_non_invite_server_ends_after_the_non_invite_expiry)
{
    // The third value is the non-INVITE expiry, F of a client, which is also the server's wait for
    // an answer.
    sip_stack_set_timer_values(-1, -1, 20000, -1);
    req_spec s;
    s.method = "SUBSCRIBE";
    s.branch = "z9hG4bK4001";
    sip_transaction *txn = receive(request_text(s));
    ASSERT_TRUE(txn);
    execute();
    EXPECT_EQ((std::vector<int>{SIP_SLOT_NIST_SUBSCRIBE_RECEIVED}), rec.slot_numbers());
    // The wait is 20000001 us; the integer division drops the extra microsecond.
    EXPECT_EQ(20000, wait_us() / 1000);
    run_until_ms(19999);
    EXPECT_TRUE(rec.kills.empty());
    run_until_ms(20001);
    EXPECT_EQ(1u, rec.kills.size());
    // The end is silent: no response is made up on the application's behalf.
    EXPECT_TRUE(rec.sends.empty());
    EXPECT_EQ(0, sip_list_size(stack->nist_list));
}

TEST_F(server_test, answered_non_invite_server_is_not_cut_by_the_answer_wait)
{
    // This wait runs out at 2000 ms, 500 ms after the 200 below, so if it still counted in
    // Completed it would end the transaction long before J.
    sip_stack_set_timer_values(-1, -1, 2000, -1);
    req_spec s = bye_spec();
    sip_transaction *txn = receive(request_text(s));
    execute();
    answer(txn, response_text(s, 100, "Trying"));
    execute();
    clock.advance_ms(1500);
    answer(txn, response_text(s, 200, "OK"));
    // J starts with the 200 at 1500, so it is due just past 33500.
    run_until_ms(33499);
    EXPECT_EQ((std::vector<int>{42, 50, 51}), rec.slot_numbers());
    // Ended by J, 32 s after the 200, not by the 2 s wait for an answer.
    EXPECT_TRUE(rec.kills.empty());
    run_until_ms(33501);
    EXPECT_EQ(1u, rec.kills.size());
}

// An INVITE server waits for the line as long as it rings.
TEST_F(server_test, unanswered_invite_server_waits_without_limit)
{
    sip_transaction *txn = receive(request_text(req_spec{}));
    // Ten minutes, far past the 32 s of H, which counts in Completed and not in Proceeding.
    run_until_ms(600000);
    EXPECT_TRUE(rec.kills.empty());
    EXPECT_EQ(IST_PROCEEDING, txn->state);
}

}  // namespace
