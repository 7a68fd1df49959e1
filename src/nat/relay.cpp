/*
 * Obtains a UDP endpoint from a relay server through a SOCKS5 handshake. A handle comes from
 * relay_socket, takes its settings through relay_setsockopt and is bound by relay_bind, which
 * picks the command and local port and hands over to relay_do_cmd. The handshake messages take
 * turns in the handle's one buffer, so a reply overwrites the message it answers. The server,
 * credentials and mode options must be set before the bind, because the handshake reads them as it
 * runs.
 */
#include "nat/relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "core/random.h"
#include "core/sockio.h"
#include "core/wipe.h"
#include "crypt/md5.h"
#include "relay_internal.h"

using namespace relay_detail;

namespace {

// The shared socket waits report a time-out and a closed peer as these.
static_assert(RELAY_ERR_TIMEOUT == ETIMEDOUT && RELAY_ERR_CLOSED == EPIPE);

// Computed afresh for each transfer, so a handshake of several steps may last several timeouts.
// Widening to 64 bits before multiplying avoids overflow of a 32-bit int above 2147483 seconds.
int64_t deadline_for(const relay_sock &h) { return sock_deadline_ms(static_cast<int64_t>(h.timeout) * 1000); }

// Sends all of `data` on the control connection within the handle's timeout.
int send_all(relay_sock &h, std::span<const uint8_t> data)
{
    const int e = sock_send_all(h.ctrl_fd, data, deadline_for(h));
    return e ? fail(h, e) : 0;
}

// Reads exactly `out.size()` bytes from the control connection within the
// timeout; a connection the relay closed fails with RELAY_ERR_CLOSED.
int recv_all(relay_sock &h, std::span<uint8_t> out)
{
    const int e = sock_recv_all(h.ctrl_fd, out, deadline_for(h));
    return e ? fail(h, e) : 0;
}

// Both authentication methods need a user name and a password; a missing
// one is named on standard error.
bool has_credentials(const relay_sock &h)
{
    // An empty user name counts as missing, but an empty password passes: only an unset one is
    // refused.
    if (!h.user || h.user->empty()) {
        fprintf(stderr, "user name missing\n");
        return false;
    }
    if (!h.password) {
        fprintf(stderr, "password missing\n");
        return false;
    }
    return true;
}

// The start of both authentication messages: 01, ULEN, USER (at most 255
// bytes, checked by the caller).
void put_version_and_user(byte_writer &w, const std::string &user)
{
    w.u8(0x01);
    // The length has a single byte, so a name of 256 bytes could not be described.
    w.u8(static_cast<uint32_t>(user.size()));
    w.bytes(user);
}

// The RFC 1929 message: 01, ULEN, USER, PLEN, PASSWORD.
int relay_simple_auth(relay_sock &h, std::span<uint8_t> out)
{
    if (!has_credentials(h))
        return -1;
    if (h.user->size() > 255 || h.password->size() > 255)
        return -1;
    byte_writer w(out);
    put_version_and_user(w, *h.user);
    w.u8(static_cast<uint32_t>(h.password->size()));
    w.bytes(*h.password);
    // A 3-byte user and a 6-byte password give 1 + 1 + 3 + 1 + 6 = 12 bytes; the longest message,
    // 513 bytes, still fits RELAY_BUF_SIZE.
    return w.failed() ? -1 : static_cast<int>(w.size());
}

// The payload key: the seconds of the wall clock XOR its microseconds, taken
// again until its low byte (the one that keys the payload) is not 0.
uint32_t relay_fresh_key()
{
    for (;;) {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        const uint32_t key = static_cast<uint32_t>(tv.tv_sec) ^ static_cast<uint32_t>(tv.tv_usec);
        // XOR with a zero byte would leave the payload unchanged. That byte is zero when the
        // seconds and microseconds have equal low bytes, so the loop ends as soon as the
        // microseconds move on.
        if (key & 0xff)
            return key;
    }
}

}  // namespace

