// The relay client against the stand-in relay server over loopback, in the
// test's own network namespace (fixed ports).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "fake_clock.h"
#include "core/ktimer.h"
#include "app/relay_select.h"
#include "nat/relay.h"
#include "test_net.h"
#include "test_text.h"

namespace {

using bytes = std::vector<uint8_t>;

// BINARY_DIR has to be a string literal macro set by the build: it is joined to the path by
// literal concatenation.
const std::string sim_bin = BINARY_DIR "/relay-sim";

// One relay-sim process and its log. The tests see what the relay did only through that log, so
// each expectation about the relay's side is a search for a line in it.
struct relay_server {
    child_process proc;
    std::string log;
    relay_server(int port, std::vector<std::string> extra)
    {
        // The port in the name keeps the logs of two relays in one test apart. The old log goes
        // before the start, or a "listening" line of an earlier run could end the wait below too
        // soon.
        log = "/tmp/relay-sim-" + std::to_string(port) + ".log";
        unlink(log.c_str());
        std::vector<std::string> argv{sim_bin, "--listen", "127.0.0.1:" + std::to_string(port), "--user", "gw",
                                      "--password", "pw-secret", "--log", log};
        argv.insert(argv.end(), extra.begin(), extra.end());
        proc.start(argv);
        // The constructor returns only once the relay has reported that it listens, so a test may
        // connect at once.
        EXPECT_TRUE(wait_for("listening\n"));
    }
    std::string text() const { return read_file(log); }
    // Reads the whole log again every 5 ms until `needle` occurs at least `times` times. Nothing
    // is consumed: lines logged before the call count too, and more occurrences than asked for
    // also pass. Where an exact number matters, the caller has to check the upper bound itself.
    bool wait_for(const std::string &needle, int times = 1, int ms = 3000) const
    {
        for (int waited = 0; waited <= ms; waited += 5) {
            if (count_of(text(), needle) >= times)
                return true;
            usleep(5000);
        }
        return false;
    }
};

relay_options options(const char *server)
{
    relay_options o;
    o.server = server;
    o.port = 1080;
    o.user = "gw";
    o.password = "pw-secret";
    return o;
}

// Runs the selection with stderr captured and checks that the password never shows up in it. Only
// one stderr capture can be active at a time, so no caller may hold one across this call.
int select_quietly(const relay_options &o, relay_sock_ptr &h)
{
    testing::internal::CaptureStderr();
    const int r = relay_select_server(o, h);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string::npos, err.find("pw-secret"));
    return r;
}

// Reads the data socket as the transport would: keepalives are consumed (-1
// with error 11); returns the first payload within `ms`, or -1.
int pump(relay_sock &h, bytes &payload, sockaddr_in *src = nullptr, int ms = 1000)
{
    // Every round counts as 10 ms even when a datagram ended its poll early, so `ms` bounds the
    // wait and is not exact. With `ms` 0 there is a single round that doesn't wait.
    for (int waited = 0; waited <= ms; waited += 10) {
        pollfd p{relay_fileno(h), POLLIN, 0};
        if (poll(&p, 1, ms ? 10 : 0) != 1)
            continue;
        // Room for the largest UDP datagram, made anew each round because the result is cut to its
        // length. After a -1 the vector may still hold these zeros, so callers use it only when a
        // length came back.
        payload.assign(65535, 0);
        sockaddr_in s{};
        socklen_t len = sizeof s;
        const int n = relay_recvfrom(h, payload, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&s), &len);
        if (n >= 0) {
            payload.resize(static_cast<size_t>(n));
            if (src)
                *src = s;
            return n;
        }
    }
    return -1;
}

int udp_socket(const char *ip, int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in a = sockaddr_of(ip, port);
    EXPECT_EQ(0, bind(fd, as_sockaddr(a), sizeof a));
    return fd;
}

// An empty string means a timeout, a failed read or an empty datagram; the callers expect text, so
// they need not tell these apart.
std::string recv_text(int fd, sockaddr_in *from = nullptr, int ms = 2000)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return "";
    char b[2048];
    sockaddr_in f{};
    socklen_t len = sizeof f;
    const ssize_t n = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr *>(&f), &len);
    if (from)
        *from = f;
    return n < 0 ? "" : std::string(b, static_cast<size_t>(n));
}

