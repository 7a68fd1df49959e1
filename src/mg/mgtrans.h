// The watch connection of a line to the media-gateway process: nothing is ever
// sent on it; its end (or an error) tells the line that the gateway went away,
// and the link is restarted: the watch is closed and the line's connect timer
// armed, which builds a new client.  The watch's ksock user data is the line,
// passed as its record_header*.
#pragma once
#include "core/ksock.h"
#include "core/ktimer.h"

inline constexpr const char *MG_WATCH_LOCAL_PATH = "/tmp/.mg_cli0";  // the same for every line
inline constexpr int MG_RECONNECT_MS = 1000;

// The watch of `address` (the client's address grammar, default port 5060):
// TCP, or a Unix stream socket bound to MG_WATCH_LOCAL_PATH (removed first)
// then connected.  The descriptor, or -1 after a debug line.
[[nodiscard]] int mg_trans_connect(const char *address);

// The watch's handlers, registered in the order writable, readable, error.
int mg_trans_on_writable(ksock *ks);
int mg_trans_recv(ksock *ks);
int mg_trans_error(ksock *ks);

// Restarts the link of the watch's line (the ksock's user data): closes the
// watch, marks its entry closed and arms the reconnect timer after
// MG_RECONNECT_MS on the timer list given to mg_trans_set_timers.  Nothing when the
// watch is already closed, so the restart happens once.
int mg_trans_restart(ksock *ks);

// The line's connect timer (line I/O), armed with the line as argument.
void mg_trans_set_reconnect_timer(ktimer_cb timer);
// The timer list the reconnect timer goes on (the app's, set by start-up).
void mg_trans_set_timers(ktimer *timers);
