// Call-transfer sessions: one transfer in progress on a line, with the side
// the line plays, the two calls involved and the state of a small machine.
// As transferor the line has sent a REFER and waits for its answer and the
// NOTIFY reports; as transferee it calls the target of a received REFER and
// reports the outcome to the transferor with NOTIFY.  The SIP handlers and
// the line post the events; the handlers send the NOTIFY messages, hand
// calls back to the line and post line events; a timer finally ends every
// call still held and removes the session.
#pragma once
#include "core/fsm.h"
#include "core/record.h"

struct call;
struct line;
struct phone;
struct sip_message;
struct sip_transaction;

// role
inline constexpr int CT_ROLE_TRANSFEROR = 0;  // the line sent the REFER
inline constexpr int CT_ROLE_TRANSFEREE = 1;  // the line executes a received REFER

// ct_session_state
inline constexpr int CT_STATE_FINISHED = 1;  // no row: waits for its release timer
inline constexpr int CT_STATE_WAITING_REFER_RESPONSE = 2;
inline constexpr int CT_STATE_WAITING_NOTIFY = 3;
inline constexpr int CT_STATE_REMOTE_RINGING = 5;
inline constexpr int CT_STATE_CONNECTING = 6;

// ct_session_event
inline constexpr int CT_EV_REFER_RESPONSE_SUCCESS = 0;
inline constexpr int CT_EV_REFER_RESPONSE_FAILED = 1;
inline constexpr int CT_EV_REMOTE_RINGING = 2;
inline constexpr int CT_EV_REMOTE_BUSY = 3;
inline constexpr int CT_EV_REMOTE_ANSWER = 4;
inline constexpr int CT_EV_FIRST_CALL_END = 5;
inline constexpr int CT_EV_SECOND_CALL_END = 6;
inline constexpr int CT_EV_NOTIFY_SUCCESS = 7;
inline constexpr int CT_EV_NOTIFY_FAILED = 8;

inline constexpr int CT_RELEASE_MS = 2000;  // a finished transfer lets its calls go this much later

inline constexpr const char *CT_SIPFRAG_OK = "SIP/2.0 200 OK\r\n";
inline constexpr const char *CT_SIPFRAG_BUSY = "SIP/2.0 480 Remote Busy\r\n";

// Kind "ct_session", owner its line, kept in the line's ct_sessions list.
// Owns the calls it still points to: every step that hands one to the line
// or frees it clears the pointer first, and freeing a call anywhere clears
// it here too (call_free).
struct ct_session : record_header {
    int role = CT_ROLE_TRANSFEROR;
    ::call *first_call = nullptr;   // transferor: the call referred; transferee: the call the REFER came on
    ::call *second_call = nullptr;  // transferor: the consultation call or none; transferee: the call to the target
    int state = CT_STATE_FINISHED;
    bool release_armed = false;     // its release timer is pending
    int refer_auth_retries = 0;     // challenges answered on the REFER
};

int ct_session_init(ct_session *s, line *owner);
// A heap session (marker RECORD_MARKER_CREATE), or nullptr when memory runs out.
ct_session *ct_session_new(line *owner);
// Frees the calls still held (their media closed first), cancels a pending
// release timer, and releases a heap record.  0, -1 for none.
int ct_session_free(ct_session *s);
// One-shot timer (argument: the session): BYE on every call still held
// (a call whose BYE cannot be sent is closed and freed), then the session
// leaves its line's list.  0.
int ct_session_release_timer(void *s);
// Arms (or re-arms) the release timer after `ms`.  0, -1 without timer list.
int ct_session_arm_release(ct_session *s, int ms);

// The machine: every posting goes through fsm_step with it.  Its hook arms
// the release timer on an entry into FINISHED that has not armed one, so a
// finished session never stays behind.
extern const fsm_desc ct_session_fsm;
// fsm_step on the session's state: 0 when a row was taken.
int ct_session_post(ct_session *s, int event);

// The line of a session; nullptr without one.
line *ct_session_line(ct_session *s);
// Forgets `c` in every session of its line (first or second call); a
// session left without any call finishes and is released.
void ct_session_forget_call(call *c);
// The session of the line whose first or second call is `c`, or nullptr.
ct_session *line_session_of_call(line *l, call *c);

// Compares for look-ups over a line's sessions: 0 for a match.  The first
// call is tested before the second; a missing call or a call without dialog
// does not match.
int ct_session_ptr_cmp(ct_session *s, ct_session *key);
int ct_session_inv_trans_cmp(ct_session *s, sip_transaction *txn);
int ct_session_cmp_dialog_uac(ct_session *s, sip_message *response);
int ct_session_cmp_dialog_uas(ct_session *s, sip_message *request);
int ct_session_call_cmp(ct_session *s, call *c);

// Sends NOTIFY (Event "refer", Subscription-State "terminated", the sipfrag
// `body`) in the dialog of the session's first call.  0 or -1.
int ct_session_notify(phone *ph, ct_session *s, const char *body);