// Takes the first "public port " of the log; 12 is the length of that text, so "public port 47000"
// gives 47000. Without such a line the result is -1.
int public_port(const relay_server &srv)
{
    const std::string t = srv.text();
    const auto at = t.find("public port ");
    return at == std::string::npos ? -1 : atoi(t.c_str() + at + 12);
}

// One handshake: the relay's arguments, the client options that go with them, and the log lines
// proving that this path was taken.
struct variant {
    const char *name;
    std::vector<std::string> sim_args;
    int encrypt, udp_ext1, bind_ext1;
    bool with_credentials;
    std::vector<std::string> log_lines;
};

TEST(RelaySim, EachHandshakeCarriesADatagramEachWay)
{
    // Expected lines ending in "port=" leave the client's port open, since it differs from run to
    // run. The bind-ext1 cases demand "port=0" with the line end, so a request naming a real port
    // fails them.
    const std::vector<variant> variants = {
        {"username/password, command 3", {"--method", "simple"}, 0, 0, 0, true,
         {"greeting methods=2\n", "auth simple user=gw ok\n", "request cmd=3 port="}},
        {"private method", {}, 1, 0, 0, true,
         {"greeting methods=219,2\n", "auth zuk user=gw ok\n", "request cmd=3 port="}},
        {"no authentication", {"--method", "none"}, 0, 0, 0, false, {"request cmd=3 port="}},
        {"command 4", {"--method", "simple", "--channel-id", "00c0ffee"}, 0, 1, 0, true, {"request cmd=4 port="}},
        {"bind-ext1", {"--bind-ext1", "--public-port", "47000"}, 0, 0, 1, true, {"request cmd=3 port=0\n"}},
        {"everything", {"--bind-ext1", "--public-port", "47001", "--channel-id", "0a0b0c0d"}, 1, 1, 1, true,
         {"auth zuk user=gw ok\n", "request cmd=4 port=0\n"}},
    };
    const int peer = udp_socket("127.0.0.1", 6060);
    for (const variant &v : variants) {
        SCOPED_TRACE(v.name);
        relay_server srv(1080, v.sim_args);
        relay_options o = options("127.0.0.1");
        o.encrypt = v.encrypt;
        o.udp_ext1 = v.udp_ext1;
        o.bind_ext1 = v.bind_ext1;
        if (!v.with_credentials)
            o.user = o.password = nullptr;
        // Declared after `srv` and so destroyed before it, at the end of each pass.
        relay_sock_ptr h;
        ASSERT_EQ(0, select_quietly(o, h));
        for (const std::string &line : v.log_lines)
            EXPECT_TRUE(srv.wait_for(line)) << line;
        // Nothing here has called relay_keepalive yet: these first requests, one on each path,
        // come from the bind itself.
        EXPECT_TRUE(srv.wait_for("udp keepalive request\n"));
        EXPECT_TRUE(srv.wait_for("ctrl keepalive request\n"));

        sockaddr_in mapped{};
        socklen_t len = sizeof mapped;
        ASSERT_EQ(0, relay_getsockname(*h, reinterpret_cast<sockaddr *>(&mapped), &len));
        EXPECT_EQ(sockaddr_of("127.0.0.1", 0).sin_addr.s_addr, mapped.sin_addr.s_addr);
        // With bind-ext1 the relay's public port is what the client must report as its own;
        // otherwise it is the port of its local data socket.
        if (v.bind_ext1) {
            EXPECT_EQ(public_port(srv), ntohs(mapped.sin_port));
        } else {
            sockaddr_in local{};
            socklen_t ll = sizeof local;
            getsockname(relay_fileno(*h), reinterpret_cast<sockaddr *>(&local), &ll);
            EXPECT_EQ(local.sin_port, mapped.sin_port);
            EXPECT_GE(ntohs(mapped.sin_port), 1024);
        }

        // Out through the relay to the peer.
        const std::string out = "REGISTER sip:example.net SIP/2.0\r\n\r\n";
        const sockaddr_in peer_addr = sockaddr_of("127.0.0.1", 6060);
        // The length returned is that of the payload alone, without the header put before it for
        // the relay.
        ASSERT_EQ(static_cast<int>(out.size()),
                  relay_sendto(*h, bytes(out.begin(), out.end()), 0, as_sockaddr(peer_addr), sizeof peer_addr));
        sockaddr_in from{};
        EXPECT_EQ(out, recv_text(peer, &from));
        // The sender's port is the relay's public one, which shows that the datagram did not go to
        // the peer directly.
        EXPECT_EQ(htons(static_cast<uint16_t>(public_port(srv))), from.sin_port);

        // Back from the peer through the relay.
        const std::string in = "SIP/2.0 200 OK\r\n\r\n";
        ASSERT_EQ(static_cast<ssize_t>(in.size()), sendto(peer, in.data(), in.size(), 0, as_sockaddr(from), sizeof from));
        bytes got;
        sockaddr_in src{};
        // Keepalive answers may be queued ahead of the reply; pump passes over them. The source it
        // reports must be the peer's address, not the relay's.
        ASSERT_EQ(static_cast<int>(in.size()), pump(*h, got, &src));
        EXPECT_EQ(in, std::string(got.begin(), got.end()));
        EXPECT_EQ(peer_addr.sin_addr.s_addr, src.sin_addr.s_addr);
        EXPECT_EQ(peer_addr.sin_port, src.sin_port);
        EXPECT_EQ(std::string::npos, srv.text().find("bad udp header"));
    }
    close(peer);
}

