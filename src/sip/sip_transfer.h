// The SIP side of call transfer: a REFER received on a call (the line becomes
// the transferee), the NOTIFY reports of a transfer the line started, the
// BYE of a call a transfer session holds, the outcomes of the REFER we sent,
// and the answers to the INVITE of a transferee's new call.  Each turns the
// message into a transfer-session event (or a line event when no session is
// concerned); the transaction callbacks call these at their steps.
#pragma once
#include <string_view>

struct app;
struct call;
struct ct_session;
struct phone;
struct sip_message;
struct sip_transaction;

// A REFER that matches a call as callee: only on the line's current call
// and with a Refer-To, the target is called in a new transfer session and
// the REFER answered 202 (new To tag, Content-Length 0).  0, or -1 for the
// caller to answer 400.
int refer_process(app *a, sip_message *refer, sip_transaction *txn);

// The NOTIFY of the event "refer", already answered: a final status in the
// sipfrag body of a transfer the line started as transferor becomes
// CT_EV_NOTIFY_SUCCESS (2xx) or CT_EV_NOTIFY_FAILED (300 to 699); anything
// else (provisional, unreadable, not a status line) changes nothing.
void notify_refer_process(phone *ph, sip_message *notify);
// The status line of a sipfrag body read with the SIP parser; -1 when it is
// not one.
int sipfrag_status(std::string_view body);

// A BYE on a call a transfer session holds: answered 200, the session told
// (CT_EV_FIRST_CALL_END or CT_EV_SECOND_CALL_END); an ended first call is
// released, through the line's call end when it is the line's current call.
// 1 when a session took the BYE, 0 when none did.
int ct_bye_received(phone *ph, sip_transaction *txn, sip_message *bye);

// Outcomes of the REFER we sent (CSeq method REFER): a 2xx; a 4xx, 5xx or 6xx
// (`challenge_allowed` for the 4xx class, whose 401 and 407 are answered
// with credentials a few times).
void nict_refer_2xx(phone *ph, sip_transaction *txn, sip_message *response);
void nict_refer_failure(phone *ph, sip_transaction *txn, sip_message *response, bool challenge_allowed);
inline constexpr int REFER_AUTH_RETRIES_MAX = 4;

// Answers to the INVITE of a transferee's new call.  A 180 or 183, or a 200,
// that belongs to a session's second call (its dialog, or its INVITE
// transaction): the session is told and 1 returned; 0 leaves the response
// to the line's handling.  A 200 without a readable SDP is acknowledged,
// reported as CT_EV_REMOTE_BUSY and the call ended.
int ict_session_1xx(phone *ph, sip_transaction *txn, sip_message *response);
int ict_session_2xx(phone *ph, sip_transaction *txn, sip_message *response);
// The session call whose INVITE transaction is `txn` (with its session), or nullptr.
call *phone_search_session_call_by_inv_trans(phone *ph, sip_transaction *txn, ct_session **session);
// A final failure of a session call's INVITE: for the second call,
// CT_EV_REMOTE_BUSY and the call released; a first call's changes nothing.
void ict_session_call_failed(ct_session *s, call *c);
