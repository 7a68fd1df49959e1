// One SIP transaction: a request with its retransmissions and responses, run
// by one of four machines (INVITE and non-INVITE, client and server); its
// creation, the matching of arriving messages, and the execute passes and
// timer scans that the main loop runs once per turn.
//
// Ownership: a transaction is owned by the stack list of its kind from
// txn_init (or txn_create_for_event) until txn_list_remove hands it back;
// txn_destroy then frees it.  Callbacks must never remove or free the
// transaction they are called for.
//
// Timers: a length in milliseconds (-1 when the timer does not apply) and an
// absolute deadline in microseconds of clock_now_us(), SIP_TIMER_STOPPED when
// stopped.  Starting a timer sets the deadline to now plus its length; it is
// due when its deadline lies strictly before now.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/time.h>

#include "parser/sip_call_id.h"
#include "parser/sip_cseq.h"
#include "transaction/sip_event.h"
#include "parser/sip_from.h"
#include "parser/sip_message.h"
#include "parser/sip_via.h"

struct sip_stack;

// sip_txn_kind, also the index of the kill and transport-error slots.
inline constexpr int SIP_TXN_ICT = 0;   // INVITE client
inline constexpr int SIP_TXN_IST = 1;   // INVITE server
inline constexpr int SIP_TXN_NICT = 2;  // non-INVITE client
inline constexpr int SIP_TXN_NIST = 3;  // non-INVITE server
inline constexpr int SIP_TXN_KINDS = 4;

// sip_txn_state, one numbering over the four machines.
inline constexpr int ICT_IDLE = 0;
inline constexpr int ICT_CALLING = 1;
inline constexpr int ICT_PROCEEDING = 2;
inline constexpr int ICT_COMPLETED = 3;
inline constexpr int ICT_TERMINATED = 4;
inline constexpr int IST_IDLE = 5;
inline constexpr int IST_PROCEEDING = 6;
inline constexpr int IST_COMPLETED = 7;
inline constexpr int IST_CONFIRMED = 8;
inline constexpr int IST_TERMINATED = 9;
inline constexpr int NICT_IDLE = 10;
inline constexpr int NICT_TRYING = 11;
inline constexpr int NICT_PROCEEDING = 12;
inline constexpr int NICT_COMPLETED = 13;
inline constexpr int NICT_TERMINATED = 14;
inline constexpr int NIST_IDLE = 15;
inline constexpr int NIST_TRYING = 16;
inline constexpr int NIST_PROCEEDING = 17;
inline constexpr int NIST_COMPLETED = 18;
inline constexpr int NIST_TERMINATED = 19;

inline constexpr int64_t SIP_TIMER_STOPPED = -1;

// The wait when nothing is armed: 22 896 000 s.
inline constexpr int64_t SIP_TIMER_HORIZON_US = 22896000LL * 1000000LL;

struct ict_context {
    int a_length = -1;  // T1, doubled at each firing without bound; -1 on reliable transport
    int64_t a_deadline = SIP_TIMER_STOPPED;
    int b_length = -1;  // the INVITE expiry
    int64_t b_deadline = SIP_TIMER_STOPPED;
    int d_length = -1;  // 32000 ms, 0 on reliable transport
    int64_t d_deadline = SIP_TIMER_STOPPED;
    std::optional<std::string> dest_host;  // of the INVITE and its ACKs; none: the send callback chooses
    int dest_port = 5060;
};

struct ist_context {
    int g_length = -1;  // T1, doubled at each firing up to 4000 ms; -1 on reliable transport
    int64_t g_deadline = SIP_TIMER_STOPPED;
    int h_length = -1;  // 32000 ms
    int64_t h_deadline = SIP_TIMER_STOPPED;
    int i_length = -1;  // 5000 ms, 0 on reliable transport
    int64_t i_deadline = SIP_TIMER_STOPPED;
};

struct nict_context {
    int e_length = -1;  // T1, doubled up to T2 in Trying, 4000 ms in Proceeding; -1 on reliable
    int64_t e_deadline = SIP_TIMER_STOPPED;
    int f_length = -1;  // the non-INVITE expiry
    int64_t f_deadline = SIP_TIMER_STOPPED;
    int k_length = -1;  // 5000 ms, 0 on reliable transport
    int64_t k_deadline = SIP_TIMER_STOPPED;
    std::optional<std::string> dest_host;
    int dest_port = 5060;
};

struct nist_context {
    int j_length = -1;  // 32000 ms, 0 on reliable transport
    int64_t j_deadline = SIP_TIMER_STOPPED;
    // Runs from creation until the final answer is sent (the non-INVITE
    // expiry), so that a request the application never answers still ends.
    int answer_length = -1;
    int64_t answer_deadline = SIP_TIMER_STOPPED;
};