// The relay keepalive timer of the housekeeping, on the test's clock.
struct keepalive_timer {
    relay_sock *h = nullptr;
    int calls = 0;
    // -1 while no keepalive has failed. fire() stores the clock's absolute time, which run() turns
    // into the time since its start.
    int64_t failed_at_us = -1;
    static int fire(void *arg)
    {
        auto *k = static_cast<keepalive_timer *>(arg);
        k->calls++;
        if (relay_keepalive(*k->h) < 0) {
            k->failed_at_us = clock_now_us();
            return 0;
        }
        return KTIMER_REARM;
    }
};

struct RelayKeepalive : ::testing::Test {
    // The list keeps a pointer to `k`, so the timers are freed in TearDown while `k` still exists.
    ktimer timers{};
    keepalive_timer k;
    void SetUp() override { ASSERT_EQ(0, ktimer_init(&timers, nullptr)); }
    void TearDown() override { ktimer_free(&timers); }

    // Runs the main loop's part for `seconds` of test time: the timers, and
    // the data socket read as the transport reads it.
    void run(relay_sock &h, fake_clock &clock, int seconds)
    {
        k.h = &h;
        ASSERT_EQ(0, ktimer_add(&timers, 30000, keepalive_timer::fire, &k));
        const int64_t start = clock.now_us();
        for (int s = 0; s < seconds && k.failed_at_us < 0; s++) {
            clock.advance_ms(1000);
            const int before = k.calls;
            ktimer_run(&timers);
            // Give the relay a moment to answer a keepalive just sent.
            bytes payload;
            // The relay is a real process, so its answer takes real time that the test's clock
            // doesn't show: up to about 50 ms are granted after a keepalive, and no wait in the
            // other seconds.
            pump(h, payload, nullptr, k.calls != before ? 50 : 0);
        }
        if (k.failed_at_us >= 0)
            k.failed_at_us -= start;
    }
};

TEST_F(RelayKeepalive, SeventhUnansweredKeepaliveEndsTheRelayAfterThreeMinutes)
{
    relay_server srv(1080, {"--ka-answer", "none"});
    relay_sock_ptr h;
    ASSERT_EQ(0, select_quietly(options("127.0.0.1"), h));
    fake_clock clock;
    testing::internal::CaptureStderr();
    run(*h, clock, 600);
    testing::internal::GetCapturedStderr();
    // The failing call is counted too. It has also sent its pair: the bind's one and these six
    // make the seven expected below.
    EXPECT_EQ(6, k.calls);
    EXPECT_NEAR(180e6, static_cast<double>(k.failed_at_us), 1e6);  // the 6th period
    // Seven went out on each path, the bind's own included.
    EXPECT_TRUE(srv.wait_for("udp keepalive request\n", 7));
    EXPECT_TRUE(srv.wait_for("ctrl keepalive request\n", 7));
}

