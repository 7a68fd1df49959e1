// Start-up's choice of relay server from the --relay-server list.
#pragma once
#include <netinet/in.h>

#include "nat/relay.h"

// Takes the next entry of a comma-separated "host[:port]" list: 1 with `addr`
// filled (its port only when the entry has one), -1 when the name does not
// resolve, 0 when the list is exhausted.  `cursor` moves behind the entry and
// becomes null after the last one; the text itself is not changed.
int get_next_relay_server_addr(const char *&cursor, sockaddr_in &addr);

// The relay option values of the command line.
struct relay_options {
    const char *server = nullptr;    // --relay-server list
    int port = 0;                    // --relay-port, for entries without a port
    const char *user = nullptr;      // --relay-user
    const char *password = nullptr;  // --relay-passwd
    int encrypt = 0;                 // --relay-encrypt
    int udp_ext1 = 0;                // --relay-udp-ext1
    int bind_ext1 = 0;               // --relay-bind-ext1
    int timeout = 0;                 // handshake seconds; 0 keeps RELAY_DEFAULT_TIMEOUT (start-up does)
};

// Start-up's choice of relay: tries each entry of the list in order, up to
// RELAY_BIND_ATTEMPTS times (once when an attempt times out), and hands back
// the first handle bound.  0 with `out` set; -1 when no handle can be created;
// -2 when no entry could be bound.
[[nodiscard]] int relay_select_server(const relay_options &options, relay_sock_ptr &out);
