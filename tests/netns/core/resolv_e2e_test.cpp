// The resolver against name servers of the test's own on port 53, reading the
// namespace's /etc/resolv.conf and /etc/hosts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "core/clock.h"
#include "fake_clock.h"
#include "core/ksock.h"
#include "core/resolv.h"
#include "resolv_testdns.h"
#include "test_loop.h"
#include "test_net.h"

namespace {

using testdns::bytes;

// Exercises the resolver over real UDP sockets on loopback addresses. The queued-datagram tests
// stay in one process: they hand over a datagram, step the loop with `turn`, read the query at a
// name server's socket and answer it from there. The blocking tests cannot answer that way, since
// `resolver_instant_go` holds the caller, so `serve` forks a child that shares the sockets and
// replies. `serve` must therefore come before the look-up. The fixture's `TearDown` ends the child
// and resets the clock source.
const char *const NAME = "sip.dns.test";

// The stream is a temporary, so it is flushed and closed by the end of the statement, before
// `resolver_start` reads the file.
void write_etc(const char *file, const std::string &content)
{
    const char *etc = getenv("NETNS_ETC");
    ASSERT_NE(etc, nullptr) << "run under tests/netns-run";
    // In place: the file is bind-mounted over /etc.
    std::ofstream(std::string(etc) + "/" + file, std::ios::trunc) << content;
}

// The name servers answer from the test's script, in a child process while
// the blocking look-up holds this one.
class ResolverE2E : public ::testing::Test {
protected:
    test_loop a{};
    resolver &r = a.resolver;
    int ns1 = -1, ns2 = -1;  // the configured name servers
    int stranger = -1;       // port 53 of an address that is not configured
    int sip_fd = -1;         // a registered socket that sends to names
    int peer = -1;           // where its datagrams go: 127.0.0.1:5060
    pid_t child = -1;

    void SetUp() override
    {
        test_shared_buffer_init();
        write_etc("resolv.conf", "# test name servers\nnameserver 127.0.0.1\nnameserver 127.0.0.2\n");
        // `pbx.hosts.test` is in the cache from the start because of this line; the look-up
        // without cache relies on it.
        write_etc("hosts", "127.0.0.1\tlocalhost\n10.20.30.40 pbx.hosts.test pbx\n");
        ns1 = testdns::bound_udp("127.0.0.1", 53);
        ns2 = testdns::bound_udp("127.0.0.2", 53);
        stranger = testdns::bound_udp("127.0.0.3", 53);
        peer = testdns::bound_udp("127.0.0.1", 5060);
        ASSERT_TRUE(ns1 >= 0 && ns2 >= 0 && stranger >= 0 && peer >= 0);

        record_header_init(a, "app", nullptr, nullptr);
        resolver_init(&r, &a);
        r.registry = &a.registry;
        klist_init(&a.registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp);
        ASSERT_EQ(resolver_start(&r, "/etc/resolv.conf", "/etc/hosts"), 0);
        ASSERT_EQ(ksock_register(&a.registry, r.fd, resolv_send, resolv_recv, resolv_error, &r), 0);
        sip_fd = socket(AF_INET, SOCK_DGRAM, 0);
        // Any writable handler that sends one queued datagram will do.
        ASSERT_EQ(ksock_register(&a.registry, sip_fd, resolv_send, nullptr, nullptr, nullptr), 0);
    }

    void TearDown() override
    {
        // `child` stays -1 when no script was served, and `kill(-1, ...)` would signal every
        // process this one may signal.
        if (child > 0) {
            // The script may still be sending, so it is killed, not waited for.
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        klist_destroy(&a.registry);
        for (int fd : {r.fd, ns1, ns2, stranger, sip_fd, peer})
            if (fd >= 0)
                close(fd);
        resolver_destroy(&r);
        // A test that stopped early may have left its own clock source in place; the next test
        // must not inherit it.
        clock_set_source(nullptr);
    }

    // One main-loop turn of the resolver's part.
    void turn(int wait_ms = 50)
    {
        resolver_tick(&r);
        ksock_poll(&a.registry, wait_ms);
    }

    // Waits up to 2 s for a query and leaves its sender in `query_from`, which the next successful
    // call overwrites. On failure the test is marked failed but goes on with an empty query.
    testdns::query take_query(int ns)
    {
        auto d = testdns::receive(ns, 2000);
        EXPECT_TRUE(d) << "no query reached the name server";
        if (!d)
            return {};
        auto q = testdns::parse_query(d->data.data(), d->data.size());
        EXPECT_TRUE(q);
        query_from = d->from;
        return q.value_or(testdns::query{});
    }
    sockaddr_in query_from{};

    // An empty string means nothing arrived within `wait_ms`, as the tests send no empty
    // datagrams.
    std::string peer_got(int wait_ms)
    {
        auto d = testdns::receive(peer, wait_ms);
        return d ? std::string(d->data.begin(), d->data.end()) : std::string();
    }

    // Runs `script` in a child with the query the first name server received.
    void serve(const std::function<void(const testdns::query &, const sockaddr_in &)> &script)
    {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto d = testdns::receive(ns1, 5000);
            if (d) {
                auto q = testdns::parse_query(d->data.data(), d->data.size());
                if (q)
                    script(*q, d->from);
            }
            // `_exit` keeps the child from returning into the test and running the fixture's
            // teardown or further tests.
            _exit(0);
        }
    }