relay_sock::~relay_sock()
{
    if (fd >= 0)
        close(fd);
    if (ctrl_fd >= 0)
        close(ctrl_fd);
    // The destructor body runs before the members are destroyed, so the string's storage is still
    // there to wipe.
    if (password)
        secure_wipe(*password);
    secure_wipe(buf);
}

// The smart pointer frees through relay_free, so a handle it still owns must not be passed there
// by hand, or it would be deleted twice.
void relay_sock_deleter::operator()(relay_sock *h) const { relay_free(h); }

relay_sock_ptr relay_socket(int family, int type, int protocol)
{
    if (family != AF_INET) {
        errno = EAFNOSUPPORT;
        return nullptr;
    }
    relay_sock_ptr h(new relay_sock);
    h->family = family;
    h->type = type;
    h->protocol = protocol;
    // SOCK_CLOEXEC keeps the descriptor from being inherited by a program started with exec.
    h->fd = socket(family, type | SOCK_CLOEXEC, protocol);
    if (h->fd < 0)
        return nullptr;
    return h;
}

int relay_free(relay_sock *handle)
{
    if (!handle)
        return -1;
    delete handle;
    return 0;
}

int relay_fileno(const relay_sock &handle) { return handle.fd; }

int relay_errno(const relay_sock &handle) { return handle.error; }

int relay_setsockopt(relay_sock &h, relay_sock_option option, const void *value)
{
    const auto integer = [&](int &field) {
        if (!value)
            return fail(h, RELAY_ERR_INVALID);
        // `value` must point to an int; the range is not checked here.
        field = *static_cast<const int *>(value);
        return 0;
    };
    // The old text is wiped before the new one is copied, so `value` must not point into the
    // string being replaced.
    const auto text = [&](std::optional<std::string> &field) {
        if (field)
            secure_wipe(*field);
        if (value)
            field = static_cast<const char *>(value);
        else
            field.reset();
        return 0;
    };
    int r = 0;
    int ignored = 0;
    switch (option) {
    case relay_sock_option::timeout: r = integer(h.timeout); break;
    // Goes through the same helper as the real integers, so a null value is refused here too.
    case relay_sock_option::reserved: r = integer(ignored); break;
    case relay_sock_option::server: {
        const auto *a = static_cast<const sockaddr_in *>(value);
        if (!a || a->sin_family != AF_INET)
            return fail(h, RELAY_ERR_INVALID);
        h.server = *a;
        break;
    }
    case relay_sock_option::user: r = text(h.user); break;
    case relay_sock_option::password: r = text(h.password); break;
    case relay_sock_option::encrypt: r = integer(h.encrypt); break;
    case relay_sock_option::udp_ext1: r = integer(h.udp_ext1); break;
    case relay_sock_option::bind_ext1: r = integer(h.bind_ext1); break;
    default: return fail(h, RELAY_ERR_INVALID);
    }
    // Only success clears the error; a failed call leaves its reason for relay_errno.
    if (r == 0)
        h.error = 0;
    return r;
}

int relay_getsockname(relay_sock &h, sockaddr *address, socklen_t *length)
{
    if (h.state != RELAY_STATE_GRANTED || !address || !length ||
        *length < static_cast<socklen_t>(sizeof(sockaddr_in)))
        return fail(h, RELAY_ERR_INVALID);
    // Answers from the address stored by the handshake, since the data socket's own name is not
    // the one peers use.
    memcpy(address, &h.mapped, sizeof h.mapped);
    *length = sizeof h.mapped;
    return 0;
}