TEST_F(RelayKeepalive, AnswersOnEitherPathKeepTheRelay)
{
    for (const char *path : {"udp", "ctrl"}) {
        SCOPED_TRACE(path);
        relay_server srv(1080, {"--ka-answer", path});
        relay_sock_ptr h;
        ASSERT_EQ(0, select_quietly(options("127.0.0.1"), h));
        fake_clock clock;
        k = keepalive_timer{};
        // The first pass ends with its timer still armed. Left in the list, it would go on
        // counting into `k` beside the new one and spoil the 19 calls expected.
        ktimer_free(&timers);
        ASSERT_EQ(0, ktimer_init(&timers, nullptr));
        run(*h, clock, 600);
        EXPECT_EQ(-1, k.failed_at_us);
        EXPECT_EQ(19, k.calls);  // at 31 s, 61 s, ... 571 s
        EXPECT_LE(h->missed, 1);
    }
}

TEST(RelaySim, KeepaliveRequestsOfTheRelayAreAnsweredOnBothPaths)
{
    relay_server srv(1080, {"--ka-request"});
    relay_sock_ptr h;
    ASSERT_EQ(0, select_quietly(options("127.0.0.1"), h));
    ASSERT_TRUE(srv.wait_for("asked for keepalive answers\n"));
    bytes payload;
    EXPECT_EQ(-1, pump(*h, payload, nullptr, 300));  // consumed, never data
    EXPECT_TRUE(srv.wait_for("udp keepalive answer\n"));
    // The data path's answer is expected after mere reading, the control path's only after this
    // call.
    ASSERT_EQ(0, relay_keepalive(*h));
    EXPECT_TRUE(srv.wait_for("ctrl keepalive answer\n"));
}

TEST(RelaySim, OnlyTheRelaysEndpointIsHeard)
{
    relay_server srv(1080, {"--reply-from-port", "1090"});
    relay_sock_ptr h;
    ASSERT_EQ(0, select_quietly(options("127.0.0.1"), h));
    bytes payload;
    pump(*h, payload, nullptr, 200);  // the keepalive answer, from the endpoint itself
    // The relay's port must be known by now, or the next datagrams would not test the check of the
    // sender's port.
    ASSERT_TRUE(h->endpoint_port_seen);

    const int peer = udp_socket("127.0.0.1", 6061);
    const sockaddr_in peer_addr = sockaddr_of("127.0.0.1", 6061);
    ASSERT_EQ(1, relay_sendto(*h, bytes{'x'}, 0, as_sockaddr(peer_addr), sizeof peer_addr));
    sockaddr_in relay_public{};
    ASSERT_EQ("x", recv_text(peer, &relay_public));
    // Wrapped by the relay but sent from another port of it: dropped.
    ASSERT_EQ(1, sendto(peer, "y", 1, 0, as_sockaddr(relay_public), sizeof relay_public));
    // Waiting until the relay has handled "y" makes the -1 below mean a dropped datagram rather
    // than a late one.
    ASSERT_TRUE(srv.wait_for("data from 127.0.0.1:6061"));
    EXPECT_EQ(-1, pump(*h, payload, nullptr, 300));
    EXPECT_EQ(RELAY_ERR_NO_DATA, relay_errno(*h));

    // A forged relay datagram straight to the gateway's data port: dropped too.
    sockaddr_in data{};
    socklen_t len = sizeof data;
    getsockname(relay_fileno(*h), reinterpret_cast<sockaddr *>(&data), &len);
    data.sin_addr = peer_addr.sin_addr;
    const uint8_t forged[] = {0, 0, 0, 1, 127, 0, 0, 1, 0x17, 0xAD, 'z'};
    ASSERT_EQ(11, sendto(peer, forged, sizeof forged, 0, as_sockaddr(data), sizeof data));
    EXPECT_EQ(-1, pump(*h, payload, nullptr, 300));
    close(peer);
}

TEST(RelaySelect, UnresolvedNameIsSkippedAndThePresetPortUsed)
{
    relay_server srv(1080, {});
    relay_sock_ptr h;
    ASSERT_EQ(0, select_quietly(options("no-such-relay.invalid,127.0.0.1"), h));
    EXPECT_EQ(htons(1080), h->server.sin_port);
    EXPECT_TRUE(srv.wait_for("session 1\n"));
}

