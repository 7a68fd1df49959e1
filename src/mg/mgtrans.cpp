/*
 * Opens the watch socket, discards whatever arrives on it, and turns its end or an error into a
 * delayed reconnect. The readable and error handlers both lead to mg_trans_restart, which closes
 * the descriptor and arms the timer. Both file-level pointers must be set before then; otherwise a
 * restart only closes the socket.
 */
#include "mg/mgtrans.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "core/shared_buffer.h"
#include "mg/mgaddr.h"
#include "mg/mgproto.h"

namespace {

ktimer_cb reconnect_timer = nullptr;
ktimer *timer_list = nullptr;

}  // namespace

void mg_trans_set_reconnect_timer(ktimer_cb timer) { reconnect_timer = timer; }

void mg_trans_set_timers(ktimer *timers) { timer_list = timers; }

int mg_trans_connect(const char *address)
{
    mg_address addr;
    if (!address || mg_address_parse(address, MG_WATCH_DEFAULT_PORT, addr) < 0) {
        DBG_ERR("connect error:%s\n", strerror(EINVAL));
        return -1;
    }
    mg_connect_options options;
    options.local_path = addr.is_unix ? MG_WATCH_LOCAL_PATH : nullptr;
    options.timeout_ms = mgcli_timeout_ms();
    mg_connect_error err;
    const int fd = mg_address_connect(addr, options, &err);
    if (fd < 0) {
        switch (err.stage) {
        case mg_connect_stage::socket: DBG_ERR("socket create error:%s\n", strerror(err.error)); break;
        case mg_connect_stage::bind: DBG_ERR("socket bind error:%s\n", strerror(err.error)); break;
        default: DBG_ERR("connect error:%s\n", strerror(err.error)); break;
        }
        return -1;
    }
    return fd;
}

int mg_trans_on_writable(ksock *) { return 0; }

int mg_trans_recv(ksock *ks)
{
    if (!ks || ks->fd < 0)
        return 0;
    // The bytes are thrown away, so the smaller fallback only limits how much one call drains.
    unsigned char spare[256];
    unsigned char *buf = shared_buffer ? shared_buffer : spare;
    const size_t size = shared_buffer ? SHARED_BUFFER_SIZE : sizeof spare;
    ssize_t n;
    do {
        // MSG_DONTWAIT keeps the handler from blocking; the resulting EAGAIN means the peer is
        // still there.
        n = recv(ks->fd, buf, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // Data means nothing here; only the end of the stream or an error counts.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
        mg_trans_restart(ks);
    return 0;
}

int mg_trans_error(ksock *ks)
{
    mg_trans_restart(ks);
    return 0;
}

int mg_trans_restart(ksock *ks)
{
    if (!ks || ks->fd < 0)
        return 0;
    DBG_ERR("restart mg....\n");
    close(ks->fd);
    // The mark makes a second call return at the first check, so it cannot close a descriptor
    // number that has since been reused.
    ks->fd = -1;
    auto *line = static_cast<record_header *>(ks->user);
    // The watch is already closed here; -1 says that no reconnect was armed.
    if (!timer_list || !reconnect_timer)
        return -1;
    ktimer_del(timer_list, reconnect_timer, line);
    return ktimer_add(timer_list, MG_RECONNECT_MS, reconnect_timer, line);
}
