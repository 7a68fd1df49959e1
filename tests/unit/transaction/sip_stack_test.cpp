// The stack context: slots, timer settings, events and the bounded queue.
#include "txn_harness.h"

namespace {

// The setter prints the resulting values on each call, so the captured text holds one line per
// call; the first and last of the three are compared. The expected first line relies on no earlier
// test in the same process having left other values behind.
TEST(sip_stack, timer_values_line_and_keeping_values)
{
    testing::internal::CaptureStdout();
    sip_stack_set_timer_values(-1, -1, -1, -1);
    sip_stack_set_timer_values(500, 4000, 32000, 32000);
    // The arguments run t1, t2, non-INVITE expiry, INVITE expiry, but the printed line puts the
    // INVITE value first. So 2000 shows up as non_iv_ts, while iv_ts keeps its 32000 through the
    // -1. A zero for t2 likewise leaves the 4000 in place.
    sip_stack_set_timer_values(200, 0, 2000, -1);
    const std::string out = testing::internal::GetCapturedStdout();
    // The first line shows the built-in values, which -1 keeps.
    EXPECT_TRUE(out.starts_with("t1=500 t2=4000 iv_ts=32000 non_iv_ts=32000\n")) << out;
    EXPECT_TRUE(out.ends_with("t1=200 t2=4000 iv_ts=32000 non_iv_ts=2000\n")) << out;
    // No stack is passed, so these settings are shared by the whole process. Putting the defaults
    // back keeps the 200 and 2000 out of tests that run later.
    sip_stack_set_timer_values(500, 4000, 32000, 32000);
}

TEST(sip_stack, slot_setters_refuse_slots_and_kinds_out_of_range)
{
    std::unique_ptr<sip_stack> stack;
    ASSERT_EQ(0, sip_stack_new(stack));
    auto cb = [](int, sip_transaction *, sip_message *) {};
    // Valid message slots run from 0 to 57, so 57 is the last one accepted and 58 and -1 sit just
    // outside on either side.
    EXPECT_EQ(0, sip_stack_set_message_callback(*stack, 57, cb));
    EXPECT_EQ(-1, sip_stack_set_message_callback(*stack, 58, cb));
    EXPECT_EQ(-1, sip_stack_set_message_callback(*stack, -1, cb));
    // One hit in the whole array shows that the two refused calls stored nothing anywhere, not
    // merely that they returned -1. The cast turns the captureless lambda into the function
    // pointer type used for the slots.
    EXPECT_EQ(1, std::count(stack->message_callbacks.begin(), stack->message_callbacks.end(),
                            static_cast<sip_message_cb>(cb)));
    auto kill = [](int, sip_transaction *) {};
    // Kill callbacks have their own, smaller range of four kinds, 0 to 3.
    EXPECT_EQ(0, sip_stack_set_kill_callback(*stack, 3, kill));
    EXPECT_EQ(-1, sip_stack_set_kill_callback(*stack, 4, kill));
    // Raising an empty or out-of-range slot does nothing.
    sip_stack_raise_message(*stack, 0, nullptr, nullptr);
    sip_stack_raise_message(*stack, 58, nullptr, nullptr);
    sip_stack_raise_kill(*stack, 7, nullptr);
    sip_stack_raise_transport_error(*stack, 0, nullptr, -1);
}

TEST(sip_stack, method_offsets_and_status_classes)
{
    // Offset 7 is the catch-all for methods without a slot of their own. Matching is
    // case-sensitive, so "register" falls there, and so does "SUB", which is too short for
    // SUBSCRIBE. INFORM lands on INFO's offset 3.
    const std::pair<const char *, int> methods[] = {
        {"REGISTER", 0}, {"BYE", 1},     {"OPTIONS", 2}, {"INFO", 3},      {"CANCEL", 4},   {"NOTIFY", 5},
        {"SUBSCRIBE", 6}, {"REFER", 7},  {"INFORM", 3},  {"register", 7}, {"", 7},         {"SUB", 7},
    };
    for (const auto &[method, offset] : methods) {
        const std::string m = method;
        EXPECT_EQ(offset, sip_method_slot_offset(&m)) << method;
    }
    // A missing method string gets the catch-all offset too, so a caller may pass null.
    EXPECT_EQ(7, sip_method_slot_offset(nullptr));
    // From 100 to 599 the class is the hundreds digit less one: 486 gives 4 - 1 = 3. Class 5 takes
    // the 6xx codes and also whatever lies outside the range, such as 99 and 700, so the result
    // can index six slots without a further check.
    const std::pair<int, int> statuses[] = {{100, 0}, {199, 0}, {200, 1}, {302, 2}, {486, 3},
                                            {599, 4}, {600, 5}, {99, 5},  {700, 5}};
    for (const auto &[status, cls] : statuses)
        EXPECT_EQ(cls, sip_status_class(status)) << status;
}

// Builds a whole response, not just its first line, because the event constructor parses the text
// and needs the usual headers. The CSeq method is fixed to INVITE whatever the status.
std::string response_line(int status)
{
    return "SIP/2.0 " + std::to_string(status) + " X\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
           "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 INVITE\r\n\r\n";
}

// The CSeq method is X for each request built here, so a case can get its expected type only from
// the start line.
std::string request_line(const std::string &start)
{
    return start + "\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                   "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 X\r\n\r\n";
}

TEST(sip_event, classification_of_received_and_sent_messages)
{
    struct {
        std::string text;
        int received;
    } cases[] = {
        {response_line(100), SIP_EVT_RCV_1XX},
        {response_line(183), SIP_EVT_RCV_1XX},
        {response_line(200), SIP_EVT_RCV_2XX},
        {response_line(299), SIP_EVT_RCV_2XX},
        {response_line(486), SIP_EVT_RCV_FINAL},
        {request_line("INVITE sip:b@h SIP/2.0"), SIP_EVT_RCV_INVITE},
        {request_line("ACK sip:b@h SIP/2.0"), SIP_EVT_RCV_ACK},
        {request_line("BYE sip:b@h SIP/2.0"), SIP_EVT_RCV_REQUEST},
        // Exact methods: a longer name is another method.
        {request_line("INVITEX sip:b@h SIP/2.0"), SIP_EVT_RCV_REQUEST},
        {request_line("ACKNOWLEDGE sip:b@h SIP/2.0"), SIP_EVT_RCV_REQUEST},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, c.text.find('\r')));
        std::unique_ptr<sip_event> e = sipevt_from_buffer(c.text);
        ASSERT_TRUE(e);
        EXPECT_EQ(c.received, e->type);
        EXPECT_EQ(0, e->txn_id);
        // The message is taken out of the received event and wrapped again as a sent one, so one
        // parsed message checks both directions. After this call e no longer serves as a source
        // for it.
        std::unique_ptr<sip_event> sent = sipevt_from_message(e->message);
        ASSERT_TRUE(sent);
        // The six received types and the six sent types must stay in the same order in the enum,
        // six apart. Inserting a type into one group without the other breaks this sum.
        EXPECT_EQ(c.received + 6, sent->type);
    }
}

