// stun-sim: a stand-in STUN server for tests.
//
//   stun-sim --listen HOST:PORT --mapped HOST:PORT [--mode MODE]
//            [--reply-from HOST:PORT] [--log FILE]
//
// Answers every Binding Request (RFC 3489) on HOST:PORT with a Binding
// Response carrying --mapped as MAPPED-ADDRESS.  Responses are built here byte
// by byte, independently of the client's encoder.  MODE changes the answer:
//
//   normal             the well-formed response (default)
//   silent             no answer at all
//   short              19 bytes
//   bad-length         header length 4 more than the attributes
//   ipv6               MAPPED-ADDRESS of family 2
//   bad-family         MAPPED-ADDRESS of family 3
//   address-length     MAPPED-ADDRESS of 4 bytes
//   change-request     CHANGE-REQUEST of 8 bytes
//   username-5         USERNAME of 5 bytes
//   username-256       USERNAME of 256 bytes
//   integrity-16       MESSAGE-INTEGRITY of 16 bytes
//   error-short        ERROR-CODE of 3 bytes
//   error-long-reason  ERROR-CODE of 261 bytes, then MAPPED-ADDRESS (well-formed)
//   unknown-list       UNKNOWN-ATTRIBUTES of 20 bytes
//   overrun            an attribute longer than the message
//   optional-unknown   attribute 0x8022, then MAPPED-ADDRESS (well-formed)
//   mandatory-unknown  attribute 0x0022, then MAPPED-ADDRESS
//   other-id           the response with another transaction id
//   other-address      the response sent from --reply-from (default: PORT + 1)
//
// Each request is logged as "request from IP:PORT" and each answer as
// "answer MODE N bytes" (to FILE with --log, else standard output); the line
// "listening" tells that the socket is bound.
#include <arpa/inet.h>
#include <getopt.h>
#include <netinet/in.h>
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

