// The socket registry: the descriptors the main loop waits on, each with its
// handlers (writable, readable, error) and a queue of outgoing datagrams.
// Senders never write to a socket directly: they queue a copy, and the
// writable handler sends one queued datagram per writable report.
#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "core/klist.h"
#include "core/record.h"

struct pollfd;
struct resolver;
struct ksock;

using ksock_handler = int (*)(ksock *);

struct ksock : record_header {
    int fd = -1;                     // a handler that closes it sets -1; the registry then drops the entry
    klist send_queue{};              // of send_buf, unsorted
    ksock_handler on_writable = nullptr;
    ksock_handler on_readable = nullptr;
    ksock_handler on_error = nullptr;
    void *user = nullptr;            // the handlers' context
    pollfd *pfd = nullptr;           // slot in the current poll pass, none outside one
    uint64_t serial = 0;             // tells this entry from a later one on the same descriptor
};

struct send_buf : record_header {
    std::vector<unsigned char> data;  // copy of the datagram
    sockaddr_storage to{};            // copy of the destination when tolen > 0
    socklen_t tolen = 0;
    // While waiting for a name: where the datagram goes once resolved.  The
    // entry is found again by descriptor and serial, since it may have been
    // closed and freed meanwhile.
    klist *registry = nullptr;
    int fd = -1;
    uint64_t ksock_serial = 0;
};

int ksock_init(ksock *ks, record_header *owner);
ksock *ksock_create(record_header *owner);
int ksock_free(ksock *ks);
// klist adapters (item pointers are ksock*).
int ksock_free_item(void *ks);
int ksock_fd_cmp(void *a, void *b);

// Adds an entry for `fd`; 0, or -1 when the entry cannot be made or inserted.
[[nodiscard]] int ksock_register(klist *registry, int fd, ksock_handler on_writable, ksock_handler on_readable,
                                 ksock_handler on_error, void *user);
// The registered entry of `fd`, or nullptr.
ksock *ksock_find(klist *registry, int fd);
// One poll pass: the loop's only wait.  0, or -1 when poll fails (not EINTR).
int ksock_poll(klist *registry, int timeout_ms);
// Queues a copy of the datagram (and of the destination, when given) on the entry of `fd`.
int ksock_sendto(klist *registry, int fd, const void *data, int len, const sockaddr *to, socklen_t tolen);
// The same for a destination given as a host name and a port in host order,
// resolved through the resolver's cache or an asynchronous look-up.
int ksock_dns_sendto(klist *registry, int fd, const void *data, int len, const char *host, int port,
                     resolver *res);

int send_buf_init(send_buf *sb, record_header *owner);
send_buf *send_buf_create(record_header *owner);
int send_buf_free(send_buf *sb);
int send_buf_free_item(void *sb);
