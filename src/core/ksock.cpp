/*
 * Keeps a list of sockets and drives their handlers from a single poll call. A sender finds the
 * entry by descriptor and appends a send_buf to its queue; the queue makes the next ksock_poll ask
 * for writability, and the entry's writable handler is then called to empty it. Datagrams for an
 * unresolved host name wait with the resolver instead, and dns_send_done moves them to the queue
 * or drops them. Handlers close an entry by setting its descriptor to -1, and the entry leaves the
 * list after the walk.
 */
#include "core/ksock.h"

#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "core/resolv.h"

// The record header stores a free function that takes the base type; the cast back is valid
// because ksock_init installs this one on ksock objects only.
static int ksock_free_record(record_header *h) { return ksock_free(static_cast<ksock *>(h)); }
static int send_buf_free_record(record_header *h) { return send_buf_free(static_cast<send_buf *>(h)); }

int ksock_init(ksock *ks, record_header *owner)
{
    if (!ks)
        return -1;
    *ks = ksock{};
    record_header_init(*ks, "ksock", owner, ksock_free_record);
    // The queue gets send_buf_free_item as its item destructor, so datagrams still unsent when the
    // entry goes are freed with it. It has no comparator because it is kept in arrival order.
    if (klist_init(&ks->send_queue, KLIST_UNSORTED, send_buf_free_item, nullptr) < 0) {
        DBG_ERR("\t\tsend buffer list error.\n");
        return -1;
    }
    return 0;
}

ksock *ksock_create(record_header *owner)
{
    auto *ks = new (std::nothrow) ksock;
    if (!ks) {
        DBG_ERR("\t\tmalloc error!\n");
        return nullptr;
    }
    if (ksock_init(ks, owner) < 0) {
        delete ks;
        return nullptr;
    }
    // Set after ksock_init, which overwrites the whole object. The mark tells ksock_free that the
    // memory came from new.
    ks->marker = RECORD_MARKER_CREATE;
    return ks;
}

// Works for both kinds of entry: the queue is emptied in either case, but only one made by
// ksock_create is deleted. One set up by ksock_init alone keeps its storage, which belongs to the
// caller.
int ksock_free(ksock *ks)
{
    if (!ks)
        return -1;
    klist_destroy(&ks->send_queue);
    if (ks->marker == RECORD_MARKER_CREATE)
        delete ks;
    return 0;
}

int ksock_free_item(void *ks) { return ksock_free(static_cast<ksock *>(ks)); }

// Orders entries by descriptor. It compares instead of subtracting, so no pair of values can
// overflow.
int ksock_fd_cmp(void *a, void *b)
{
    const int fa = static_cast<ksock *>(a)->fd;
    const int fb = static_cast<ksock *>(b)->fd;
    return fa > fb ? 1 : (fa < fb ? -1 : 0);
}

int ksock_register(klist *registry, int fd, ksock_handler on_writable, ksock_handler on_readable,
                   ksock_handler on_error, void *user)
{
    ksock *ks = ksock_create(nullptr);
    if (!ks)
        return -1;
    ks->fd = fd;
    ks->on_writable = on_writable;
    ks->on_readable = on_readable;
    ks->on_error = on_error;
    ks->user = user;
    static uint64_t next_serial = 0;
    // Numbers start at 1 and grow with each registration, so two entries that get the same
    // descriptor in turn still differ.
    ks->serial = ++next_serial;
    if (klist_insert_sorted(registry, ks) < 0) {
        DBG_ERR("\t\tinsert error!\n");
        ksock_free(ks);
        return -1;
    }
    return 0;
}

// Comparator for klist_find_cmp: 0 means found. The key is a plain int, so a search needs no dummy
// ksock.
static int ksock_fd_is(void *item, void *key)
{
    return static_cast<ksock *>(item)->fd == *static_cast<int *>(key) ? 0 : 1;
}

ksock *ksock_find(klist *registry, int fd)
{
    // Closed entries hold -1 until they are removed; without this test a search for -1 could
    // return one of them.
    if (fd < 0)
        return nullptr;
    return static_cast<ksock *>(klist_find_cmp(registry, &fd, ksock_fd_is));
}

