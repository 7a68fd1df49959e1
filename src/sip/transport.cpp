#include "sip/transport.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "core/ksock.h"
#include "core/log.h"
#include "core/shared_buffer.h"
#include "phone/phone.h"
#include "phone/phone_socket.h"

int stun_in_use = 0;

// The relay carries the SIP socket's datagrams when the phone has one.
static relay_sock *transport_relay(const ksock &ks, phone &p)
{
    return p.relay && ks.fd == p.sip_fd ? p.relay.get() : nullptr;
}

// One write of the prepared datagram: bytes sent, or -1 with errno set
// (the relay's own error for a relay write).
static int transport_write(const ksock &ks, phone &p, std::span<const uint8_t> data, const send_buf &sb)
{
    const auto *to = sb.tolen ? reinterpret_cast<const sockaddr *>(&sb.to) : nullptr;
    if (relay_sock *relay = transport_relay(ks, p)) {
        const int rc = relay_sendto(*relay, data, 0, to, sb.tolen);
        if (rc < 0)
            errno = relay_errno(*relay);
        return rc;
    }
    return static_cast<int>(sendto(ks.fd, data.data(), data.size(), 0, to, sb.tolen));
}

int transport_send(ksock *ks)
{
    auto *sb = static_cast<send_buf *>(klist_pop_front(&ks->send_queue));
    if (!sb)
        return 0;
    auto *a = static_cast<app *>(ks->user);
    phone &p = a->phone;
    const std::span<const uint8_t> data(sb->data.data(), sb->data.size());
    int rc;
    while ((rc = transport_write(*ks, p, data, *sb)) < 0 && errno == EINTR) {
    }
    if (rc >= 0) {
        if (!stun_in_use)
            phone_touch_keepalive(&p);
        send_buf_free(sb);
        return 0;
    }
    const int error = errno;
    send_buf_free(sb);
    if (error == EAGAIN)
        return 0;
    DBG_ERR("send error:%s", strerror(error));
    return -1;
}

int transport_recv(ksock *ks)
{
    auto *a = static_cast<app *>(ks->user);
    phone &p = a->phone;
    // One byte stays free for the terminating NUL of the text.
    const std::span<uint8_t> buffer(shared_buffer, SHARED_BUFFER_SIZE - 1);
    sockaddr_in source{};
    socklen_t source_len = sizeof source;
    int n;
    for (;;) {
        source_len = sizeof source;
        if (relay_sock *relay = transport_relay(*ks, p)) {
            n = relay_recvfrom(*relay, buffer, 0, reinterpret_cast<sockaddr *>(&source), &source_len);
            if (n < 0)
                errno = relay_errno(*relay);
        } else {
            n = static_cast<int>(recvfrom(ks->fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&source),
                                          &source_len));
        }
        if (n >= 0 || errno != EINTR)
            break;
    }
    if (n < 0) {
        if (errno == EAGAIN)
            return 0;
        DBG_ERR("recv error:%s", strerror(errno));
        return -1;
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &source.sin_addr, address, sizeof address);
    snprintf(a->last_source, sizeof a->last_source, "%s:%d", address, ntohs(source.sin_port));
    shared_buffer[n] = '\0';
    // Nothing takes the datagram further yet: it is dropped.
    return 0;
}

int transport_error_callback(ksock *) { return 0; }
