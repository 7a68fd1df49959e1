// Creation and matching of transactions, and what one turn of the loop does
// with them: the execute passes, the wait, the timer scans.
#include "txn_harness.h"

namespace {

using match_test = txn_test;

// A server transaction made from `txn`, then `incoming` offered to it.
TEST_F(match_test, server_rule_table)
{
    // A row names just the fields in which it departs from the default spec, so a failing row
    // points at those. The parameter is `auto` because the lambdas of the rows each have a type of
    // their own.
    auto with = [](auto change) {
        req_spec s;
        change(s);
        return s;
    };
    const req_spec base;
    // Two rules are covered. With the z9hG4bK cookie on both sides, the branch, the sent-by and
    // the method decide; a missing port counts as 5060 and an ACK passes for its INVITE. Otherwise
    // Via, Call-ID, tags and CSeq are compared, and an ACK may bring a To tag that the request did
    // not have.
    struct {
        const char *name;
        req_spec txn;
        req_spec incoming;
        bool match;
    } cases[] = {
        {"retransmission", base, base, true},
        {"5060 written out against no port", with([](req_spec &s) { s.port = std::nullopt; }), base, true},
        {"5062 against no port", with([](req_spec &s) { s.port = std::nullopt; }),
         with([](req_spec &s) { s.port = "5062"; }), false},
        {"other sent-by host", base, with([](req_spec &s) { s.host = "10.0.0.9"; }), false},
        {"other branch", base, with([](req_spec &s) { s.branch = "z9hG4bK1002"; }), false},
        {"branch of other length", base, with([](req_spec &s) { s.branch = "z9hG4bK10011"; }), false},
        {"ACK of a failure with the INVITE's branch", base,
         with([](req_spec &s) { s.method = "ACK"; s.to_tag = "totag"; }), true},
        {"ACK of a 2xx: new branch", base,
         with([](req_spec &s) { s.method = "ACK"; s.to_tag = "totag"; s.branch = "z9hG4bK9999"; }), false},
        {"CANCEL with the INVITE's branch", base, with([](req_spec &s) { s.method = "CANCEL"; }), false},
        {"only one branch", base, with([](req_spec &s) { s.branch = std::nullopt; }), false},
        // Without the cookie on both sides, the older rule compares the rest.
        {"old branches, same", with([](req_spec &s) { s.branch = "abcdefg1"; }),
         with([](req_spec &s) { s.branch = "abcdefg1"; }), true},
        {"one old branch of the same length: Vias differ", base,
         with([](req_spec &s) { s.branch = "xxxxxxx1001"; }), false},
        {"no branches", with([](req_spec &s) { s.branch = std::nullopt; }),
         with([](req_spec &s) { s.branch = std::nullopt; }), true},
        {"branches without value", with([](req_spec &s) { s.branch = ""; }),
         with([](req_spec &s) { s.branch = ""; }), true},
        {"old rule: other Call-ID", with([](req_spec &s) { s.branch = std::nullopt; }),
         with([](req_spec &s) { s.branch = std::nullopt; s.call_id = "call2@10.0.0.1"; }), false},
        {"old rule: other From tag", with([](req_spec &s) { s.branch = std::nullopt; }),
         with([](req_spec &s) { s.branch = std::nullopt; s.from_tag = "x"; }), false},
        {"old rule: other CSeq number", with([](req_spec &s) { s.branch = std::nullopt; }),
         with([](req_spec &s) { s.branch = std::nullopt; s.cseq = "2"; }), false},
        {"old rule: To tag added", with([](req_spec &s) { s.branch = std::nullopt; }),
         with([](req_spec &s) { s.branch = std::nullopt; s.to_tag = "t"; }), false},
        {"old rule: ACK with the tag of our final", with([](req_spec &s) { s.branch = std::nullopt; }),
         with([](req_spec &s) { s.branch = std::nullopt; s.method = "ACK"; s.to_tag = "t"; }), true},
        {"old rule: ACK without the tag the request had",
         with([](req_spec &s) { s.branch = std::nullopt; s.to_tag = "t"; }),
         with([](req_spec &s) { s.branch = std::nullopt; s.method = "ACK"; }), false},
        {"old rule: ACK with another tag", with([](req_spec &s) { s.branch = std::nullopt; s.to_tag = "t"; }),
         with([](req_spec &s) { s.branch = std::nullopt; s.method = "ACK"; s.to_tag = "u"; }), false},
        // A "tag" without value is a tag all the same, one that equals nothing.
        {"old rule: ACK with a valueless tag, request without", with([](req_spec &s) { s.branch = std::nullopt; }),
         with([](req_spec &s) { s.branch = std::nullopt; s.method = "ACK"; s.to_tag = ""; }), true},
        {"old rule: ACK with a tag, request with a valueless one",
         with([](req_spec &s) { s.branch = std::nullopt; s.to_tag = ""; }),
         with([](req_spec &s) { s.branch = std::nullopt; s.method = "ACK"; s.to_tag = "t"; }), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<sip_message> request = parse_message(request_text(c.txn));
        sip_transaction *txn = nullptr;
        // `txn` owns nothing: txn_init links the new transaction into the list of its kind, and
        // the list keeps it.
        ASSERT_EQ(0, txn_init(txn, SIP_TXN_IST, *stack, *request));
        std::unique_ptr<sip_message> incoming = parse_message(request_text(c.incoming));
        EXPECT_EQ(c.match ? 0 : -1, txn_match_request(*txn, *incoming));
        // Removing hands the ownership back. Destroying a null transaction gives -1, so the 0 also
        // proves that txn_init had listed it. The next row then starts without this one.
        EXPECT_EQ(0, txn_destroy(txn_list_remove(*stack, txn)));
    }
}

// A response must carry the branch of the request and its CSeq method. There is no older rule to
// fall back on: branches without value match for a server transaction and fail here, while an
// old-style "abc" is compared like any other branch.
TEST_F(match_test, client_rule_table)
{
    const req_spec base;
    struct {
        const char *name;
        std::optional<std::string> txn_branch;
        std::optional<std::string> response_branch;
        std::string response_cseq_method;
        bool match;
    } cases[] = {
        {"same branch and method", "z9hG4bK1001", "z9hG4bK1001", "INVITE", true},
        {"other method (the CANCEL's answer)", "z9hG4bK1001", "z9hG4bK1001", "CANCEL", false},
        {"other branch", "z9hG4bK1001", "z9hG4bK1002", "INVITE", false},
        {"response without branch", "z9hG4bK1001", std::nullopt, "INVITE", false},
        {"branches without value", "", "", "INVITE", false},
        {"old-style branch", "abc", "abc", "INVITE", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        req_spec s = base;
        s.branch = c.txn_branch;
        std::unique_ptr<sip_message> request = parse_message(request_text(s));
        sip_transaction *txn = nullptr;
        ASSERT_EQ(0, txn_init(txn, SIP_TXN_ICT, *stack, *request));
        s.branch = c.response_branch;
        // The answer to a CANCEL has the same branch as the INVITE, so the branch alone cannot
        // tell the two client transactions apart; the CSeq method does.
        s.cseq_method = c.response_cseq_method;
        std::unique_ptr<sip_message> response = parse_message(response_text(s, 200, "OK"));
        EXPECT_EQ(c.match ? 0 : -1, txn_match_response(*txn, *response));
        EXPECT_EQ(0, txn_destroy(txn_list_remove(*stack, txn)));
    }
}

// Both transactions come from one request and fit the response equally well, so their order in the
// list decides: the search stops at the first hit and the second gets nothing.
TEST_F(match_test, the_older_of_two_matching_transactions_gets_the_event)
{
    req_spec s;
    std::unique_ptr<sip_message> request = parse_message(request_text(s));
    sip_transaction *older = nullptr;
    sip_transaction *newer = nullptr;
    ASSERT_EQ(0, txn_init(older, SIP_TXN_ICT, *stack, *request));
    ASSERT_EQ(0, txn_init(newer, SIP_TXN_ICT, *stack, *request));
    EXPECT_LT(older->id, newer->id);
    std::unique_ptr<sip_event> e = sipevt_from_buffer(response_text(s, 180, "Ringing"));
    ASSERT_EQ(0, txn_find_and_add_event(*stack, e));
    EXPECT_EQ(1, sip_fifo_size(older->queue));
    EXPECT_EQ(0, sip_fifo_size(newer->queue));
}

// The lookup first picks one of the four lists, by the direction and by whether the CSeq method is
// INVITE, and then searches that list alone. Received requests and sent responses belong to the
// server lists, sent requests and received responses to the client lists.
TEST_F(match_test, list_choice_by_direction_and_cseq_method)
{
    req_spec invite;
    req_spec bye;
    bye.method = "BYE";
    bye.branch = "z9hG4bK5001";
    receive(request_text(invite));
    receive(request_text(bye));
    send_request(request_text(invite));
    send_request(request_text(bye));
    // One entry per list shows that the sent requests were not taken for retransmissions of the
    // received ones, though their branches are the same.
    ASSERT_EQ(1, sip_list_size(stack->ist_list));
    ASSERT_EQ(1, sip_list_size(stack->nist_list));
    ASSERT_EQ(1, sip_list_size(stack->ict_list));
    ASSERT_EQ(1, sip_list_size(stack->nict_list));
    sip_transaction *ist = sip_list_get(stack->ist_list, 0);
    sip_transaction *nist = sip_list_get(stack->nist_list, 0);
    sip_transaction *ict = sip_list_get(stack->ict_list, 0);
    sip_transaction *nict = sip_list_get(stack->nict_list, 0);
    // The same branches on both sides: the direction picks the list.
    EXPECT_EQ(ist, receive(request_text(invite)));
    EXPECT_EQ(nist, receive(request_text(bye)));
    EXPECT_EQ(ict, receive(response_text(invite, 180, "Ringing")));
    EXPECT_EQ(nict, receive(response_text(bye, 200, "OK")));
    // Sent messages go by the transaction id they carry.
    std::unique_ptr<sip_message> m = parse_message(response_text(bye, 200, "OK"));
    std::unique_ptr<sip_event> e = sipevt_from_message(m);
    e->txn_id = nist->id;
    // No execute has run, so the queue still holds the BYE and its repeat. The check is therefore
    // on the growth, not on a fixed size.
    const int before = sip_fifo_size(nist->queue);
    ASSERT_EQ(0, txn_find_and_add_event(*stack, e));
    EXPECT_EQ(before + 1, sip_fifo_size(nist->queue));
    m = parse_message(response_text(bye, 200, "OK"));
    e = sipevt_from_message(m);
    e->txn_id = ist->id;  // not a non-INVITE server transaction
    // The CSeq method BYE leads the search to nist_list, which does not hold the id of the IST;
    // the other lists are not tried.
    EXPECT_EQ(-1, txn_find_and_add_event(*stack, e));
    // A failed lookup leaves the event with the caller, who can then make a transaction for it.
    EXPECT_TRUE(e);
    // Events without message or CSeq find nothing.
    e = sipevt_timer(SIP_EVT_TIMER_A, ict->id);
    EXPECT_EQ(-1, txn_find_and_add_event(*stack, e));
}

// The kind follows from the direction and from whether the method is exactly INVITE. ACK makes no
// transaction in either direction, and a request whose CSeq names another method is refused.
TEST_F(match_test, creation_for_events)
{
    struct {
        const char *name;
        std::string method;
        std::string cseq_method;
        bool received;
        int kind;  // -1: none
    } cases[] = {
        {"received INVITE", "INVITE", "", true, SIP_TXN_IST},
        {"received BYE", "BYE", "", true, SIP_TXN_NIST},
        {"sent INVITE", "INVITE", "", false, SIP_TXN_ICT},
        {"sent REGISTER", "REGISTER", "", false, SIP_TXN_NICT},
        {"received ACK", "ACK", "", true, -1},
        {"sent ACK", "ACK", "", false, -1},
        {"CSeq method differs", "INVITE", "BYE", true, -1},
        // Exact methods: a method that only begins like INVITE or ACK is another method.
        {"INVITEX", "INVITEX", "", true, SIP_TXN_NIST},
        {"ACKX", "ACKX", "", true, SIP_TXN_NIST},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        req_spec s;
        s.method = c.method;
        s.cseq_method = c.cseq_method;
        s.branch = "z9hG4bKc" + std::to_string(n++);
        std::unique_ptr<sip_event> e;
        // The same text becomes a received or a sent event by the way it is built: made from a
        // buffer it counts as come from the network, made from a message as the application's own.
        if (c.received) {
            e = sipevt_from_buffer(request_text(s));
        } else {
            std::unique_ptr<sip_message> m = parse_message(request_text(s));
            e = sipevt_from_message(m);
        }
        ASSERT_TRUE(e);
        sip_transaction *txn = txn_create_for_event(*stack, *e);
        if (c.kind < 0) {
            EXPECT_FALSE(txn);
            continue;
        }
        ASSERT_TRUE(txn);
        EXPECT_EQ(c.kind, txn->kind);
        EXPECT_EQ(txn->id, e->txn_id);
        // Creating does not queue. The caller hands the event over itself, and without this step
        // the machine would stay in its first state.
        ASSERT_EQ(0, txn_add_event(txn, std::move(e)));
        // The check below takes kind * 5 for the state before the first event, so it depends on
        // the numbering of the state constants.
        execute();
        // The first event starts the machine of that kind.
        EXPECT_NE(txn->kind * 5, txn->state);
        EXPECT_EQ(1u, rec.slots.size());
        rec.clear();
    }
    // Event types other than requests make nothing.
    std::unique_ptr<sip_event> timer = sipevt_timer(SIP_EVT_TIMER_A, 0);
    EXPECT_FALSE(txn_create_for_event(*stack, *timer));
}

// These headers are part of what later messages are compared with, so a request that lacks one is
// refused. The refusal has to leave the caller's pointer null and the list without a half-built
// transaction.
TEST_F(match_test, init_refuses_requests_without_key_headers)
{
    struct {
        const char *name;
        const char *drop;  // header to remove
    } cases[] = {{"Call-ID", "Call-ID:"}, {"Via", "Via:"}, {"From", "From:"}, {"CSeq", "CSeq:"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = request_text(req_spec{});
        const size_t at = text.find(c.drop);
        // Cuts the whole header line with its CRLF. With the name at 60 and the CRLF at 90, 90 + 2
        // - 60 = 32 characters go. A name that is not in the text would make erase throw, as `at`
        // would be npos.
        text.erase(at, text.find("\r\n", at) + 2 - at);
        std::unique_ptr<sip_message> m = parse_message(text);
        // The pointer starts out non-null, so the null afterwards proves that a failed txn_init
        // writes its output too and leaves no stale address behind.
        sip_transaction stale;
        sip_transaction *txn = &stale;
        EXPECT_EQ(-1, txn_init(txn, SIP_TXN_NICT, *stack, *m));
        EXPECT_EQ(nullptr, txn);
    }
    std::unique_ptr<sip_message> m = parse_message(request_text(req_spec{}));
    sip_transaction *txn = nullptr;
    // The request is complete this time, so the kind 4, which is none of the four, is the reason
    // for the -1.
    EXPECT_EQ(-1, txn_init(txn, 4, *stack, *m));
    EXPECT_EQ(0, sip_list_size(stack->nict_list));
}

TEST_F(match_test, list_remove_and_destroy)
{
    std::unique_ptr<sip_message> m = parse_message(request_text(req_spec{}));
    sip_transaction *txn = nullptr;
    ASSERT_EQ(0, txn_init(txn, SIP_TXN_ICT, *stack, *m));
    ASSERT_EQ(0, txn_set_instance(txn, stack.get()));
    EXPECT_EQ(stack.get(), txn_get_instance(txn));
    EXPECT_EQ(-1, txn_set_instance(nullptr, nullptr));
    EXPECT_EQ(nullptr, txn_get_instance(nullptr));
    // Leaves an event in the queue, so that the destruction below has to cope with a queue that is
    // not empty.
    ASSERT_EQ(0, txn_add_event(txn, sipevt_timer(SIP_EVT_TIMER_A, 0)));
    // Ownership passes from the list to `owned`. The object lives on, which keeps `txn` usable for
    // the second removal below; that one finds nothing and gives null.
    std::unique_ptr<sip_transaction> owned = txn_list_remove(*stack, txn);
    ASSERT_TRUE(owned);
    EXPECT_EQ(0, sip_list_size(stack->ict_list));
    EXPECT_FALSE(txn_list_remove(*stack, txn));
    EXPECT_FALSE(txn_list_remove(*stack, nullptr));
    EXPECT_EQ(0, txn_destroy(std::move(owned)));
    EXPECT_EQ(-1, txn_destroy(nullptr));
}

// Queue semantics within one turn.
TEST_F(match_test, responses_queued_from_a_slot_run_in_the_same_pass)
{
    req_spec s;
    s.method = "OPTIONS";
    // Runs inside the pass, while the machine is still handling the OPTIONS, so the 200 goes to
    // the back of the queue rather than being processed at once.
    rec.on_slot = [&](int slot, sip_transaction *t, sip_message *) {
        if (slot == SIP_SLOT_NIST_OPTIONS_RECEIVED)
            answer(t, response_text(s, 200, "OK"));
    };
    sip_transaction *txn = receive(request_text(s));
    // A single pass of one kind, not a whole turn: 43 reports the OPTIONS, its callback queues the
    // 200, and the same loop over the queue then sends it and reports 51.
    sip_stack_nist_execute(*stack);
    EXPECT_EQ(NIST_COMPLETED, txn->state);
    EXPECT_EQ((std::vector<int>{43, 51}), rec.slot_numbers());
}

TEST_F(match_test, transactions_appended_during_a_pass_are_reached_in_it)
{
    req_spec first;
    first.method = "REGISTER";
    req_spec second = first;
    second.branch = "z9hG4bK6002";
    rec.on_slot = [&](int slot, sip_transaction *t, sip_message *) {
        // The id check stops a chain. The second REGISTER reports the same slot, and since
        // appended transactions are reached within the pass, sending again from it would keep the
        // pass from ending.
        if (slot == SIP_SLOT_NICT_REGISTER_SENT && t->id == sip_list_get(stack->nict_list, 0)->id)
            send_request(request_text(second));
    };
    send_request(request_text(first));
    sip_stack_nict_execute(*stack);
    EXPECT_EQ(2u, rec.sends.size());
    EXPECT_EQ(2, sip_list_size(stack->nict_list));
}

// The client pass comes before the server pass in a turn, so a client made by a server callback
// has missed its pass. It waits in nict_list, with its request queued, for the next turn.
TEST_F(match_test, a_client_created_by_a_server_callback_sends_on_the_next_turn)
{
    req_spec bye;
    bye.method = "NOTIFY";
    req_spec options;
    options.method = "OPTIONS";
    options.branch = "z9hG4bK7002";
    rec.on_slot = [&](int slot, sip_transaction *, sip_message *) {
        if (slot == SIP_SLOT_NIST_NOTIFY_RECEIVED)
            send_request(request_text(options));
    };
    receive(request_text(bye));
    execute();
    EXPECT_TRUE(rec.sends.empty());
    EXPECT_EQ(1, sip_list_size(stack->nict_list));
    execute();
    EXPECT_EQ(1u, rec.sends.size());
}

TEST_F(match_test, callbacks_may_unlink_other_transactions_during_a_pass)
{
    req_spec a;
    a.method = "REGISTER";
    req_spec b = a;
    b.branch = "z9hG4bK8002";
    req_spec c = a;
    c.branch = "z9hG4bK8003";
    sip_transaction *ta = send_request(request_text(a));
    sip_transaction *tb = send_request(request_text(b));
    send_request(request_text(c));
    // Holds the unlinked transaction until the end of the test, so nothing is destroyed while the
    // pass is running.
    std::unique_ptr<sip_transaction> removed;
    rec.on_slot = [&](int, sip_transaction *t, sip_message *) {
        // `ta` stands before `tb`, so removing it shifts the rest down: [a, b, c] becomes [b, c].
        // A pass that went on to index 2 after b at index 1 would skip c, and the third send below
        // would be missing.
        if (t == tb)
            removed = txn_list_remove(*stack, ta);
    };
    sip_stack_nict_execute(*stack);
    EXPECT_EQ(3u, rec.sends.size());
    EXPECT_TRUE(removed);
}

// The wait lasts until the clock has passed the earliest armed deadline (a
// timer is due strictly after it); queued events of any kind end it at once.
TEST_F(match_test, wait_until_the_next_timer)
{
    // Nothing armed: the horizon.
    EXPECT_EQ(SIP_TIMER_HORIZON_US + 1, wait_us());
    req_spec r;
    r.method = "REGISTER";
    sip_transaction *nict = send_request(request_text(r));
    // Its queued request: no wait at all.
    EXPECT_EQ(0, wait_us());
    execute();
    EXPECT_EQ(500001, wait_us());  // timer E
    clock.advance_ms(200);
    EXPECT_EQ(300001, wait_us());
    // An INVITE client with queued events: no wait either.
    sip_transaction *ict = send_request(request_text(req_spec{}));
    EXPECT_EQ(0, wait_us());
    execute();
    // The INVITE went out 200 ms after the REGISTER and its timers run from there, so E is still
    // the earliest deadline: 500 - 200 = 300 ms are left.
    EXPECT_EQ(300001, wait_us());
    // At the deadline itself the timer is not due yet; past it, no wait.
    clock.advance_ms(300);
    EXPECT_EQ(1, wait_us());
    clock.advance_us(1);
    EXPECT_EQ(0, wait_us());
    timeval tv{};
    // Back over the last microsecond and the 300 ms, to 200 ms after the REGISTER, then on to 350
    // ms. E at 500 ms is now 150 ms away.
    clock.advance_us(-1 - 300000 + 150000);
    sip_stack_timers_timeout(*stack, tv);
    EXPECT_EQ(0, tv.tv_sec);
    EXPECT_EQ(150001, tv.tv_usec);
    // A server transaction holding an event (a response its callback queued
    // from another pass) ends the wait too.
    req_spec b;
    b.method = "BYE";
    b.branch = "z9hG4bK9201";
    sip_transaction *nist = receive(request_text(b));
    ASSERT_TRUE(nist);
    EXPECT_EQ(0, wait_us());
    execute();
    EXPECT_EQ(150001, wait_us());
    (void)nict;
    (void)ict;
}

TEST_F(match_test, scans_queue_one_timer_per_transaction_and_only_the_invite_client_skips_busy_ones)
{
    sip_transaction *ict = send_request(request_text(req_spec{}));
    req_spec r;
    r.method = "REGISTER";
    sip_transaction *nict = send_request(request_text(r));
    execute();
    // Both E and F (and A and B) due at once: one event each, the expiry first.
    clock.advance_ms(40000);
    scan();
    ASSERT_EQ(1, sip_fifo_size(ict->queue));
    ASSERT_EQ(1, sip_fifo_size(nict->queue));
    EXPECT_EQ(SIP_EVT_TIMER_B, sip_list_get(ict->queue.list, 0)->type);
    EXPECT_EQ(SIP_EVT_TIMER_F, sip_list_get(nict->queue.list, 0)->type);
    // Nothing has run in between. The scan does not stop a deadline it has queued, so F is found
    // due again and queued a second time. The INVITE client is passed over because its queue is
    // not empty.
    scan();
    EXPECT_EQ(1, sip_fifo_size(ict->queue));
    EXPECT_EQ(2, sip_fifo_size(nict->queue));
    execute();
    EXPECT_EQ(ICT_TERMINATED, ict->state);
    EXPECT_EQ(NICT_TERMINATED, nict->state);
    // The second F meets a terminated machine and is dropped, so each transaction is killed once.
    EXPECT_EQ(2u, rec.kills.size());
}

TEST_F(match_test, server_scans_queue_due_timers_behind_queued_events)
{
    // The third value is the non-INVITE expiry. A NIST takes it as its wait for an answer, 2000 ms
    // here.
    sip_stack_set_timer_values(-1, -1, 2000, -1);
    req_spec invite;
    sip_transaction *ist = receive(request_text(invite));
    req_spec bye;
    bye.method = "BYE";
    bye.branch = "z9hG4bK9201";
    sip_transaction *nist = receive(request_text(bye));
    execute();
    answer(ist, response_text(invite, 486, "Busy Here"));
    execute();
    // G of the IST and the answer wait of the NIST are due, and a repeated
    // request waits on each.
    clock.advance_ms(2001);
    // Both repeats are in the queues before the scan. A server is scanned all the same, so the
    // request sits at index 0 and the timer at index 1.
    EXPECT_EQ(ist, receive(request_text(invite)));
    EXPECT_EQ(nist, receive(request_text(bye)));
    scan();
    ASSERT_EQ(2, sip_fifo_size(ist->queue));
    ASSERT_EQ(2, sip_fifo_size(nist->queue));
    EXPECT_EQ(SIP_EVT_TIMER_G, sip_list_get(ist->queue.list, 1)->type);
    EXPECT_EQ(SIP_EVT_TIMER_NIST_ANSWER, sip_list_get(nist->queue.list, 1)->type);
}

// Which timer counts in which state, for the scan and for the wait alike:
// each timer armed alone 100 ms ahead, in a state where it applies or not.
TEST_F(match_test, scan_and_wait_agree_on_every_timer_of_every_state)
{
    struct timer_case {
        int kind;
        int state;
        int event;
        bool applies;
    };
    const timer_case cases[] = {
        {SIP_TXN_ICT, ICT_CALLING, SIP_EVT_TIMER_A, true},       {SIP_TXN_ICT, ICT_CALLING, SIP_EVT_TIMER_B, true},
        {SIP_TXN_ICT, ICT_COMPLETED, SIP_EVT_TIMER_D, true},     {SIP_TXN_ICT, ICT_PROCEEDING, SIP_EVT_TIMER_A, false},
        {SIP_TXN_ICT, ICT_PROCEEDING, SIP_EVT_TIMER_B, false},   {SIP_TXN_ICT, ICT_CALLING, SIP_EVT_TIMER_D, false},
        {SIP_TXN_ICT, ICT_COMPLETED, SIP_EVT_TIMER_B, false},    {SIP_TXN_IST, IST_COMPLETED, SIP_EVT_TIMER_G, true},
        {SIP_TXN_IST, IST_COMPLETED, SIP_EVT_TIMER_H, true},     {SIP_TXN_IST, IST_CONFIRMED, SIP_EVT_TIMER_I, true},
        {SIP_TXN_IST, IST_PROCEEDING, SIP_EVT_TIMER_H, false},   {SIP_TXN_IST, IST_CONFIRMED, SIP_EVT_TIMER_G, false},
        {SIP_TXN_IST, IST_COMPLETED, SIP_EVT_TIMER_I, false},    {SIP_TXN_NICT, NICT_TRYING, SIP_EVT_TIMER_E, true},
        {SIP_TXN_NICT, NICT_TRYING, SIP_EVT_TIMER_F, true},      {SIP_TXN_NICT, NICT_PROCEEDING, SIP_EVT_TIMER_E, true},
        {SIP_TXN_NICT, NICT_PROCEEDING, SIP_EVT_TIMER_F, true},  {SIP_TXN_NICT, NICT_COMPLETED, SIP_EVT_TIMER_K, true},
        {SIP_TXN_NICT, NICT_COMPLETED, SIP_EVT_TIMER_F, false},  {SIP_TXN_NICT, NICT_TRYING, SIP_EVT_TIMER_K, false},
        {SIP_TXN_NIST, NIST_COMPLETED, SIP_EVT_TIMER_J, true},
        {SIP_TXN_NIST, NIST_TRYING, SIP_EVT_TIMER_NIST_ANSWER, true},
        {SIP_TXN_NIST, NIST_PROCEEDING, SIP_EVT_TIMER_NIST_ANSWER, true},
        {SIP_TXN_NIST, NIST_COMPLETED, SIP_EVT_TIMER_NIST_ANSWER, false},
        {SIP_TXN_NIST, NIST_TRYING, SIP_EVT_TIMER_J, false},
    };
    // Every deadline of the transaction's context, and the one of `event`.
    const auto deadlines = [](sip_transaction &t, int event, int64_t *&armed) {
        // Collects addresses, so that the caller can stop all the deadlines and then arm one
        // through `armed`, which is set in passing. It stays null for a timer that the context
        // does not have.
        std::vector<int64_t *> all;
        const auto add = [&](int type, int64_t &d) {
            all.push_back(&d);
            if (type == event)
                armed = &d;
        };
        if (t.ict) {
            add(SIP_EVT_TIMER_A, t.ict->a_deadline);
            add(SIP_EVT_TIMER_B, t.ict->b_deadline);
            add(SIP_EVT_TIMER_D, t.ict->d_deadline);
        } else if (t.ist) {
            add(SIP_EVT_TIMER_G, t.ist->g_deadline);
            add(SIP_EVT_TIMER_H, t.ist->h_deadline);
            add(SIP_EVT_TIMER_I, t.ist->i_deadline);
        } else if (t.nict) {
            add(SIP_EVT_TIMER_E, t.nict->e_deadline);
            add(SIP_EVT_TIMER_F, t.nict->f_deadline);
            add(SIP_EVT_TIMER_K, t.nict->k_deadline);
        } else if (t.nist) {
            add(SIP_EVT_TIMER_J, t.nist->j_deadline);
            add(SIP_EVT_TIMER_NIST_ANSWER, t.nist->answer_deadline);
        }
        return all;
    };
    int n = 0;
    for (const timer_case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " state " << c.state << " timer " << c.event);
        req_spec r;
        r.method = c.kind == SIP_TXN_ICT || c.kind == SIP_TXN_IST ? "INVITE" : "OPTIONS";
        r.branch = "z9hG4bK77" + std::to_string(n++);
        sip_transaction *t = c.kind == SIP_TXN_ICT || c.kind == SIP_TXN_NICT ? send_request(request_text(r))
                                                                              : receive(request_text(r));
        ASSERT_TRUE(t);
        ASSERT_EQ(c.kind, t->kind);
        // Lets the first event drain. An event left in the queue would make the wait 0, whatever
        // the timers say.
        execute();
        // The state is set by hand, past the machine, so no arming comes with it, and pairs that a
        // normal run would not produce, such as D in Calling, can be built too.
        t->state = c.state;
        int64_t *armed = nullptr;
        // The start above has armed timers of its own. They are stopped so that the one set below
        // is the sole reason for a wait or an event.
        for (int64_t *d : deadlines(*t, c.event, armed))
            *d = SIP_TIMER_STOPPED;
        ASSERT_TRUE(armed);
        *armed = clock.now_us() + 100000;
        // Where the timer counts, the wait is 100 ms plus 1 us. Where it does not, it is the
        // horizon plus 1, the same as with nothing armed.
        EXPECT_EQ(c.applies ? 100001 : SIP_TIMER_HORIZON_US + 1, wait_us());
        clock.advance_us(100001);
        scan();
        if (c.applies) {
            ASSERT_EQ(1, sip_fifo_size(t->queue));
            EXPECT_EQ(c.event, sip_list_get(t->queue.list, 0)->type);
        } else {
            EXPECT_EQ(0, sip_fifo_size(t->queue));
        }
        // Gone before the next row, whose wait would otherwise see the events or deadlines left
        // here.
        EXPECT_EQ(0, txn_destroy(txn_list_remove(*stack, t)));
    }
}

}  // namespace