TEST(RelaySelect, RefusedEntriesAreTriedFiveTimesTimeoutsOnce)
{
    struct {
        const char *name;
        std::vector<std::string> args;
        int sessions;
    } cases[] = {
        {"reply 5", {"--rep", "5"}, 5},
        {"wrong password", {"--refuse"}, 5},
        {"silent", {"--silent"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        relay_server bad(1081, c.args);
        relay_server good(1080, {});
        relay_options o = options("127.0.0.1:1081,127.0.0.1");
        o.timeout = 1;
        relay_sock_ptr h;
        ASSERT_EQ(0, select_quietly(o, h));
        EXPECT_EQ(htons(1080), h->server.sin_port);
        EXPECT_TRUE(bad.wait_for("session " + std::to_string(c.sessions) + "\n"));
        // Checked before the second selection below, which opens further sessions on the same
        // relay. The line end keeps "session 1" from matching "session 10".
        EXPECT_EQ(0, count_of(bad.text(), "session " + std::to_string(c.sessions + 1) + "\n"));

        o.server = "127.0.0.1:1081";
        h.reset();
        EXPECT_EQ(-2, select_quietly(o, h));
        EXPECT_FALSE(h);
    }
}

TEST(RelaySelect, BrokenControlConnectionFailsTheEntryWithoutSigpipe)
{
    // The default action ends the process, so a write to the broken connection that raised the
    // signal would kill the test.
    signal(SIGPIPE, SIG_DFL);
    relay_server broken(1081, {"--reset-after-method"});
    relay_server good(1080, {});
    relay_options o = options("127.0.0.1:1081,127.0.0.1:1080");
    relay_sock_ptr h;
    ASSERT_EQ(0, select_quietly(o, h));  // still alive
    EXPECT_EQ(htons(1080), h->server.sin_port);
    EXPECT_TRUE(broken.wait_for("reset after method\n", 5));

    // One attempt alone, to see its error.
    relay_sock_ptr one = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    const sockaddr_in srv = sockaddr_of("127.0.0.1", 1081);
    ASSERT_EQ(0, relay_setsockopt(*one, relay_sock_option::server, &srv));
    ASSERT_EQ(0, relay_setsockopt(*one, relay_sock_option::user, "gw"));
    ASSERT_EQ(0, relay_setsockopt(*one, relay_sock_option::password, "pw-secret"));
    const sockaddr_in any = sockaddr_of("0.0.0.0", 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, relay_bind(*one, as_sockaddr(any), sizeof any));
    testing::internal::GetCapturedStderr();
    EXPECT_NE(0, relay_errno(*one));
    // The kind of error matters: a timeout gets one try, other failures five, as the count above
    // expects.
    EXPECT_NE(RELAY_ERR_TIMEOUT, relay_errno(*one));
}

TEST(RelaySelect, NextEntryParsing)
{
    const char *list = "127.0.0.2:4000,no-such-relay.invalid:5,localhost,";
    const char *cursor = list;
    sockaddr_in a = sockaddr_of("0.0.0.0", 1080);
    ASSERT_EQ(1, get_next_relay_server_addr(cursor, a));
    EXPECT_EQ(sockaddr_of("127.0.0.2", 0).sin_addr.s_addr, a.sin_addr.s_addr);
    EXPECT_EQ(htons(4000), a.sin_port);
    // The first entry wrote its port 4000 here; the preset is restored because an entry without a
    // port leaves the field alone.
    a = sockaddr_of("0.0.0.0", 1080);
    EXPECT_EQ(-1, get_next_relay_server_addr(cursor, a));
    EXPECT_EQ(htons(1080), a.sin_port);  // left as preset
    ASSERT_EQ(1, get_next_relay_server_addr(cursor, a));
    EXPECT_EQ(sockaddr_of("127.0.0.1", 0).sin_addr.s_addr, a.sin_addr.s_addr);
    EXPECT_EQ(htons(1080), a.sin_port);
    // The trailing comma leaves an empty rest, which ends the list: 0 and a null cursor, with
    // which a further call gives 0 again.
    EXPECT_EQ(0, get_next_relay_server_addr(cursor, a));
    EXPECT_EQ(nullptr, cursor);
    EXPECT_EQ(0, get_next_relay_server_addr(cursor, a));
    EXPECT_STREQ("127.0.0.2:4000,no-such-relay.invalid:5,localhost,", list);  // not cut
}

}  // namespace