int ksock_poll(klist *registry, int timeout_ms)
{
    if (!registry)
        return -1;
    const int n = registry->count;
    // The slots are zeroed, so revents starts empty, and an empty registry still gets a valid
    // array and waits out its timeout.
    std::unique_ptr<pollfd[]> fds(new (std::nothrow) pollfd[n > 0 ? n : 1]());
    if (!fds)
        return -1;
    int i = 0;
    for (auto *ks = static_cast<ksock *>(klist_first(registry)); ks && i < n;
         ks = static_cast<ksock *>(klist_next(registry, ks)), i++) {
        fds[i].fd = ks->fd;
        fds[i].events = POLLIN;
        // Writability is requested only while something is queued. An idle datagram socket is
        // nearly always writable, so asking every time would make poll return at once and the loop
        // spin.
        if (ks->send_queue.count > 0)
            fds[i].events |= POLLOUT;
        ks->pfd = &fds[i];
    }
    if (timeout_ms < 0)
        timeout_ms = -1;
    int rc;
    // A signal restarts the wait with the full timeout.
    while ((rc = poll(fds.get(), static_cast<nfds_t>(n), timeout_ms)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {
        // The slots are released on return, so no entry may keep a pointer into them.
        for (auto *ks = static_cast<ksock *>(klist_first(registry)); ks;
             ks = static_cast<ksock *>(klist_next(registry, ks)))
            ks->pfd = nullptr;
        return -1;
    }
    // Entries registered by a handler during this walk have no slot: they take
    // part from the next pass on.
    for (auto *ks = static_cast<ksock *>(klist_first(registry)); ks;
         ks = static_cast<ksock *>(klist_next(registry, ks))) {
        pollfd *p = ks->pfd;
        if (!p)
            continue;
        const short ev = p->revents;
        // Input is handled before hang-up and error, so data that arrived ahead of a hang-up is
        // still read. A handler must not remove its own entry from the list, because the walk goes
        // on from it through klist_next.
        if ((ev & POLLIN) && ks->on_readable)
            ks->on_readable(ks);
        if ((ev & POLLOUT) && ks->on_writable)
            ks->on_writable(ks);
        if ((ev & (POLLERR | POLLHUP)) && ks->on_error)
            ks->on_error(ks);
    }
    for (auto *ks = static_cast<ksock *>(klist_first(registry)); ks;
         ks = static_cast<ksock *>(klist_next(registry, ks)))
        ks->pfd = nullptr;
    // One closed entry leaves per pass.
    ksock closed;
    // A stack entry serving as the search key: it carries the -1 that closing handlers leave in
    // fd.
    closed.fd = -1;
    klist_remove(registry, &closed);
    return 0;
}

static send_buf *send_buf_make(ksock *owner, const void *data, int len)
{
    // Zero length is accepted, even with null data, and gives an empty datagram.
    if (len < 0 || (len > 0 && !data))
        return nullptr;
    send_buf *sb = send_buf_create(owner);
    if (!sb)
        return nullptr;
    const auto *p = static_cast<const unsigned char *>(data);
    sb->data.assign(p, p + len);
    return sb;
}

int ksock_sendto(klist *registry, int fd, const void *data, int len, const sockaddr *to, socklen_t tolen)
{
    ksock *ks = ksock_find(registry, fd);
    if (!ks) {
        DBG_ERR("\t\tnot found!\n");
        return -1;
    }
    // The length is checked before the copy, since memcpy below would otherwise write past the
    // sockaddr_storage in the send_buf.
    if (to && (tolen == 0 || tolen > sizeof(sockaddr_storage)))
        return -1;
    send_buf *sb = send_buf_make(ks, data, len);
    if (!sb)
        return -1;
    if (to) {
        memcpy(&sb->to, to, tolen);
        sb->tolen = tolen;
    }
    // On success the queue owns the buffer; on failure it is still ours to free. With no
    // destination given, tolen has stayed 0.
    if (klist_push_back(&ks->send_queue, sb) < 0) {
        send_buf_free(sb);
        return -1;
    }
    return 0;
}

// The resolver's answer for a datagram waiting on a name.
static void dns_send_done(int status, uint32_t address, void *user)
{
    auto *sb = static_cast<send_buf *>(user);
    // The entry is looked up afresh, never kept as a pointer. If descriptor 7 was registered with
    // serial 3, closed, and reused with serial 9, the serials differ and the datagram is dropped,
    // not sent from the wrong socket. The registry itself must outlive the look-up.
    ksock *ks = ksock_find(sb->registry, sb->fd);
    if (status != RESOLVER_RESOLVED || !ks || ks->serial != sb->ksock_serial) {
        send_buf_free(sb);
        return;
    }
    auto *sin = reinterpret_cast<sockaddr_in *>(&sb->to);
    sin->sin_addr.s_addr = address;
    if (klist_push_back(&ks->send_queue, sb) < 0)
        send_buf_free(sb);
}

int ksock_dns_sendto(klist *registry, int fd, const void *data, int len, const char *host, int port,
                     resolver *res)
{
    ksock *ks = ksock_find(registry, fd);
    if (!ks) {
        DBG_ERR("\n\tsock = %d not found!\n", fd);
        return -1;
    }
    if (!host || !res)
        return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // Zero means no cached answer. The address goes into s_addr unconverted, so the resolver has
    // to deliver it in network byte order.
    const uint32_t cached = resolver_cache_lookup(res, host);
    if (cached) {
        to.sin_addr.s_addr = cached;
        return ksock_sendto(registry, fd, data, len, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    send_buf *sb = send_buf_make(ks, data, len);
    if (!sb)
        return -1;
    // Family and port are complete here; only the address is left for dns_send_done to fill in.
    memcpy(&sb->to, &to, sizeof to);
    sb->tolen = sizeof to;
    sb->registry = registry;
    sb->fd = fd;
    sb->ksock_serial = ks->serial;
    // Once this succeeds the buffer belongs to the look-up, and dns_send_done must queue or free
    // it.
    if (resolver_wait_add(res, host, sb, dns_send_done) < 0) {
        send_buf_free(sb);
        return -1;
    }
    return 0;
}

int send_buf_init(send_buf *sb, record_header *owner)
{
    if (!sb)
        return -1;
    *sb = send_buf{};
    record_header_init(*sb, "send_buf", owner, send_buf_free_record);
    return 0;
}

send_buf *send_buf_create(record_header *owner)
{
    auto *sb = new (std::nothrow) send_buf;
    if (!sb)
        return nullptr;
    send_buf_init(sb, owner);
    sb->marker = RECORD_MARKER_CREATE;
    return sb;
}

int send_buf_free(send_buf *sb)
{
    if (!sb)
        return -1;
    // Releases the bytes explicitly, because a buffer that was not made by send_buf_create is not
    // deleted and would keep them.
    sb->data.clear();
    sb->data.shrink_to_fit();
    sb->tolen = 0;
    if (sb->marker == RECORD_MARKER_CREATE)
        delete sb;
    return 0;
}

int send_buf_free_item(void *sb) { return send_buf_free(static_cast<send_buf *>(sb)); }
