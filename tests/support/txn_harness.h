// A stack whose every slot records what it was raised with, a send callback
// that records each datagram, messages written as text, and turns of the main
// loop on a fake clock.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"
#include "transaction/sip_stack.h"

struct txn_raised {
    int slot;
    int txn_id;
    int status;  // of the message passed, 0 for a request
    std::string method;
};

struct txn_sent {
    int txn_id;
    std::string text;
    std::optional<std::string> host;
    int port;
    int64_t at_us;
};

struct txn_record {
    std::vector<txn_raised> slots;
    std::vector<int> kills;  // transaction ids
    std::vector<std::pair<int, int>> transport_errors;  // id, error
    std::vector<txn_sent> sends;
    std::vector<sip_transaction *> killed;  // unlinked and destroyed after each pass
    int send_result = 0;
    // Runs inside a message slot, after the raise is recorded.
    std::function<void(int slot, sip_transaction *txn, sip_message *message)> on_slot;
    std::function<void(sip_transaction *txn)> on_kill;

    static inline txn_record *current = nullptr;

    static void message_cb(int slot, sip_transaction *txn, sip_message *message)
    {
        current->slots.push_back({slot, txn ? txn->id : 0, message ? message->status_code : -1,
                                  message && message->method ? *message->method : std::string()});
        if (current->on_slot)
            current->on_slot(slot, txn, message);
    }
    static void kill_cb(int, sip_transaction *txn)
    {
        current->kills.push_back(txn->id);
        current->killed.push_back(txn);
        if (current->on_kill)
            current->on_kill(txn);
    }
    static void transport_error_cb(int, sip_transaction *txn, int error)
    {
        current->transport_errors.push_back({txn->id, error});
    }
    static int send_cb(sip_transaction *txn, sip_message &message, const std::string *host, int port)
    {
        if (current->send_result != 0)
            return current->send_result;
        std::string text;
        EXPECT_EQ(0, sip_message_render(&message, text, txn && txn->stack ? txn->stack->no_route : 0));
        current->sends.push_back({txn ? txn->id : 0, text, host ? std::optional<std::string>(*host) : std::nullopt,
                                  port, clock_now_us()});
        return 0;
    }

    std::vector<int> slot_numbers() const
    {
        std::vector<int> out;
        for (const txn_raised &r : slots)
            out.push_back(r.slot);
        return out;
    }
    void clear()
    {
        slots.clear();
        kills.clear();
        transport_errors.clear();
        sends.clear();
    }
};

inline std::unique_ptr<sip_message> parse_message(const std::string &text)
{
    std::unique_ptr<sip_message> m;
    EXPECT_EQ(0, sip_message_init(m));
    EXPECT_EQ(0, sip_message_parse(*m, text)) << text;
    return m;
}

// A request of the test's one call; fields left as they are describe the
// same transaction.
struct req_spec {
    std::string method = "INVITE";
    std::string cseq_method;  // empty: the method
    std::string cseq = "1";
    std::optional<std::string> branch = "z9hG4bK1001";
    std::string transport = "UDP";
    std::string host = "10.0.0.1";
    std::optional<std::string> port = "5060";
    std::string via_params;  // behind the branch, as ";received=..."
    std::string call_id = "call1@10.0.0.1";
    std::string from_tag = "ftag1";
    std::optional<std::string> to_tag;
    std::string ruri = "sip:bob@10.0.0.2:5070";
    std::string extra;  // more header lines, each ending in CRLF
};

inline std::string via_text(const req_spec &s)
{
    std::string via = "SIP/2.0/" + s.transport + " " + s.host;
    if (s.port)
        via += ":" + *s.port;
    if (s.branch)
        via += s.branch->empty() ? std::string(";branch") : ";branch=" + *s.branch;
    return via + s.via_params;
}

inline std::string request_text(const req_spec &s)
{
    std::string t = s.method + " " + s.ruri + " SIP/2.0\r\n";
    t += "Via: " + via_text(s) + "\r\n";
    t += "From: <sip:alice@10.0.0.1>;tag=" + s.from_tag + "\r\n";
    t += "To: <sip:bob@10.0.0.2>" + (s.to_tag ? ";tag=" + *s.to_tag : std::string()) + "\r\n";
    t += "Call-ID: " + s.call_id + "\r\n";
    t += "CSeq: " + s.cseq + " " + (s.cseq_method.empty() ? s.method : s.cseq_method) + "\r\n";
    t += s.extra;
    t += "Content-Length: 0\r\n\r\n";
    return t;
}

// A response to the request of s, with To tag "totag" unless s has one.
inline std::string response_text(const req_spec &s, int status, const std::string &reason,
                                 const std::string &extra = "")
{
    std::string t = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
    t += "Via: " + via_text(s) + "\r\n";
    t += "From: <sip:alice@10.0.0.1>;tag=" + s.from_tag + "\r\n";
    t += "To: <sip:bob@10.0.0.2>;tag=" + (s.to_tag ? *s.to_tag : std::string("totag")) + "\r\n";
    t += "Call-ID: " + s.call_id + "\r\n";
    t += "CSeq: " + s.cseq + " " + (s.cseq_method.empty() ? s.method : s.cseq_method) + "\r\n";
    t += extra;
    t += "Content-Length: 0\r\n\r\n";
    return t;
}

// A row of a machine-table test: from a state the test reaches, one event
// (its coding is the table's), then the state entered, the slots raised and
// the number of sends.
struct txn_table_case {
    int from;
    int event;
    int next;
    std::vector<int> slots;
    size_t sends;
};

