/*
 * Parses gateway addresses and opens stream sockets to them within a time limit. Parsing tells a
 * Unix path from an IPv4 address and fills the matching half of the address, which the connect
 * step then uses to pick the socket family. Failures after the socket is made go through one
 * helper that closes it and records the stage and errno. A socket that is returned is back in
 * blocking mode.
 */
#include "mg/mgaddr.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/addr.h"
#include "core/sockio.h"

namespace {

constexpr int UNIX_RETRY_MS = 10;

int parse_ipv4(std::string_view s, int default_port, sockaddr_in &out)
{
    const ipv4_port_text p = ipv4_port_parse(s, default_port);
    if (!p.addr_ok || (p.has_port && !p.port_ok))
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = p.addr;
    sa.sin_port = p.port;
    out = sa;
    return 0;
}

int parse_unix(std::string_view path, mg_address &out)
{
    // An embedded NUL would end the path early, so it is refused; the limit of 107 leaves one zero
    // byte at the end of the 108-byte sun_path.
    if (path.empty() || path.size() > MG_UNIX_PATH_MAX || path.find('\0') != std::string_view::npos)
        return -1;
    out.is_unix = true;
    out.un = sockaddr_un{};
    out.un.sun_family = AF_UNIX;
    memcpy(out.un.sun_path, path.data(), path.size());
    // The 2 is the size of the family field: "/tmp/mg" has 7 characters and gives 9.
    out.un_len = static_cast<socklen_t>(path.size() + 2);
    return 0;
}

int fail(int fd, mg_connect_stage where, mg_connect_error *err)
{
    // errno is saved first because close may overwrite it, and put back so callers can read it as
    // well. closed_fd is just the old number, for messages.
    const int e = errno;
    if (fd >= 0)
        close(fd);
    if (err)
        *err = mg_connect_error{where, e, fd};
    errno = e;
    return -1;
}

// Non-blocking connect bounded by `timeout_ms`, then back to blocking mode.
int bounded_connect(int fd, const sockaddr *sa, socklen_t len, int timeout_ms)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    int rc;
    while ((rc = connect(fd, sa, len)) < 0 && errno == EINTR) {
    }
    // A Unix listener whose backlog is full refuses a non-blocking connect
    // at once, where a blocking one would wait for the gateway to accept:
    // try again until the bound.
    for (int waited = 0; rc < 0 && errno == EAGAIN && sa->sa_family == AF_UNIX; waited += UNIX_RETRY_MS) {
        if (waited >= timeout_ms) {
            errno = ETIMEDOUT;
            return -1;
        }
        // A plain sleep: with a bound of 3000 and steps of 10, up to 300 retries are made before
        // ETIMEDOUT.
        poll(nullptr, 0, UNIX_RETRY_MS);
        while ((rc = connect(fd, sa, len)) < 0 && errno == EINTR) {
        }
    }
    if (rc < 0 && errno == EINPROGRESS) {
        if (const int e = sock_wait_ready(fd, POLLOUT, sock_deadline_ms(timeout_ms))) {
            errno = e;
            return -1;
        }
        // Writable means just that the connect attempt has ended; SO_ERROR tells whether it
        // succeeded.
        int err = 0;
        socklen_t elen = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen) < 0)
            return -1;
        if (err) {
            errno = err;
            return -1;
        }
        rc = 0;
    }
    if (rc < 0)
        return -1;
    return fcntl(fd, F_SETFL, flags);
}

}  // namespace

int mg_address_parse(std::string_view text, int default_port, mg_address &out)
{
    // Clearing first leaves a default address behind when parsing fails.
    out = mg_address{};
    if (text.starts_with("unix:"))
        return parse_unix(text.substr(5), out);
    if (text.starts_with("tcp:"))
        return parse_ipv4(text.substr(4), default_port, out.in);
    if (text.find('/') != std::string_view::npos)
        return parse_unix(text, out);
    return parse_ipv4(text, default_port, out.in);
}

int mg_address_connect(const mg_address &addr, const mg_connect_options &options, mg_connect_error *err)
{
    if (err)
        *err = mg_connect_error{};
    const int fd = socket(addr.is_unix ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(-1, mg_connect_stage::socket, err);
    if (addr.is_unix) {
        if (options.local_path) {
            mg_address local;
            if (parse_unix(options.local_path, local) < 0) {
                // parse_unix sets no errno, so one is supplied for the error record.
                errno = ENAMETOOLONG;
                return fail(fd, mg_connect_stage::bind, err);
            }
            // bind fails with EADDRINUSE when the path exists, so a socket file left from an
            // earlier run has to go first.
            unlink(options.local_path);
            if (bind(fd, reinterpret_cast<const sockaddr *>(&local.un), local.un_len) < 0)
                return fail(fd, mg_connect_stage::bind, err);
        }
        if (bounded_connect(fd, reinterpret_cast<const sockaddr *>(&addr.un), addr.un_len, options.timeout_ms) < 0)
            return fail(fd, mg_connect_stage::connect, err);
        return fd;
    }
    if (options.linger) {
        const linger lg{1, MG_LINGER_SECONDS};
        if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg) < 0)
            return fail(fd, mg_connect_stage::option, err);
    }
    if (bounded_connect(fd, reinterpret_cast<const sockaddr *>(&addr.in), sizeof addr.in, options.timeout_ms) < 0)
        return fail(fd, mg_connect_stage::connect, err);
    return fd;
}
