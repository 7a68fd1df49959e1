// An INVITE that starts a call: the group, line and account it is for,
// forwarding, a Replaces take-over, the busy cases (reject, call waiting,
// alert then busy), the caller's source address and Digest credentials, the
// call with its media session and local SDP, 100 and then 180 or 183, and
// the event that tells the line.
#pragma once

struct alias;
struct group;
struct phone;
struct sip_message;
struct sip_transaction;

// invite_process's answer when the caller is to hear ringing and then busy:
// a 180 followed by a 486 (no SIP status).
inline constexpr int INVITE_ALERT_THEN_BUSY = 0x80B4;

// Slot 12: an INVITE received by a new INVITE server transaction.  A status
// that invite_process gives back is answered here.
void ist_invite_received(int slot, sip_transaction *txn, sip_message *invite);

// 0 when handled (its responses are queued, or a challenge went out); a SIP
// status for the caller to send (400, 403, 404, 481, 486, 488, 606 or the
// --busy-code value) or INVITE_ALERT_THEN_BUSY; -1 when a step failed after
// the call existed (the call is gone, nothing more is sent).  With `store`
// the call keeps the INVITE and the app's last_source; `source` is the
// caller's "a.b.c.d:port" (nullptr: the app's last_source).
int invite_process(sip_transaction *txn, sip_message *invite, int store, const char *source);
// Answers `status` as a new INVITE's rejection on its transaction: one
// response, or 180 and (in operation mode 5) 486 for INVITE_ALERT_THEN_BUSY,
// all with one new To tag unless the INVITE's To has one.  0 or -1 (nothing
// more is sent).
int invite_answer_status(phone &ph, sip_transaction *txn, const sip_message &invite, int status);

// The caller's source address: 0 accepts, -1 rejects.  *checked is set when
// the account's trusted-source list decided.
int ip_auth(phone *ph, group *g, alias *a, const char *source, int *checked);
// The caller's Digest credentials, for an identity with login and password
// under bit 1 of --inv-auth: 0 accepted (or not asked for), 401 a challenge
// was sent (also again, marked stale, for an unknown or expired nonce), 403
// wrong credentials.
int passwd_auth(phone *ph, group *g, alias *a, const char *source, const char *user, sip_transaction *txn,
                const sip_message &invite);
// The 302 of the account's forwarding on the INVITE's transaction: 0 or -1.
int forward_process(sip_transaction *txn, alias *a, const sip_message &invite);
