// The requests other than INVITE and ACK that reach the system: each is
// answered on its non-INVITE server transaction and becomes a line event or
// a text for a line's UI.  SUBSCRIBE, NOTIFY of other events, REGISTER
// outside proxy mode and unknown methods get no answer (their transactions
// end by themselves).  REFER, the NOTIFY reports of a transfer and the BYE
// of a transfer session's call go to the transfer side (sip_transfer.h).
#pragma once
#include <string>

struct line;
struct sip_body;
struct sip_message;
struct sip_transaction;

// Slots 42 (BYE), 43 (OPTIONS), 44 (INFO), 45 (CANCEL), 46 (NOTIFY), 48 (other).
void nist_bye_received(int slot, sip_transaction *txn, sip_message *request);
void nist_options_received(int slot, sip_transaction *txn, sip_message *request);
void nist_info_received(int slot, sip_transaction *txn, sip_message *request);
void nist_cancel_received(int slot, sip_transaction *txn, sip_message *request);
void nist_notify_received(int slot, sip_transaction *txn, sip_message *request);
void nist_unknown_request_received(int slot, sip_transaction *txn, sip_message *request);

// Values of INFO bodies and texts of MESSAGE requests reaching a UI text are cut here.
inline constexpr size_t NIST_UI_VALUE_MAX = 255;
inline constexpr size_t NIST_MESSAGE_TEXT_MAX = 1023;

// The first line of an INFO body that names a UI notice ("Signal=",
// "calling-number:", "stop CallWaitingTone", "PTT=") becomes that notice to
// the line.
void parse_sip_body(const sip_body &body, line *l);
// 1 for an Event value beginning with "refer", 2 for "message-summary"
// (both ignoring case), -1 otherwise or without the header.
int get_header_byname(const sip_message *message, const char *name);
// The message-waiting notice of a message-summary NOTIFY to the first line
// of the called user's group (plain UI only).  0, or -1 for a body without
// the counts, no user or no group.
int process_notify_for_message_summary(int slot, sip_transaction *txn, sip_message *notify);
// A MESSAGE as "CALLID%s" and "MSG ..." texts to the first line of the
// called user's group, then 200.  0, or -1 (the caller answers 400).
int message_process(sip_transaction *txn, sip_message *message);
// The Message-ID header's value, or "0".
std::string message_id_or_zero(const sip_message *message);
// The process-wide counter of telephone-event INFOs, 0 to 9.
extern int info_dtmf_counter;
