// The relay client's datagram path and keepalives: SIP datagrams to and from
// the relay's UDP endpoint behind their 10-byte header, and the keepalives on
// the data socket and the control connection, none of which ever waits.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/bytes.h"
#include "core/log.h"
#include "nat/relay.h"
#include "relay_internal.h"

using namespace relay_detail;

namespace {

// After a non-blocking call on the control connection failed: 1 to call it
// again (EINTR), 0 when it can do nothing now, -1 for an error (stored).
int control_failure(relay_sock &h)
{
    if (errno == EINTR)
        return 1;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
    return fail(h, errno);
}

// Sends what waits for the control connection without waiting; what the
// connection does not take stays for later.  0, or -1 when it broke.
int ctrl_flush(relay_sock &h)
{
    while (h.ctrl_out_len > 0) {
        const ssize_t n = send(h.ctrl_fd, h.ctrl_out.data(), h.ctrl_out_len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (const int r = control_failure(h); r <= 0)
                return r;
            continue;
        }
        h.ctrl_out_len -= static_cast<size_t>(n);
        memmove(h.ctrl_out.data(), h.ctrl_out.data() + n, h.ctrl_out_len);
    }
    return 0;
}

// Puts one message behind what waits for the control connection and sends
// without waiting: 1 when it was taken (it may still wait, whole or in part),
// 0 when an earlier message still waits (this one is not sent), -1 when the
// connection broke.  Messages never interleave.
int ctrl_send(relay_sock &h, const std::array<uint8_t, RELAY_KEEPALIVE_SIZE> &m)
{
    if (ctrl_flush(h) < 0)
        return -1;
    if (h.ctrl_out_len > 0)
        return 0;
    h.ctrl_out = m;
    h.ctrl_out_len = m.size();
    return ctrl_flush(h) < 0 ? -1 : 1;
}

// Handles one complete 10-byte message read from the control connection.
int ctrl_message(relay_sock &h, std::array<uint8_t, RELAY_KEEPALIVE_SIZE> m)
{
    if (m[0] != RELAY_KEEPALIVE_MARK)
        return 0;
    if (m[1] == 0) {
        m[1] = 1;
        const int r = ctrl_send(h, m);
        if (r < 0)
            return -1;
        if (r == 0)
            return fail(h, EAGAIN);  // the connection is full: the answer cannot go
    } else if (m[1] == 1) {
        h.missed = 0;
    }
    return 0;
}

// Reads what waits on the control connection without waiting, a bounded
// amount per round so that a chatty server cannot hold the main loop.
int drain_control(relay_sock &h)
{
    uint8_t chunk[RELAY_BUF_SIZE];
    for (int reads = 0; reads < 64; reads++) {
        const ssize_t n = recv(h.ctrl_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0)
            return fail(h, RELAY_ERR_CLOSED);
        if (n < 0) {
            if (const int r = control_failure(h); r <= 0)
                return r;
            continue;
        }
        for (ssize_t i = 0; i < n; i++) {
            h.ctrl_pending[static_cast<size_t>(h.ctrl_pending_len++)] = chunk[i];
            if (h.ctrl_pending_len == RELAY_KEEPALIVE_SIZE) {
                h.ctrl_pending_len = 0;
                if (ctrl_message(h, h.ctrl_pending) < 0)
                    return -1;
            }
        }
    }
    return 0;
}

}  // namespace

int relay_sendto(relay_sock &h, std::span<const uint8_t> data, int flags, const sockaddr *destination,
                 socklen_t destination_length)
{
    if (h.state != RELAY_STATE_GRANTED)
        return fail(h, RELAY_ERR_NOT_GRANTED);
    sockaddr_in to{};
    if (!ipv4_arg(destination, destination_length, to) || data.size() > 65535)
        return fail(h, RELAY_ERR_INVALID);
    std::vector<uint8_t> d(RELAY_HEADER_SIZE + data.size());
    byte_writer w(d);
    const bool has_channel = std::any_of(h.channel_id.begin(), h.channel_id.end(), [](uint8_t b) { return b; });
    if (has_channel)
        w.bytes(h.channel_id);
    else
        w.be32(1);
    put_addr_port(w, to);
    const uint8_t k = h.encrypt ? static_cast<uint8_t>(h.key) : 0;
    for (size_t i = 0; i < data.size(); i++)
        d[RELAY_HEADER_SIZE + i] = data[i] ^ k;
    const ssize_t n = sendto(h.fd, d.data(), d.size(), flags | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr *>(&h.udp_endpoint), sizeof h.udp_endpoint);
    if (n < 0)
        return fail(h, errno);
    return static_cast<int>(n) - RELAY_HEADER_SIZE;
}

