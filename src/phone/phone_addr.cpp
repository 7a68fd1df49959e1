// The probe of the local address: a UDP socket connected towards the server
// tells which local address the system routes from.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "core/addr.h"
#include "core/log.h"
#include "core/resolv.h"
#include "phone/phone.h"
#include "phone/phone_config.h"
#include "sip/alias.h"
#include "sip/group.h"

// Limit in seconds for the server look-up, which holds up phone_set_addr while it runs.
inline constexpr int ADDR_RESOLVE_SECONDS = 10;
inline constexpr int PROBE_PRIORITY = 7;

// The outbound proxy, else the server, else the server of the first account
// that has one.
static std::optional<std::string> phone_addr_target(phone *p)
{
    // An empty text counts as not set, so the search goes on to the next source.
    if (p->outbound_proxy && !p->outbound_proxy->empty())
        return p->outbound_proxy;
    if (p->server && !p->server->empty())
        return p->server;
    for (group *g : p->groups)
        for (alias *a : g->aliases)
            if (!a->server.empty())
                return a->server;
    return std::nullopt;
}

// Returns -2 when no target is configured and -1 for a failure after that. On success server_addr
// and local_addr are set, and contact_addr too unless it was configured.
int phone_set_addr(phone *p, resolver *res)
{
    const std::optional<std::string> target = phone_addr_target(p);
    if (!target) {
        DBG_ERR("no proxy or server set");
        return -2;
    }
    DBG("server: %s", target->c_str());
    sockaddr_in server{};
    const std::string host = target->substr(0, target->find(':'));
    // Text that does not parse as a numeric address is taken as a host name and looked up without
    // its port part.
    if (sockaddr_from_ip_port(target->c_str(), &server) != 0) {
        uint32_t address = 0;
        if (resolver_instant_go(res, host.c_str(), &address, ADDR_RESOLVE_SECONDS, 1) != 0) {
            DBG_ERR("get server domain %s error!", host.c_str());
            return -1;
        }
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = address;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DBG_ERR("socket create error:%s", strerror(errno));
        return -1;
    }
    const int priority = PROBE_PRIORITY;
    setsockopt(fd, SOL_SOCKET, SO_PRIORITY, &priority, sizeof priority);
    // Connecting a UDP socket sends no packet; it only makes the system choose the source address
    // that getsockname reads below.
    if (connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) < 0) {
        DBG_ERR("connect error:%s", strerror(errno));
        close(fd);
        return -1;
    }
    // Stored before the local address is known, so it stays set if getsockname fails.
    p->server_addr = server;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) < 0) {
        DBG_ERR("get sock error:%s", strerror(errno));
        close(fd);
        return -1;
    }
    close(fd);
    // The probe's own port is a temporary one, so the configured SIP port replaces it.
    local.sin_port = htons(static_cast<uint16_t>(p->local_port));
    // With local_port 5060 the text is the dotted local address followed by ":5060".
    if (!p->contact_given) {
        char dotted[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &local.sin_addr, dotted, sizeof dotted);
        p->contact_addr = std::string(dotted) + ":" + std::to_string(p->local_port);
    }
    p->local_addr = local;
    return 0;
}