struct sip_transaction {
    void *owner = nullptr;  // the application object (txn_set_instance)
    int id = 0;             // unique, from 1 up
    sip_fifo queue;
    std::unique_ptr<sip_via> top_via;  // clones of the request's headers
    std::unique_ptr<sip_from> from;
    std::unique_ptr<sip_from> to;      // as in the request
    std::unique_ptr<sip_call_id> call_id;
    std::unique_ptr<sip_cseq> cseq;
    std::unique_ptr<sip_message> request;        // sent (client) or first received (server)
    std::unique_ptr<sip_message> last_response;  // last received (client) or sent (server)
    std::unique_ptr<sip_message> ack;            // ICT: the ACK built; IST: the last ACK received
    int state = 0;
    sip_stack *stack = nullptr;
    int kind = 0;
    std::unique_ptr<ict_context> ict;  // only the context of the own kind exists
    std::unique_ptr<ist_context> ist;
    std::unique_ptr<nict_context> nict;
    std::unique_ptr<nist_context> nist;
};

// Creates a transaction of a kind for a request (which stays the caller's;
// the first event fills the request field) and lists it in the stack.  The
// request needs a Call-ID with a number, a top Via with a transport, From, To
// and CSeq.  0 with txn set (owned by the stack), or -1 with txn null.
[[nodiscard]] int txn_init(sip_transaction *&txn, int kind, sip_stack &stack, const sip_message &request);
int txn_set_instance(sip_transaction *txn, void *owner);
void *txn_get_instance(const sip_transaction *txn);
// Stamps the event with the transaction's id and queues it; it runs in an
// execute pass of the kind: the current one when that pass is draining this
// transaction's queue, else the next.  A full queue drops the event (0 all
// the same).  -1 for a missing transaction or event (the event is freed).
int txn_add_event(sip_transaction *txn, std::unique_ptr<sip_event> event);
// Finds the transaction of a message event and queues the event on it: 0, or
// -1 when none matches, the event staying the caller's.
int txn_find_and_add_event(sip_stack &stack, std::unique_ptr<sip_event> &event);
// Creates the transaction for a request event (server for received, client
// for sent requests; INVITE kinds when the CSeq method is exactly "INVITE")
// and stamps the event with its id.  None for an ACK, for a request whose
// CSeq method differs from its method, for other event types, or when
// txn_init fails.  The caller sets the owner and queues the event.
sip_transaction *txn_create_for_event(sip_stack &stack, sip_event &event);
// Unlinks a listed transaction (found by id) from its kind's list and hands
// it to the caller; none for a missing, unknown-kind or unlisted transaction.
std::unique_ptr<sip_transaction> txn_list_remove(sip_stack &stack, const sip_transaction *txn);
// Frees an unlinked transaction with everything it owns; -1 for none.
int txn_destroy(std::unique_ptr<sip_transaction> txn);
// The listed transaction of an id, or nullptr.
sip_transaction *txn_find_by_id(sip_stack &stack, int id);

// Runs one event through the transaction's machine: the first row of the
// kind whose state and event type match takes the event's message; without a
// row the message is freed.  Kill events run nothing.
void txn_execute(sip_transaction &txn, std::unique_ptr<sip_event> event);

// The matching rules: 0 when a received response belongs to a client
// transaction, or a received request to a server transaction; else -1.
int txn_match_response(const sip_transaction &txn, const sip_message &response);
int txn_match_request(const sip_transaction &txn, const sip_message &request);

// Execute passes: every transaction of the kind's list, in list order,
// drained of its queued events; transactions appended during the pass are
// reached in it.  The main loop runs them as ICT, NICT, IST, NIST.  0.
int sip_stack_ict_execute(sip_stack &stack);
int sip_stack_nict_execute(sip_stack &stack);
int sip_stack_ist_execute(sip_stack &stack);
int sip_stack_nist_execute(sip_stack &stack);

// The time until the next transaction timer is due (until the clock has
// passed its deadline), never negative; 0 at once while any transaction has
// queued events.
void sip_stack_timers_timeout(sip_stack &stack, timeval &tv);

// Timer scans, run after each poll in the order ICT, IST, NICT, NIST: each
// queues at most one due timer event per transaction (the first due in the
// kind's order); the ICT scan skips transactions with queued events.
void sip_stack_ict_timers(sip_stack &stack);
void sip_stack_ist_timers(sip_stack &stack);
void sip_stack_nict_timers(sip_stack &stack);
void sip_stack_nist_timers(sip_stack &stack);
