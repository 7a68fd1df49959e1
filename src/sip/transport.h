// The SIP socket's handlers: one queued datagram out per writable report (in
// clear through the relay, else under the switched-on signalling cipher), one
// datagram in per readable report.
#pragma once

struct ksock;

// On exactly when the phone has a STUN server (set by the configuration):
// then datagrams sent do not count as traffic for the keep-alive.
extern int stun_in_use;

// Writable handler: sends the first queued datagram.  0 when nothing was
// queued, when it was written and when EAGAIN dropped it; -1 on any other
// write error (the datagram is dropped).
int transport_send(ksock *ks);
// Readable handler: reads one datagram (through the relay when the phone has
// one), records its source in the app's last_source and drops it.  0, or -1
// on a read error other than EINTR and EAGAIN.
int transport_recv(ksock *ks);
// Error handler: nothing.  0.
int transport_error_callback(ksock *ks);
