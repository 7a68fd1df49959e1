// The texts a line shows its UI side: the remote party's number and name,
// the call record, the identity notices, the pending-call display and the
// busy reason, and the bounded writers of the CCP information lines and of
// formatted texts.  Text taken from SIP messages has its control characters
// made blanks, so it cannot break a UI text or a "CCP/1.0" body into lines.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

struct call;
struct line;

inline constexpr int LINE_NAME_MAX = 255;

// The current call's P-Asserted-Identity number, else its Remote-Party-ID
// number, else the user of its dialog's remote URI; without a call or dialog
// the line's dial_number.  Empty when none.
std::string line_remote_number(line *l);
// The current call's P-Asserted-Identity name, else the display name of its
// dialog's remote URI (what its quotes hold); at most 255 characters.
std::string line_remote_name(line *l);
// The user of the call's dialog remote URI; empty when missing.
std::string call_remote_username(call *c);
// The display-name rule of line_remote_name, without P-Asserted-Identity.
std::string call_remote_display_name(call *c);

// --mul-svr: the index of the line's account less 1; else --mul-num: the
// index of the current call's identity plus 1; -1 when none applies.
int line_identity_index(line *l);
// The plain UI's call record in the text buffer (returned; the caller sends
// it).  `direction` is "I" or "O"; start in seconds since the epoch, duration
// in seconds, both 0 for a call never answered.
const char *line_format_cdr(line *l, const char *direction, const char *number, const char *name, int64_t start,
                            int64_t duration);
// The call record, per UI mode: the plain UI gets line_format_cdr's text
// (direction "I" or "O"), the CCP UI the INFO call record ("IN" or "OUT"),
// the old UI nothing.
void line_send_cdr(line *l, bool incoming, const std::string &number, const std::string &name, int64_t start,
                   int64_t duration);
// The call record of a call by its dialog: incoming when the line is its
// dialog's callee, with the call's start and its end less its start.
void line_send_cdr_by_dialog(line *l, const call *c, const std::string &number, const std::string &name);

// --mul-svr or --mul-num: "LINE%d WORD NUMBER" for the current call's account
// or identity (",CALL-ID" added with --console-phone), sent; else nothing.
void line_notify_identity(line *l, const char *word, const char *number);
// The busy reason text of the line's last_status.
const char *line_busy_reason(line *l);
// The pending-call display, per UI mode.
void line_show_pending_call(line *l);
// One pending call's notice ("INCOMING" for a waiting call, else "PENDING"),
// sent when --mul-svr, --mul-num or peer-to-peer mode gives it one.  0.
int line_show_pending_item(call *c, line *l);

// The texts for the UI of one mode only: sent, in order, when the process's
// UI mode is `mode`; nothing otherwise.
void line_ui_send_in(line *l, int mode, std::initializer_list<const char *> texts);

// Writers of ccp_info, cut at its size: `set` from its start (an *info*
// line), `append` after what it holds.
[[gnu::format(printf, 2, 3)]] void line_ccp_set(line *l, const char *fmt, ...);
[[gnu::format(printf, 2, 3)]] void line_ccp_append(line *l, const char *fmt, ...);
// Formats a text into the text buffer, cut at its size, and sends it.
[[gnu::format(printf, 2, 3)]] int line_ui_sendf(line *l, const char *fmt, ...);
