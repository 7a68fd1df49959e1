/*
 * Sends or receives a whole span over a socket, trying the transfer first and polling only when it
 * would block. One absolute deadline in microseconds bounds the entire transfer, however many
 * pieces it takes. Results are 0 or an errno value.
 */
#include "core/sockio.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>

#include "core/clock.h"

// Zero or less gives 0, which sock_wait_ready takes as waiting without limit.
int64_t sock_deadline_ms(int64_t ms) { return ms > 0 ? clock_now_us() + ms * 1000 : 0; }

int sock_wait_ready(int fd, short events, int64_t deadline_us)
{
    for (;;) {
        int ms = -1;
        if (deadline_us) {
            // Rounds up, so 1 us left still waits 1 ms instead of spinning on zero waits.
            const int64_t left_ms = (deadline_us - clock_now_us() + 999) / 1000;
            ms = left_ms <= 0 ? 0 : (left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms));
        }
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, ms);
        if (r > 0)
            return 0;
        if (r == 0)
            return ETIMEDOUT;
        if (errno != EINTR)
            return errno;
    }
}

int sock_send_all(int fd, std::span<const uint8_t> data, int64_t deadline_us)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a closed connection return EPIPE rather than raise SIGPIPE.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        if (const int e = sock_wait_ready(fd, POLLOUT, deadline_us))
            return e;
    }
    return 0;
}

int sock_recv_all(int fd, std::span<uint8_t> out, int64_t deadline_us)
{
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = recv(fd, out.data() + got, out.size() - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        // The peer closed before the span was full; bytes already received stay in `out`.
        if (n == 0)
            return EPIPE;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return errno;
        if (const int e = sock_wait_ready(fd, POLLIN, deadline_us))
            return e;
    }
    return 0;
}
