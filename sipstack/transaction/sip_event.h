// Events that drive a transaction (a received message, a message to send, a
// due timer) and the bounded per-transaction queue they wait in until the
// next execute pass.
#pragma once
#include <memory>
#include <string_view>

#include "parser/sip_list.h"

struct sip_message;

// sip_event_type.
inline constexpr int SIP_EVT_TIMER_A = 0;   // ICT retransmission
inline constexpr int SIP_EVT_TIMER_B = 1;   // ICT expiry
inline constexpr int SIP_EVT_TIMER_D = 2;   // ICT Completed ends
inline constexpr int SIP_EVT_TIMER_E = 3;   // NICT retransmission
inline constexpr int SIP_EVT_TIMER_F = 4;   // NICT expiry
inline constexpr int SIP_EVT_TIMER_K = 5;   // NICT Completed ends
inline constexpr int SIP_EVT_TIMER_G = 6;   // IST retransmission
inline constexpr int SIP_EVT_TIMER_H = 7;   // IST wait for ACK
inline constexpr int SIP_EVT_TIMER_I = 8;   // IST Confirmed ends
inline constexpr int SIP_EVT_TIMER_J = 9;   // NIST Completed ends
inline constexpr int SIP_EVT_RCV_INVITE = 10;
inline constexpr int SIP_EVT_RCV_ACK = 11;
inline constexpr int SIP_EVT_RCV_REQUEST = 12;  // other than INVITE and ACK
inline constexpr int SIP_EVT_RCV_1XX = 13;
inline constexpr int SIP_EVT_RCV_2XX = 14;
inline constexpr int SIP_EVT_RCV_FINAL = 15;    // final other than 2xx
inline constexpr int SIP_EVT_SND_INVITE = 16;
inline constexpr int SIP_EVT_SND_ACK = 17;
inline constexpr int SIP_EVT_SND_REQUEST = 18;
inline constexpr int SIP_EVT_SND_1XX = 19;
inline constexpr int SIP_EVT_SND_2XX = 20;
inline constexpr int SIP_EVT_SND_FINAL = 21;
inline constexpr int SIP_EVT_KILL = 22;         // discarded unexecuted
inline constexpr int SIP_EVT_UNCLASSIFIED = 23;
// NIST waiting for the application's final answer: ends a server transaction
// that is never answered, after the non-INVITE expiry.
inline constexpr int SIP_EVT_TIMER_NIST_ANSWER = 24;

struct sip_event {
    int type = SIP_EVT_UNCLASSIFIED;
    int txn_id = 0;                        // the transaction it is queued on, 0 until then
    std::unique_ptr<sip_message> message;  // none for timer events
};

// The received type of a message (10 to 15): a status other than 0 makes a
// response (13 for 1xx, 14 for 2xx, 15 for every other status); else a request
// by its exact method (10 INVITE, 11 ACK, 12 any other).  Sent types are 6
// higher.  -1 for a message that is neither a response nor a request with a
// method and a Request-URI.
int sipevt_classify(const sip_message &message);

// A received datagram (up to its first NUL) parsed into a new event of its
// received type, transaction id 0; none when it does not parse or is neither
// a response nor a request with method and Request-URI.
std::unique_ptr<sip_event> sipevt_from_buffer(std::string_view text);
// Wraps a message built for sending in an event of its sent type (16 to 21);
// the event takes the message.  None, with the message left to the caller,
// when it is neither a response nor a request with method and Request-URI.
std::unique_ptr<sip_event> sipevt_from_message(std::unique_ptr<sip_message> &message);
// A timer event without message.
std::unique_ptr<sip_event> sipevt_timer(int type, int txn_id);
void sipevt_free(std::unique_ptr<sip_event> event);

inline constexpr int SIP_FIFO_MAX = 1000;
inline constexpr int SIP_FIFO_HOLDING = 0;
inline constexpr int SIP_FIFO_FULL = 1;
inline constexpr int SIP_FIFO_EMPTY = 2;

// A transaction's event queue, oldest first, of at most SIP_FIFO_MAX events.
// Every execute pass drains it, so the bound limits a burst within one turn.
struct sip_fifo {
    sip_list<sip_event> list;
    int state = SIP_FIFO_EMPTY;
};

void sip_fifo_init(sip_fifo &fifo);
// Appends the event (taking it) and returns 0; -1 when the queue is full, the
// event then staying the caller's.
int sip_fifo_add(sip_fifo &fifo, std::unique_ptr<sip_event> &event);
int sip_fifo_size(const sip_fifo &fifo);
// The oldest event, or none when the queue is empty.
std::unique_ptr<sip_event> sip_fifo_tryget(sip_fifo &fifo);
// Frees whatever the queue still holds.
void sip_fifo_free(sip_fifo &fifo);
