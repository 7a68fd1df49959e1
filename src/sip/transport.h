// The SIP socket's handlers: one queued datagram out per writable report (in
// clear through the relay, else under the switched-on signalling cipher), one
// datagram in per readable report.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <span>

#include "core/options.h"
#include "crypt/sip_cipher.h"

struct app;
struct ksock;
struct phone;

// The signalling cipher switches of `c`, for the SIP transport (the key text
// stays in `c`).
cipher_switches options_cipher_switches(const cmdline_options &c);

// On exactly when the phone has a STUN server (set by the configuration):
// then datagrams sent do not count as traffic for the keep-alive.
extern int stun_in_use;

// Writable handler: sends the first queued datagram.  0 when nothing was
// queued, when it was written and when EAGAIN dropped it; -1 on any other
// write error (the datagram is dropped).
int transport_send(ksock *ks);
// Readable handler: reads one datagram (through the relay when the phone has
// one), records its source in the app's last_source, deciphers it, lets the
// spam filter and the STUN client take it, parses it (with --nat-fw the
// request's top Via and the first Contact take the source), lets the
// retransmission filters swallow it and hands it to its transaction or to a
// new server transaction.  0 whenever the datagram was taken, dropped or
// handed on; -1 on a read error other than EINTR and EAGAIN, and for a FAST
// datagram that cannot be deciphered.
int transport_recv(ksock *ks);
// Error handler: nothing.  0.
int transport_error_callback(ksock *ks);

// Plugs the SIP parser and the phone's accounts into the VOS framing
// (nullptr unplugs them).
void transport_set_vos_lookups(phone *p);

// 1 once the first Binding Response has been taken; never cleared.
extern int transport_first_binding;
// With a STUN server: takes a datagram of STUN form that is a Binding
// Response to one of our recent requests from that server.  Its mapped
// address becomes the contact address (":port" unless 5060) and local port;
// the first one re-arms phone_stun every STUN_PERIOD_MS and starts every
// group.  0 when taken, -1 when the datagram goes on to the SIP parser (also
// when the first one's timer cannot be re-armed).
int transport_stun_filter(app *a, std::span<const uint8_t> datagram, const sockaddr_in &source);
// A datagram of STUN form: first byte 0 or 1, length field equal to the
// bytes behind the 20-byte header.
bool stun_datagram_form(std::span<const uint8_t> datagram);
