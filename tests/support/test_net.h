// IPv4 addresses for tests, written as text.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

// ip:port as a socket address (ip dotted; an address that does not parse
// stays 0.0.0.0).
inline sockaddr_in sockaddr_of(const char *ip, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

inline const sockaddr *as_sockaddr(const sockaddr_in &a) { return reinterpret_cast<const sockaddr *>(&a); }

// A dotted address in network byte order, as in_addr.s_addr holds it.
inline uint32_t s_addr_of(const char *dotted)
{
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// A Unix datagram socket bound to `path`, as a UI side binds its address
// (also standing for a media gateway, whose path start-up only probes).
struct ui_socket {
    int fd = -1;
    bool bound = false;
    explicit ui_socket(const std::string &path)
    {
        unlink(path.c_str());
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        bound = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~ui_socket() { close(fd); }
};