// Starts the connect in non-blocking mode, waits until the socket is writable, then asks the
// socket how the attempt ended. A target that is not IPv4 only skips the log line.
int timed_connect(int fd, const sockaddr *address, socklen_t length, int seconds)
{
    sockaddr_in target{};
    if (ipv4_arg(address, length, target)) {
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &target.sin_addr, ip, sizeof ip);
        fprintf(stderr, "%s:%d\n", ip, ntohs(target.sin_port));
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return errno;
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
        return errno;
    int result = 0;
    if (connect(fd, address, length) < 0) {
        if (errno != EINPROGRESS) {
            result = errno;
        } else {
            result = sock_wait_ready(fd, POLLOUT, sock_deadline_ms(static_cast<int64_t>(seconds) * 1000));
            if (result == 0) {
                // Writable means only that the attempt is over. SO_ERROR tells how it went, for
                // example ECONNREFUSED when nothing listens on the port.
                int err = 0;
                socklen_t len = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
                    err = errno;
                if (err) {
                    fprintf(stderr, "socket error %s\n", strerror(err));
                    result = err;
                }
            }
        }
    }
    // Success, refusal and time-out all pass here, so the caller's flags come back in each case;
    // `result` already holds the error, which this call could overwrite in errno.
    fcntl(fd, F_SETFL, flags);
    return result;
}

int relay_zuk_auth(relay_sock &h, std::span<uint8_t> out)
{
    if (!has_credentials(h))
        return -1;
    const size_t ulen = h.user->size();
    // The 22 is the version and length bytes (2), the key (4) and the MD5 sum (16); a 5-byte user
    // name therefore needs 27 bytes.
    if (ulen > 255 || h.password->size() > 255 || ulen + 22 > out.size())
        return -1;
    const uint32_t key = relay_fresh_key();
    byte_writer w(out);
    put_version_and_user(w, *h.user);
    // Remembers where the key starts, so that the hash below takes the very bytes that are sent,
    // in the same order on a host of either endianness.
    const size_t key_at = w.size();
    w.be32(key);
    // The proof stands in for the password, which never leaves the gateway.
    md5_ctx ctx;
    // The order user, key, password is part of the protocol; another order gives a different
    // proof.
    md5_init(ctx);
    md5_update(ctx, *h.user);
    md5_update(ctx, std::span<const unsigned char>(out.subspan(key_at, 4)));
    md5_update(ctx, *h.password);
    md5_sum proof;
    md5_final(proof, ctx);
    w.bytes(proof);
    h.key = key;
    return static_cast<int>(w.size());
}