    // The answers that must not count, all carrying the right id but one.
    void send_decoys(uint16_t id, const sockaddr_in &to)
    {
        // XOR with a nonzero constant gives a different id for any input: 0x1234 becomes 0x486E.
        // Each decoy address is distinct, so a wrongly accepted one tells which check let it
        // through.
        testdns::send_to(ns1, testdns::a_answer(static_cast<uint16_t>(id ^ 0x5A5A), NAME, "6.6.6.1"), to);
        testdns::send_to(stranger, testdns::a_answer(id, NAME, "6.6.6.2"), to);
        // A negative answer from one server must not end the wait, since the other may still know
        // the name.
        testdns::send_to(ns1, testdns::answer(id, NAME, {}, testdns::FLAGS_NXDOMAIN), to);
        bytes broken = testdns::a_answer(id, NAME, "6.6.6.3");
        // The message now ends two bytes before its records say it does.
        broken.resize(broken.size() - 2);
        testdns::send_to(ns1, broken, to);
        testdns::send_to(ns1, testdns::a_answer(id, "other.dns.test", "6.6.6.4"), to);
    }
};

TEST_F(ResolverE2E, QueuedDatagramLeavesWhenTheMatchingAnswerArrives)
{
    ASSERT_EQ(ksock_dns_sendto(&a.registry, sip_fd, "REGISTER", 8, NAME, 5060, &r), 0);
    turn(0);  // queued for both name servers; one leaves per writable report
    turn(0);
    const testdns::query q = take_query(ns1);
    EXPECT_EQ(q.name, NAME);
    EXPECT_EQ(q.type, testdns::TYPE_A);
    // Copied because taking the second server's query writes `query_from` again.
    const sockaddr_in resolver_addr = query_from;
    EXPECT_EQ(take_query(ns2).id, q.id);

    send_decoys(q.id, resolver_addr);
    // More turns than the five decoys, so each gets its chance to be read.
    for (int i = 0; i < 8; i++)
        turn(20);
    EXPECT_EQ(peer_got(0), "");
    EXPECT_EQ(r.waits.count, 1);

    // The second server answers here: a reply counts from either configured address.
    testdns::send_to(ns2, testdns::a_answer(q.id, NAME, "127.0.0.1"), resolver_addr);
    turn(500);  // the answer is read and the datagram queued
    turn(500);  // the datagram leaves
    EXPECT_EQ(peer_got(1000), "REGISTER");
    EXPECT_EQ(r.waits.count, 0);
    EXPECT_EQ(resolver_cache_lookup(&r, NAME), s_addr_of("127.0.0.1"));

    // Now cached: it leaves at once and asks nobody.
    ASSERT_EQ(ksock_dns_sendto(&a.registry, sip_fd, "OPTIONS", 7, NAME, 5060, &r), 0);
    turn(500);
    EXPECT_EQ(peer_got(1000), "OPTIONS");
    // The first query was already taken from this socket, so anything found here would be a new
    // one.
    EXPECT_FALSE(testdns::receive(ns1, 0));
}

TEST_F(ResolverE2E, CnameChainAnswerCarriesTheDatagram)
{
    ASSERT_EQ(ksock_dns_sendto(&a.registry, sip_fd, "INVITE", 6, NAME, 5060, &r), 0);
    turn(0);
    const testdns::query q = take_query(ns1);
    // The address belongs to `host.dns.test`, not to the name asked for, so it is found only by
    // following both aliases.
    testdns::send_to(ns1,
                     testdns::answer(q.id, NAME,
                                     {{NAME, testdns::TYPE_CNAME, "alias.dns.test"},
                                      {"alias.dns.test", testdns::TYPE_CNAME, "host.dns.test"},
                                      {"host.dns.test", testdns::TYPE_A, "127.0.0.1"}}),
                     query_from);
    turn(500);
    turn(500);
    EXPECT_EQ(peer_got(1000), "INVITE");
}

TEST_F(ResolverE2E, UnansweredDatagramIsDroppedAfterSixtySeconds)
{
    fake_clock clock(5000LL * 1000000);
    ASSERT_EQ(ksock_dns_sendto(&a.registry, sip_fd, "BYE", 3, NAME, 5060, &r), 0);
    turn(0);
    const testdns::query q = take_query(ns1);

    // Queued at 5000 s, the datagram is still held at 5060.999999 s and gone at 5061 s: a wait of
    // 60 whole seconds is allowed, 61 is not.
    clock.set_us(5060LL * 1000000 + 999999);
    turn(0);
    EXPECT_EQ(r.waits.count, 1);
    clock.set_us(5061LL * 1000000);
    turn(0);
    EXPECT_EQ(r.waits.count, 0);

    // The id is right but nobody waits any more, so the answer must neither send the datagram nor
    // fill the cache.
    testdns::send_to(ns1, testdns::a_answer(q.id, NAME, "127.0.0.1"), query_from);
    turn(200);
    turn(200);
    EXPECT_EQ(peer_got(200), "");
    EXPECT_EQ(resolver_cache_lookup(&r, NAME), 0u);
    EXPECT_FALSE(testdns::receive(ns1, 0));  // never asked again
}

TEST_F(ResolverE2E, BlockingLookUpSkipsDatagramsThatAreNotItsAnswer)
{
    serve([this](const testdns::query &q, const sockaddr_in &from) {
        send_decoys(q.id, from);
        testdns::send_to(ns2, testdns::a_answer(q.id, q.name, "192.0.2.10"), from);
    });
    uint32_t address = 0;
    EXPECT_EQ(resolver_instant_go(&r, NAME, &address, 5, 1), 0);
    EXPECT_EQ(address, s_addr_of("192.0.2.10"));
    EXPECT_EQ(resolver_cache_lookup(&r, NAME), s_addr_of("192.0.2.10"));
}

TEST_F(ResolverE2E, BlockingLookUpWithoutCacheAsksAgainAndAddsAnEntry)
{
    serve([this](const testdns::query &q, const sockaddr_in &from) {
        testdns::send_to(ns1, testdns::a_answer(q.id, q.name, "192.0.2.20"), from);
    });
    uint32_t address = 0;
    // The last argument 0 passes over the cached hosts entry, so the server's address comes back.
    EXPECT_EQ(resolver_instant_go(&r, "pbx.hosts.test", &address, 5, 0), 0);
    EXPECT_EQ(address, s_addr_of("192.0.2.20"));
    int entries = 0;
    for (klist_node *n = r.cache.head; n; n = n->next)
        entries += static_cast<lookup_item *>(n->item)->name == "pbx.hosts.test";
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(resolver_cache_lookup(&r, "pbx.hosts.test"), s_addr_of("10.20.30.40"));  // the oldest first
}

TEST_F(ResolverE2E, BlockingLookUpTimesOutInSilence)
{
    const auto start = std::chrono::steady_clock::now();
    uint32_t address = 0;
    EXPECT_EQ(resolver_instant_go(&r, NAME, &address, 1, 1), 1);
    // Slightly under the 1 s limit, to allow for rounding in the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(990));
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(resolver_cache_lookup(&r, NAME), 0u);
    EXPECT_TRUE(testdns::receive(ns1, 0));  // it did ask
}

// Every reading of this clock moves it 250 ms on.
int64_t hurrying_clock()
{
    // At 250000 µs a reading, the 3 s limit of the test below is used up after about 12 readings.
    static int64_t now = 0;
    return now += 250000;
}

TEST_F(ResolverE2E, StreamOfUnmatchedDatagramsCannotStretchTheBlockingLookUp)
{
    serve([this](const testdns::query &q, const sockaddr_in &from) {
        const bytes wrong = testdns::a_answer(static_cast<uint16_t>(q.id + 1), q.name, "6.6.6.6");
        // The stream lasts at least 10 s (20000 pauses of 500 µs). A look-up that began its wait
        // afresh with each datagram would not end before it.
        for (int i = 0; i < 20000; i++) {
            testdns::send_to(ns1, wrong, from);
            usleep(500);
        }
    });
    clock_set_source(hurrying_clock);
    uint32_t address = 0;
    EXPECT_EQ(resolver_instant_go(&r, NAME, &address, 3, 1), 1);
    clock_set_source(nullptr);
    EXPECT_EQ(address, 0u);
    // With `WNOHANG`, 0 means the child is still running, so the look-up gave up before the stream
    // ended.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the look-up lasted as long as the stream";
}

}  // namespace
