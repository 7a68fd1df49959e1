// The context of the transaction layer: the four lists of live transactions
// and the callback slots through which the layer reports to the application
// and sends its messages.  One per process, kept by the phone.
#pragma once
#include <array>
#include <memory>
#include <string>

#include "parser/sip_list.h"
#include "transaction/sip_transaction.h"

struct sip_message;

// sip_callback_slots: the 58 message slots.  Slots of a message sent or resent
// are raised after the send callback succeeded.  Requests of the method slots
// (REGISTER to "other") are told apart by sip_method_slot_offset().
inline constexpr int SIP_SLOT_ICT_INVITE_SENT = 0;
inline constexpr int SIP_SLOT_ICT_INVITE_RESENT = 1;       // timer A
inline constexpr int SIP_SLOT_ICT_ACK_SENT = 2;            // passes the final response
inline constexpr int SIP_SLOT_ICT_ACK_RESENT = 3;          // passes the ACK
inline constexpr int SIP_SLOT_ICT_1XX_RECEIVED = 4;
inline constexpr int SIP_SLOT_ICT_2XX_RECEIVED = 5;
inline constexpr int SIP_SLOT_ICT_2XX_RECEIVED_AGAIN = 6;  // never raised
inline constexpr int SIP_SLOT_ICT_3XX_RECEIVED = 7;
inline constexpr int SIP_SLOT_ICT_4XX_RECEIVED = 8;
inline constexpr int SIP_SLOT_ICT_5XX_RECEIVED = 9;
inline constexpr int SIP_SLOT_ICT_6XX_RECEIVED = 10;       // and any other final status
inline constexpr int SIP_SLOT_ICT_FINAL_RECEIVED_AGAIN = 11;
inline constexpr int SIP_SLOT_IST_INVITE_RECEIVED = 12;
inline constexpr int SIP_SLOT_IST_INVITE_RECEIVED_AGAIN = 13;  // passes the first INVITE
inline constexpr int SIP_SLOT_IST_ACK_RECEIVED = 14;
inline constexpr int SIP_SLOT_IST_ACK_RECEIVED_AGAIN = 15;
inline constexpr int SIP_SLOT_IST_1XX_SENT = 16;           // also resent for a repeated INVITE
inline constexpr int SIP_SLOT_IST_2XX_SENT = 17;
inline constexpr int SIP_SLOT_IST_2XX_SENT_AGAIN = 18;
inline constexpr int SIP_SLOT_IST_3XX_SENT = 19;
inline constexpr int SIP_SLOT_IST_4XX_SENT = 20;
inline constexpr int SIP_SLOT_IST_5XX_SENT = 21;
inline constexpr int SIP_SLOT_IST_6XX_SENT = 22;
inline constexpr int SIP_SLOT_IST_FINAL_SENT_AGAIN = 23;   // repeated INVITE or timer G
inline constexpr int SIP_SLOT_NICT_REGISTER_SENT = 24;     // 24..31 by method
inline constexpr int SIP_SLOT_NICT_BYE_SENT = 25;
inline constexpr int SIP_SLOT_NICT_OPTIONS_SENT = 26;
inline constexpr int SIP_SLOT_NICT_INFO_SENT = 27;
inline constexpr int SIP_SLOT_NICT_CANCEL_SENT = 28;
inline constexpr int SIP_SLOT_NICT_NOTIFY_SENT = 29;
inline constexpr int SIP_SLOT_NICT_SUBSCRIBE_SENT = 30;
inline constexpr int SIP_SLOT_NICT_UNKNOWN_SENT = 31;
inline constexpr int SIP_SLOT_NICT_REQUEST_RESENT = 32;    // timer E
inline constexpr int SIP_SLOT_NICT_1XX_RECEIVED = 33;
inline constexpr int SIP_SLOT_NICT_2XX_RECEIVED = 34;
inline constexpr int SIP_SLOT_NICT_2XX_RECEIVED_AGAIN = 35;  // never raised
inline constexpr int SIP_SLOT_NICT_3XX_RECEIVED = 36;
inline constexpr int SIP_SLOT_NICT_4XX_RECEIVED = 37;
inline constexpr int SIP_SLOT_NICT_5XX_RECEIVED = 38;
inline constexpr int SIP_SLOT_NICT_6XX_RECEIVED = 39;
inline constexpr int SIP_SLOT_NIST_UNUSED = 40;            // never raised
inline constexpr int SIP_SLOT_NIST_REGISTER_RECEIVED = 41; // 41..48 by method
inline constexpr int SIP_SLOT_NIST_BYE_RECEIVED = 42;
inline constexpr int SIP_SLOT_NIST_OPTIONS_RECEIVED = 43;
inline constexpr int SIP_SLOT_NIST_INFO_RECEIVED = 44;
inline constexpr int SIP_SLOT_NIST_CANCEL_RECEIVED = 45;
inline constexpr int SIP_SLOT_NIST_NOTIFY_RECEIVED = 46;
inline constexpr int SIP_SLOT_NIST_SUBSCRIBE_RECEIVED = 47;
inline constexpr int SIP_SLOT_NIST_UNKNOWN_RECEIVED = 48;
inline constexpr int SIP_SLOT_NIST_REQUEST_RECEIVED_AGAIN = 49;  // passes the first request
inline constexpr int SIP_SLOT_NIST_1XX_SENT = 50;          // also resent for a repeated request
inline constexpr int SIP_SLOT_NIST_2XX_SENT = 51;
inline constexpr int SIP_SLOT_NIST_2XX_SENT_AGAIN = 52;
inline constexpr int SIP_SLOT_NIST_3XX_SENT = 53;
inline constexpr int SIP_SLOT_NIST_4XX_SENT = 54;
inline constexpr int SIP_SLOT_NIST_5XX_SENT = 55;
inline constexpr int SIP_SLOT_NIST_6XX_SENT = 56;
inline constexpr int SIP_SLOT_NIST_FINAL_SENT_AGAIN = 57;
inline constexpr int SIP_MESSAGE_SLOTS = 58;

