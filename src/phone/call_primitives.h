// The SIP call primitives: every SIP message of a call that the line
// handlers, the SIP handlers and the transfer sessions send goes through
// these.  They choose the account of an outgoing call, create or release the
// call, build the message, attach the SDP body and stored credentials, and
// hand it to a new client transaction (requests) or to the call's INVITE
// server transaction (responses); the ACK of a 2xx goes out without one.
// Everything queued here leaves on the next turn of the main loop; the ACK at
// once.
//
// Results: 0 or -1, and -2 from phone_invite when the line has no usable
// account.  A primitive that ends a call (phone_bye, phone_cancel, a failed
// phone_invite) closes its media, takes it off its line and frees it on
// success; on failure the caller still owns it.
#pragma once
#include <optional>
#include <string>
#include <string_view>

struct call;
struct line;
struct phone;
struct sip_message;
struct sip_transaction;

// reinvite_mode
inline constexpr int REINV_HOLD = 0;
inline constexpr int REINV_RETRIEVE = 1;
inline constexpr int REINV_CONF = 2;
inline constexpr int REINV_T38 = 3;

inline constexpr int PHONE_NO_ACCOUNT = -2;  // phone_invite: no registered account (or identity) to call through
inline constexpr int CALL_AUTH_RETRIES_MAX = 4;  // challenges answered per INVITE or re-INVITE, from 0
inline constexpr int CALL_REDIRECTS_MAX = 5;     // 3xx followed per number dialled

// Answers on the current call's INVITE server transaction, each with the
// dialog's To tag and the Contact of the line's account (or group).
// 200 with the local SDP, its media started first when the INVITE carried
// the offer and no STUN server is used; the INVITE is kept 10 s against
// retransmissions.
int phone_connect(phone *ph, line *l);
// 183 with the local SDP, whose early media starts when there is one.
int phone_183(phone *ph, line *l);
// A response without body.
int phone_respond(phone *ph, line *l, int status);
// A copy of an answered INVITE (or re-INVITE) kept 10 s by the line, so that
// its retransmissions are dropped instead of taken as new requests.
void phone_keep_received_invite(phone *ph, line *l, const sip_message *invite);

// A new call to `number` (the dialled text, changed in place: a leading "_"
// becomes a blank and makes the call anonymous; "#" and a digit choosing the
// account (--mul-svr) or identity (--mul-num) are removed).  The call is the
// line's current call on 0; on -1 or -2 the line has no current call from
// this attempt, and on -2 nothing was created.
int phone_invite(phone *ph, line *l, std::string &number);
// The INVITE that executes a REFER received on the line's current call:
// `target` is its Refer-To text, whose Replaces header is carried into the
// INVITE.  A new call (not the current one) on the line's account, the
// current call's media disabled meanwhile, and a transfer session with the
// transferee's role at the front of the line's sessions.  0 or -1 (nothing
// created).
int phone_transfer_invite(phone *ph, line *l, std::string_view target);
// A re-INVITE on the current call: hold, retrieve, conference or T.38.  The
// media is set for the mode first; a T.38 description replaces the local
// one only once the re-INVITE is on its way (failing, the old one stays).
int phone_reinvite(phone *ph, line *l, int mode);
// The ACK of the 2xx to the call's INVITE, kept 10 s so that a repeated 2xx
// gets the same ACK.  0 also when it has no next hop (nothing is sent).
int phone_ack(phone *ph, call *c);
// BYE in the call's dialog; then the call is released.
int phone_bye(phone *ph, call *c);
// CANCEL of the call's INVITE; then the call's media is closed and the call
// leaves its line.  While its INVITE transaction lives the call is kept in
// the line's `cancelled` list (without identity count), so that a 200 that
// crosses the CANCEL can be ACKed and ended with BYE.
int phone_cancel(phone *ph, call *c);
// REFER in the call's dialog to `target` (a name-address, a URI or a
// number), with a Replaces text for an attended transfer.
int phone_refer(phone *ph, call *c, std::string target, std::optional<std::string> replaces,
                std::optional<std::string_view> host);
// The first character of the line's dial number as DTMF by the call's (else
// the process's) out-of-band mode.  -1 for a number that is not made of
// "1234567890*# " only.
int phone_dtmf(phone *ph, line *l);
// INFO in the current call carrying the first digit of the dial number: a
// text body, or with `content_type` the digit's first telephone-event packet.
int dtmf_with_sip_info(phone *ph, line *l, std::optional<std::string_view> content_type);
// INFO in the current call carrying a UI text.
int phonectl_with_info(line *l, std::string_view text);

// With --auth-mode: a copy of the call's stored Proxy-Authorization (else
// Authorization) credentials at the head of the request's list.
void phone_add_credentials(call *c, sip_message &request);
// Closes the call's media, takes it off its line (current, pending or
// cancelled) and frees it.
void phone_release_call(phone *ph, call *c);
// The cancelled call whose INVITE transaction is `txn`, or nullptr.
call *phone_search_cancelled_call(phone *ph, sip_transaction *txn);