// Runs the handshake strictly in stream order, as each reply is read from the same control
// connection. Once the data socket is bound, a second call fails at bind, so a retry needs a new
// handle.
int relay_do_cmd(relay_sock &h, const sockaddr *address, socklen_t length)
{
    static const char op[] = "relay_do_cmd";
    sockaddr_in local{};
    if (!ipv4_arg(address, length, local)) {
        relay_failed(op);
        return fail(h, RELAY_ERR_INVALID);
    }
    sockaddr_in data_addr{};
    data_addr.sin_family = AF_INET;
    // Only the port is taken from the caller: the data socket listens on all local interfaces,
    // while the request below carries the caller's address.
    data_addr.sin_port = local.sin_port;
    if (bind(h.fd, reinterpret_cast<const sockaddr *>(&data_addr), sizeof data_addr) < 0) {
        const int err = errno;
        relay_sys_error(op, err);
        return fail(h, err);
    }
    h.ctrl_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (h.ctrl_fd < 0) {
        // errno is saved first because the logging call may change it.
        const int err = errno;
        relay_sys_error(op, err);
        return fail(h, err);
    }
    const auto *server = reinterpret_cast<const sockaddr *>(&h.server);
    // With a timeout of 0 or less the connect blocks for as long as the system lets it.
    if (h.timeout > 0) {
        const int r = timed_connect(h.ctrl_fd, server, sizeof h.server, h.timeout);
        if (r) {
            relay_failed(op);
            return fail(h, r);
        }
    } else if (connect(h.ctrl_fd, server, sizeof h.server) < 0) {
        const int err = errno;
        relay_sys_error(op, err);
        return fail(h, err);
    }
    relay_checkpoint(op);

    // Method negotiation.
    std::span<uint8_t> buf(h.buf);
    byte_writer greeting(buf);
    greeting.u8(0x05);
    // With encryption on, the greeting offers both methods (05 02 DB 02) and the server chooses;
    // otherwise it offers one (05 01 02).
    if (h.encrypt) {
        fprintf(stderr, "the new encrypt method enabled\n");
        greeting.u8(2);
        greeting.u8(RELAY_METHOD_ZUK);
        greeting.u8(RELAY_METHOD_USERPASS);
    } else {
        greeting.u8(1);
        greeting.u8(RELAY_METHOD_USERPASS);
    }
    if (send_all(h, buf.first(greeting.size())) < 0 || recv_all(h, buf.first(2)) < 0) {
        relay_failed(op);
        return -1;
    }

    // Authentication.
    const int method = buf[1];
    // Positive is the length of a message to send, 0 means no authentication is needed, and
    // negative is a failure. The SOCKS5 answer FF, no acceptable method, falls into the last case.
    int auth_len = 0;
    if (method == RELAY_METHOD_USERPASS) {
        fprintf(stderr, "using the simple auth method\n");
        auth_len = relay_simple_auth(h, buf);
    } else if (method == RELAY_METHOD_ZUK) {
        fprintf(stderr, "using the zuk encrypt auth method\n");
        fprintf(stderr, "using the new encrypt method\n");
        auth_len = relay_zuk_auth(h, buf);
        if (auth_len > 0)
            h.encrypt = 1;
    } else if (method != RELAY_METHOD_NONE) {
        auth_len = -1;
    }
    if (auth_len < 0) {
        relay_failed(op);
        return fail(h, RELAY_ERR_AUTH);
    }
    if (auth_len > 0) {
        const int sent = send_all(h, buf.first(static_cast<size_t>(auth_len)));
        // Wiping before `sent` is tested covers the failed send as well.
        secure_wipe(buf);  // it held the password or its proof
        if (sent < 0 || recv_all(h, buf.first(2)) < 0) {
            relay_failed(op);
            return -1;
        }
        if (buf[1] != 0) {
            relay_failed(op);
            return fail(h, RELAY_ERR_AUTH);
        }
    }

    // The request.
    byte_writer request(buf);
    // The request is 10 bytes: version, command, a reserved zero, address type 1 for IPv4, four
    // address bytes and two port bytes. Port 5060 goes out as 13 C4.
    request.u8(0x05);
    request.u8(static_cast<uint32_t>(h.cmd));
    request.u8(0x00);
    request.u8(0x01);
    put_addr_port(request, local);
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &local.sin_addr, ip, sizeof ip);
    fprintf(stderr, "cmd=%d %s:%d\n", h.cmd, ip, ntohs(local.sin_port));
    if (send_all(h, buf.first(request.size())) < 0) {
        relay_failed(op);
        return -1;
    }
    // Ten bytes is the length of a reply that carries an IPv4 address.
    if (recv_all(h, buf.first(10)) < 0) {
        fprintf(stderr, "recvn error: %s\n", strerror(h.error));
        relay_failed(op);
        return -1;
    }
    if (buf[1] != 0) {
        relay_failed(op);
        // The server's reply code becomes the handle's error and shares its numbers with errno: 5
        // here is SOCKS5's connection refused, not EIO.
        return fail(h, buf[1]);
    }
    sockaddr_in endpoint{};
    byte_reader reply(buf.first(10));
    // Passes over version, reply code, reserved byte and address type to reach the address.
    reply.skip(4);
    get_addr_port(reply, endpoint);

    sockaddr_in mapped{};
    socklen_t mlen = sizeof mapped;
    // Asks the kernel for the port actually bound, which matters when the bind was made with port
    // 0.
    if (getsockname(h.fd, reinterpret_cast<sockaddr *>(&mapped), &mlen) < 0) {
        const int err = errno;
        relay_sys_error(op, err);
        return fail(h, err);
    }
    mapped.sin_family = AF_INET;
    // Peers talk to the relay, so its address replaces the local one; the port stays the local
    // number unless the relay reports another below.
    mapped.sin_addr = h.server.sin_addr;
    if (h.bind_ext1) {
        // These two bytes come before the channel id in the stream, so the two reads cannot be
        // swapped. They are copied raw because sin_port is in network order too.
        if (recv_all(h, buf.first(2)) < 0) {
            relay_failed(op);
            return -1;
        }
        byte_reader(buf.first(2)).raw(&mapped.sin_port, 2);
        fprintf(stderr, "udp bind ext1 mode: port = %d\n", ntohs(mapped.sin_port));
    }
    const uint8_t *e = reinterpret_cast<const uint8_t *>(&endpoint.sin_addr.s_addr);
    fprintf(stderr, "udp bind succeed: %d.%d.%d.%d:%d/%d\n", e[0], e[1], e[2], e[3], ntohs(mapped.sin_port),
            ntohs(endpoint.sin_port));
    if (h.cmd == RELAY_CMD_UDP_CHANNEL) {
        if (recv_all(h, buf.first(4)) < 0) {
            relay_failed(op);
            return -1;
        }
        std::copy(buf.begin(), buf.begin() + 4, h.channel_id.begin());
        // Shown as the little-endian word the target reads it as.
        const unsigned long word = static_cast<unsigned long>(h.channel_id[0]) |
                                   static_cast<unsigned long>(h.channel_id[1]) << 8 |
                                   static_cast<unsigned long>(h.channel_id[2]) << 16 |
                                   static_cast<unsigned long>(h.channel_id[3]) << 24;
        fprintf(stderr, "cmd=%d channel_id=%lx\n", h.cmd, word);
    }
    // Stored only after each read has succeeded, so a failed handshake does not leave the handle
    // granted. The first keepalive follows at once, and its result does not affect the bind.
    h.udp_endpoint = endpoint;
    h.mapped = mapped;
    h.state = RELAY_STATE_GRANTED;
    (void)relay_keepalive(h);
    fprintf(stderr, "bind socket %d\n", h.fd);
    return 0;
}

