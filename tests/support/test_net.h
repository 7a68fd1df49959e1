// IPv4 addresses for tests, written as text.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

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
