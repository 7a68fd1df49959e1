#include "core/syscfg.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>


int config_source = CONFIG_SOURCE_NONE;

namespace {

constexpr int REQUEST_WINDOW = 34;  // "?", at most 32 key characters, NUL
constexpr int REPLY_SIZE = 512;

int client_fd = -1;
char reply[REPLY_SIZE];
int reply_timeout_ms = 1000;

void close_client()
{
    if (client_fd >= 0)
        close(client_fd);
    client_fd = -1;
}

// Every address of this protocol goes with the full length of sockaddr_un
// (the family and a 108-byte path padded with NUL bytes).
sockaddr_un unix_address(const char *name, int len)
{
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (len > static_cast<int>(sizeof sa.sun_path))
        len = sizeof sa.sun_path;
    if (len > 0)
        memcpy(sa.sun_path, name, static_cast<size_t>(len));
    return sa;
}

// Binds the client socket under its abstract name and connects it to the
// server, so that only the server's datagrams are received.
bool open_client()
{
    if (client_fd >= 0)
        return true;
    char name[64];
    name[0] = '\0';
    const int n = snprintf(name + 1, sizeof name - 1, ".syscfg-client-%d", static_cast<int>(getpid()));
    client_fd = unix_bind(name, n + 1);
    if (client_fd < 0)
        return false;
    const sockaddr_un server = unix_address(SYSCFG_SERVER_PATH, static_cast<int>(strlen(SYSCFG_SERVER_PATH)));
    if (connect(client_fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) < 0) {
        close_client();
        return false;
    }
    return true;
}

// Drops replies that arrived after an earlier query gave up waiting.
void drain_stale()
{
    char junk[REPLY_SIZE];
    while (recv(client_fd, junk, sizeof junk, MSG_DONTWAIT) >= 0) {
    }
}

}  // namespace

int unix_bind(const char *name, int len)
{
    if (!name)
        return -1;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "unix_bind(): %s\n", strerror(errno));
        return -1;
    }
    sockaddr_un sa{};
    if (name[0] != '\0') {
        unlink(name);
        sa = unix_address(name, static_cast<int>(strnlen(name, sizeof sa.sun_path - 1)));
    } else {
        sa = unix_address(name, len);
    }
    if (bind(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

const char *syscfg_get(const char *key)
{
    if (!key)
        return nullptr;
    memset(reply, 0, sizeof reply);
    snprintf(reply, REQUEST_WINDOW, "?%s", key);
    const size_t request_len = strlen(reply);

    // A socket connected to a server that has since restarted fails to send:
    // bind and connect once more before falling back to the environment.  A
    // server that stopped reading fills its queue; the send then waits no
    // longer than a reply would.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; attempt++) {
        if (!open_client())
            return getenv(key);
        drain_stale();
        const int ms = reply_timeout_ms > 0 ? reply_timeout_ms : 1;  // 0 would mean no limit
        const timeval limit{ms / 1000, (ms % 1000) * 1000};
        setsockopt(client_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sent = send(client_fd, reply, request_len, MSG_NOSIGNAL) > 0;
        const bool timed_out = !sent && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (!sent)
            close_client();
        if (timed_out)
            break;
    }
    if (!sent)
        return getenv(key);

    pollfd p{client_fd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, reply_timeout_ms)) < 0 && errno == EINTR) {
    }
    if (rc == 0)
        return getenv(key);  // a server that does not answer counts as unreachable
    memset(reply, 0, sizeof reply);
    const ssize_t got = rc < 0 ? -1 : recv(client_fd, reply, sizeof reply - 1, 0);
    if (got < 0) {
        close_client();
        return nullptr;
    }
    if (got == 0 || reply[0] != '>')
        return nullptr;
    reply[got] = '\0';
    return reply + 1;
}

const char *cfg_get(const char *key)
{
    switch (config_source) {
    case CONFIG_SOURCE_ENV: return key ? getenv(key) : nullptr;
    case CONFIG_SOURCE_SYSCFG: return syscfg_get(key);
    default: return nullptr;
    }
}

void syscfg_set_reply_timeout(int ms) { reply_timeout_ms = ms; }