int relay_recvfrom(relay_sock &h, std::span<uint8_t> buffer, int flags, sockaddr *source, socklen_t *source_length)
{
    if (source && (!source_length || *source_length < static_cast<socklen_t>(sizeof(sockaddr_in))))
        return fail(h, RELAY_ERR_INVALID);
    if (h.state != RELAY_STATE_GRANTED)
        return fail(h, RELAY_ERR_NOT_GRANTED);

    uint8_t header[RELAY_HEADER_SIZE];
    iovec iov[2] = {{header, sizeof header}, {buffer.data(), buffer.size()}};
    sockaddr_in from{};
    msghdr m{};
    m.msg_name = &from;
    m.msg_namelen = sizeof from;
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    const ssize_t n = recvmsg(h.fd, &m, flags);
    if (n < 0)
        return fail(h, errno);

    // Only the relay speaks on this socket: anything else is dropped unread.
    const bool same_host = from.sin_family == AF_INET && from.sin_addr.s_addr == h.udp_endpoint.sin_addr.s_addr;
    const bool same_port = from.sin_port == h.udp_endpoint.sin_port;
    if (!same_host || (h.endpoint_port_seen && !same_port)) {
        DBG_ERR("relay: datagram not from the relay dropped\n");
        return fail(h, RELAY_ERR_NO_DATA);
    }
    if (same_port)
        h.endpoint_port_seen = true;

    if (n < RELAY_HEADER_SIZE)
        return fail(h, RELAY_ERR_MALFORMED);
    if (header[0] == RELAY_KEEPALIVE_MARK) {
        if (header[1] == 0) {
            if (relay_keepalive_ack(h) < 0)
                return -1;
        } else if (header[1] == 1) {
            h.missed = 0;
        }
        return fail(h, RELAY_ERR_NO_DATA);
    }
    if (header[0] != 0)
        return fail(h, RELAY_ERR_MALFORMED);
    if (header[1] != 0) {
        // The relay's code; 4 would read as EINTR and make the caller read a
        // blocking socket again, so it is reported as the unreachable host it
        // stands for.
        return fail(h, header[1] == EINTR ? EHOSTUNREACH : header[1]);
    }
    if (header[2] != 0x00 || header[3] != 0x01)
        return fail(h, RELAY_ERR_MALFORMED);

    if (source) {
        sockaddr_in peer{};
        byte_reader r(std::span<const uint8_t>(header).subspan(4));
        get_addr_port(r, peer);
        memcpy(source, &peer, sizeof peer);
        *source_length = sizeof peer;
    }
    const size_t len = static_cast<size_t>(n) - RELAY_HEADER_SIZE;
    if (h.encrypt) {
        const uint8_t k = static_cast<uint8_t>(h.key);
        for (size_t i = 0; i < len; i++)
            buffer[i] ^= k;
    }
    return static_cast<int>(len);
}

int relay_keepalive_ack(relay_sock &h)
{
    const auto ack = keepalive_bytes(1);
    if (sendto(h.fd, ack.data(), ack.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&h.udp_endpoint),
               sizeof h.udp_endpoint) < 0)
        return fail(h, errno);
    return 0;
}

int relay_keepalive(relay_sock &h)
{
    const auto request = keepalive_bytes(0);
    if (h.ctrl_fd >= 0) {
        // A full connection takes no keepalive this round; that one counts
        // as unanswered like any other.
        if (drain_control(h) < 0 || ctrl_send(h, request) < 0) {
            relay_failed("relay_keepalive");
            return -1;
        }
    }
    if (sendto(h.fd, request.data(), request.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr *>(&h.udp_endpoint), sizeof h.udp_endpoint) < 0) {
        const int err = errno;
        relay_sys_error("relay_keepalive", err);
        return fail(h, err);
    }
    if (h.missed > RELAY_MAX_MISSED) {
        relay_failed("relay_keepalive");
        return fail(h, RELAY_ERR_TIMEOUT);
    }
    h.missed++;
    return 0;
}
