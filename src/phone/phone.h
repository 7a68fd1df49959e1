// The phone: the SIP user agent.  It owns the transaction layer's context,
// the groups with their lines and accounts, the proxy-mode clients, the lists
// of messages kept against retransmissions, and the gateway's network
// identity.  It is embedded in the application record, which also holds the
// timer list, the socket registry and the resolver that every record of
// signalling and line control reaches through its owner chain.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/klist.h"
#include "core/ksock.h"
#include "core/ktimer.h"
#include "core/record.h"
#include "core/resolv.h"
#include "nat/relay.h"
#include "nat/stun.h"
#include "sip/group.h"
#include "transaction/sip_stack.h"

struct cli;
struct resend_msg;
struct rerecv_msg;

inline constexpr int PHONE_MAX_FORWARDS = 30;
inline constexpr int SIP_DEFAULT_PORT = 5060;

// Kind "phone", owner the app.  Owns the stack, its lists and their items and
// every text below.
struct phone : record_header {
    std::unique_ptr<sip_stack> stack;
    klist_of<sip_transaction> killed;   // ended by the layer, to be released (the release frees them)
    klist_of<group> groups;             // owns them
    klist_of<cli> clients;              // proxy-mode clients
    int line_count = 0;                 // lines made by phone_set_config
    sockaddr_in server_addr{};          // the server phone_set_addr found
    sockaddr_in local_addr{};           // local address and SIP port; the SIP socket is bound to it
    int sip_fd = -1;                    // the SIP socket
    relay_sock_ptr relay;               // the relay connection when one is used
    std::optional<std::string> server;          // registrar host[:port]
    std::optional<std::string> home_domain;
    std::optional<std::string> proxy;           // host[:port]
    std::optional<std::string> contact_addr;    // host[:port] of our Via and Contact headers
    std::optional<std::string> stun_server;     // host[:port]; none without STUN
    std::optional<std::string> outbound_proxy;
    std::optional<std::string> trunk_gw;        // the --trunk-gw list
    int local_port = SIP_DEFAULT_PORT;
    int contact_given = 0;              // contact_addr configured (port forwarding): kept by phone_set_addr
    int max_forwards = PHONE_MAX_FORWARDS;
    int mwi = 0;                        // subscribe to message waiting at start
    int64_t last_traffic = 0;           // seconds on the process clock of the last SIP traffic that counts
    std::optional<std::string> user_agent;  // User-Agent and SDP origin name; none: the built-in texts
    klist_of<resend_msg> resend_list;
    klist_of<rerecv_msg> rerecv_list;
    stun_request_log stun_log;          // our recent Binding Requests, checked by the transport
};

// The application record: one per process, never freed.
struct app : record_header {
    ::phone phone;
    ktimer timers{};
    klist registry{};   // of ksock, ascending by descriptor
    ::resolver resolver{};
    char last_source[36]{};  // source of the last SIP datagram received: "a.b.c.d:port"
    // The loop's only wait: one poll pass over the registry.  A test of the
    // loop puts a wait on its fake clock here.
    int (*poll)(klist *registry, int timeout_ms) = ksock_poll;
};

// The app and the phone up the owner chain of any record of signalling and
// line control; nullptr when the chain does not reach them.
app *app_of(record_header *record);
phone *phone_of(record_header *record);
// The phone of the app that owns a transaction (every transaction the system
// makes or takes has it as owner), or nullptr.
phone *txn_phone(const sip_transaction *txn);

// Clears the record: kind "phone", owner `owner`, max_forwards 30,
// last_traffic now, the lists, a new transaction context (its no_route from
// -r) and its callbacks.  0, or -1 when the context cannot be made.
int phone_init(phone *p, app *owner);
// Destroys the group list; a heap record is released too.  0, -1 for none.
int phone_free(phone *p);
// Installs the transaction callbacks in the stack.  0.
int phone_set_callbacks(phone *p);
