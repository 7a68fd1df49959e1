// Private to the relay client: the progress and failure lines, the error
// store and the message pieces that the handshake (relay.cpp) and the
// datagram path with its keepalives (relay_datagram.cpp) share.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "nat/relay.h"

namespace relay_detail {

inline const char *unit_name(const char *file)
{
    const char *slash = strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// Progress and failure lines of the handshake, on standard error whatever the
// debug switch.  Never given a key, a password or an authentication message.
// The call site comes from the builtins as default arguments (both compilers
// have them; std::source_location is missing from the fuzz build's library).
inline void relay_failed(const char *op, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    fprintf(stderr, "%s:%s:%d: FAILED\n", op, unit_name(file), line);
}

inline void relay_checkpoint(const char *op, const char *file = __builtin_FILE(), int line = __builtin_LINE())
{
    fprintf(stderr, "%s:%s:%d: CHECK POINT\n", op, unit_name(file), line);
}

inline void relay_sys_error(const char *op, int err, const char *file = __builtin_FILE(),
                            int line = __builtin_LINE())
{
    fprintf(stderr, "%s:%s:%d: SYS ERROR: %s\n", op, unit_name(file), line, strerror(err));
}

inline int fail(relay_sock &h, int error)
{
    h.error = error;
    return -1;
}

// The address and port of the protocol's messages, in network order as a
// sockaddr_in holds them.
inline void put_addr_port(byte_writer &w, const sockaddr_in &a)
{
    w.raw(&a.sin_addr.s_addr, 4);
    w.raw(&a.sin_port, 2);
}

inline void get_addr_port(byte_reader &r, sockaddr_in &a)
{
    a.sin_family = AF_INET;
    r.raw(&a.sin_addr.s_addr, 4);
    r.raw(&a.sin_port, 2);
}

inline bool ipv4_arg(const sockaddr *address, socklen_t length, sockaddr_in &out)
{
    if (!address || length < static_cast<socklen_t>(sizeof(sockaddr_in)) || address->sa_family != AF_INET)
        return false;
    memcpy(&out, address, sizeof out);
    return true;
}

inline std::array<uint8_t, RELAY_KEEPALIVE_SIZE> keepalive_bytes(uint8_t kind)
{
    return {RELAY_KEEPALIVE_MARK, kind, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
}

}  // namespace relay_detail
