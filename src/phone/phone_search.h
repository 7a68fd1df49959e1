// Look-ups that lead a transaction callback back to the record a message is
// about.  Groups are searched in the phone's order, lines and accounts in
// their group's order; for a call, each line's current call, then its pending
// calls, before the next line.  The first match wins.
#pragma once

struct alias;
struct call;
struct ct_session;
struct line;
struct phone;
struct sip_message;
struct sip_transaction;

// The line whose current call's INVITE transaction is `txn`.
line *phone_search_line_by_inv_trans(phone *p, sip_transaction *txn);
// The account one of whose identities holds `txn` as its REGISTER.
alias *phone_search_alias_by_transaction(phone *p, sip_transaction *txn);
// The account whose last INVITE, SUBSCRIBE or BYE transaction is `txn`.
alias *phone_search_alias_by_inv_transaction(phone *p, sip_transaction *txn);
alias *phone_search_alias_by_sub_trans(phone *p, sip_transaction *txn);
alias *phone_search_alias_by_bye_transaction(phone *p, sip_transaction *txn);
// The call whose re-INVITE (INVITE) transaction is `txn`.
call *phone_search_call_by_reinv_trans(phone *p, sip_transaction *txn);
call *phone_search_call_by_inv_trans(phone *p, sip_transaction *txn);
// The call whose dialog a received request (response) belongs to, as UAS (UAC).
call *phone_search_call_by_dialog_uas(phone *p, sip_message *request);
call *phone_search_call_by_dialog_uac(phone *p, sip_message *response);
// The transfer session (each line's sessions in order) whose first or
// second call has `txn` as its INVITE transaction, has a dialog the
// response (request) belongs to as UAC (UAS), or is `c`.
ct_session *phone_search_session_by_inv_trans(phone *p, sip_transaction *txn);
ct_session *phone_search_session_by_dialog_uac(phone *p, sip_message *response);
ct_session *phone_search_session_by_dialog_uas(phone *p, sip_message *request);
ct_session *phone_search_session_by_call(phone *p, call *c);
