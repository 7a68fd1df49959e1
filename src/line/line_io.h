// Line I/O: each line's links to its media gateway (the watch connection and
// the client) and to its UI side (a datagram socket or the console), and the
// queue of texts to the UI.
#pragma once
#include "core/ktimer.h"

struct group;
struct klist;
struct line;
struct mgcli;

inline constexpr int LINE_MG_RETRY_MS = 1000;
inline constexpr int LINE_MG_BACKOFF_FIRST_MS = 2000;
inline constexpr int LINE_MG_BACKOFF_MAX_MS = 30000;
// Texts waiting for the UI socket; past this a text is dropped, so a UI side
// that never drains cannot grow the queue without bound.
inline constexpr int LINE_UI_QUEUE_MAX = 64;

// Arms the line's connect timer after LINE_MG_RETRY_MS on `timers` (an
// older one of the line is removed first).  0.
int line_connect_mg_cb(line *l, ktimer *timers);
// The connect timer (argument: the line).  Opens the watch, replaces the
// line's client (every call of the line forgets its session id, which named a
// slot of the old client), takes the gateway's description and fills the
// codec table.  0 when connected; otherwise the watch is closed again and the
// timer runs again after LINE_MG_RETRY_MS.  An attempt that ran into the
// link's time-out (a gateway that accepts and never answers) backs off
// instead: the next try waits LINE_MG_BACKOFF_FIRST_MS, doubling at every
// further time-out up to LINE_MG_BACKOFF_MAX_MS, until a try succeeds.
int line_connect_mg_timer(void *l);
// The lost handler of the line's client (argument: the line).  It runs inside
// the request that timed out: it only restarts the link of the line (its
// watch entry found by the line, never by a stored descriptor) and frees nothing.
void line_mg_lost(mgcli *client, void *l);
// Empties the codec table and fills it from the audio devices of mg_info
// (their type, whatever their name), then prints it.  0, or -1 without a
// description or table.
int line_load_mg_codecs(line *l);

// A socket for a UI address: a.b.c.d[:port] (5060 by default) connected over
// UDP; any other text a Unix socket of `type` bound to `local_path` with mode
// 0600, so that only the owner's processes can send to it.  A path that
// exists and is not a socket is kept and refused.  The descriptor, or -1.
int create_ui_socket(const char *address, int type, const char *local_path);
// Opens the line's UI link and registers it; a socket link gets its greeting
// at once ("RSIP" in the plain mode, the CCP start state in CCP mode, nothing
// in the old one), without terminator.  Without UI address the console is the
// link.  0, or -1 when the socket cannot be made (the line then has no UI).
int line_connect_ui(line *l, klist *registry);
// Queues one text with its terminating NUL for the line's UI side; on the
// console it is written to standard output at once.  Never blocks.  0, or -1
// when it cannot be queued (no link, queue full).
int line_ui_send(line *l, const char *text);

// Over every line of a group (both log a checkpoint; 0).
int group_connect_ui(group *g, klist *registry);
int group_connect_mg(group *g, ktimer *timers);
