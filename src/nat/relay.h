// The relay-server client.  With a relay configured, every SIP datagram of the
// gateway goes through the relay server: a SOCKS5 handshake (RFC 1928, with
// RFC 1929 username/password or the private method 0xDB, and the private
// command 4) on a TCP control connection, then datagrams to the relay's UDP
// endpoint behind a 10-byte header, kept alive by 10-byte keepalives.  The
// calls are shaped like the socket calls they replace; each failure leaves its
// reason in the handle's `error`.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

inline constexpr int RELAY_METHOD_NONE = 0x00;
inline constexpr int RELAY_METHOD_USERPASS = 0x02;
inline constexpr int RELAY_METHOD_ZUK = 0xDB;
inline constexpr int RELAY_CMD_UDP_ASSOCIATE = 3;
inline constexpr int RELAY_CMD_UDP_CHANNEL = 4;  // private: UDP associate with a channel id
inline constexpr int RELAY_HEADER_SIZE = 10;
inline constexpr int RELAY_KEEPALIVE_SIZE = 10;
inline constexpr uint8_t RELAY_KEEPALIVE_MARK = 0xDB;
inline constexpr int RELAY_DEFAULT_TIMEOUT = 20;  // seconds
inline constexpr int RELAY_STATE_GRANTED = 4;
// Keepalives that may go unanswered; the next one fails.
inline constexpr int RELAY_MAX_MISSED = 5;
inline constexpr int RELAY_BUF_SIZE = 1024;
inline constexpr int RELAY_DEFAULT_PORT_FLOOR = 1024;  // random local ports start here
inline constexpr int RELAY_BIND_ATTEMPTS = 5;          // per relay entry at start-up

// relay_error: an errno value, a SOCKS5 reply code, or one of these.
inline constexpr int RELAY_ERR_INVALID = 22;     // invalid argument
inline constexpr int RELAY_ERR_NOT_GRANTED = 25;
inline constexpr int RELAY_ERR_AUTH = 13;        // authentication refused
inline constexpr int RELAY_ERR_MALFORMED = 33;   // malformed relay datagram
inline constexpr int RELAY_ERR_NO_DATA = 11;     // a keepalive (or a foreign datagram) was consumed
inline constexpr int RELAY_ERR_TIMEOUT = 110;
inline constexpr int RELAY_ERR_CLOSED = 32;      // the server closed the connection

enum class relay_sock_option : int {
    timeout = 1,    // const int *: seconds for each connect, send and receive of the handshake
    reserved = 2,   // const int *: accepted, no effect
    server = 3,     // const sockaddr_in *: the relay server (IPv4 only)
    user = 4,       // const char * or null: copied; null clears
    password = 5,   // const char * or null: copied; null clears
    encrypt = 6,    // const int *: XOR the payload with the low byte of the key
    udp_ext1 = 7,   // const int *: request the private command 4
    bind_ext1 = 8,  // const int *: the relay chooses the public port and reports it
};

// One relay connection.  Owns both sockets and the credentials; freed with
// relay_free (the destructor closes the sockets and wipes the password).
struct relay_sock {
    relay_sock() = default;
    relay_sock(const relay_sock &) = delete;
    relay_sock &operator=(const relay_sock &) = delete;
    ~relay_sock();

    int family = AF_INET;
    int type = SOCK_DGRAM;
    int protocol = IPPROTO_UDP;
    int fd = -1;       // the data socket
    int ctrl_fd = -1;  // the TCP control connection, -1 until the handshake opens it
    std::array<uint8_t, 4> channel_id{};  // as received after command 4; zero when none
    int timeout = RELAY_DEFAULT_TIMEOUT;
    int cmd = RELAY_CMD_UDP_ASSOCIATE;
    sockaddr_in server{};
    std::optional<std::string> user;
    std::optional<std::string> password;
    int error = 0;
    int state = 0;   // RELAY_STATE_GRANTED once the relay granted the request
    int missed = 0;  // keepalives sent since the last answer
    sockaddr_in mapped{};        // the public address peers reach the gateway at
    sockaddr_in udp_endpoint{};  // where every datagram goes
    std::array<uint8_t, RELAY_BUF_SIZE> buf{};  // handshake messages
    int encrypt = 0;
    int udp_ext1 = 0;
    int bind_ext1 = 0;
    uint32_t key = 0;  // of the private authentication; its low byte keys the payload

