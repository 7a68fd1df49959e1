// Steps the handlers of held, pending and transferred calls share: texts for
// every UI mode, the clock of calls, taking a call back from the pending
// calls, the talking display, the blind transfer and handing a call to its
// transfer session.  Private to the line's units.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

struct call;
struct line;
struct phone;

// The texts, sent in order, in every UI mode.
void ui_every(line *l, std::initializer_list<const char *> texts);
bool ui_is_plain();
bool ui_is_ccp();
bool ui_is_old();

// The current time in seconds since the epoch: the start and end of calls.
int64_t line_now();
phone *line_phone(line *l);

// The call becomes the line's current call and is taken up: a waiting call
// is answered (its start now), any other retrieved with a re-INVITE.  A
// retrieve that cannot be sent logs `failure`, puts the call back at the
// front of the pending calls with the line's current call cleared, and gives
// -1.  0 once taken up (the call then has kind 0).
int line_take_up(line *l, call *c, const char *failure);
// "callstate %s,%s,%ld" (number, name, now less the current call's start)
// for the plain UI, the info "number: ...\nname: ...\nduration: ..." for CCP
// (`final_newline` ends it with a line feed), then the pending calls and the
// USED notice.
void line_show_call_state(line *l, const std::string &number, const std::string &name, bool final_newline);
// "ss" for the plain UI, then line_show_call_state.
void line_show_talking(line *l, const std::string &number, const std::string &name, bool final_newline);

// The identity a flash or retrieve chooses ("hf1".."hf4"): with --mul-svr
// the first identity of the group's account of index flash_kind + 1, else
// the line account's identity of index flash_kind - 1; nullptr for none.
struct contact *line_flash_contact(line *l);
// The take-back of a pending call (from DIAL and the states sharing it).
int line_take_back(line *l);

// The blind transfer of the call held for it (the first pending call) to
// the dial number: REFER, and a transferor's session once it is sent.  True
// when the session was recorded; a REFER that cannot be sent leaves the call
// at the front of the pending calls.
bool line_blind_transfer(line *l);
// Hanging up a consultation call (its CANCEL already sent): with a transfer
// under way, the held call is transferred blind to the number dialled.
void line_consultation_hang_up(line *l);
// The port hangs up on its talking (or held) call: its end, "idle", the
// pending calls and its record for the plain UI (the record first for CCP),
// then BYE, unless a transfer session holds the call (it is left to it).
// True when the session took it.
bool line_hang_up_call(line *l);
// The remote ended the current call: its end, "bz", "display CALL END" and
// its record (plain), the record (CCP), "REASON CALLEND" and "hu" (old).
void line_show_remote_end(line *l);
// BYE for a call that leaves the line; one whose BYE cannot be sent is
// released here all the same.  Nothing for no call.
void line_bye_or_release(line *l, call *c);
// The first pending call; none logs "No pending call".
call *line_first_pending(line *l);
// A hang-up on a call a transfer session holds as its first call: the
// session is told and keeps the call, which leaves the line; no BYE.  True
// when the call was the session's (first or second call).
bool line_leave_call_to_session(line *l, call *c);
