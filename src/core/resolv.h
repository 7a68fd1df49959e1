// The asynchronous DNS A resolver with its cache, and the blocking look-up.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "core/klist.h"
#include "core/record.h"

struct ksock;

inline constexpr int RESOLVER_MAX_NAMESERVERS = 10;
inline constexpr int RESOLVER_WAIT_SECONDS = 60;
inline constexpr int RESOLVER_CACHE_SECONDS = 3600;
inline constexpr int RESOLVER_DNS_PORT = 53;

// Status given to a look-up's callback.
inline constexpr int RESOLVER_RESOLVED = 0;
inline constexpr int RESOLVER_TIMEOUT = 1;

// address: IPv4 in network byte order (0 when not resolved).
using resolver_cb = void (*)(int status, uint32_t address, void *user);

struct lookup_item : record_header {
    int64_t expiry = 0;  // seconds on the process clock; 0 never expires (hosts file)
    std::string name;
    uint32_t address = 0;  // network byte order
};

struct wait_item : record_header {
    int64_t deadline = 0;  // seconds on the process clock
    std::string name;
    void *user = nullptr;
    int queries_sent = 0;   // 1 once its query is queued; it is never sent again
    uint16_t query_id = 0;  // id of that query: only an answer carrying it can complete the entry
    resolver_cb callback = nullptr;
};

struct resolver : record_header {
    int fd = -1;  // socket of the asynchronous queries
    // The id the next query takes; drawn afresh from the process's random
    // generator (core/random.h) after each use, so ids cannot be guessed.
    int next_id = 0;
    klist cache{};  // of lookup_item, ascending by name; equal names keep arrival order
    klist waits{};  // of wait_item, unsorted
    // The socket registry the queries are queued in (the app's, set by start-up).
    klist *registry = nullptr;
    // Port 53 of each "nameserver" line; the list ends at the first entry whose address is 0.
    sockaddr_in nameservers[RESOLVER_MAX_NAMESERVERS]{};
};

// Zeroes the record: kind "resolver", owner `app`, empty cache and wait lists.  0.
int resolver_init(resolver *r, record_header *app);
// Destroys both lists; never frees the record.  0, -1 for none.
int resolver_destroy(resolver *r);
// Reads the name servers and the hosts file and opens the socket of the
// asynchronous queries (registered by the caller).  0 or -1.
int resolver_start(resolver *r, const char *conf_path, const char *hosts_path);
// Address of the first cache entry named exactly `name`, expired or not; 0 when none.
uint32_t resolver_cache_lookup(resolver *r, const char *name);
// Queues an asynchronous look-up: `callback` gets (status, address, user) when
// an answer names `name`, or with RESOLVER_TIMEOUT after 60 s.  0, or -1.
int resolver_wait_add(resolver *r, const char *name, void *user, resolver_cb callback);
// Per-turn housekeeping: one expired cache entry leaves, overdue look-ups
// fail, unsent queries are queued on the resolver socket of `registry`.
void resolver_tick(resolver *r);
// Blocking look-up of at most `timeout_s` seconds.  0 resolved, 1 time-out, -1 socket error.
int resolver_instant_go(resolver *r, const char *name, uint32_t *address, int timeout_s, int use_cache);
// Takes one received datagram as an answer: it counts only when it comes from
// a configured name server, carries the id of an outstanding query and names
// that query's name; it then completes every look-up waiting for a name it
// carries.  Unmatched or malformed datagrams are dropped.  0.
int resolver_take_answer(resolver *r, const unsigned char *data, int len, const sockaddr_in *from);
// Socket handlers of the resolver socket (user: the resolver).
int resolv_send(ksock *ks);
int resolv_recv(ksock *ks);
int resolv_error(ksock *ks);

// klist item free operations of the cache and wait lists.
int lookup_item_free(void *item);
int wait_item_free(void *item);