    // Bytes of a control-connection message not yet complete.
    std::array<uint8_t, RELAY_KEEPALIVE_SIZE> ctrl_pending{};
    int ctrl_pending_len = 0;
    // The rest of a message for the control connection that it did not take
    // yet (it is written without waiting).
    std::array<uint8_t, RELAY_KEEPALIVE_SIZE> ctrl_out{};
    size_t ctrl_out_len = 0;
    // Set once a datagram came from the endpoint's own port: from then on the
    // port must match too.
    bool endpoint_port_seen = false;
};

struct relay_sock_deleter {
    void operator()(relay_sock *h) const;
};
using relay_sock_ptr = std::unique_ptr<relay_sock, relay_sock_deleter>;

// Only AF_INET is accepted; creates the data socket.  Null on failure.
relay_sock_ptr relay_socket(int family, int type, int protocol);
// Closes both sockets and frees the handle; 0, or -1 for none.
int relay_free(relay_sock *handle);
int relay_fileno(const relay_sock &handle);
int relay_errno(const relay_sock &handle);

// 0 or -1 (error 22 for an unknown option, a missing value or a non-IPv4
// server).  A successful call clears `error`.
[[nodiscard]] int relay_setsockopt(relay_sock &handle, relay_sock_option option, const void *value);

// Copies `mapped` (16 bytes) once the relay granted the request and `*length`
// is at least 16; otherwise error 22.
[[nodiscard]] int relay_getsockname(relay_sock &handle, sockaddr *address, socklen_t *length);

// Binds through the relay: `address` must be IPv4 and 0.0.0.0 or the relay
// server's; port 0 becomes a random port from 1024 up (or is left to the relay
// with bind_ext1).  Runs the whole handshake; blocks up to `timeout` seconds
// per step.  0 or -1.
[[nodiscard]] int relay_bind(relay_sock &handle, const sockaddr *address, socklen_t length);
// The handshake itself, for a local address already chosen.  On failure the
// sockets stay open for relay_free.
[[nodiscard]] int relay_do_cmd(relay_sock &handle, const sockaddr *address, socklen_t length);

// Connects `fd` within `seconds`: 0, RELAY_ERR_TIMEOUT, or the socket's error.
// The socket's blocking mode is restored.
[[nodiscard]] int timed_connect(int fd, const sockaddr *address, socklen_t length, int seconds);

// Builds the private authentication message into `out`: 01, ULEN, USER, KEY
// (4 bytes, big-endian), MD5(USER, KEY, password).  Sets `key`.  Returns the
// length, or -1 when user or password is missing or too long.
[[nodiscard]] int relay_zuk_auth(relay_sock &handle, std::span<uint8_t> out);

// Sends one datagram to `destination` through the relay; returns the payload
// bytes sent, or -1 (error 25 before the grant, 22 for a non-IPv4 destination,
// else errno).
[[nodiscard]] int relay_sendto(relay_sock &handle, std::span<const uint8_t> data, int flags,
                               const sockaddr *destination, socklen_t destination_length);

// Receives one datagram into `buffer` (longer payloads are cut); the source is
// the peer named in the relay's header.  -1 with error 11 when a keepalive or a
// datagram from anywhere but the relay's endpoint was consumed; error 33 for a
// malformed header; the relay's own error code otherwise.
[[nodiscard]] int relay_recvfrom(relay_sock &handle, std::span<uint8_t> buffer, int flags, sockaddr *source,
                                 socklen_t *source_length);

// One keepalive round, every 30 s: answers what waits on the control
// connection, sends a keepalive there and on the data socket.  Nothing waits:
// a control connection that takes nothing now keeps the message for the next
// round, and the keepalive counts as unanswered.  -1 when a send fails, the
// control connection broke, or more than RELAY_MAX_MISSED keepalives went
// unanswered.
[[nodiscard]] int relay_keepalive(relay_sock &handle);
// Answers a keepalive request on the data socket.
[[nodiscard]] int relay_keepalive_ack(relay_sock &handle);