TEST(sip_event, statuses_outside_the_classes_are_other_finals)
{
    for (int status : {99, 700, 1}) {
        std::unique_ptr<sip_event> e = sipevt_from_buffer(response_line(200));
        ASSERT_TRUE(e);
        // The status is overwritten after a valid 200 has been parsed, so the classifier meets
        // these values whatever the parser would say to them.
        sip_message_set_status_code(*e->message, status);
        EXPECT_EQ(SIP_EVT_RCV_FINAL, sipevt_classify(*e->message));
        std::unique_ptr<sip_event> sent = sipevt_from_message(e->message);
        ASSERT_TRUE(sent);
        EXPECT_EQ(SIP_EVT_SND_FINAL, sent->type);
    }
}

TEST(sip_event, unusable_messages_give_no_event)
{
    // In turn, a request line lacking its URI, text that is no SIP message and an empty buffer;
    // each must yield a null event instead of a half-filled one.
    EXPECT_FALSE(sipevt_from_buffer("INVITE SIP/2.0\r\n\r\n"));
    EXPECT_FALSE(sipevt_from_buffer("garbage"));
    EXPECT_FALSE(sipevt_from_buffer(""));
    std::unique_ptr<sip_message> m;
    ASSERT_EQ(0, sip_message_init(m));
    sip_message_set_method(*m, "INVITE");  // no Request-URI
    // The message is handed over by reference to its owning pointer, and a refusal must leave that
    // pointer filled. The caller can then still use or free the message.
    EXPECT_FALSE(sipevt_from_message(m));
    EXPECT_TRUE(m);  // still the caller's
    // A timer event is just a type and a transaction id; code that handles events must not expect
    // a message in it.
    std::unique_ptr<sip_event> t = sipevt_timer(SIP_EVT_TIMER_B, 9);
    ASSERT_TRUE(t);
    EXPECT_EQ(SIP_EVT_TIMER_B, t->type);
    EXPECT_EQ(9, t->txn_id);
    EXPECT_FALSE(t->message);
}

