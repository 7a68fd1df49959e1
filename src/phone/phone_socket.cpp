/*
 * Opens the SIP socket, arms the phone's timers and supplies the callbacks that keep its network
 * paths open. phone_create_socket comes first, because the keep-alive and STUN callbacks send on
 * the p->sip_fd it stores; phone_set_timer then arms them with the phone as argument, so the phone
 * must outlive the timers. Without STUN the groups start at once, otherwise a STUN request goes
 * out first and phone_start_groups waits for the answer. Send results are ignored, and the next
 * tick tries again.
 */
#include "phone/phone_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/addr.h"
#include "core/clock.h"
#include "core/ksock.h"
#include "core/ktimer.h"
#include "core/log.h"
#include "core/options.h"
#include "line/line_io.h"
#include "nat/stun.h"
#include "phone/phone.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/register.h"
#include "sip/sipcfg.h"
#include "sip/transport.h"
#include "transaction/sip_transaction.h"

static std::string dotted(const sockaddr_in &a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// The relay's data socket and the public address peers reach us at.  The
// descriptor, or -1.
static int phone_relay_socket(phone *p)
{
    sockaddr_in mapped{};
    socklen_t len = sizeof mapped;
    if (relay_getsockname(*p->relay, reinterpret_cast<sockaddr *>(&mapped), &len) < 0) {
        LOG_ALWAYS_ERR("relay address error: %d\n", relay_errno(*p->relay));
        return -1;
    }
    // The relay's mapped address takes the place of the local one, and any contact address already
    // held is overwritten, as peers can reach the phone only through the relay.
    p->local_addr = mapped;
    p->local_port = ntohs(mapped.sin_port);
    p->contact_addr = dotted(mapped) + ":" + std::to_string(p->local_port);
    return relay_fileno(*p->relay);
}

static int phone_bound_socket(phone *p)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LOG_ALWAYS_ERR("socket create error:%s\n", strerror(errno));
        return -1;
    }
    const int priority = SIP_SOCKET_PRIORITY;
    // The result is ignored: the socket works without the priority.
    setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
    DBG("%s:%d", dotted(p->local_addr).c_str(), ntohs(p->local_addr.sin_port));
    if (bind(fd, reinterpret_cast<const sockaddr *>(&p->local_addr), sizeof p->local_addr) < 0) {
        // The message is written before close, which could change errno.
        LOG_ALWAYS_ERR("socket bind error:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int phone_create_socket(phone *p, klist *registry)
{
    // Without a relay, local_addr must already hold the address and port to bind.
    const int fd = p->relay ? phone_relay_socket(p) : phone_bound_socket(p);
    if (fd < 0)
        return -1;
    // A tos of 0 leaves the system's default, and a failure to set it is only logged.
    if (cmdline.tos != 0) {
        const int tos = cmdline.tos;
        if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) < 0)
            DBG_ERR("set tos error:%s", strerror(errno));
    }
    if (ksock_register(registry, fd, transport_send, transport_recv, transport_error_callback, app_of(p)) < 0) {
        LOG_ALWAYS_ERR("SIP socket register error\n");
        // The relay's descriptor still belongs to the relay, so only a socket opened here is
        // closed.
        if (!p->relay)
            close(fd);
        return -1;
    }
    p->sip_fd = fd;
    transport_set_vos_lookups(p);
    // A group whose user interface does not connect does not fail the socket; the result is
    // dropped on purpose of the cast.
    for (group *g : p->groups)
        (void)group_connect_ui(g, registry);
    return 0;
}

int phone_set_timer(phone *p, ktimer *timers)
{
    // The interval is in seconds and the timer takes milliseconds: 30 becomes 30000.
    if (ktimer_add(timers, sip_timers.keepalive_interval_s * 1000, phone_check_keepalive, p) < 0) {
        DBG_ERR("set timer error!");
        return -1;
    }
    // With STUN the groups start once the first Binding Response arrived.
    if (!p->stun_server)
        phone_start_groups(p, timers);
    else if (ktimer_add(timers, STUN_FIRST_PERIOD_MS, phone_stun, p) < 0) {
        DBG_ERR("set timer error!");
        return -1;
    }
    if (p->relay && ktimer_add(timers, RELAY_KEEPALIVE_PERIOD_MS, phone_relay_keepalive, p) < 0) {
        DBG_ERR("set timer error!");
        return -1;
    }
    return 0;
}

