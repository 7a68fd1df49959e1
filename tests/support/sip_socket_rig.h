// An app whose phone has its SIP socket on loopback, registered with the
// transport's handlers as start-up registers it, a peer socket that sends
// datagrams to it, and the fake clock.  What the phone queues on the SIP
// socket is read back from the socket's queue, unsent.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/ksock.h"
#include "core/ktimer.h"
#include "core/log.h"
#include "core/options.h"
#include "core/resolv.h"
#include "fake_clock.h"
#include "phone/phone.h"
#include "phone_records.h"
#include "sip/sipcfg.h"
#include "sip/transport.h"
#include "sip/transport_filter.h"
#include "test_loop.h"
#include "test_net.h"

// A UDP socket on 127.0.0.1 at an ephemeral port (or `port`).
inline int loopback_udp(sockaddr_in &bound, int port = 0)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bound = sockaddr_of("127.0.0.1", port);
    EXPECT_EQ(0, bind(fd, as_sockaddr(bound), sizeof bound));
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &len);
    return fd;
}

struct queued_datagram {
    std::string bytes;
    std::string to;  // "a.b.c.d:port"; "" while waiting for a name
};

struct sip_socket_rig {
    fake_clock clock;
    phone_records r;
    app &a = *r.a;
    phone &ph = r.ph;
    sockaddr_in sip_addr{};
    sockaddr_in peer_addr{};
    int peer = -1;
    ksock *ks = nullptr;

    sip_socket_rig()
    {
        test_shared_buffer_init();
        EXPECT_EQ(0, klist_init(&a.registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp));
        EXPECT_EQ(0, ktimer_init(&a.timers, &a));
        EXPECT_EQ(0, resolver_init(&a.resolver, &a));
        a.resolver.registry = &a.registry;
        ph.sip_fd = loopback_udp(sip_addr);
        ph.local_addr = sip_addr;
        ph.local_port = ntohs(sip_addr.sin_port);
        EXPECT_EQ(0, ksock_register(&a.registry, ph.sip_fd, transport_send, transport_recv, transport_error_callback,
                                    &a));
        ks = ksock_find(&a.registry, ph.sip_fd);
        peer = loopback_udp(peer_addr);
    }
    ~sip_socket_rig()
    {
        close(peer);
        close(ph.sip_fd);
        drop_kept();
        klist_destroy(&a.registry);
        ktimer_free(&a.timers);
        resolver_destroy(&a.resolver);
        cmdline = cmdline_options{};
        sip_timers = sip_timer_settings{};
        stun_in_use = 0;
        transport_first_binding = 0;
        sip_debug = 0;
    }

    std::string peer_text() const { return text_of_addr(peer_addr); }
    static std::string text_of_addr(const sockaddr_in &s)
    {
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &s.sin_addr, ip, sizeof ip);
        return std::string(ip) + ":" + std::to_string(ntohs(s.sin_port));
    }

    // The peer sends `bytes` to the SIP socket, which reads it: transport_recv's result.
    int receive(std::string_view bytes)
    {
        EXPECT_EQ(static_cast<ssize_t>(bytes.size()),
                  sendto(peer, bytes.data(), bytes.size(), 0, as_sockaddr(sip_addr), sizeof sip_addr));
        return transport_recv(ks);
    }

    // Takes what is queued on the SIP socket, oldest first.
    std::vector<queued_datagram> take_queued()
    {
        std::vector<queued_datagram> out;
        while (auto *sb = static_cast<send_buf *>(klist_pop_front(&ks->send_queue))) {
            queued_datagram d{std::string(sb->data.begin(), sb->data.end()), ""};
            if (sb->tolen)
                d.to = text_of_addr(*reinterpret_cast<const sockaddr_in *>(&sb->to));
            out.push_back(d);
            send_buf_free(sb);
        }
        return out;
    }

    // The period of the first armed timer of `callback` (and `arg` when
    // given), -1 when none; `count` of them.
    int period_of(ktimer_cb callback, const void *arg = nullptr) const
    {
        for (void *it = klist_first(&a.timers.items); it; it = klist_next(&a.timers.items, it)) {
            auto *t = static_cast<ktimer_item *>(it);
            if (t->callback == callback && (!arg || t->arg == arg))
                return t->period_ms;
        }
        return -1;
    }
    int count_of(ktimer_cb callback) const
    {
        int n = 0;
        for (void *it = klist_first(&a.timers.items); it; it = klist_next(&a.timers.items, it))
            n += static_cast<ktimer_item *>(it)->callback == callback;
        return n;
    }
    // Forgets the kept responses with their timers.
    void drop_kept()
    {
        while (resend_msg *r = ph.resend_list.pop_front()) {
            (void)ktimer_del(&a.timers, transport_resend, r);
            resend_msg_destroy(r);
        }
    }
    // Every transaction of a kind.
    int transactions(int kind) { return sip_stack_list(*ph.stack, kind)->count(); }
};
