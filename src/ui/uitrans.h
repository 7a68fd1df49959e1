// The UI link of a line: the socket handlers that send the queued texts and
// read the UI side's commands, each command turned into a line event or a
// direct action.  One command per datagram (at most 1023 bytes kept), or per
// line of standard input on the console.
#pragma once
#include <cstddef>
#include <optional>
#include <string>

struct ksock;
struct line;

inline constexpr int UI_COMMAND_MAX = 1023;

// Writable handler: sends the first queued text (a datagram with its NUL)
// without blocking; a text that cannot leave is dropped.  0, or -1 after a
// failed send.
int ui_trans_send(ksock *ks);
// Readable handler: reads one command (on the console every complete line
// received) and acts on it.  Datagrams from a named sender other than the
// line's UI address are dropped.  At the end of the console's input the
// console is no longer watched.  0, or -1 after a failed read.
int ui_trans_recv(ksock *ks);
// Error handler: clears a socket's pending error (a UDP peer's port
// unreachable would be reported for ever), or reads the console's end.  0.
int ui_trans_error_callback(ksock *ks);
// Acts on one command text of the line (`text` as read, at most
// UI_COMMAND_MAX bytes).
void ui_trans_command(line *l, std::string text);
// "DISPATCH": under --dispatch, the number selects a dispatching event.
void ui_trans_dispatch(line *l, const std::string &text);
// The console's form of a text: cyan, with a line feed for its terminator,
// on standard output; dropped when standard output cannot take it now.
void ui_console_write(const char *text, size_t len);
// The "dtmfstart" value of a "dtmf" command: "1" when the text from 4
// begins with "mute", else "0".
const char *ui_dtmf_value(const std::string &text);
