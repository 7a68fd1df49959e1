/*
 * Drives the socket registry with real loopback UDP sockets and a socket pair, stepping ksock_poll
 * one pass at a time. Its handlers append short tags to the global `seen` log, so a test can
 * compare which handlers ran, in what order and on which descriptor. KsockTest gives each test an
 * emptied log and a registry sorted by descriptor, and closes the descriptors its entries still
 * hold before the list is destroyed. KsockDnsTest adds a resolver that knows one name from a hosts
 * file; answers for other names are played by calling the callbacks in its wait list by hand.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "core/ksock.h"

namespace {

// The port is left at 0, so bind picks a free one; getsockname then reads it back, which is how a
// test learns where to send.
int udp_socket(sockaddr_in *bound)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    if (bound)
        *bound = a;
    return fd;
}

struct calls {
    // Tags are "w" or "e" plus the descriptor, "r" plus the received bytes, and "c" for a close.
    std::vector<std::string> log;
    short last_events = 0;
};
calls seen;

// A writable handler keeping the registry's contract: one datagram per report.
int send_one(ksock *ks)
{
    // Logged before the pop, so a call on an empty queue shows too. The descriptor is read at call
    // time, which gives "w-1" once a read handler has closed the entry.
    seen.log.push_back("w" + std::to_string(ks->fd));
    auto *sb = static_cast<send_buf *>(klist_pop_front(&ks->send_queue));
    if (!sb)
        return 0;
    // A popped buffer belongs to this handler and is freed whatever sendto returns. With the
    // descriptor already at -1 the send fails and the datagram is dropped.
    sendto(ks->fd, sb->data.data(), sb->data.size(), 0, reinterpret_cast<sockaddr *>(&sb->to), sb->tolen);
    send_buf_free(sb);
    return 0;
}

int read_one(ksock *ks)
{
    char buf[100];
    const ssize_t n = recv(ks->fd, buf, sizeof buf, 0);
    // recv gives -1 on failure, which as a size would be huge, so anything but a positive count
    // logs a bare "r".
    seen.log.push_back("r" + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    return 0;
}

int close_self(ksock *ks)
{
    seen.log.push_back("c");
    close(ks->fd);
    // A descriptor of -1 marks the entry as closed and leaves freeing it to a later registry pass.
    // The handler must not free it, because the current pass may still call the writable handler
    // on it.
    ks->fd = -1;
    return 0;
}

int note_error(ksock *ks)
{
    seen.log.push_back("e" + std::to_string(ks->fd));
    return 0;
}

struct KsockTest : ::testing::Test {
    klist reg{};
    void SetUp() override
    {
        seen = {};
        ASSERT_EQ(0, klist_init(&reg, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp));
    }
    void TearDown() override
    {
        // Descriptors are closed while the entries can still be walked, and those at -1 are
        // skipped. One test destroys the list itself, so this also has to work on a list already
        // destroyed.
        for (void *p = klist_first(&reg); p; p = klist_next(&reg, p))
            if (static_cast<ksock *>(p)->fd >= 0)
                close(static_cast<ksock *>(p)->fd);
        klist_destroy(&reg);
    }
};

TEST_F(KsockTest, QueuedDatagramsLeaveOnePerPass)
{
    sockaddr_in peer{};
    const int rx = udp_socket(&peer);
    const int tx = udp_socket(nullptr);
    ASSERT_EQ(0, ksock_register(&reg, tx, send_one, read_one, note_error, nullptr));
    EXPECT_EQ(-1, ksock_sendto(&reg, 999, "x", 1, nullptr, 0));  // not registered

    // Nothing queued: only POLLIN, so a pass with a 0 ms wait calls nothing.
    ASSERT_EQ(0, ksock_poll(&reg, 0));
    EXPECT_TRUE(seen.log.empty());

    // The length is 3 for each text, so "three" is queued as "thr".
    for (const char *d : {"one", "two", "three"})
        ASSERT_EQ(0, ksock_sendto(&reg, tx, d, 3, reinterpret_cast<sockaddr *>(&peer), sizeof peer));
    for (int pass = 0; pass < 3; pass++) {
        ASSERT_EQ(0, ksock_poll(&reg, 1000));
        // The queue goes 2, 1, 0 over the three passes; a pass that drained it would already fail
        // at the first check.
        EXPECT_EQ(2 - pass, ksock_find(&reg, tx)->send_queue.count);  // one per pass
    }
    EXPECT_EQ(3u, seen.log.size());
    EXPECT_EQ(0, ksock_find(&reg, tx)->send_queue.count);
    char buf[10];
    std::vector<std::string> got;
    // Reads without blocking until recv fails because nothing is left, so a surplus datagram would
    // show up in the comparison.
    while (true) {
        const ssize_t n = recv(rx, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0)
            break;
        got.emplace_back(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ((std::vector<std::string>{"one", "two", "thr"}), got);
    close(rx);
}

TEST_F(KsockTest, ReadableHandlerAndClosedEntriesLeaveOnePerPass)
{
    sockaddr_in a_addr{}, b_addr{};
    const int a = udp_socket(&a_addr);
    const int b = udp_socket(&b_addr);
    ASSERT_EQ(0, ksock_register(&reg, a, send_one, close_self, note_error, nullptr));
    ASSERT_EQ(0, ksock_register(&reg, b, send_one, close_self, note_error, nullptr));
    // Leave a datagram queued on a: it is freed with the entry.
    ASSERT_EQ(0, ksock_sendto(&reg, a, "q", 1, reinterpret_cast<sockaddr *>(&b_addr), sizeof b_addr));
    const int s = udp_socket(nullptr);
    sendto(s, "x", 1, 0, reinterpret_cast<sockaddr *>(&a_addr), sizeof a_addr);
    sendto(s, "y", 1, 0, reinterpret_cast<sockaddr *>(&b_addr), sizeof b_addr);
    // Gives both datagrams time to arrive, so that a single pass finds a and b readable.
    usleep(10000);
    ASSERT_EQ(0, ksock_poll(&reg, 1000));
    // a: readable closes it, then the writable handler of the same pass still runs.
    EXPECT_EQ(2, std::count(seen.log.begin(), seen.log.end(), "c"));
    // The order rests on a having the lower number: it was opened first, and the registry is
    // sorted. b has nothing queued, so no write follows its close.
    EXPECT_EQ((std::vector<std::string>{"c", "w-1", "c"}), seen.log);
    EXPECT_EQ(1, reg.count);  // one closed entry left after this pass
    // Both entries were closed in the first pass but just one was freed there; the second needs
    // this further pass.
    ASSERT_EQ(0, ksock_poll(&reg, 0));
    EXPECT_EQ(0, reg.count);
    close(s);
}

TEST_F(KsockTest, ErrorHandlerOnHangUp)
{
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    // note_error serves as both read and error handler, so the log gets two equal tags and the
    // second one is the error call.
    ASSERT_EQ(0, ksock_register(&reg, sv[0], send_one, note_error, note_error, nullptr));
    close(sv[1]);
    ASSERT_EQ(0, ksock_poll(&reg, 1000));
    // Hang-up reports readable (end of file) and then error.
    ASSERT_EQ(2u, seen.log.size());
    EXPECT_EQ("e" + std::to_string(sv[0]), seen.log[1]);
}

TEST_F(KsockTest, InvalidDescriptorCallsNoHandler)
{
    const int unused = 1000;
    // F_GETFD fails on a number that is not open, which the test needs for poll to report it as
    // invalid.
    ASSERT_EQ(-1, fcntl(unused, F_GETFD));
    ASSERT_EQ(0, ksock_register(&reg, unused, note_error, note_error, note_error, nullptr));
    ASSERT_EQ(0, ksock_poll(&reg, 1000));  // POLLNVAL alone
    EXPECT_TRUE(seen.log.empty());
    klist_destroy(&reg);  // before TearDown would close the unused number
}

TEST_F(KsockTest, RegisterFailureLeavesNothingBehind)
{
    // A list of its own: an unsorted one makes the insertion inside ksock_register fail.
    // Descriptor 5 is just a number here, as nothing is polled.
    klist unsorted{};
    ASSERT_EQ(0, klist_init(&unsorted, KLIST_UNSORTED, ksock_free_item, ksock_fd_cmp));
    EXPECT_EQ(-1, ksock_register(&unsorted, 5, send_one, read_one, note_error, nullptr));  // insertion refused
    EXPECT_EQ(0, unsorted.count);  // and the entry freed (the leak checker would tell)
    EXPECT_EQ(-1, ksock_register(nullptr, 5, send_one, read_one, note_error, nullptr));
}

volatile sig_atomic_t alarms = 0;
void on_alarm(int) { alarms = alarms + 1; }

TEST_F(KsockTest, InterruptedPollIsRepeatedWithTheFullTimeout)
{
    const int fd = udp_socket(nullptr);
    ASSERT_EQ(0, ksock_register(&reg, fd, send_one, read_one, note_error, nullptr));
    struct sigaction sa{}, old{};
    sa.sa_handler = on_alarm;  // no SA_RESTART: poll fails with EINTR
    ASSERT_EQ(0, sigaction(SIGALRM, &sa, &old));
    alarms = 0;
    // The interval stays zero, so the alarm comes once. A repeating 100 ms alarm would keep
    // restarting the 200 ms wait and the poll would not end.
    itimerval in100ms{};
    in100ms.it_value.tv_usec = 100000;
    timespec start{}, end{};
    // Taken before the timer is armed, so the measured time includes the whole 100 ms before the
    // signal.
    clock_gettime(CLOCK_MONOTONIC, &start);
    ASSERT_EQ(0, setitimer(ITIMER_REAL, &in100ms, nullptr));
    EXPECT_EQ(0, ksock_poll(&reg, 200));
    clock_gettime(CLOCK_MONOTONIC, &end);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(1, alarms);
    const long long waited_ms = (end.tv_sec - start.tv_sec) * 1000LL + (end.tv_nsec - start.tv_nsec) / 1000000;
    // Giving up at the signal would measure about 100 ms, and waiting just the remainder about 200
    // ms; both stay below 295.
    EXPECT_GE(waited_ms, 295);  // 100 ms until the signal, then the whole 200 ms again
    EXPECT_TRUE(seen.log.empty());
}

TEST_F(KsockTest, RegistryIsOrderedByDescriptor)
{
    const int x = udp_socket(nullptr), y = udp_socket(nullptr);
    // y is registered first although x, opened earlier, has the lower number, so insertion order
    // alone would fail the check.
    ASSERT_EQ(0, ksock_register(&reg, y, send_one, read_one, note_error, nullptr));
    ASSERT_EQ(0, ksock_register(&reg, x, send_one, read_one, note_error, nullptr));
    EXPECT_EQ(std::min(x, y), static_cast<ksock *>(klist_first(&reg))->fd);
    EXPECT_EQ(nullptr, ksock_find(&reg, -1));
}

}  // namespace

#include <cstdio>

#include "fake_clock.h"
#include "core/resolv.h"

namespace {

struct KsockDnsTest : KsockTest {
    fake_clock clock;
    resolver res{};
    // The process id in both names keeps test runs in parallel from sharing files.
    std::string conf = "/tmp/ksock_dns_test." + std::to_string(getpid()) + ".conf";
    std::string hosts = "/tmp/ksock_dns_test." + std::to_string(getpid()) + ".hosts";
    void SetUp() override
    {
        KsockTest::SetUp();
        FILE *f = fopen(conf.c_str(), "w");
        fclose(f);
        f = fopen(hosts.c_str(), "w");
        fputs("127.0.0.1 cached.example\n", f);
        fclose(f);
        ASSERT_EQ(0, resolver_init(&res, nullptr));
        ASSERT_EQ(0, resolver_start(&res, conf.c_str(), hosts.c_str()));
    }
    void TearDown() override
    {
        if (res.fd >= 0)
            close(res.fd);
        resolver_destroy(&res);
        unlink(conf.c_str());
        unlink(hosts.c_str());
        KsockTest::TearDown();
    }
};

TEST_F(KsockDnsTest, CachedNameQueuesAtOnce)
{
    const int tx = udp_socket(nullptr);
    ASSERT_EQ(0, ksock_register(&reg, tx, send_one, read_one, note_error, nullptr));
    // An unregistered descriptor is refused even though the name could be answered at once.
    EXPECT_EQ(-1, ksock_dns_sendto(&reg, tx + 100, "x", 1, "cached.example", 5060, &res));
    ASSERT_EQ(0, ksock_dns_sendto(&reg, tx, "hello", 5, "cached.example", 5070, &res));
    ksock *ks = ksock_find(&reg, tx);
    ASSERT_EQ(1, ks->send_queue.count);
    auto *sb = static_cast<send_buf *>(klist_first(&ks->send_queue));
    auto *to = reinterpret_cast<sockaddr_in *>(&sb->to);
    EXPECT_EQ(htonl(INADDR_LOOPBACK), to->sin_addr.s_addr);
    EXPECT_EQ(5070, ntohs(to->sin_port));
    EXPECT_EQ(std::string("hello"), std::string(sb->data.begin(), sb->data.end()));
}

TEST_F(KsockDnsTest, UncachedNameWaitsForTheResolver)
{
    const int tx = udp_socket(nullptr);
    ASSERT_EQ(0, ksock_register(&reg, tx, send_one, read_one, note_error, nullptr));
    ASSERT_EQ(0, ksock_dns_sendto(&reg, tx, "a", 1, "first.example", 5060, &res));
    ASSERT_EQ(0, ksock_dns_sendto(&reg, tx, "b", 1, "second.example", 5060, &res));
    ksock *ks = ksock_find(&reg, tx);
    EXPECT_EQ(0, ks->send_queue.count);  // nothing leaves before the answer
    ASSERT_EQ(2, res.waits.count);

    // An entry closed while its datagram waits: a later answer drops it.
    const int other = udp_socket(nullptr);
    ASSERT_EQ(0, ksock_register(&reg, other, send_one, read_one, note_error, nullptr));
    ASSERT_EQ(0, ksock_dns_sendto(&reg, other, "c", 1, "third.example", 5060, &res));
    // Marks the entry closed by hand, as close_self does, while the real socket stays open until
    // the registry has freed the entry.
    ksock_find(&reg, other)->fd = -1;
    ASSERT_EQ(0, ksock_poll(&reg, 0));  // the closed entry is freed
    close(other);
    // A new socket on the same descriptor number is another entry: not its datagram.
    const int reuse = udp_socket(nullptr);
    ASSERT_EQ(0, ksock_register(&reg, reuse, send_one, read_one, note_error, nullptr));
    // Waits are kept in the order of the calls, so the third item belongs to "third.example".
    auto *w3 = static_cast<wait_item *>(klist_next(&res.waits, klist_next(&res.waits, klist_first(&res.waits))));
    w3->callback(RESOLVER_RESOLVED, htonl(0x7f000003), w3->user);
    // Matches by address, so exactly this item goes, as it would after a real answer.
    klist_remove_cmp(&res.waits, w3, [](void *item, void *key) { return item == key ? 0 : 1; });
    EXPECT_EQ(0, ks->send_queue.count);
    EXPECT_EQ(0, ksock_find(&reg, reuse)->send_queue.count);
    EXPECT_EQ(2, res.waits.count);

    // The resolver answers the first name: the datagram joins the queue.
    auto *w = static_cast<wait_item *>(klist_first(&res.waits));
    w->callback(RESOLVER_RESOLVED, htonl(0x7f000002), w->user);
    klist_remove_cmp(&res.waits, w, [](void *item, void *key) { return item == key ? 0 : 1; });
    ASSERT_EQ(1, ks->send_queue.count);
    auto *sb = static_cast<send_buf *>(klist_first(&ks->send_queue));
    EXPECT_EQ(htonl(0x7f000002), reinterpret_cast<sockaddr_in *>(&sb->to)->sin_addr.s_addr);

    // No answer for the second within 60 s: dropped (freed, no leak).
    clock.advance_ms(61000);
    resolver_tick(&res);
    EXPECT_EQ(0, res.waits.count);
    // The one datagram left is the first name's; the expired one did not join the queue.
    EXPECT_EQ(1, ks->send_queue.count);
}

}  // namespace