int relay_bind(relay_sock &h, const sockaddr *address, socklen_t length)
{
    sockaddr_in local{};
    // Compares against the configured server, so that option has to be set before a bind to the
    // server's address.
    if (!ipv4_arg(address, length, local) ||
        (local.sin_addr.s_addr != htonl(INADDR_ANY) && local.sin_addr.s_addr != h.server.sin_addr.s_addr)) {
        relay_failed("relay_bind");
        return fail(h, RELAY_ERR_INVALID);
    }
    h.cmd = h.udp_ext1 ? RELAY_CMD_UDP_CHANNEL : RELAY_CMD_UDP_ASSOCIATE;
    if (h.bind_ext1) {
        fprintf(stderr, "relay bind ext1 mode used !!!\n");
        // Port 0 lets the kernel pick the data port and goes into the request as 0, leaving the
        // public port to the relay.
        local.sin_port = 0;
    } else if (local.sin_port == 0) {
        // Not the C library's rand(), whose unseeded state gives the same
        // ports at every start.
        int port = static_cast<int>(random_u32() & 0xffff);
        // Low draws are shifted up, not drawn again: 80 becomes 1104 and 0 becomes 1024. The
        // result stays within 1024 to 65535, with 1024 to 2047 twice as likely as the rest.
        if (port < RELAY_DEFAULT_PORT_FLOOR)
            port += RELAY_DEFAULT_PORT_FLOOR;
        local.sin_port = htons(static_cast<uint16_t>(port));
    }
    return relay_do_cmd(h, reinterpret_cast<const sockaddr *>(&local), sizeof local);
}
