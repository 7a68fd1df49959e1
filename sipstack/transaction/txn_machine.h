// Private to the transaction layer: the machine tables of the four kinds,
// their contexts and timer scans, and the helpers the machines share.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "transaction/sip_transaction.h"

// An action takes over the event's message (none for timer events) and sets
// the transaction's next state itself.
using txn_action_fn = void (*)(sip_transaction &txn, std::unique_ptr<sip_message> message);

struct txn_row {
    int state;
    int event;
    txn_action_fn action;
};

// The rows of each kind, in table order; the first match wins.
std::span<const txn_row> ict_rows();
std::span<const txn_row> ist_rows();
std::span<const txn_row> nict_rows();
std::span<const txn_row> nist_rows();

// The kind contexts, made by txn_init: they read the timer values and start
// the timers that run from creation.  0 or -1.
int ict_context_init(sip_transaction &txn, const sip_message &request);
int ist_context_init(sip_transaction &txn);
int nict_context_init(sip_transaction &txn, const sip_message &request);
int nist_context_init(sip_transaction &txn);

// One timer of a kind: in `state` its deadline in the kind's context, queued
// as `event` when due.  Each kind has one table, in the order its scan checks
// them; the same table gives the wait, so the two cannot disagree.
template <class Context>
struct txn_timer {
    int state;
    int event;
    int64_t Context::*deadline;
};

// The timer type due now in the transaction's state, checked in the kind's
// order, or -1.
int ict_due_timer(const sip_transaction &txn, int64_t now);
int ist_due_timer(const sip_transaction &txn, int64_t now);
int nict_due_timer(const sip_transaction &txn, int64_t now);
int nist_due_timer(const sip_transaction &txn, int64_t now);

// Lowers min with the deadlines armed in the transaction's state.
void ict_lower_deadline(const sip_transaction &txn, int64_t &min);
void ist_lower_deadline(const sip_transaction &txn, int64_t &min);
void nict_lower_deadline(const sip_transaction &txn, int64_t &min);
void nist_lower_deadline(const sip_transaction &txn, int64_t &min);

// Reliable transport: a Via transport beginning with "TCP" in any case.
bool txn_reliable(const sip_via &via);

inline void txn_timer_start(int64_t &deadline, int length_ms, int64_t now)
{
    deadline = now + static_cast<int64_t>(length_ms) * 1000;
}
inline void txn_timer_stop(int64_t &deadline) { deadline = SIP_TIMER_STOPPED; }
inline bool txn_timer_due(int64_t deadline, int64_t now) { return deadline != SIP_TIMER_STOPPED && deadline < now; }
inline void txn_timer_lower(int64_t deadline, int64_t &min)
{
    if (deadline != SIP_TIMER_STOPPED && deadline < min)
        min = deadline;
}
template <class Context>
int txn_due_timer(const Context &context, int state, std::span<const txn_timer<Context>> timers, int64_t now)
{
    for (const txn_timer<Context> &t : timers)
        if (t.state == state && txn_timer_due(context.*t.deadline, now))
            return t.event;
    return -1;
}
template <class Context>
void txn_lower_deadline(const Context &context, int state, std::span<const txn_timer<Context>> timers,
                        int64_t &min)
{
    for (const txn_timer<Context> &t : timers)
        if (t.state == state)
            txn_timer_lower(context.*t.deadline, min);
}
// Doubles a timer length without overflowing it.
inline int txn_double_length(int length) { return length > INT32_MAX / 2 ? INT32_MAX : length * 2; }

// The last response of the transaction becomes message (the earlier one freed).
void txn_set_last_response(sip_transaction &txn, std::unique_ptr<sip_message> message);
// Enters the kind's Terminated state and raises the kill callback.
void txn_terminate(sip_transaction &txn);
// A failed send: the transport-error callback with the error, then Terminated
// and the kill callback.
void txn_transport_error(sip_transaction &txn, int error);
// Sends through the send callback; the callback's result (0 went out).
int txn_send(sip_transaction &txn, sip_message &message, const std::optional<std::string> &host, int port);
// txn_send, a failure taking the transport-error path: true when it went out.
bool txn_send_or_fail(sip_transaction &txn, sip_message &message, const std::optional<std::string> &host,
                      int port);
// Sends a response of a server transaction where its top Via says (maddr,
// else received, else the host; rport with a value, else the port, else
// 5060); a response without top Via fails with -1.
int txn_send_response(sip_transaction &txn, sip_message &response);
// txn_send_response, a failure taking the transport-error path: true when it
// went out.
bool txn_send_response_or_fail(sip_transaction &txn, sip_message &response);
// The response becomes the last response and is sent as txn_send_response_or_fail.
bool txn_send_last_response(sip_transaction &txn, std::unique_ptr<sip_message> response);

// The slots a server kind raises for a repeated request.
struct txn_repeat_slots {
    int received_again;  // passes the first request
    int sent_1xx;        // the last response sent again, by its class
    int sent_2xx;
    int sent_final;
};
// A repeated request (already freed by the caller): raises received_again
// with the first request; then, when a response has been sent, sends the last
// response again and raises the slot of its class.
void txn_answer_repeated_request(sip_transaction &txn, const txn_repeat_slots &slots);
// The host and port of the URI of the first Route, when there is one with a
// host: true.  The port is 5060 when the URI has none.
bool txn_route_destination(const sip_message &message, std::optional<std::string> &host, int &port);
// A URI port as a number, 5060 when absent.
int txn_uri_port(const sip_str *port);
