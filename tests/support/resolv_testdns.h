// DNS messages and a loopback name server for the resolver tests.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "test_net.h"

namespace testdns {

using bytes = std::vector<unsigned char>;

inline constexpr uint16_t TYPE_A = 1;
inline constexpr uint16_t TYPE_CNAME = 5;
inline constexpr uint16_t FLAGS_ANSWER = 0x8180;    // response, recursion desired and available
// The answer flags with response code 3 in the low four bits, which says that the name does not
// exist.
inline constexpr uint16_t FLAGS_NXDOMAIN = 0x8183;

// One answer record: an A record (target is a dotted address) or a CNAME.
struct record {
    std::string name;
    uint16_t type = TYPE_A;
    std::string target;
};

// Appends the low 16 bits of `v`, high byte first as DNS sends numbers: 300 becomes 0x01 0x2c.
inline void put16(bytes &b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// Writes each label behind its length byte and ends with a zero byte: "a.bc" becomes 1 'a' 2 'b'
// 'c' 0. An empty name gives just the zero byte. Labels must be at most 63 bytes, the limit
// parse_query also keeps; names are written in full, without compression pointers.
inline void put_name(bytes &b, const std::string &name)
{
    size_t p = 0;
    while (p < name.size()) {
        size_t dot = name.find('.', p);
        if (dot == std::string::npos)
            dot = name.size();
        b.push_back(static_cast<unsigned char>(dot - p));
        b.insert(b.end(), name.begin() + static_cast<std::ptrdiff_t>(p), name.begin() + static_cast<std::ptrdiff_t>(dot));
        p = dot + 1;
    }
    b.push_back(0);
}

inline bytes answer(uint16_t id, const std::string &qname, const std::vector<record> &records,
                    uint16_t flags = FLAGS_ANSWER)
{
    bytes b;
    put16(b, id);
    put16(b, flags);
    // The four counts of the header: one question, the answer records, no authority and no
    // additional records.
    put16(b, 1);
    put16(b, static_cast<unsigned>(records.size()));
    put16(b, 0);
    put16(b, 0);
    put_name(b, qname);
    put16(b, TYPE_A);
    put16(b, 1);
    for (const record &r : records) {
        put_name(b, r.name);
        put16(b, r.type);
        put16(b, 1);
        // The time to live is 32 bits wide, written as two halves: 0 and 300 make 300 seconds.
        put16(b, 0);
        put16(b, 300);
        // Built apart from the message because its length has to be written ahead of it.
        bytes data;
        if (r.type == TYPE_A) {
            in_addr a{};
            inet_pton(AF_INET, r.target.c_str(), &a);
            // s_addr is already in network byte order, so its four bytes are copied as they lie in
            // memory.
            const auto *p = reinterpret_cast<const unsigned char *>(&a.s_addr);
            data.assign(p, p + 4);
        } else {
            put_name(data, r.target);
        }
        put16(b, static_cast<unsigned>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
    }
    return b;
}

inline bytes a_answer(uint16_t id, const std::string &qname, const std::string &address)
{
    return answer(id, qname, {{qname, TYPE_A, address}});
}

struct query {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::string name;
    uint16_t type = 0;
    uint16_t qclass = 0;
};

// A one-question query; nullopt when the bytes are not one.
inline std::optional<query> parse_query(const unsigned char *d, size_t len)
{
    // The fixed header takes 12 bytes; bytes 4 and 5 hold the question count, which must be 1.
    if (len < 12 || d[4] != 0 || d[5] != 1)
        return std::nullopt;
    query q;
    q.id = static_cast<uint16_t>(d[0] << 8 | d[1]);
    q.flags = static_cast<uint16_t>(d[2] << 8 | d[3]);
    size_t p = 12;
    while (p < len && d[p] != 0) {
        const size_t n = d[p++];
        // A longer length byte is no plain label (compression pointers have the top two bits set),
        // and a label may not run past the end.
        if (n > 63 || p + n > len)
            return std::nullopt;
        if (!q.name.empty())
            q.name += '.';
        q.name.append(reinterpret_cast<const char *>(d + p), n);
        p += n;
    }
    // `p` stands on the closing zero byte; with type and class, five bytes must end the message
    // exactly. For "a.bc" `p` is 17, so the length must be 22. A name without its zero byte fails
    // here too, which keeps the reads below in bounds.
    if (p + 5 != len)
        return std::nullopt;
    q.type = static_cast<uint16_t>(d[p + 1] << 8 | d[p + 2]);
    q.qclass = static_cast<uint16_t>(d[p + 3] << 8 | d[p + 4]);
    return q;
}

// A UDP socket bound to ip:port (0: any port); -1 on failure.
inline int bound_udp(const char *ip, int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in a = sockaddr_of(ip, port);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int local_port(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

struct datagram {
    bytes data;
    sockaddr_in from{};
};

// One datagram within `timeout_ms`, or nullopt.
inline std::optional<datagram> receive(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    // Both a timeout (0) and a poll error (-1) end here.
    if (poll(&p, 1, timeout_ms) != 1)
        return std::nullopt;
    datagram d;
    // No UDP payload is larger, so a datagram is never cut short.
    d.data.resize(65535);
    socklen_t len = sizeof d.from;
    const ssize_t n = recvfrom(fd, d.data.data(), d.data.size(), 0, reinterpret_cast<sockaddr *>(&d.from), &len);
    if (n < 0)
        return std::nullopt;
    d.data.resize(static_cast<size_t>(n));
    return d;
}

inline void send_to(int fd, const bytes &b, const sockaddr_in &to)
{
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

}  // namespace testdns