void phone_start_groups(phone *p, ktimer *timers)
{
    // Each step runs over all groups before the next begins, so every group's gateway connections
    // have been attempted before the first group starts. One group's failure does not hold back
    // the others.
    for (group *g : p->groups)
        (void)group_connect_mg(g, timers);
    for (group *g : p->groups)
        (void)group_start(g, timers);
    if (p->mwi)
        for (group *g : p->groups)
            (void)group_subscriber(g, timers);
}

int phone_release_killed_transaction(phone *p)
{
    sip_transaction *txn = p->killed.pop_front();
    // The transaction is taken off the stack's list before it is destroyed, so that list keeps no
    // pointer to freed memory. An empty queue does nothing.
    if (txn)
        txn_destroy(txn_list_remove(*p->stack, txn));
    return 0;
}

void phone_touch_keepalive(phone *p) { p->last_traffic = clock_now_sec(); }

// Queues the keep-alive on the SIP socket to an account's server host[:port]
// (5060 without port): directly for a dotted host, through the resolver for a name.
static void phone_queue_keepalive(phone *p, app &a, const std::string &server)
{
    // sizeof counts all three bytes, so the NUL is sent too.
    static constexpr unsigned char keepalive[] = {'\r', '\n', '\0'};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    if (sockaddr_from_ip_port(server.c_str(), &to) == 0) {
        (void)ksock_sendto(&a.registry, p->sip_fd, keepalive, sizeof keepalive, reinterpret_cast<const sockaddr *>(&to),
                           sizeof to);
        return;
    }
    // For a name the port comes from `to`, so this relies on the parse above having filled
    // sin_port although it did not return 0.
    const std::string host = server.substr(0, server.find(':'));
    (void)ksock_dns_sendto(&a.registry, p->sip_fd, keepalive, sizeof keepalive, host.c_str(), ntohs(to.sin_port),
                           &a.resolver);
}

int phone_check_keepalive(void *arg)
{
    auto *p = static_cast<phone *>(arg);
    if (cmdline.noalive) {
        DBG("no keepalive!");
        return KTIMER_REARM;
    }
    // The check runs once per interval, so silence can last almost two: with 30 seconds and
    // traffic 1 second after a tick, the next tick sees 29 and skips, and the one after sees 59
    // and sends.
    if (clock_now_sec() - p->last_traffic < sip_timers.keepalive_interval_s) {
        DBG("no need to keepalive!");
        return KTIMER_REARM;
    }
    DBG("UDP keepalive!");
    if (app *a = app_of(p))
        for (group *g : p->groups)
            for (alias *acc : g->aliases)
                if (!acc->server.empty())
                    phone_queue_keepalive(p, *a, acc->server);
    // The round itself counts as traffic and starts a new quiet period.
    phone_touch_keepalive(p);
    return KTIMER_REARM;
}

int phone_stun(void *arg)
{
    auto *p = static_cast<phone *>(arg);
    DBG("stun msg sending!");
    if (!p->stun_server)
        return KTIMER_REARM;
    sockaddr_in server{};
    std::string host;
    // A negative kind means the text gives no usable server, 0 a numeric address in `server`, and
    // any other value a name in `host` for the resolver.
    const int kind = stun_server_address(p->stun_server->c_str(), server, host);
    if (kind < 0)
        return KTIMER_REARM;
    std::array<uint8_t, 2048> buffer{};
    const int len = stun_build_binding_request(p->stun_log, buffer);
    DBG("STUN server:%s, s_buffer:%d", kind == 0 ? dotted(server).c_str() : host.c_str(), ntohs(server.sin_port));
    app *a = app_of(p);
    if (!a || len <= 0)
        return KTIMER_REARM;
    // The request leaves from the SIP socket because a NAT mapping belongs to the sending port;
    // another socket would learn a different one.
    if (kind == 0)
        (void)ksock_sendto(&a->registry, p->sip_fd, buffer.data(), len, reinterpret_cast<const sockaddr *>(&server),
                           sizeof server);
    else
        (void)ksock_dns_sendto(&a->registry, p->sip_fd, buffer.data(), len, host.c_str(), ntohs(server.sin_port),
                               &a->resolver);
    return KTIMER_REARM;
}

int phone_relay_keepalive(void *arg)
{
    auto *p = static_cast<phone *>(arg);
    // Without a relay the callback only rearms.
    if (p->relay && relay_keepalive(*p->relay) < 0) {
        LOG_ALWAYS_ERR("relay keepalive error: %d\n", relay_errno(*p->relay));
        exit(-1);
    }
    return KTIMER_REARM;
}
