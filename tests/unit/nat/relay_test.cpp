/*
 * Exercises a UDP relay client from its options through the handshake to wrapped datagrams and
 * keepalives, with loopback sockets of the test playing the relay. One group of tests puts a
 * handle into the granted state by hand and checks sending, receiving and keepalives against a
 * plain UDP endpoint. Another runs relay_bind against a threaded TCP server that follows a script,
 * then compares the bytes it received and the captured log. The handle must be gone before its
 * scripted server is destroyed, because the server's thread may be waiting for the client to hang
 * up. The rest cover options, authentication, the timed connect and the choice of a random port.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "crypt/md5.h"
#include "nat/relay.h"
#include "test_net.h"

namespace {

using bytes = std::vector<uint8_t>;

// The tests bind to port 0 and let the kernel pick, so this is how they learn the port they got.
sockaddr_in local_of(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return a;
}

// The caller owns the descriptor and closes it.
int udp_on_loopback()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = sockaddr_of("127.0.0.1", 0);
    EXPECT_EQ(0, bind(fd, as_sockaddr(a), sizeof a));
    return fd;
}

// One datagram within `ms`, or nothing.
bytes recv_dgram(int fd, sockaddr_in *from = nullptr, int ms = 1000)
{
    pollfd p{fd, POLLIN, 0};
    // A time-out and a poll error both give an empty vector, as does an empty datagram, so a
    // caller cannot tell them apart.
    if (poll(&p, 1, ms) != 1)
        return {};
    // Larger than the biggest UDP payload over IPv4, so a datagram is never cut here and a
    // comparison sees all its bytes.
    uint8_t b[70000];
    sockaddr_in f{};
    socklen_t len = sizeof f;
    const ssize_t n = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr *>(&f), &len);
    if (from)
        *from = f;
    return n < 0 ? bytes{} : bytes(b, b + n);
}

// Ten bytes, as long as the header of a wrapped datagram. In these tests kind 0 is a request and
// kind 1 its answer.
bytes keepalive(uint8_t kind) { return {0xDB, kind, 0x00, 0x01, 0, 0, 0, 0, 0, 0}; }

TEST(RelaySocket, OnlyIpv4AndFreshDefaults)
{
    EXPECT_FALSE(relay_socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP));
    relay_sock_ptr h = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_TRUE(h);
    EXPECT_GE(relay_fileno(*h), 0);
    EXPECT_EQ(-1, h->ctrl_fd);
    EXPECT_EQ(RELAY_DEFAULT_TIMEOUT, h->timeout);
    EXPECT_EQ(0, h->state);
    // release() gives up ownership first; otherwise the smart pointer would free the handle a
    // second time.
    EXPECT_EQ(0, relay_free(h.release()));
    EXPECT_EQ(-1, relay_free(nullptr));
}

TEST(RelaySocket, OptionsTable)
{
    relay_sock_ptr h = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_TRUE(h);
    const int seven = 7, one = 1;
    const sockaddr_in server = sockaddr_of("192.0.2.9", 1080);
    // Values go in by pointer and the option decides the type behind it: an int here, a
    // sockaddr_in for the server, a C string for user and password.
    EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::timeout, &seven));
    EXPECT_EQ(7, h->timeout);
    EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::reserved, &one));
    EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::server, &server));
    EXPECT_EQ(server.sin_addr.s_addr, h->server.sin_addr.s_addr);
    EXPECT_EQ(server.sin_port, h->server.sin_port);
    EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::user, "alice"));
    EXPECT_EQ("alice", *h->user);
    EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::password, "s3cret"));
    EXPECT_EQ("s3cret", *h->password);
    // For the strings a null pointer is a valid value that unsets the option, while for timeout,
    // at the end of this test, it is refused.
    EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::password, nullptr));
    EXPECT_FALSE(h->password);
    EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::encrypt, &one));
    EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::udp_ext1, &one));
    EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::bind_ext1, &one));
    // All three flags were set to 1, so the sum is 3 and 3 - 2 gives 1; with one flag left at 0
    // the result would be 0.
    EXPECT_EQ(1, h->encrypt + h->udp_ext1 + h->bind_ext1 - 2);

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    EXPECT_EQ(-1, relay_setsockopt(*h, relay_sock_option::server, &v6));
    EXPECT_EQ(RELAY_ERR_INVALID, relay_errno(*h));
    EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::user, nullptr));  // success clears the error
    EXPECT_EQ(0, relay_errno(*h));
    EXPECT_FALSE(h->user);
    // 9 is no known option, so the call has to fail even though the value pointer is good.
    EXPECT_EQ(-1, relay_setsockopt(*h, static_cast<relay_sock_option>(9), &one));
    EXPECT_EQ(RELAY_ERR_INVALID, relay_errno(*h));
    EXPECT_EQ(-1, relay_setsockopt(*h, relay_sock_option::timeout, nullptr));
}

TEST(RelaySocket, BindRefusesForeignAddressWithoutContactingTheServer)
{
    // Non-blocking, so that the accept further down returns at once when no connection is queued.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in srv = sockaddr_of("127.0.0.1", 0);
    ASSERT_EQ(0, bind(listener, as_sockaddr(srv), sizeof srv));
    ASSERT_EQ(0, listen(listener, 4));
    srv = local_of(listener);

    relay_sock_ptr h = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_EQ(0, relay_setsockopt(*h, relay_sock_option::server, &srv));
    const sockaddr_in foreign = sockaddr_of("10.0.0.1", 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, relay_bind(*h, as_sockaddr(foreign), sizeof foreign));
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    EXPECT_EQ(-1, relay_bind(*h, reinterpret_cast<const sockaddr *>(&v6), sizeof v6));
    // A length of 8 is shorter than a sockaddr_in, so it is refused whatever the address says.
    EXPECT_EQ(-1, relay_bind(*h, as_sockaddr(foreign), 8));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(RELAY_ERR_INVALID, relay_errno(*h));
    EXPECT_EQ(-1, h->ctrl_fd);
    EXPECT_EQ(-1, accept(listener, nullptr, nullptr));
    // EAGAIN means the accept queue is empty: the handle never connected, which matches its
    // ctrl_fd of -1.
    EXPECT_EQ(EAGAIN, errno);

    sockaddr_in out{};
    socklen_t len = sizeof out;
    // Without a finished handshake there is no mapped address to report.
    EXPECT_EQ(-1, relay_getsockname(*h, reinterpret_cast<sockaddr *>(&out), &len));
    EXPECT_EQ(RELAY_ERR_INVALID, relay_errno(*h));
    close(listener);
}

TEST(RelaySocket, DestructionWipesThePasswordAndTheHandshakeBuffer)
{
    alignas(relay_sock) unsigned char storage[sizeof(relay_sock)];
    // Placement new keeps the memory in the test's hands, so its bytes can still be searched once
    // the destructor has run.
    auto *h = new (storage) relay_sock;
    h->password = "pw-secret";  // short enough to live inside the handle
    h->buf.fill('S');
    h->~relay_sock();
    const std::string left(reinterpret_cast<const char *>(storage), sizeof storage);
    EXPECT_EQ(std::string::npos, left.find("pw-secret"));
    EXPECT_EQ(std::string::npos, left.find("SSSS"));
}

// A handle as the handshake leaves it, its endpoint a UDP socket of the test.
struct RelayGranted : ::testing::Test {
    relay_sock_ptr h;
    int endpoint = -1;
    sockaddr_in ep{};
    sockaddr_in data_addr{};

    void SetUp() override
    {
        // No server takes part: SetUp writes the state, endpoint and mapped address straight into
        // the handle, so these tests do not depend on relay_bind.
        h = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        ASSERT_TRUE(h);
        const sockaddr_in any = sockaddr_of("127.0.0.1", 0);
        // The data socket needs a known loopback address, because the tests send to it directly.
        ASSERT_EQ(0, bind(h->fd, as_sockaddr(any), sizeof any));
        data_addr = local_of(h->fd);
        endpoint = udp_on_loopback();
        ep = local_of(endpoint);
        h->state = RELAY_STATE_GRANTED;
        h->udp_endpoint = ep;
        // This differs from both real socket addresses, so a getsockname that returned a local
        // address would be noticed.
        h->mapped = sockaddr_of("203.0.113.5", 40000);
    }
    void TearDown() override { close(endpoint); }

    void from_endpoint(const bytes &b) { from(endpoint, b); }
    void from(int fd, const bytes &b)
    {
        ASSERT_EQ(static_cast<ssize_t>(b.size()),
                  sendto(fd, b.data(), b.size(), 0, as_sockaddr(data_addr), sizeof data_addr));
        // Waits until the datagram has arrived, because the receive that follows uses MSG_DONTWAIT
        // and could otherwise run too early.
        pollfd p{h->fd, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 1000));
    }
    // Returns the result of relay_recvfrom. On success out is cut to the payload; on failure it
    // keeps its 2048 bytes and means nothing.
    int recv(bytes &out, sockaddr_in *src = nullptr)
    {
        out.assign(2048, 0);
        sockaddr_in s{};
        socklen_t len = sizeof s;
        const int n = relay_recvfrom(*h, out, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&s), &len);
        if (n >= 0) {
            out.resize(static_cast<size_t>(n));
            EXPECT_EQ(sizeof s, len);
        }
        if (src)
            *src = s;
        return n;
    }
};

TEST_F(RelayGranted, SendtoWrapsThePayload)
{
    const sockaddr_in peer = sockaddr_of("198.51.100.7", 5060);
    const bytes payload{'O', 'P', 'T'};
    // The result counts the payload alone: 3 here, although 13 bytes go out with the header.
    EXPECT_EQ(3, relay_sendto(*h, payload, 0, as_sockaddr(peer), sizeof peer));
    // Four leading bytes, the peer's address, then its port with the high byte first: 5060 is
    // 0x13C4. The payload follows from the eleventh byte.
    EXPECT_EQ((bytes{0, 0, 0, 1, 198, 51, 100, 7, 0x13, 0xC4, 'O', 'P', 'T'}), recv_dgram(endpoint));

    // A channel id takes the place of the four leading bytes; address and port stay where they
    // were.
    h->channel_id = {0x00, 0x9a, 0x00, 0x00};
    h->encrypt = 1;
    // The payload is XORed with the low byte of the key alone, 0x42 here. The other key bytes
    // differ from it so that using one of them would show.
    h->key = 0x12345642;
    EXPECT_EQ(3, relay_sendto(*h, payload, 0, as_sockaddr(peer), sizeof peer));
    EXPECT_EQ((bytes{0x00, 0x9a, 0x00, 0x00, 198, 51, 100, 7, 0x13, 0xC4, 'O' ^ 0x42, 'P' ^ 0x42, 'T' ^ 0x42}),
              recv_dgram(endpoint));

    EXPECT_EQ(-1, relay_sendto(*h, payload, 0, as_sockaddr(peer), 8));
    EXPECT_EQ(RELAY_ERR_INVALID, relay_errno(*h));
    // Taking the state back is enough to stop sending, even with the endpoint still filled in.
    h->state = 0;
    EXPECT_EQ(-1, relay_sendto(*h, payload, 0, as_sockaddr(peer), sizeof peer));
    EXPECT_EQ(RELAY_ERR_NOT_GRANTED, relay_errno(*h));
}

TEST_F(RelayGranted, RecvfromUnwrapsAndReportsThePeer)
{
    bytes out;
    sockaddr_in src{};
    // The header stays in clear and names the peer, 0x162E being port 5678. Encryption is switched
    // on after the datagram was queued, which works because decoding happens at the receive.
    from_endpoint({0, 0, 0, 1, 192, 0, 2, 44, 0x16, 0x2E, 'h' ^ 0x42, 'i' ^ 0x42});
    h->encrypt = 1;
    h->key = 0x42;
    ASSERT_EQ(2, recv(out, &src));
    EXPECT_EQ("hi", std::string(out.begin(), out.end()));
    EXPECT_EQ(sockaddr_of("192.0.2.44", 5678).sin_addr.s_addr, src.sin_addr.s_addr);
    EXPECT_EQ(htons(5678), src.sin_port);

    // A payload longer than the buffer is cut by the receive.
    h->encrypt = 0;
    from_endpoint({0, 0, 0, 1, 1, 2, 3, 4, 0, 9, 'a', 'b', 'c', 'd'});
    uint8_t small[2];
    // The result is 2, not the 4 bytes that were sent, so it never exceeds the buffer. Null
    // address pointers are accepted when the peer is of no interest.
    EXPECT_EQ(2, relay_recvfrom(*h, small, MSG_DONTWAIT, nullptr, nullptr));
    EXPECT_EQ('a', small[0]);

    // An empty payload is a datagram of length 0.
    from_endpoint({0, 0, 0, 1, 1, 2, 3, 4, 0, 9});
    // 0 has to stay distinct from -1, the result for a datagram that carried nothing for the
    // caller.
    EXPECT_EQ(0, recv(out));
}

TEST_F(RelayGranted, MalformedAndErrorHeaders)
{
    // A non-zero second byte is an error from the relay and is passed on as the error number, so 5
    // gives 5. The value 4 is mapped to EHOSTUNREACH, since a caller that retries on EINTR would
    // otherwise try again for no reason. Nine bytes are one short of a header.
    struct {
        const char *name;
        bytes datagram;
        int error;
    } cases[] = {
        {"relay error 5", {0, 5, 0, 1, 0, 0, 0, 0, 0, 0, 'x'}, 5},
        {"relay error 4 is not EINTR", {0, 4, 0, 1, 0, 0, 0, 0, 0, 0}, EHOSTUNREACH},
        {"first byte 1", {1, 0, 0, 1, 0, 0, 0, 0, 0, 0}, RELAY_ERR_MALFORMED},
        {"nine bytes", {0, 0, 0, 1, 0, 0, 0, 0, 0}, RELAY_ERR_MALFORMED},
        {"bytes 2 and 3", {0, 0, 0, 2, 0, 0, 0, 0, 0, 0}, RELAY_ERR_MALFORMED},
        {"keepalive answer", keepalive(1), RELAY_ERR_NO_DATA},
        {"other keepalive kind", {0xDB, 7, 0, 1, 0, 0, 0, 0, 0, 0}, RELAY_ERR_NO_DATA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        from_endpoint(c.datagram);
        bytes out;
        EXPECT_EQ(-1, recv(out));
        EXPECT_EQ(c.error, relay_errno(*h));
    }
    uint8_t buf[16];
    sockaddr_in src{};
    socklen_t short_len = 8;
    // Nothing is queued for this call or the last one, so their errors come from the checks on the
    // length and the state, not from a datagram.
    EXPECT_EQ(-1, relay_recvfrom(*h, buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&src), &short_len));
    EXPECT_EQ(RELAY_ERR_INVALID, relay_errno(*h));
    h->state = 0;
    EXPECT_EQ(-1, relay_recvfrom(*h, buf, MSG_DONTWAIT, nullptr, nullptr));
    EXPECT_EQ(RELAY_ERR_NOT_GRANTED, relay_errno(*h));
}

TEST_F(RelayGranted, KeepaliveRequestIsAnsweredAtOnceAndAnswerResetsTheCount)
{
    // A starting value other than 0 shows that a request leaves the count alone and that an answer
    // clears it.
    h->missed = 4;
    from_endpoint(keepalive(0));
    bytes out;
    // Keepalives are handled inside the receive, so the caller sees -1 with RELAY_ERR_NO_DATA
    // although a datagram did arrive.
    EXPECT_EQ(-1, recv(out));
    EXPECT_EQ(RELAY_ERR_NO_DATA, relay_errno(*h));
    EXPECT_EQ(keepalive(1), recv_dgram(endpoint));
    EXPECT_EQ(4, h->missed);
    from_endpoint(keepalive(1));
    EXPECT_EQ(-1, recv(out));
    EXPECT_EQ(0, h->missed);
}

TEST_F(RelayGranted, DatagramsFromAnyoneButTheRelayAreDropped)
{
    const int stranger = udp_on_loopback();
    const bytes forged{0, 0, 0, 1, 6, 6, 6, 6, 0, 1, 'x'};
    // Before the relay has spoken from its own port, another port of its host passes.
    from(stranger, forged);
    bytes out;
    EXPECT_EQ(1, recv(out));
    // This receive is what fixes the port: from here on the sender's port is compared as well as
    // its address.
    from_endpoint(forged);
    EXPECT_EQ(1, recv(out));
    // Now that it has, only that port counts.
    from(stranger, forged);
    EXPECT_EQ(-1, recv(out));
    EXPECT_EQ(RELAY_ERR_NO_DATA, relay_errno(*h));
    // A keepalive request from elsewhere gets no answer either.
    from(stranger, keepalive(0));
    EXPECT_EQ(-1, recv(out));
    // A short wait, since nothing is expected and the full default would be spent on every run.
    EXPECT_TRUE(recv_dgram(endpoint, nullptr, 100).empty());
    close(stranger);

    // Another host.
    const int far = socket(AF_INET, SOCK_DGRAM, 0);
    // Another loopback address stands for another host, so no second machine is needed.
    const sockaddr_in other = sockaddr_of("127.0.0.2", 0);
    ASSERT_EQ(0, bind(far, as_sockaddr(other), sizeof other));
    // Clearing the flag lifts the port check again, so the refusal below can only come from the
    // address.
    h->endpoint_port_seen = false;
    from(far, forged);
    EXPECT_EQ(-1, recv(out));
    EXPECT_EQ(RELAY_ERR_NO_DATA, relay_errno(*h));
    close(far);
}

TEST_F(RelayGranted, SeventhUnansweredKeepaliveFails)
{
    // Each call adds one to the count. The five in the loop take it from 1 to 6 and still succeed;
    // the next makes it 7 and fails.
    h->missed = 1;  // the handshake's own keepalive
    for (int i = 2; i <= 6; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(0, relay_keepalive(*h));
        EXPECT_EQ(keepalive(0), recv_dgram(endpoint));
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, relay_keepalive(*h));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(keepalive(0), recv_dgram(endpoint));  // sent, then judged
}

TEST_F(RelayGranted, ControlConnectionIsDrainedAndAnswered)
{
    int pair[2];
    // A local stream pair takes the place of the TCP connection to the relay: pair[0] goes into
    // the handle and pair[1] is the relay's side.
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    h->ctrl_fd = pair[0];
    h->missed = 3;
    const bytes req = keepalive(0);
    // A request cut in two, junk, and an answer.
    ASSERT_EQ(4, write(pair[1], req.data(), 4));
    ASSERT_EQ(0, relay_keepalive(*h));
    uint8_t got[64];
    EXPECT_EQ(10, read(pair[1], got, sizeof got));  // only our own keepalive so far
    EXPECT_EQ(keepalive(0), bytes(got, got + 10));
    // The incomplete request changed nothing, so the count goes from 3 to 4 for the keepalive just
    // sent.
    EXPECT_EQ(4, h->missed);

    // 26 bytes in one write: the missing 6 of the request, 10 of junk and 10 of an answer. Ten
    // bytes make one message, so the junk fills exactly one and the answer after it stays aligned.
    bytes rest(req.begin() + 4, req.end());
    const bytes junk{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    rest.insert(rest.end(), junk.begin(), junk.end());
    const bytes ans = keepalive(1);
    rest.insert(rest.end(), ans.begin(), ans.end());
    ASSERT_EQ(static_cast<ssize_t>(rest.size()), write(pair[1], rest.data(), rest.size()));
    ASSERT_EQ(0, relay_keepalive(*h));
    EXPECT_EQ(1, h->missed);  // answered, then one more sent
    EXPECT_EQ(20, read(pair[1], got, sizeof got));
    EXPECT_EQ(keepalive(1), bytes(got, got + 10));  // the request's answer
    EXPECT_EQ(keepalive(0), bytes(got + 10, got + 20));
    // Both rounds also sent a keepalive on the data socket; these calls take them off the
    // endpoint.
    recv_dgram(endpoint);
    recv_dgram(endpoint);

    // The relay hung up: the round fails instead of writing into a dead connection.
    close(pair[1]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, relay_keepalive(*h));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(RELAY_ERR_CLOSED, relay_errno(*h));
}

TEST_F(RelayGranted, KeepaliveNeverWaitsForAFullControlConnection)
{
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    h->ctrl_fd = pair[0];
    h->timeout = 1;  // what a blocking send would wait, at most
    // A relay that stopped reading: the connection takes nothing more.
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    const bytes filler(4096, 0x55);
    size_t filled = 0;
    // Adds what was really written, which may be less than 4096. The failing write returns -1 and
    // must add 0, as the cast would turn it into a huge number.
    for (ssize_t n = 0; n >= 0; filled += static_cast<size_t>(n > 0 ? n : 0))
        n = write(pair[0], filler.data(), filler.size());
    // Single bytes fill any room that was too small for a large block.
    for (ssize_t n = 0; n >= 0; filled += static_cast<size_t>(n > 0 ? n : 0))
        n = write(pair[0], filler.data(), 1);
    // Back to blocking, so that avoiding the wait is up to relay_keepalive and not a gift of the
    // descriptor's mode.
    fcntl(pair[0], F_SETFL, 0);

    for (int round = 1; round <= 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0, relay_keepalive(*h));  // no time-out: nothing waited
        EXPECT_EQ(round, h->missed);        // each counts as unanswered
        EXPECT_EQ(keepalive(0), recv_dgram(endpoint));  // the data socket's goes all the same
    }
    // The relay reads again: the held keepalive and the next one follow the
    // filler whole, one after the other.
    bytes got;
    uint8_t chunk[65536];
    pollfd p{pair[1], POLLIN, 0};
    // With a time-out of 0 the loop ends as soon as the connection is empty; a plain read would
    // block there.
    while (poll(&p, 1, 0) == 1) {
        const ssize_t n = read(pair[1], chunk, sizeof chunk);
        ASSERT_GT(n, 0);
        got.insert(got.end(), chunk, chunk + n);
    }
    // Nothing but filler arrived, so no part of a keepalive had been squeezed in during the three
    // rounds.
    ASSERT_EQ(filled, got.size());
    ASSERT_EQ(0, relay_keepalive(*h));
    for (ssize_t n; poll(&p, 1, 0) == 1 && (n = read(pair[1], chunk, sizeof chunk)) > 0;)
        got.insert(got.end(), chunk, chunk + n);
    const bytes ka = keepalive(0);
    // Two keepalives follow the filler, not four: the three rounds on the full connection left one
    // held, and the call after the drain sends that one and then its own, 20 bytes together.
    bytes expected(filled, 0x55);
    expected.insert(expected.end(), ka.begin(), ka.end());
    expected.insert(expected.end(), ka.begin(), ka.end());
    EXPECT_EQ(expected, got);
    close(pair[1]);
}

TEST_F(RelayGranted, GetsocknameGivesTheMappedAddress)
{
    sockaddr_in out{};
    socklen_t len = sizeof out;
    ASSERT_EQ(0, relay_getsockname(*h, reinterpret_cast<sockaddr *>(&out), &len));
    EXPECT_EQ(sizeof out, len);
    EXPECT_EQ(h->mapped.sin_addr.s_addr, out.sin_addr.s_addr);
    EXPECT_EQ(htons(40000), out.sin_port);
    // One byte less than a sockaddr_in, so the address would not fit and the call is refused.
    len = 15;
    EXPECT_EQ(-1, relay_getsockname(*h, reinterpret_cast<sockaddr *>(&out), &len));
    EXPECT_EQ(RELAY_ERR_INVALID, relay_errno(*h));
}

TEST(RelayZukAuth, ProofStandsForThePassword)
{
    relay_sock_ptr h = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_EQ(0, relay_setsockopt(*h, relay_sock_option::user, "gw01"));
    ASSERT_EQ(0, relay_setsockopt(*h, relay_sock_option::password, "pa55"));
    bytes out(RELAY_BUF_SIZE);
    const int n = relay_zuk_auth(*h, out);
    // 26 bytes in all: a leading 1, the name's length, the name gw01, 4 key bytes and a 16-byte
    // MD5 digest.
    ASSERT_EQ(4 + 22, n);
    EXPECT_EQ(1, out[0]);
    EXPECT_EQ(4, out[1]);
    EXPECT_EQ("gw01", std::string(out.begin() + 2, out.begin() + 6));
    // The key travels with its high byte first, and the same value stays in the handle for the
    // payload encryption later.
    const uint32_t key = static_cast<uint32_t>(out[6]) << 24 | out[7] << 16 | out[8] << 8 | out[9];
    EXPECT_EQ(h->key, key);
    // Payloads are XORed with this byte, so a zero would send them unchanged.
    EXPECT_NE(0u, key & 0xff);
    // The digest covers the name, the key bytes as sent and the password, in that order. A server
    // that knows the password can compute it again, so the password itself stays out of the
    // message.
    bytes input{'g', 'w', '0', '1', out[6], out[7], out[8], out[9], 'p', 'a', '5', '5'};
    md5_sum proof;
    md5_digest(input, proof);
    EXPECT_EQ(bytes(proof.begin(), proof.end()), bytes(out.begin() + 10, out.begin() + 26));
    const std::string msg(out.begin(), out.begin() + n);
    EXPECT_EQ(std::string::npos, msg.find("pa55"));

    // One byte short of the 26 needed, so the call has to fail and not write past the end.
    bytes tiny(4 + 21);
    EXPECT_EQ(-1, relay_zuk_auth(*h, tiny));
    // 256 characters is one more than a single length byte can express.
    ASSERT_EQ(0, relay_setsockopt(*h, relay_sock_option::password, std::string(256, 'p').c_str()));
    EXPECT_EQ(-1, relay_zuk_auth(*h, out));

    testing::internal::CaptureStderr();
    ASSERT_EQ(0, relay_setsockopt(*h, relay_sock_option::password, nullptr));
    EXPECT_EQ(-1, relay_zuk_auth(*h, out));
    // Now both are missing, yet a single line about the user name is logged, so the name is
    // checked before the password.
    ASSERT_EQ(0, relay_setsockopt(*h, relay_sock_option::user, nullptr));
    EXPECT_EQ(-1, relay_zuk_auth(*h, out));
    EXPECT_EQ("password missing\nuser name missing\n", testing::internal::GetCapturedStderr());
}

TEST(RelayTimedConnect, ConnectsRefusesAndTimesOut)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in srv = sockaddr_of("127.0.0.1", 0);
    ASSERT_EQ(0, bind(listener, as_sockaddr(srv), sizeof srv));
    // A backlog of 0 keeps the accept queue as short as the system allows, so a few connections
    // that nobody accepts fill it.
    ASSERT_EQ(0, listen(listener, 0));
    srv = local_of(listener);

    testing::internal::CaptureStderr();
    const int ok = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(0, timed_connect(ok, as_sockaddr(srv), sizeof srv, 2));
    EXPECT_EQ(0, fcntl(ok, F_GETFL) & O_NONBLOCK);  // blocking again

    // Nobody listens on a port just freed.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in freed = sockaddr_of("127.0.0.1", 0);
    ASSERT_EQ(0, bind(probe, as_sockaddr(freed), sizeof freed));
    freed = local_of(probe);
    close(probe);
    const int refused = socket(AF_INET, SOCK_STREAM, 0);
    // The system's error number is the return value, not -1 with errno set.
    EXPECT_EQ(ECONNREFUSED, timed_connect(refused, as_sockaddr(freed), sizeof freed, 2));

    // A full accept queue drops the handshake: the wait runs out.
    std::vector<int> fill;
    int r = 0;
    // The connection in ok already takes up room in the queue. How many more fit depends on the
    // system, so the loop goes on until the first failure, eight tries at most.
    for (int i = 0; i < 8 && r == 0; i++) {
        fill.push_back(socket(AF_INET, SOCK_STREAM, 0));
        r = timed_connect(fill.back(), as_sockaddr(srv), sizeof srv, 1);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(RELAY_ERR_TIMEOUT, r);
    // The captured log has to name the address and port that were tried, and the reason for the
    // refusal.
    EXPECT_NE(std::string::npos, err.find("127.0.0.1:" + std::to_string(ntohs(srv.sin_port)) + "\n"));
    EXPECT_NE(std::string::npos, err.find("socket error Connection refused\n"));
    for (int fd : fill)
        close(fd);
    close(ok);
    close(refused);
    close(listener);
}

// A server that plays a script on one control connection: each step reads an
// exact number of bytes (kept for the test) and then writes its answer.
struct scripted_server {
    struct step {
        size_t expect;
        bytes answer;
    };
    int listener = -1;
    sockaddr_in addr{};
    std::vector<bytes> received;
    // Set once the script has ended. Waiting for it also makes the thread's writes to received
    // visible to the test.
    std::promise<void> done;
    std::thread th;

    explicit scripted_server(std::vector<step> script, bool hang_up_at_end = false)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        addr = sockaddr_of("127.0.0.1", 0);
        bind(listener, as_sockaddr(addr), sizeof addr);
        // Listening starts before the thread does, so a client can connect at once, even if accept
        // has not been reached.
        listen(listener, 1);
        addr = local_of(listener);
        // The script is copied into the thread because the parameter is gone when the constructor
        // returns. The thread also keeps this, so the object must stay where it is.
        th = std::thread([this, script, hang_up_at_end] {
            const int fd = accept(listener, nullptr, nullptr);
            for (const step &s : script) {
                bytes got(s.expect);
                // This count hides the promise of the same name inside the loop; the done after
                // the loop is the promise again.
                size_t done = 0;
                while (done < got.size()) {
                    const ssize_t n = read(fd, got.data() + done, got.size() - done);
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                }
                // If the client closed early, what did arrive is kept, shortened to its real
                // length, and the script stops.
                got.resize(done);
                received.push_back(got);
                if (done < s.expect)
                    break;
                // An empty answer means the server reads and stays silent, which the time-out case
                // relies on.
                if (!s.answer.empty() && write(fd, s.answer.data(), s.answer.size()) < 0)
                    break;
            }
            done.set_value();
            // Unless told to hang up, wait for the client to.
            uint8_t b[64];
            // Keeping the connection open lets a silent server lead to a time-out in the client;
            // hanging up at once leads to a closed connection instead.
            while (!hang_up_at_end && read(fd, b, sizeof b) > 0) {
            }
            close(fd);
        });
    }
    ~scripted_server()
    {
        // The thread may be waiting for the client to close, so the handle has to go first. A
        // handle declared after the server is destroyed before it, which gives that order.
        th.join();
        close(listener);
    }
    // Waits until the script has been played (the connection may stay open).
    void join() { done.get_future().wait(); }
};

bytes reply(uint8_t rep, const sockaddr_in &bnd)
{
    // The address is already in network order and is copied byte by byte; the port is split by
    // hand, so 41000 becomes 0xA0, 0x28.
    bytes r{5, rep, 0, 1};
    const auto *a = reinterpret_cast<const uint8_t *>(&bnd.sin_addr.s_addr);
    r.insert(r.end(), a, a + 4);
    r.push_back(static_cast<uint8_t>(ntohs(bnd.sin_port) >> 8));
    r.push_back(static_cast<uint8_t>(ntohs(bnd.sin_port)));
    return r;
}

// The endpoint is the UDP address the scripted reply names, so what the handle sends after the
// handshake arrives here.
struct RelayHandshake : ::testing::Test {
    int endpoint = -1;
    sockaddr_in ep{};
    std::string err;
    void SetUp() override
    {
        endpoint = udp_on_loopback();
        ep = local_of(endpoint);
    }
    void TearDown() override { close(endpoint); }

    // The server's address is set as the relay's. A null user or password leaves that option
    // unset, which some cases need.
    relay_sock_ptr handle(scripted_server &srv, const char *user, const char *password, int encrypt = 0,
                          int udp_ext1 = 0, int bind_ext1 = 0)
    {
        relay_sock_ptr h = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        const int two = 2;
        EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::server, &srv.addr));
        EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::user, user));
        EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::password, password));
        EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::encrypt, &encrypt));
        EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::udp_ext1, &udp_ext1));
        EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::bind_ext1, &bind_ext1));
        // Two instead of the default, so a script that does not match fails soon.
        EXPECT_EQ(0, relay_setsockopt(*h, relay_sock_option::timeout, &two));
        return h;
    }
    int bind_port(relay_sock &h, int port)
    {
        const sockaddr_in local = sockaddr_of("0.0.0.0", port);
        testing::internal::CaptureStderr();
        const int r = relay_bind(h, as_sockaddr(local), sizeof local);
        // The log is kept in err even when the bind fails, so a test can check what was and was
        // not written.
        err = testing::internal::GetCapturedStderr();
        return r;
    }
};

TEST_F(RelayHandshake, SimpleAuthWithCommand3)
{
    // The sizes are those of the three client messages: a 3-byte greeting, 14 bytes of name and
    // password with a length before each, and a 10-byte command. A wrong length would stall or
    // shift the exchange.
    scripted_server srv({{3, {5, 2}}, {2 + 5 + 1 + 6, {1, 0}}, {10, reply(0, ep)}});
    relay_sock_ptr h = handle(srv, "alice", "s3cr3t");
    ASSERT_EQ(0, bind_port(*h, 41000));
    // The thread fills received, so it is read only after this wait.
    srv.join();
    ASSERT_EQ(3u, srv.received.size());
    EXPECT_EQ((bytes{5, 1, 2}), srv.received[0]);
    EXPECT_EQ((bytes{1, 5, 'a', 'l', 'i', 'c', 'e', 6, 's', '3', 'c', 'r', '3', 't'}), srv.received[1]);
    // The requested port sits in the last two bytes: 41000 is 0xA028.
    EXPECT_EQ((bytes{5, 3, 0, 1, 0, 0, 0, 0, 0xA0, 0x28}), srv.received[2]);
    EXPECT_EQ(RELAY_STATE_GRANTED, h->state);
    EXPECT_EQ(ep.sin_port, h->udp_endpoint.sin_port);
    EXPECT_EQ(1, h->missed);
    EXPECT_EQ(keepalive(0), recv_dgram(endpoint));  // the handshake's own keepalive

    sockaddr_in mapped{};
    socklen_t len = sizeof mapped;
    ASSERT_EQ(0, relay_getsockname(*h, reinterpret_cast<sockaddr *>(&mapped), &len));
    // The reply gives no separate mapped port in this mode, so the handle reports the relay's
    // address together with the local port, not the port of the endpoint.
    EXPECT_EQ(srv.addr.sin_addr.s_addr, mapped.sin_addr.s_addr);
    EXPECT_EQ(htons(41000), mapped.sin_port);

    EXPECT_NE(std::string::npos, err.find("using the simple auth method\n"));
    EXPECT_NE(std::string::npos, err.find("cmd=3 0.0.0.0:41000\n"));
    EXPECT_NE(std::string::npos,
              err.find("udp bind succeed: 127.0.0.1:41000/" + std::to_string(ntohs(ep.sin_port)) + "\n"));
    EXPECT_NE(std::string::npos, err.find("bind socket " + std::to_string(h->fd) + "\n"));
    // The password goes to the server in clear with this method but must not reach the log.
    EXPECT_EQ(std::string::npos, err.find("s3cr3t"));
}

TEST_F(RelayHandshake, PrivateMethodCommand4AndBindExt1)
{
    // The extra bytes follow the reply: the port of bind-ext1, then the channel id.
    bytes r = reply(0, ep);
    // 0xC351 is 50001, the port that becomes the mapped one; the four bytes after it are the
    // channel id.
    r.insert(r.end(), {0xC3, 0x51, 0x00, 0x9a, 0x00, 0x07});
    // Here the greeting has four bytes because two methods are offered. The authentication has 24:
    // two leading bytes, the 2-byte name, 4 of key and 16 of digest.
    scripted_server srv({{4, {5, 0xDB}}, {2 + 2 + 4 + 16, {1, 0}}, {10, r}});
    relay_sock_ptr h = handle(srv, "gw", "pw", 1, 1, 1);
    ASSERT_EQ(0, bind_port(*h, 0));
    srv.join();
    EXPECT_EQ((bytes{5, 2, 0xDB, 2}), srv.received[0]);
    EXPECT_EQ(24u, srv.received[1].size());
    EXPECT_EQ((bytes{5, 4, 0, 1, 0, 0, 0, 0, 0, 0}), srv.received[2]);  // the relay picks the port
    EXPECT_EQ((std::array<uint8_t, 4>{0x00, 0x9a, 0x00, 0x07}), h->channel_id);
    EXPECT_EQ(htons(0xC351), h->mapped.sin_port);
    EXPECT_EQ(1, h->encrypt);
    EXPECT_NE(0u, h->key & 0xff);
    EXPECT_NE(std::string::npos, err.find("relay bind ext1 mode used !!!\n"));
    EXPECT_NE(std::string::npos, err.find("the new encrypt method enabled\n"));
    EXPECT_NE(std::string::npos, err.find("using the zuk encrypt auth method\nusing the new encrypt method\n"));
    EXPECT_NE(std::string::npos, err.find("udp bind ext1 mode: port = 50001\n"));
    // The log shows the id as a little-endian number without leading zeros: bytes 00 9a 00 07 read
    // as 0x07009a00.
    EXPECT_NE(std::string::npos, err.find("cmd=4 channel_id=7009a00\n"));
    EXPECT_EQ(std::string::npos, err.find("pw\n"));

    // Sent datagrams carry the channel id exactly as given, the payload XORed.
    recv_dgram(endpoint);
    const sockaddr_in peer = sockaddr_of("192.0.2.1", 5060);
    ASSERT_EQ(1, relay_sendto(*h, bytes{'A'}, 0, as_sockaddr(peer), sizeof peer));
    const bytes d = recv_dgram(endpoint);
    ASSERT_EQ(11u, d.size());
    EXPECT_EQ((bytes{0x00, 0x9a, 0x00, 0x07}), bytes(d.begin(), d.begin() + 4));
    EXPECT_EQ('A' ^ static_cast<uint8_t>(h->key), d[10]);
}

TEST_F(RelayHandshake, MethodNoneSkipsAuthentication)
{
    // With method 0 the server expects the command right after the greeting. An authentication
    // message in between would land in the second step and fail the comparison.
    scripted_server srv({{3, {5, 0}}, {10, reply(0, ep)}});
    relay_sock_ptr h = handle(srv, nullptr, nullptr);
    ASSERT_EQ(0, bind_port(*h, 5000));
    srv.join();
    EXPECT_EQ((bytes{5, 3, 0, 1, 0, 0, 0, 0, 0x13, 0x88}), srv.received[1]);
}

TEST_F(RelayHandshake, RefusalsEndTheBind)
{
    struct {
        const char *name;
        std::vector<scripted_server::step> script;
        bool hang_up;
        const char *user;
        const char *password;
        int error;
        // A log line that has to appear for this case, or null when no line of its own is
        // expected.
        const char *line;
    } cases[] = {
        {"method 0xFF", {{3, {5, 0xFF}}}, false, "u", "p", RELAY_ERR_AUTH, nullptr},
        {"status 1", {{3, {5, 2}}, {5, {1, 1}}}, false, "u", "p", RELAY_ERR_AUTH, "using the simple auth method\n"},
        {"no user", {{3, {5, 2}}}, false, nullptr, "p", RELAY_ERR_AUTH, "user name missing\n"},
        {"no password", {{3, {5, 2}}}, false, "u", nullptr, RELAY_ERR_AUTH, "password missing\n"},
        {"reply 5", {{3, {5, 0}}, {10, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}}}, false, "u", "p", 5, nullptr},
        {"closed before the reply", {{3, {5, 0}}, {10, {}}}, true, "u", "p", RELAY_ERR_CLOSED, "recvn error: "},
        {"silent", {{3, {}}}, false, "u", "p", RELAY_ERR_TIMEOUT, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scripted_server srv(c.script, c.hang_up);
        relay_sock_ptr h = handle(srv, c.user, c.password);
        const int one = 1;
        // Shortened again because the silent case has to sit through the whole time-out.
        ASSERT_EQ(0, relay_setsockopt(*h, relay_sock_option::timeout, &one));
        EXPECT_EQ(-1, bind_port(*h, 6000));
        EXPECT_EQ(c.error, relay_errno(*h));
        // Whichever step failed, the handle must not end up granted, since sending and receiving
        // check that state.
        EXPECT_NE(RELAY_STATE_GRANTED, h->state);
        EXPECT_NE(std::string::npos, err.find("relay_do_cmd:relay.cpp:"));
        EXPECT_NE(std::string::npos, err.find(": FAILED\n"));
        if (c.line) {
            EXPECT_NE(std::string::npos, err.find(c.line));
        }
        h.reset();  // hang up, so the server ends
        srv.join();
    }
}

TEST(RelayBind, RandomPortIsNeverBelow1024)
{
    // No server listens: every bind fails after choosing its port, which the
    // data socket keeps.
    for (int i = 0; i < 200; i++) {
        relay_sock_ptr h = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        const sockaddr_in srv = sockaddr_of("127.0.0.1", 1);
        ASSERT_EQ(0, relay_setsockopt(*h, relay_sock_option::server, &srv));
        const sockaddr_in local = sockaddr_of("0.0.0.0", 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, relay_bind(*h, as_sockaddr(local), sizeof local));
        testing::internal::GetCapturedStderr();
        const int port = ntohs(local_of(h->fd).sin_port);
        // Port 0 means the socket is not bound, for instance because the chosen port was taken, so
        // there is nothing to judge.
        if (port != 0) {
            EXPECT_GE(port, 1024);
        }
    }
}

TEST(RelayBindDeathTest, RandomPortIsNotTheSameAtEveryStart)
{
    // A fresh process, as at start-up: nothing has drawn a random number yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The ports an unseeded rand() would give, then that state again.
            srand(1);
            int unseeded[2];
            for (int &p : unseeded) {
                // Keeps 16 bits and lifts low values over the limit: 700 becomes 1724.
                p = rand() & 0xffff;
                if (p < 1024)
                    p += 1024;
            }
            srand(1);
            int drawn[2];
            for (int &p : drawn) {
                relay_sock_ptr h = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
                const sockaddr_in srv = sockaddr_of("127.0.0.1", 1);
                if (relay_setsockopt(*h, relay_sock_option::server, &srv) != 0)
                    _exit(2);
                const sockaddr_in local = sockaddr_of("0.0.0.0", 0);
                (void)relay_bind(*h, as_sockaddr(local), sizeof local);
                // Both ports have to equal the unseeded ones for the child to exit with 1, so one
                // match by chance does not fail the test.
                p = ntohs(local_of(h->fd).sin_port);
            }
            _exit(drawn[0] == unseeded[0] && drawn[1] == unseeded[1] ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
