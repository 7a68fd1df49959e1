// relay-sim: a stand-in relay server for tests, the server side of the relay
// protocol (SOCKS5 with RFC 1929 username/password or the private method 0xDB,
// commands 3 and 4, the 10-byte UDP header, keepalives).
//
//   relay-sim --listen HOST:PORT --user USER --password PASSWORD [options]
//
// The control connection is taken on TCP HOST:PORT, the relay's UDP endpoint
// is HOST:PORT too (--udp-port changes the port), and peers are reached from a
// public UDP socket (--public-port, default chosen by the system).  Datagrams
// from the gateway are unwrapped and sent to the peer named in their header;
// datagrams from peers are wrapped and sent to the gateway.  One session at a
// time: a new control connection replaces the old one.
//
// Options:
//   --method auto|simple|zuk|none|N  method to choose (auto: 0xDB when offered,
//                                    else username/password)
//   --refuse                         answer every authentication with status 1
//   --rep N                          reply code of the request (default 0)
//   --bind-ext1                      report the public port after the reply
//   --channel-id HEX                 channel id sent after a command 4 reply
//                                    (default a1b2c3d4)
//   --bnd-addr IP                    BND.ADDR of the reply (default HOST)
//   --ka-answer both|udp|ctrl|none   where keepalive requests are answered
//   --ka-request                     ask the gateway for a keepalive answer on
//                                    both paths once its UDP address is known
//   --silent                         read the greeting, answer nothing
//   --reset-after-method             answer the method, then close the
//                                    connection (FIN, then reset)
//   --reply-from-port N              send wrapped datagrams from this port
//   --log FILE                       event lines (default standard output)
//
// Event lines: "listening", "session N", "greeting methods=...", "auth simple
// user=U ok|refused", "auth zuk user=U ok|refused", "request cmd=C port=P",
// "udp keepalive request|answer", "ctrl keepalive request|answer",
// "data to IP:PORT N bytes: TEXT", "data from IP:PORT N bytes".  Passwords
// and keys are never written.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../stand_in.h"
#include "core/bytes.h"
#include "crypt/md5.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string text_of(const sockaddr_in &a)
{
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// Filled from the command line in main, which also settles udp_port, before the event loop starts;
// the handlers only read it. A udp_port of -1 means the TCP port is used, a public_port of 0 lets
// the system choose, and a reply_from_port of 0 means wrapped datagrams leave from udp_fd.
struct config {
    sockaddr_in listen{};
    std::string user, password;
    std::string method = "auto";
    bool refuse = false;
    int rep = 0;
    bool bind_ext1 = false;
    uint8_t channel_id[4] = {0xa1, 0xb2, 0xc3, 0xd4};
    in_addr bnd_addr{};
    bool bnd_addr_set = false;
    int udp_port = -1;
    int public_port = 0;
    std::string ka_answer = "both";
    bool ka_request = false;
    bool silent = false;
    bool reset_after_method = false;
    int reply_from_port = 0;
};

// Stages run in this order. Method 0x00 skips auth, and --silent jumps from greeting straight to
// granted so that later input is swallowed.
enum class stage { greeting, auth, request, granted };

// The defaults describe having no session, and end_session relies on that: it assigns a fresh
// object to forget everything about the old client. An xor_key of 0 leaves payloads unchanged,
// which is how sessions without the 0xDB method run.
struct session {
    int fd = -1;
    stage st = stage::greeting;
    bytes in;
    int method = 0;
    int cmd = 0;
    uint8_t xor_key = 0;
    bool client_known = false;
    bool asked = false;
    sockaddr_in client{};
};

FILE *out = stdout;
config cfg;
session s;
// reply_fd is the same descriptor as udp_fd unless --reply-from-port gives it a socket of its own.
int udp_fd = -1, public_fd = -1, reply_fd = -1;
int sessions = 0;

int bound_udp(const sockaddr_in &a) { return bound_udp_or_exit(a, "relay-sim: bind udp"); }

// Can be called with no session open, as fd is then -1. Resetting also clears client_known, so
// peer datagrams are dropped until the next session's gateway has sent one of its own.
void end_session()
{
    if (s.fd >= 0)
        close(s.fd);
    s = session{};
}

// MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that would
// end the process. The result is ignored because main notices the closed connection at its next
// recv.
void send_ctrl(const bytes &b)
{
    if (s.fd >= 0)
        send(s.fd, b.data(), b.size(), MSG_NOSIGNAL);
}

// Only auto looks at what the client offered, and it gives 0xFF when neither method is there. The
// other settings force their method even when it was not offered, so a test can see how the client
// takes that.
int choose_method(const bytes &offered)
{
    const auto has = [&](int m) {
        for (uint8_t o : offered)
            if (o == m)
                return true;
        return false;
    };
    if (cfg.method == "auto")
        return has(0xDB) ? 0xDB : (has(0x02) ? 0x02 : 0xFF);
    if (cfg.method == "simple")
        return 0x02;
    if (cfg.method == "zuk")
        return 0xDB;
    if (cfg.method == "none")
        return 0x00;
    // Base 0 accepts both notations: "0x80" and "128" each give 128. The mask keeps the result
    // within the single byte that is sent.
    return static_cast<int>(strtol(cfg.method.c_str(), nullptr, 0)) & 0xff;
}

// Shared end of both authentication forms. Callers erase the message from s.in first, so the next
// pass of ctrl_input starts at the request.
void reply_auth(bool ok, const char *kind, const std::string &user)
{
    // --refuse wins over correct credentials, and the logged word and the status byte both follow
    // the combined result.
    ok = ok && !cfg.refuse;
    fprintf(out, "auth %s user=%s %s\n", kind, user.c_str(), ok ? "ok" : "refused");
    send_ctrl({0x01, static_cast<uint8_t>(ok ? 0 : 1)});
    s.st = stage::request;
}

// Sends at most one request per session on each path. It needs the grant and the gateway's UDP
// address, so udp_from_gateway calls it after keepalives and after forwarded data, and the first
// call that finds everything in place sends.
void ask_keepalive()
{
    if (s.asked || !s.client_known || s.st != stage::granted || !cfg.ka_request)
        return;
    s.asked = true;
    // Second byte 0 asks and 1 answers. The same ten bytes serve on UDP and on the control
    // connection.
    const bytes req{0xDB, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
    sendto(udp_fd, req.data(), req.size(), 0, reinterpret_cast<const sockaddr *>(&s.client), sizeof s.client);
    send_ctrl(req);
    fprintf(out, "asked for keepalive answers\n");
}

// Runs the handshake over what has arrived on the control connection.
void ctrl_input()
{
    // TCP keeps no message boundaries, so each pass takes one complete message off the front of
    // s.in or returns and leaves the partial one for the next call. Several messages that arrived
    // together are handled in one call.
    for (;;) {
        bytes &in = s.in;
        if (s.st == stage::greeting) {
            // The second byte counts the methods that follow. For 05 02 02 DB it is 2, so four
            // bytes are needed; with only three here the function waits.
            if (in.size() < 2 || in.size() < 2u + in[1])
                return;
            // Copied out because the greeting is erased before choose_method reads the list.
            const bytes offered(in.begin() + 2, in.begin() + 2 + in[1]);
            std::string list;
            for (uint8_t m : offered) {
                if (!list.empty())
                    list += ',';
                list += std::to_string(m);
            }
            fprintf(out, "greeting methods=%s\n", list.c_str());
            in.erase(in.begin(), in.begin() + 2 + in[1]);
            if (cfg.silent) {
                s.st = stage::granted;  // swallow everything from now on
                in.clear();
                return;
            }
            s.method = choose_method(offered);
            // Sent before the 0xFF check below, so the client is told that no method was
            // acceptable before the connection closes.
            send_ctrl({0x05, static_cast<uint8_t>(s.method)});
            if (cfg.reset_after_method) {
                // The order matters: shutdown sends the FIN behind the method reply, then a zero
                // linger time makes the close in end_session reset the connection. Setting the
                // linger after the close would have no descriptor to act on.
                shutdown(s.fd, SHUT_WR);
                linger l{1, 0};
                setsockopt(s.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                fprintf(out, "reset after method\n");
                end_session();
                return;
            }
            if (s.method == 0xFF) {
                end_session();
                return;
            }
            // Any method other than 0x00 and 0x02, including a number forced with --method, is
            // read in the 0xDB layout below.
            s.st = s.method == 0x00 ? stage::request : stage::auth;
        } else if (s.st == stage::auth && s.method == 0x02) {
            // Layout is version, user length, user, password length, password. The tests run left
            // to right so that the password length is read only once it has arrived. User "bob"
            // with password "pw" has lengths 3 and 2, so 3 + 3 + 2 = 8 bytes are needed.
            if (in.size() < 2 || in.size() < 3u + in[1] || in.size() < 3u + in[1] + in[2 + in[1]])
                return;
            const size_t ulen = in[1];
            const size_t plen = in[2 + ulen];
            const std::string user(in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(ulen));
            const std::string pass(in.begin() + 3 + static_cast<std::ptrdiff_t>(ulen),
                                   in.begin() + 3 + static_cast<std::ptrdiff_t>(ulen + plen));
            in.erase(in.begin(), in.begin() + 3 + static_cast<std::ptrdiff_t>(ulen + plen));
            reply_auth(user == cfg.user && pass == cfg.password, "simple", user);
        } else if (s.st == stage::auth) {
            // Two leading bytes, the user, four key bytes and a 16-byte digest: 22 plus the user
            // length, so 25 for "bob".
            if (in.size() < 2 || in.size() < 22u + in[1])
                return;
            const size_t ulen = in[1];
            const std::string user(in.begin() + 2, in.begin() + 2 + static_cast<std::ptrdiff_t>(ulen));
            // Points into s.in, so the digest check and the copy of key[3] must both come before
            // the erase.
            const uint8_t *key = in.data() + 2 + ulen;
            md5_ctx ctx;
            md5_init(ctx);
            // The digest covers user, key bytes and password in this order, so the client proves
            // it knows the password without sending it. Another order gives a different sum and
            // refuses every client.
            md5_update(ctx, user);
            md5_update(ctx, std::span<const unsigned char>(key, 4));
            md5_update(ctx, cfg.password);
            md5_sum proof;
            md5_final(proof, ctx);
            const bool ok = user == cfg.user && memcmp(proof.data(), key + 4, 16) == 0;
            // The last key byte masks UDP payloads in both directions; control messages and the
            // 10-byte headers stay unmasked.
            s.xor_key = key[3];
            in.erase(in.begin(), in.begin() + 22 + static_cast<std::ptrdiff_t>(ulen));
            reply_auth(ok, "zuk", user);
        } else if (s.st == stage::request) {
            // The request has a fixed ten bytes, with the port in the last two, high byte first:
            // 1F 90 is 31 * 256 + 144 = 8080. The port is only logged.
            if (in.size() < 10)
                return;
            s.cmd = in[1];
            const int port = in[8] << 8 | in[9];
            in.erase(in.begin(), in.begin() + 10);
            fprintf(out, "request cmd=%d port=%d\n", s.cmd, port);
            // 05 REP 00 01 BND.ADDR BND.PORT, then the bind-ext1 port and the channel id.
            uint8_t reply[16];
            // The buffer fits the longest reply exactly: 10 bytes, 2 for the public port and 4 for
            // the channel id. A new field needs a larger buffer.
            byte_writer r(reply);
            r.u8(0x05);
            r.u8(static_cast<uint32_t>(cfg.rep));
            r.u8(0x00);
            r.u8(0x01);
            const in_addr bnd = cfg.bnd_addr_set ? cfg.bnd_addr : cfg.listen.sin_addr;
            // The address is already in network order and is copied raw, while udp_port is a
            // host-order number and goes through be16.
            r.raw(&bnd.s_addr, 4);
            r.be16(static_cast<uint32_t>(cfg.udp_port));
            if (cfg.rep == 0 && cfg.bind_ext1) {
                sockaddr_in pub{};
                socklen_t len = sizeof pub;
                // Asks the socket rather than cfg.public_port, which is 0 when the system chose
                // the port. sin_port is in network order already, so it too is copied raw.
                getsockname(public_fd, reinterpret_cast<sockaddr *>(&pub), &len);
                r.raw(&pub.sin_port, 2);
            }
            // udp_from_gateway expects this id at the start of each data header once the command
            // is 4.
            if (cfg.rep == 0 && s.cmd == 4)
                r.raw(cfg.channel_id, 4);
            send_ctrl(bytes(reply, reply + r.size()));
            s.st = stage::granted;
            ask_keepalive();
        } else {
            if (cfg.silent) {
                in.clear();
                return;
            }
            if (in.size() < 10)
                return;
            const bytes m(in.begin(), in.begin() + 10);
            // Ten bytes are removed whatever they hold, so an unknown message is skipped whole and
            // the next one still starts at the front.
            in.erase(in.begin(), in.begin() + 10);
            if (m[0] != 0xDB)
                continue;
            if (m[1] == 0) {
                fprintf(out, "ctrl keepalive request\n");
                if (cfg.ka_answer == "both" || cfg.ka_answer == "ctrl")
                    send_ctrl({0xDB, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0});
            } else if (m[1] == 1) {
                fprintf(out, "ctrl keepalive answer\n");
            }
        }
    }
}

void udp_from_gateway()
{
    uint8_t b[70000];
    sockaddr_in from{};
    socklen_t fromlen = sizeof from;
    // Read before the stage is checked: a datagram left in the socket would make poll return at
    // once, again and again.
    const ssize_t n = recvfrom(udp_fd, b, sizeof b, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
    if (n < 0)
        return;
    if (s.st != stage::granted) {
        fprintf(out, "udp before grant from %s\n", text_of(from).c_str());
        return;
    }
    // Updated by each datagram after the grant, so wrapped data follows a gateway whose port
    // changes.
    s.client = from;
    s.client_known = true;
    // Keepalives are picked out by their first byte ahead of the header check, since they carry
    // neither the channel id nor 0 0 0 1.
    if (n >= 10 && b[0] == 0xDB) {
        if (b[1] == 0) {
            fprintf(out, "udp keepalive request\n");
            if (cfg.ka_answer == "both" || cfg.ka_answer == "udp") {
                const uint8_t ack[10] = {0xDB, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
                sendto(udp_fd, ack, sizeof ack, 0, reinterpret_cast<const sockaddr *>(&from), sizeof from);
            }
        } else if (b[1] == 1) {
            fprintf(out, "udp keepalive answer\n");
        }
        ask_keepalive();
        return;
    }
    const uint8_t plain[4] = {0, 0, 0, 1};
    // A command 4 session starts its headers with the channel id, by default a1 b2 c3 d4; other
    // sessions use 0 0 0 1.
    const uint8_t *expected = s.cmd == 4 ? cfg.channel_id : plain;
    if (n < 10 || memcmp(b, expected, 4) != 0) {
        fprintf(out, "bad udp header %d bytes\n", static_cast<int>(n));
        return;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The peer's address and port sit in the header in network order, as sockaddr_in wants them,
    // so no conversion is needed.
    memcpy(&to.sin_addr.s_addr, b + 4, 4);
    memcpy(&to.sin_port, b + 8, 2);
    std::string payload;
    for (ssize_t i = 10; i < n; i++) {
        // XOR with the same byte both masks and unmasks: with key 5a, 41 becomes 1b and 1b becomes
        // 41 again. The buffer is changed in place because it is what gets forwarded.
        b[i] ^= s.xor_key;
        payload.push_back(static_cast<char>(b[i]));
    }
    fprintf(out, "data to %s %d bytes: %s\n", text_of(to).c_str(), static_cast<int>(n - 10), payload.c_str());
    // Leaves from the public socket, so the peer sees the public port and its answers arrive in
    // udp_from_peer.
    sendto(public_fd, b + 10, static_cast<size_t>(n - 10), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    ask_keepalive();
}

void udp_from_peer()
{
    uint8_t b[65536];
    sockaddr_in from{};
    socklen_t fromlen = sizeof from;
    // Received ten bytes into the buffer, which leaves room to write the header in front without
    // moving the payload.
    const ssize_t n = recvfrom(public_fd, b + 10, sizeof b - 10, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
    // With no gateway address there is nowhere to forward to; the datagram has been read and is
    // dropped.
    if (n < 0 || !s.client_known)
        return;
    // This direction uses 0 0 0 1 for command 4 as well. The address fields name the peer that
    // sent the data, where the gateway's own headers name the destination.
    b[0] = 0;
    b[1] = 0;
    b[2] = 0;
    b[3] = 1;
    memcpy(b + 4, &from.sin_addr.s_addr, 4);
    memcpy(b + 8, &from.sin_port, 2);
    for (ssize_t i = 0; i < n; i++)
        b[10 + i] ^= s.xor_key;
    fprintf(out, "data from %s %d bytes\n", text_of(from).c_str(), static_cast<int>(n));
    // With --reply-from-port the gateway sees data from a port other than the one it sends to;
    // keepalives still leave from udp_fd.
    sendto(reply_fd, b, static_cast<size_t>(n + 10), 0, reinterpret_cast<const sockaddr *>(&s.client),
           sizeof s.client);
}

}  // namespace

// Returns 2 for bad options and 1 when the log or the TCP port cannot be opened; after that the
// loop runs until a signal ends the process.
int main(int argc, char **argv)
{
    bool have_listen = false;
    std::string log_path;
    static const option longopts[] = {
        {"listen", required_argument, nullptr, 'L'},     {"user", required_argument, nullptr, 'u'},
        {"password", required_argument, nullptr, 'p'},   {"method", required_argument, nullptr, 'm'},
        {"refuse", no_argument, nullptr, 'R'},           {"rep", required_argument, nullptr, 'r'},
        {"bind-ext1", no_argument, nullptr, 'b'},        {"channel-id", required_argument, nullptr, 'c'},
        {"bnd-addr", required_argument, nullptr, 'B'},   {"udp-port", required_argument, nullptr, 'U'},
        {"public-port", required_argument, nullptr, 'P'}, {"ka-answer", required_argument, nullptr, 'k'},
        {"ka-request", no_argument, nullptr, 'K'},       {"silent", no_argument, nullptr, 's'},
        {"reset-after-method", no_argument, nullptr, 'x'}, {"reply-from-port", required_argument, nullptr, 'F'},
        {"log", required_argument, nullptr, 'l'},        {nullptr, 0, nullptr, 0}};
    // A test that dies does not leave its stand-in behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int c;
    bool bad = false;
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        switch (c) {
        case 'L': have_listen = parse_host_port(optarg, cfg.listen); break;
        case 'u': cfg.user = optarg; break;
        case 'p': cfg.password = optarg; break;
        case 'm': cfg.method = optarg; break;
        case 'R': cfg.refuse = true; break;
        case 'r': cfg.rep = atoi(optarg); break;
        case 'b': cfg.bind_ext1 = true; break;
        case 'c': {
            // Split high byte first to match the wire: a1b2c3d4 gives a1, b2, c3, d4, and a short
            // "ff" gives 00 00 00 ff.
            const unsigned long id = strtoul(optarg, nullptr, 16);
            for (int i = 0; i < 4; i++)
                cfg.channel_id[i] = static_cast<uint8_t>(id >> (24 - 8 * i));
            break;
        }
        // Text that is not an IPv4 address leaves the flag false, and the reply then reports HOST.
        case 'B': cfg.bnd_addr_set = inet_pton(AF_INET, optarg, &cfg.bnd_addr) == 1; break;
        case 'U': cfg.udp_port = atoi(optarg); break;
        case 'P': cfg.public_port = atoi(optarg); break;
        case 'k': cfg.ka_answer = optarg; break;
        case 'K': cfg.ka_request = true; break;
        case 's': cfg.silent = true; break;
        case 'x': cfg.reset_after_method = true; break;
        case 'F': cfg.reply_from_port = atoi(optarg); break;
        case 'l': log_path = optarg; break;
        default: bad = true; break;
        }
    }
    if (bad || !have_listen) {
        fprintf(stderr, "usage: %s --listen HOST:PORT --user USER --password PASSWORD [options]\n", argv[0]);
        return 2;
    }
    if (!log_path.empty() && !(out = fopen(log_path.c_str(), "a"))) {
        perror(log_path.c_str());
        return 1;
    }
    // Line buffering lets a test follow events as they happen, also in a file or pipe, which would
    // otherwise be written in blocks. It must come before the first output to the stream.
    setvbuf(out, nullptr, _IOLBF, 0);
    // Done after the option loop because --udp-port and --listen may come in either order.
    if (cfg.udp_port < 0)
        cfg.udp_port = ntohs(cfg.listen.sin_port);

    const int listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listen_fd, reinterpret_cast<const sockaddr *>(&cfg.listen), sizeof cfg.listen) < 0 ||
        listen(listen_fd, 8) < 0) {
        perror("relay-sim: listen");
        return 1;
    }
    // The UDP sockets share HOST and differ only in port. UDP and TCP ports are separate spaces,
    // so the first can use the TCP port's number.
    sockaddr_in a = cfg.listen;
    a.sin_port = htons(static_cast<uint16_t>(cfg.udp_port));
    udp_fd = bound_udp(a);
    a.sin_port = htons(static_cast<uint16_t>(cfg.public_port));
    public_fd = bound_udp(a);
    reply_fd = udp_fd;
    if (cfg.reply_from_port) {
        a.sin_port = htons(static_cast<uint16_t>(cfg.reply_from_port));
        reply_fd = bound_udp(a);
    }
    sockaddr_in pub{};
    socklen_t len = sizeof pub;
    getsockname(public_fd, reinterpret_cast<sockaddr *>(&pub), &len);
    // Printed ahead of "listening", so a reader that waits for that line already has the public
    // port.
    fprintf(out, "public port %d\n", ntohs(pub.sin_port));
    fprintf(out, "listening\n");

    for (;;) {
        // Rebuilt on each turn because s.fd changes between sessions; without a session the fourth
        // entry is left out of the poll.
        pollfd p[4] = {{listen_fd, POLLIN, 0}, {udp_fd, POLLIN, 0}, {public_fd, POLLIN, 0}, {s.fd, POLLIN, 0}};
        if (poll(p, s.fd >= 0 ? 4 : 3, -1) < 0)
            continue;
        if (p[0].revents & POLLIN) {
            const int fd = accept(listen_fd, nullptr, nullptr);
            if (fd >= 0) {
                // The old session is closed before the new descriptor is stored, since end_session
                // closes whatever s.fd holds.
                end_session();
                s.fd = fd;
                fprintf(out, "session %d\n", ++sessions);
            }
            continue;  // the old session's poll slot is stale
        }
        if (p[1].revents & POLLIN)
            udp_from_gateway();
        if (p[2].revents & POLLIN)
            udp_from_peer();
        // Hang-ups and errors also lead to recv, whose result of 0 or less ends the session;
        // ignoring them would keep poll returning at once.
        if (s.fd >= 0 && (p[3].revents & (POLLIN | POLLHUP | POLLERR))) {
            uint8_t b[4096];
            const ssize_t n = recv(s.fd, b, sizeof b, 0);
            if (n <= 0) {
                fprintf(out, "session closed\n");
                end_session();
            } else {
                s.in.insert(s.in.end(), b, b + n);
                ctrl_input();
            }
        }
    }
}
