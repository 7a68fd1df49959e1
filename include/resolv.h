// The asynchronous DNS A resolver with its cache, and the blocking look-up.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "klist.h"
#include "record.h"

struct ksock;

inline constexpr int RESOLVER_MAX_NAMESERVERS = 10;
inline constexpr int RESOLVER_WAIT_SECONDS = 60;
inline constexpr int RESOLVER_CACHE_SECONDS = 3600;

// Status given to a look-up's callback.
inline constexpr int RESOLVER_RESOLVED = 0;
inline constexpr int RESOLVER_TIMEOUT = 1;

// address: IPv4 in network byte order (0 when not resolved).
using resolver_cb = void (*)(int status, uint32_t address, void *user);

struct lookup_item : record_header {
    int64_t expiry = 0;  // seconds on the process clock; 0 never expires (hosts file)
    std::string name;
    uint32_t address = 0;
};

struct wait_item : record_header {
    int64_t deadline = 0;  // seconds on the process clock
    std::string name;
    void *user = nullptr;
    int queries_sent = 0;
    resolver_cb callback = nullptr;
};

struct resolver : record_header {
    int fd = -1;
    int next_id = 0;
    klist cache{};  // of lookup_item, ascending by name
    klist waits{};  // of wait_item, unsorted
    sockaddr_in nameservers[RESOLVER_MAX_NAMESERVERS]{};
    klist queries{};  // outstanding asynchronous queries {id, name server}, to match answers
};

int resolver_init(resolver *r, record_header *app);
int resolver_destroy(resolver *r);
int resolver_start(resolver *r, const char *conf_path, const char *hosts_path);
uint32_t resolver_cache_lookup(resolver *r, const char *name);
int resolver_wait_add(resolver *r, const char *name, void *user, resolver_cb callback);
void resolver_tick(resolver *r);
// 0 resolved, 1 time-out, -1 socket error.
int resolver_instant_go(resolver *r, const char *name, uint32_t *address, int timeout_s, int use_cache);
int resolv_send(ksock *ks);
int resolv_recv(ksock *ks);
int resolv_error(ksock *ks);