TEST(sip_fifo, bounded_at_1000_and_emptied_in_order)
{
    sip_fifo fifo;
    sip_fifo_init(fifo);
    // Reading an empty queue returns null at once instead of waiting for an event.
    EXPECT_FALSE(sip_fifo_tryget(fifo));
    EXPECT_EQ(SIP_FIFO_EMPTY, fifo.state);
    for (int i = 0; i < 1000; i++) {
        std::unique_ptr<sip_event> e = sipevt_timer(SIP_EVT_TIMER_A, i);
        ASSERT_EQ(0, sip_fifo_add(fifo, e));
        // A successful add takes ownership and leaves the caller's pointer null.
        EXPECT_FALSE(e);
    }
    EXPECT_EQ(SIP_FIFO_FULL, fifo.state);
    std::unique_ptr<sip_event> extra = sipevt_timer(SIP_EVT_TIMER_A, 1000);
    // A refused add leaves the event with the caller, which is what allows the same event to be
    // offered again further down.
    EXPECT_EQ(-1, sip_fifo_add(fifo, extra));
    EXPECT_TRUE(extra);
    EXPECT_EQ(1000, sip_fifo_size(fifo));
    std::unique_ptr<sip_event> first = sip_fifo_tryget(fifo);
    ASSERT_TRUE(first);
    EXPECT_EQ(0, first->txn_id);
    EXPECT_EQ(SIP_FIFO_HOLDING, fifo.state);
    // Taking out event 0 freed one place, so the event refused before now fits. It goes to the
    // end, and the queue holds ids 1 to 1000 in that order.
    EXPECT_EQ(0, sip_fifo_add(fifo, extra));
    for (int i = 1; i <= 1000; i++) {
        std::unique_ptr<sip_event> e = sip_fifo_tryget(fifo);
        ASSERT_TRUE(e);
        EXPECT_EQ(i, e->txn_id);
    }
    EXPECT_EQ(SIP_FIFO_EMPTY, fifo.state);
    EXPECT_FALSE(sip_fifo_tryget(fifo));
}

using queue_test = txn_test;

TEST_F(queue_test, a_full_transaction_queue_drops_the_event_and_still_answers_0)
{
    req_spec s;
    s.method = "OPTIONS";
    sip_transaction *txn = receive(request_text(s));
    ASSERT_TRUE(txn);
    // Counting starts at 1 because the received OPTIONS request already occupies one place. The
    // loop adds SIP_FIFO_MAX - 1 timer events and fills the queue exactly.
    for (int i = 1; i < SIP_FIFO_MAX; i++)
        ASSERT_EQ(0, txn_add_event(txn, sipevt_timer(SIP_EVT_TIMER_J, 0)));
    EXPECT_EQ(SIP_FIFO_MAX, sip_fifo_size(txn->queue));
    // The result is 0 although the size does not change, so a caller cannot learn from it that the
    // event was dropped. Only the null arguments below give -1.
    EXPECT_EQ(0, txn_add_event(txn, sipevt_timer(SIP_EVT_TIMER_J, 0)));
    EXPECT_EQ(SIP_FIFO_MAX, sip_fifo_size(txn->queue));
    EXPECT_EQ(-1, txn_add_event(nullptr, sipevt_timer(SIP_EVT_TIMER_J, 0)));
    EXPECT_EQ(-1, txn_add_event(txn, nullptr));
    execute();
    EXPECT_EQ(0, sip_fifo_size(txn->queue));
    // The request is first in the queue and raises its slot; the timer events behind it are
    // consumed without raising one.
    EXPECT_EQ((std::vector<int>{SIP_SLOT_NIST_OPTIONS_RECEIVED}), rec.slot_numbers());
}

// A received request for which no slot is registered: nothing is called and
// nothing is sent.
TEST_F(queue_test, empty_slots_report_nothing)
{
    // Clearing the slots before the request arrives shows that the state change to NIST_TRYING
    // does not depend on a callback being present.
    stack->message_callbacks.fill(nullptr);
    req_spec s;
    s.method = "SUBSCRIBE";
    sip_transaction *txn = receive(request_text(s));
    execute();
    EXPECT_EQ(NIST_TRYING, txn->state);
    EXPECT_TRUE(rec.slots.empty());
    EXPECT_TRUE(rec.sends.empty());
}

}  // namespace
