// Helpers shared by the stand-ins of the tests (relay-sim, stun-sim, mg-sim, ui-sim).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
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

// The wall-clock stamp of a stand-in's log line: seconds since the epoch and
// microseconds ("1700000000.123456"), so logs of several tools merge by sort.
inline std::string wall_stamp()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    char text[32];
    snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(tv.tv_sec), static_cast<long>(tv.tv_usec));
    return text;
}

// A descriptor that reads the given signals, which no longer interrupt the
// stand-in; -1 on failure.
inline int blocked_signals_fd(std::initializer_list<int> signals)
{
    sigset_t mask;
    sigemptyset(&mask);
    for (const int s : signals)
        sigaddset(&mask, s);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    return signalfd(-1, &mask, SFD_CLOEXEC);
}

// A poll time-out (-1 for none) brought down to a deadline `left_ms` away
// (0 when already due).
inline void take_earlier(int &timeout, int64_t left_ms)
{
    const int t = left_ms < 0 ? 0 : static_cast<int>(left_ms);
    if (timeout < 0 || t < timeout)
        timeout = t;
}