// What the row's event did; `ends` when it took a live transaction into
// Terminated, which raises the kill callback once.
inline void expect_table_outcome(const txn_record &rec, const sip_transaction &txn, const txn_table_case &c,
                                 bool ends)
{
    EXPECT_EQ(c.next, txn.state);
    EXPECT_EQ(c.slots, rec.slot_numbers());
    EXPECT_EQ(c.sends, rec.sends.size());
    EXPECT_EQ(ends ? 1u : 0u, rec.kills.size());
}

class txn_test : public ::testing::Test {
protected:
    fake_clock clock;
    txn_record rec;
    std::unique_ptr<sip_stack> stack;
    int64_t t0 = 0;

    void SetUp() override
    {
        txn_record::current = &rec;
        sip_stack_set_timer_values(500, 4000, 32000, 32000);
        ASSERT_EQ(0, sip_stack_new(stack));
        for (int slot = 0; slot < SIP_MESSAGE_SLOTS; slot++)
            ASSERT_EQ(0, sip_stack_set_message_callback(*stack, slot, txn_record::message_cb));
        for (int kind = 0; kind < SIP_TXN_KINDS; kind++) {
            ASSERT_EQ(0, sip_stack_set_kill_callback(*stack, kind, txn_record::kill_cb));
            ASSERT_EQ(0, sip_stack_set_transport_error_callback(*stack, kind, txn_record::transport_error_cb));
        }
        sip_stack_set_send_callback(*stack, txn_record::send_cb);
        t0 = clock.now_us();
    }
    void TearDown() override
    {
        txn_record::current = nullptr;
    }

    // A client transaction sending the request: created, queued, not run.
    sip_transaction *send_request(const std::string &text)
    {
        std::unique_ptr<sip_message> m = parse_message(text);
        std::unique_ptr<sip_event> e = sipevt_from_message(m);
        EXPECT_TRUE(e);
        if (!e)
            return nullptr;
        sip_transaction *txn = txn_create_for_event(*stack, *e);
        EXPECT_TRUE(txn);
        if (txn) {
            EXPECT_EQ(0, txn_add_event(txn, std::move(e)));
        }
        return txn;
    }
    // A datagram as the receive path hands it over: to its transaction, or a
    // new server transaction for a new request.  The transaction, or nullptr.
    sip_transaction *receive(const std::string &text)
    {
        std::unique_ptr<sip_event> e = sipevt_from_buffer(text);
        EXPECT_TRUE(e) << text;
        if (!e)
            return nullptr;
        const sip_event *raw = e.get();
        if (txn_find_and_add_event(*stack, e) == 0)
            return queued_on(raw);
        sip_transaction *txn = txn_create_for_event(*stack, *e);
        if (txn) {
            EXPECT_EQ(0, txn_add_event(txn, std::move(e)));
        }
        return txn;
    }
    // A response the application queues on a server transaction.
    void answer(sip_transaction *txn, const std::string &text)
    {
        std::unique_ptr<sip_message> m = parse_message(text);
        std::unique_ptr<sip_event> e = sipevt_from_message(m);
        ASSERT_TRUE(e);
        ASSERT_EQ(0, txn_add_event(txn, std::move(e)));
    }
    void queue_timer(sip_transaction *txn, int type) { ASSERT_EQ(0, txn_add_event(txn, sipevt_timer(type, 0))); }

    // The execute passes in the main loop's order.
    void execute()
    {
        sip_stack_ict_execute(*stack);
        sip_stack_nict_execute(*stack);
        sip_stack_ist_execute(*stack);
        sip_stack_nist_execute(*stack);
    }
    // What the application does after the passes: unlink and destroy the
    // killed transactions.
    void release_killed()
    {
        for (sip_transaction *t : rec.killed)
            EXPECT_EQ(0, txn_destroy(txn_list_remove(*stack, t)));
        rec.killed.clear();
    }
    void scan()
    {
        sip_stack_ict_timers(*stack);
        sip_stack_ist_timers(*stack);
        sip_stack_nict_timers(*stack);
        sip_stack_nist_timers(*stack);
    }
    int64_t wait_us()
    {
        timeval tv{};
        sip_stack_timers_timeout(*stack, tv);
        return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
    }
    // Main-loop turns until the clock has passed `until_ms` after t0: each
    // turn waits (moves the clock) to just past the earliest transaction timer.
    void run_until_ms(int64_t until_ms)
    {
        const int64_t end = t0 + until_ms * 1000;
        for (int guard = 0; guard < 100000; guard++) {
            execute();
            release_killed();
            const int64_t wait = wait_us();
            if (clock.now_us() + wait + 1 > end) {
                clock.set_us(end);
                scan();
                execute();
                release_killed();
                return;
            }
            clock.advance_us(wait + 1);
            scan();
        }
        FAIL() << "loop does not settle";
    }
    // The instants of the sends, in ms after t0 (rounded).
    std::vector<int64_t> send_instants_ms() const
    {
        std::vector<int64_t> out;
        for (const txn_sent &s : rec.sends)
            out.push_back((s.at_us - t0 + 500) / 1000);
        return out;
    }
    int64_t now_ms() const { return (clock.now_us() - t0 + 500) / 1000; }

    sip_transaction *queued_on(const sip_event *event)
    {
        for (int kind = 0; kind < SIP_TXN_KINDS; kind++) {
            for (const auto &t : *sip_stack_list(*stack, kind)) {
                for (const auto &queued : t->queue.list)
                    if (queued.get() == event)
                        return t.get();
            }
        }
        return nullptr;
    }
};