// The callbacks (sip_stack_callbacks).
//
// Message callback: the message stays the layer's; the callback may read or
// clone it, or keep a pointer while the transaction lives, never free it.
using sip_message_cb = void (*)(int slot, sip_transaction *txn, sip_message *message);
// Kill callback: raised when the transaction enters Terminated.  The layer
// goes on using the transaction for the rest of the execute pass, so the
// callback must not free it; it may only arrange for it to be unlinked with
// txn_list_remove and destroyed after the pass.
using sip_kill_cb = void (*)(int kind, sip_transaction *txn);
// Transport-error callback: the send callback failed with `error`.
using sip_transport_error_cb = void (*)(int kind, sip_transaction *txn, int error);
// Send callback: sends one message for a transaction to host (nullptr: none,
// the callback picks the next hop) and port.  0 when it went out, any other
// value is a failure.
using sip_send_cb = int (*)(sip_transaction *txn, sip_message &message, const std::string *host, int port);

struct sip_stack {
    sip_list<sip_transaction> ict_list;  // live transactions of each kind, in creation order
    sip_list<sip_transaction> ist_list;
    sip_list<sip_transaction> nict_list;
    sip_list<sip_transaction> nist_list;
    std::array<sip_message_cb, SIP_MESSAGE_SLOTS> message_callbacks{};
    std::array<sip_kill_cb, SIP_TXN_KINDS> kill_callbacks{};
    std::array<sip_transport_error_cb, SIP_TXN_KINDS> transport_error_callbacks{};
    sip_send_cb send_callback = nullptr;
    // Non-zero leaves every Route header out of what the layer builds (-r).
    int no_route = 0;
};

// A new empty context.  The first context of the process also readies the
// parser's header table.  0, or -1 when memory runs out (out empty).
[[nodiscard]] int sip_stack_new(std::unique_ptr<sip_stack> &out);
// -1 when the slot is outside 0..57 (nothing changes), else 0.
int sip_stack_set_message_callback(sip_stack &stack, int slot, sip_message_cb fn);
// -1 when the kind is outside 0..3, else 0.
int sip_stack_set_kill_callback(sip_stack &stack, int kind, sip_kill_cb fn);
int sip_stack_set_transport_error_callback(sip_stack &stack, int kind, sip_transport_error_cb fn);
void sip_stack_set_send_callback(sip_stack &stack, sip_send_cb fn);

// The list of a kind, or nullptr for an unknown kind.
sip_list<sip_transaction> *sip_stack_list(sip_stack &stack, int kind);

// Raising, inside the layer: a slot or kind out of range or an empty slot
// does nothing.
void sip_stack_raise_message(const sip_stack &stack, int slot, sip_transaction *txn, sip_message *message);
void sip_stack_raise_kill(const sip_stack &stack, int kind, sip_transaction *txn);
void sip_stack_raise_transport_error(const sip_stack &stack, int kind, sip_transaction *txn, int error);
// Calls the send callback; -1 when none is installed.
int sip_stack_send(const sip_stack &stack, sip_transaction *txn, sip_message &message, const std::string *host,
                   int port);

// The offset of a method within the method slots (24..31, 41..48): 0 REGISTER,
// 1 BYE, 2 OPTIONS, 3 INFO, 4 CANCEL, 5 NOTIFY, 6 SUBSCRIBE, each matched on
// the start of the method over its own length, in that order; 7 for any other
// method or none.
int sip_method_slot_offset(const std::string *method);
int sip_method_slot_offset(const sip_text &method);
// The class of a status: 0 for 100-199, 1 for 2xx, ... 4 for 500-599, and 5
// for every other status.
int sip_status_class(int status);

// Process-wide timer values in milliseconds, set once at start-up.
struct sip_timer_values {
    int t1 = 500;                   // start of timers A, E, G
    int t2 = 4000;                  // cap of timer E in Trying
    int invite_expiry = 32000;      // timer B
    int non_invite_expiry = 32000;  // timer F, and the wait of an unanswered non-INVITE server
};
const sip_timer_values &sip_stack_timer_values();
// Every argument above 0 replaces its value (-1 keeps it); then prints
// "t1=%d t2=%d iv_ts=%d non_iv_ts=%d\n" on standard output whatever the
// debug switch.  Called once before any transaction exists.
void sip_stack_set_timer_values(int t1, int t2, int non_invite_expiry, int invite_expiry);