namespace {

using bytes = std::vector<uint8_t>;

void put16(bytes &b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

bytes attr(unsigned type, const bytes &value, int claimed = -1)
{
    bytes b;
    put16(b, type);
    put16(b, claimed < 0 ? static_cast<unsigned>(value.size()) : static_cast<unsigned>(claimed));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

bytes address_value(uint8_t family, const sockaddr_in &a)
{
    bytes v{0, family};
    const uint16_t port = ntohs(a.sin_port);
    put16(v, port);
    const uint32_t ip = ntohl(a.sin_addr.s_addr);
    put16(v, ip >> 16);
    put16(v, ip & 0xffff);
    return v;
}

// The answer to a request with transaction id `id`, or nothing for "silent".
bool build_answer(const std::string &mode, const uint8_t *id, const sockaddr_in &mapped, bytes &out)
{
    const bytes good = attr(0x0001, address_value(1, mapped));
    std::vector<bytes> attrs;
    int length_delta = 0;
    bytes tid(id, id + 16);
    if (mode == "normal" || mode == "other-address") {
        attrs = {good};
    } else if (mode == "silent") {
        return false;
    } else if (mode == "short") {
        out.assign(19, 0);
        out[1] = 0x01;
        out[0] = 0x01;
        return true;
    } else if (mode == "bad-length") {
        attrs = {good};
        length_delta = 4;
    } else if (mode == "ipv6") {
        attrs = {attr(0x0001, address_value(2, mapped))};
    } else if (mode == "bad-family") {
        attrs = {attr(0x0001, address_value(3, mapped))};
    } else if (mode == "address-length") {
        attrs = {attr(0x0001, {0, 1, 0, 1})};
    } else if (mode == "change-request") {
        attrs = {good, attr(0x0003, bytes(8, 0))};
    } else if (mode == "username-5") {
        attrs = {attr(0x0006, bytes(5, 'u')), good};
    } else if (mode == "username-256") {
        attrs = {attr(0x0006, bytes(256, 'u')), good};
    } else if (mode == "integrity-16") {
        attrs = {good, attr(0x0008, bytes(16, 0))};
    } else if (mode == "error-short") {
        attrs = {attr(0x0009, bytes(3, 0)), good};
    } else if (mode == "error-long-reason") {
        bytes v{0, 0, 4, 0};
        v.insert(v.end(), 257, 'r');
        attrs = {attr(0x0009, v), good};
    } else if (mode == "unknown-list") {
        attrs = {attr(0x000A, bytes(20, 0)), good};
    } else if (mode == "overrun") {
        attrs = {attr(0x0001, address_value(1, mapped), 16)};
    } else if (mode == "optional-unknown") {
        attrs = {attr(0x8022, bytes(4, 0)), good};
    } else if (mode == "mandatory-unknown") {
        attrs = {attr(0x0022, bytes(4, 0)), good};
    } else if (mode == "other-id") {
        attrs = {good};
        tid[0] ^= 0xff;
    } else {
        return false;
    }
    bytes body;
    for (const bytes &a : attrs)
        body.insert(body.end(), a.begin(), a.end());
    out.clear();
    put16(out, 0x0101);
    put16(out, static_cast<unsigned>(static_cast<int>(body.size()) + length_delta));
    out.insert(out.end(), tid.begin(), tid.end());
    out.insert(out.end(), body.begin(), body.end());
    return true;
}

const char *const modes[] = {"normal",       "silent",         "short",           "bad-length",
                             "ipv6",         "bad-family",     "address-length",  "change-request",
                             "username-5",   "username-256",   "integrity-16",    "error-short",
                             "error-long-reason", "unknown-list", "overrun",     "optional-unknown",
                             "mandatory-unknown", "other-id",  "other-address"};

bool known_mode(const std::string &m)
{
    for (const char *k : modes)
        if (m == k)
            return true;
    return false;
}

int bound_socket(const sockaddr_in &a) { return bound_udp_or_exit(a, "stun-sim: bind"); }

}  // namespace

int main(int argc, char **argv)
{
    sockaddr_in listen_addr{}, mapped{}, reply_from{};
    bool have_listen = false, have_mapped = false, have_reply_from = false;
    std::string mode = "normal";
    std::string log_path;
    static const option longopts[] = {{"listen", required_argument, nullptr, 'L'},
                                      {"mapped", required_argument, nullptr, 'm'},
                                      {"mode", required_argument, nullptr, 'M'},
                                      {"reply-from", required_argument, nullptr, 'r'},
                                      {"log", required_argument, nullptr, 'l'},
                                      {nullptr, 0, nullptr, 0}};
    // A test that dies does not leave its stand-in behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int c;
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        switch (c) {
        case 'L': have_listen = parse_host_port(optarg, listen_addr); break;
        case 'm': have_mapped = parse_host_port(optarg, mapped); break;
        case 'M': mode = optarg; break;
        case 'r': have_reply_from = parse_host_port(optarg, reply_from); break;
        case 'l': log_path = optarg; break;
        default: have_listen = false; break;
        }
    }
    if (!have_listen || !have_mapped || !known_mode(mode)) {
        fprintf(stderr, "usage: %s --listen HOST:PORT --mapped HOST:PORT [--mode MODE] [--reply-from HOST:PORT] "
                        "[--log FILE]\n", argv[0]);
        return 2;
    }
    FILE *log = log_path.empty() ? stdout : fopen(log_path.c_str(), "a");
    if (!log) {
        perror(log_path.c_str());
        return 1;
    }
    setvbuf(log, nullptr, _IOLBF, 0);

    const int fd = bound_socket(listen_addr);
    int reply_fd = fd;
    if (mode == "other-address") {
        if (!have_reply_from) {
            reply_from = listen_addr;
            reply_from.sin_port = htons(static_cast<uint16_t>(ntohs(listen_addr.sin_port) + 1));
        }
        reply_fd = bound_socket(reply_from);
    }
    fprintf(log, "listening\n");

    uint8_t buf[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromlen = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (n < 0)
            continue;
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        // Only Binding Requests are answered.
        if (n < 20 || buf[0] != 0x00 || buf[1] != 0x01 || (buf[2] << 8 | buf[3]) != n - 20) {
            fprintf(log, "ignored %d bytes from %s:%d\n", static_cast<int>(n), ip, ntohs(from.sin_port));
            continue;
        }
        fprintf(log, "request from %s:%d\n", ip, ntohs(from.sin_port));
        bytes answer;
        if (!build_answer(mode, buf + 4, mapped, answer))
            continue;
        sendto(reply_fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr *>(&from), sizeof from);
        fprintf(log, "answer %s %d bytes\n", mode.c_str(), static_cast<int>(answer.size()));
    }
}
