// Helpers shared by the stand-in servers of the tests (relay-sim, stun-sim).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/addr.h"

// "IPv4:PORT" into `a`; false unless the text is a dotted IPv4 address, a
// colon and a port 1 to 65535.
inline bool parse_host_port(const char *text, sockaddr_in &a)
{
    const ipv4_port_text p = ipv4_port_parse(text, 0);
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr = p.addr;
    a.sin_port = p.port;
    return p.addr_ok && p.has_port && p.port_ok;
}

// A UDP socket bound to `a`; a failure is printed with `what` and ends the
// stand-in with status 1.
inline int bound_udp_or_exit(const sockaddr_in &a, const char *what)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) < 0) {
        perror(what);
        exit(1);
    }
    return fd;
}
