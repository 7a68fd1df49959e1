/*
 * Drives the resolver without a network: a test starts it on temporary files, adds waiters, ticks
 * it so that queries land in the socket's send queue, then hands it hand-built DNS answers.
 * Completions reach a recording callback, and the tests compare those records with the waiter list
 * and the cache. Time comes from a fake clock that tests move by hand, so deadlines and expiry are
 * checked to the second. Answers must be built after the tick, because the query id is read back
 * from the queued datagram.
 */
#include "core/resolv.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "core/ksock.h"
#include "core/random.h"
#include "resolv_testdns.h"
#include "test_loop.h"
#include "test_net.h"

namespace {

using testdns::bytes;

// The arguments of one completion callback; tests tell waiters apart by the user pointer.
struct outcome {
    int status;
    uint32_t address;
    void *user;
};

// Shared by all tests because the callback is a plain function without a fixture; SetUp empties it
// so that no test sees another's completions.
std::vector<outcome> outcomes;

void record_outcome(int status, uint32_t address, void *user)
{
    outcomes.push_back({status, address, user});
}

// Takes the address in network byte order, as it is stored in in_addr.
std::string ip_text(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = "";
    in_addr a{address};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// A line of exactly `length` characters, its line end included.
std::string padded_line(const std::string &words, size_t length)
{
    std::string line = words;
    line.resize(length - 1, ' ');
    return line + "\n";
}

// Holds one resolver with its own socket registry. Members are built in declaration order, so the
// clock stands at 1000 s before the loop exists, and r can refer into a.
class ResolverTest : public ::testing::Test {
protected:
    fake_clock clock{1000LL * 1000000};
    test_loop a{};
    resolver &r = a.resolver;
    std::vector<std::string> files;

    void SetUp() override
    {
        test_shared_buffer_init();
        outcomes.clear();
        record_header_init(a, "app", nullptr, nullptr);
        resolver_init(&r, &a);
        r.registry = &a.registry;
        klist_init(&a.registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp);
    }

    // Destroys the registry while the socket is still open, then closes the descriptor. A test
    // whose start failed leaves it at -1, and there is nothing to close.
    void TearDown() override
    {
        klist_destroy(&a.registry);
        if (r.fd >= 0)
            close(r.fd);
        resolver_destroy(&r);
        for (const auto &f : files)
            unlink(f.c_str());
    }

    std::string write_file(const std::string &content)
    {
        std::string path = ::testing::TempDir() + "resolv_test_XXXXXX";
        // mkstemp replaces the six X characters in place, so path holds the real file name
        // afterwards and can be kept for removal.
        const int fd = mkstemp(path.data());
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        files.push_back(path);
        return path;
    }

    // Starts the resolver on the two texts and registers its socket as app_init does.
    int start(const std::string &conf, const std::string &hosts)
    {
        const int rc = resolver_start(&r, write_file(conf).c_str(), write_file(hosts).c_str());
        if (rc == 0) {
            // Registration needs a valid descriptor, so it happens only after a successful start;
            // queued() later finds the send queue through it.
            EXPECT_EQ(ksock_register(&a.registry, r.fd, resolv_send, resolv_recv, resolv_error, &r), 0);
        }
        return rc;
    }

    // Two name servers make each look-up queue two datagrams, and the one host adds a lasting
    // cache entry that the tests' counts include. A failed assertion here returns from this helper
    // only, not from the calling test.
    void start_default() { ASSERT_EQ(start("nameserver 10.0.0.1\nnameserver 10.0.0.2\n", "10.9.9.9 fixed\n"), 0); }

    // Reads the queue without draining it, so sizes accumulate over a test. The buffers still
    // belong to the queue; an unregistered socket gives an empty list.
    std::vector<send_buf *> queued()
    {
        std::vector<send_buf *> out;
        ksock *ks = ksock_find(&a.registry, r.fd);
        if (!ks)
            return out;
        for (klist_node *n = ks->send_queue.head; n; n = n->next)
            out.push_back(static_cast<send_buf *>(n->item));
        return out;
    }

    // The id of the last query queued for `name`.
    uint16_t sent_id(const std::string &name)
    {
        uint16_t id = 0;
        bool found = false;
        for (send_buf *sb : queued()) {
            auto q = testdns::parse_query(sb->data.data(), sb->data.size());
            if (q && q->name == name) {
                id = q->id;
                found = true;
            }
        }
        EXPECT_TRUE(found) << "no query for " << name;
        return id;
    }

    std::vector<std::string> nameservers()
    {
        std::vector<std::string> out;
        for (const sockaddr_in &ns : r.nameservers) {
            // A zero address ends the used part of the fixed table.
            if (ns.sin_addr.s_addr == 0)
                break;
            EXPECT_EQ(ns.sin_family, AF_INET);
            EXPECT_EQ(ntohs(ns.sin_port), 53);
            out.push_back(ip_text(ns.sin_addr.s_addr));
        }
        return out;
    }

    // Hands the datagram straight to the resolver, bypassing the socket. By default it appears to
    // come from the first configured name server on port 53, so tests of the content need not care
    // about the sender.
    int deliver(const bytes &b, const char *ip = "10.0.0.1", int port = 53)
    {
        const sockaddr_in from = sockaddr_of(ip, port);
        return resolver_take_answer(&r, b.data(), static_cast<int>(b.size()), &from);
    }

    // Counts duplicates too, which a look-up by name cannot show; the comparison is
    // case-sensitive.
    int cached_entries(const std::string &name)
    {
        int n = 0;
        for (klist_node *i = r.cache.head; i; i = i->next)
            n += static_cast<lookup_item *>(i->item)->name == name;
        return n;
    }

    // Returns the first match in list order, or nullptr; the cache keeps ownership.
    const lookup_item *cache_entry(const std::string &name)
    {
        for (klist_node *i = r.cache.head; i; i = i->next)
            if (static_cast<lookup_item *>(i->item)->name == name)
                return static_cast<lookup_item *>(i->item);
        return nullptr;
    }
};

TEST_F(ResolverTest, ReadsUpToTenNameServers)
{
    // The keyword matches in either case, and repeated blanks, trailing words and a carriage
    // return are tolerated. Commented lines, a missing or invalid address and a longer keyword
    // contribute nothing.
    std::string conf = "# nameserver 10.0.0.99\n"
                       "NAMESERVER 10.0.0.1\n"
                       "nameserver   10.0.0.2   # trailing words\n"
                       "domain example.com\n"
                       "nameserver not-an-address\n"
                       "nameserver 10.0.0.3\r\n"
                       "nameserver\n"
                       "nameservers 10.0.0.98\n";
    conf += padded_line("nameserver 10.0.0.77", 100);  // one character too long: skipped
    conf += padded_line("nameserver 10.0.0.4", 99);    // the longest line taken
    // These seven lines bring the valid servers to eleven, one more than the table takes, so the
    // last is dropped.
    for (int i = 5; i <= 11; i++)
        conf += "\tnameserver 10.0.0." + std::to_string(i) + "\n";
    ASSERT_EQ(start(conf, ""), 0);
    EXPECT_GE(r.fd, 0);
    EXPECT_EQ(nameservers(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5",
                                                       "10.0.0.6", "10.0.0.7", "10.0.0.8", "10.0.0.9", "10.0.0.10"}));
}

TEST_F(ResolverTest, HostsFilePreloadsTheCacheForEver)
{
    // Only the first name after an IPv4 address counts, so beta is not cached; lines without a
    // name or with another kind of address are skipped.
    std::string hosts = "# 10.1.1.9 commented\n"
                        "10.1.1.1 alpha beta\n"
                        "10.1.1.2\tgamma\n"
                        "10.1.1.3\n"
                        "::1 ip6-localhost\n"
                        "not-an-address delta\n"
                        "\x01\x02\xff garbage\n";
    hosts += padded_line("10.1.1.4 toolong", 100);
    hosts += padded_line("10.1.1.5 edge", 99);
    hosts += "10.1.1.6 alpha\n"
             "10.1.1.7 omega";  // no line end at the end of the file
    ASSERT_EQ(start("", hosts), 0);
    EXPECT_TRUE(nameservers().empty());

    const std::pair<const char *, const char *> expected[] = {
        {"alpha", "10.1.1.1"}, {"beta", nullptr},  {"gamma", "10.1.1.2"}, {"delta", nullptr},
        {"toolong", nullptr},  {"edge", "10.1.1.5"}, {"omega", "10.1.1.7"}, {"ALPHA", nullptr},
    };
    // A null address in the table means the name must be absent, which the look-up reports as 0.
    // ALPHA is absent because names are compared with their case.
    for (const auto &[name, address] : expected)
        EXPECT_EQ(resolver_cache_lookup(&r, name), address ? s_addr_of(address) : 0u) << name;
    // Two entries for alpha and one each for gamma, edge and omega: a repeated name is kept, and
    // the look-up returns the earlier line's address.
    EXPECT_EQ(r.cache.count, 5);
    EXPECT_EQ(cached_entries("alpha"), 2);
    // Zero marks an entry that does not expire.
    for (klist_node *i = r.cache.head; i; i = i->next)
        EXPECT_EQ(static_cast<lookup_item *>(i->item)->expiry, 0);

    // A hundred days is far beyond the 3600 s of a learned entry. A tick removes expired entries
    // one at a time, so ten ticks would be enough to empty all five if they could expire.
    clock.advance_ms(100LL * 24 * 3600 * 1000);
    for (int i = 0; i < 10; i++)
        resolver_tick(&r);
    EXPECT_EQ(r.cache.count, 5);
}

TEST_F(ResolverTest, BothFilesMustExist)
{
    const std::string present = write_file("nameserver 10.0.0.1\n");
    const std::string missing = ::testing::TempDir() + "resolv_test_missing";
    EXPECT_EQ(resolver_start(&r, missing.c_str(), present.c_str()), -1);
    EXPECT_EQ(resolver_start(&r, present.c_str(), missing.c_str()), -1);
    // No descriptor is left behind by either failure, whichever file was missing.
    EXPECT_EQ(r.fd, -1);
}

TEST_F(ResolverTest, QueryLeavesOnceToEachNameServerAtTheNextTick)
{
    start_default();
    int user = 0;
    ASSERT_EQ(resolver_wait_add(&r, "sip.example.com", &user, record_outcome), 0);
    // Adding a waiter only records it; the datagrams are queued by the tick.
    EXPECT_TRUE(queued().empty());

    resolver_tick(&r);
    const auto sent = queued();
    ASSERT_EQ(sent.size(), 2u);
    const auto *w = static_cast<wait_item *>(klist_first(&r.waits));
    ASSERT_NE(w, nullptr);
    // Counts rounds, not datagrams: two servers were asked, yet this is 1.
    EXPECT_EQ(w->queries_sent, 1);
    const char *servers[] = {"10.0.0.1", "10.0.0.2"};
    for (size_t i = 0; i < sent.size(); i++) {
        auto q = testdns::parse_query(sent[i]->data.data(), sent[i]->data.size());
        ASSERT_TRUE(q);
        // Both servers get the same id, so whichever answers first can complete the waiter.
        EXPECT_EQ(q->id, w->query_id);
        EXPECT_EQ(q->flags, 0x0100);  // a standard query, recursion desired
        EXPECT_EQ(q->name, "sip.example.com");
        EXPECT_EQ(q->type, testdns::TYPE_A);
        EXPECT_EQ(q->qclass, 1);
        sockaddr_in to{};
        ASSERT_EQ(sent[i]->tolen, sizeof to);
        // Copied out of the buffer's address storage instead of being read through a cast pointer,
        // which keeps type and alignment rules intact.
        memcpy(&to, &sent[i]->to, sizeof to);
        EXPECT_EQ(ip_text(to.sin_addr.s_addr), servers[i]);
        EXPECT_EQ(ntohs(to.sin_port), 53);
    }

    // A later tick must not repeat a query that has already left.
    resolver_tick(&r);
    EXPECT_EQ(queued().size(), 2u);
    EXPECT_TRUE(outcomes.empty());
}

TEST_F(ResolverTest, MatchingAnswerCompletesAndCaches)
{
    start_default();
    int user = 0;
    ASSERT_EQ(resolver_wait_add(&r, "sip.example.com", &user, record_outcome), 0);
    resolver_tick(&r);
    const uint16_t id = sent_id("sip.example.com");

    // Moves the clock to 1005 s, so the expiry below shows that the lifetime runs from the
    // answer's arrival, not from the query: 1005 + 3600 = 4605.
    clock.advance_ms(5000);
    // Either configured server may answer, here the second; of the two address records the first
    // one wins.
    deliver(testdns::answer(id, "sip.example.com",
                            {{"sip.example.com", testdns::TYPE_A, "192.0.2.7"},
                             {"sip.example.com", testdns::TYPE_A, "192.0.2.8"}}),
            "10.0.0.2");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, RESOLVER_RESOLVED);
    EXPECT_EQ(outcomes[0].address, s_addr_of("192.0.2.7"));
    EXPECT_EQ(outcomes[0].user, &user);
    EXPECT_EQ(r.waits.count, 0);
    const lookup_item *entry = cache_entry("sip.example.com");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->address, s_addr_of("192.0.2.7"));
    EXPECT_EQ(entry->expiry, 1005 + 3600);

    // The other name server's answer to the same query finds nobody waiting.
    deliver(testdns::a_answer(id, "sip.example.com", "192.0.2.99"));
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(cached_entries("sip.example.com"), 1);
}

TEST_F(ResolverTest, DatagramsThatAreNotTheAnswerAreDropped)
{
    start_default();
    ASSERT_EQ(resolver_wait_add(&r, "sip.example.com", nullptr, record_outcome), 0);
    resolver_tick(&r);
    const uint16_t id = sent_id("sip.example.com");
    // The cast wraps 65535 to 0, so the id differs from the real one for every value of id.
    const uint16_t other_id = static_cast<uint16_t>(id + 1);
    const bytes good = testdns::a_answer(id, "sip.example.com", "192.0.2.7");
    // Read as a DNS name, two 0xC0 bytes are a compression pointer to offset 192, which lies
    // inside these 300 bytes and holds the same pointer again. A parser that followed it without a
    // limit would not finish.
    bytes garbage(300, 0xC0);
    // The id goes in big-endian, as on the wire, so this datagram is not dropped merely for a
    // wrong id.
    garbage[0] = static_cast<unsigned char>(id >> 8);
    garbage[1] = static_cast<unsigned char>(id);

    struct probe {
        const char *what;
        bytes data;
        const char *ip;
        int port;
    };
    // The first four are well formed but differ from the expected answer in id, sender address,
    // sender port or name. The next two match the query yet carry no address, and the rest are
    // damaged or incomplete.
    const std::vector<probe> probes = {
        {"another id", testdns::a_answer(other_id, "sip.example.com", "6.6.6.6"), "10.0.0.1", 53},
        {"a stranger", testdns::a_answer(id, "sip.example.com", "6.6.6.6"), "10.0.0.3", 53},
        {"a name server's other port", testdns::a_answer(id, "sip.example.com", "6.6.6.6"), "10.0.0.1", 5353},
        {"another name", testdns::a_answer(id, "evil.example.com", "6.6.6.6"), "10.0.0.1", 53},
        {"NXDOMAIN", testdns::answer(id, "sip.example.com", {}, testdns::FLAGS_NXDOMAIN), "10.0.0.1", 53},
        {"CNAME without address",
         testdns::answer(id, "sip.example.com", {{"sip.example.com", testdns::TYPE_CNAME, "x.example.com"}}),
         "10.0.0.1", 53},
        {"truncated", bytes(good.begin(), good.end() - 3), "10.0.0.1", 53},
        {"header only", bytes(good.begin(), good.begin() + 12), "10.0.0.1", 53},
        {"short", bytes(good.begin(), good.begin() + 2), "10.0.0.1", 53},
        {"empty", bytes(), "10.0.0.1", 53},
        {"garbage with the id", garbage, "10.0.0.1", 53},
    };
    // The waiter must survive every probe, NXDOMAIN included: a negative answer does not end the
    // look-up, which stays open for a usable answer or its deadline.
    for (const probe &p : probes) {
        EXPECT_EQ(deliver(p.data, p.ip, p.port), 0) << p.what;
        EXPECT_TRUE(outcomes.empty()) << p.what;
        EXPECT_EQ(r.waits.count, 1) << p.what;
        EXPECT_EQ(cached_entries("sip.example.com"), 0) << p.what;
        EXPECT_EQ(cached_entries("evil.example.com"), 0) << p.what;
    }

    // Shows that the probes left the waiter able to complete.
    deliver(good);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].address, s_addr_of("192.0.2.7"));
}

TEST_F(ResolverTest, OneAnswerCompletesEveryWaiterItNames)
{
    start_default();
    int u1 = 1, u2 = 2, u3 = 3, u4 = 4;
    ASSERT_EQ(resolver_wait_add(&r, "first.example.com", &u1, record_outcome), 0);
    ASSERT_EQ(resolver_wait_add(&r, "second.example.com", &u2, record_outcome), 0);
    ASSERT_EQ(resolver_wait_add(&r, "other.example.com", &u3, record_outcome), 0);
    resolver_tick(&r);
    const uint16_t id = sent_id("first.example.com");
    // Added after the tick: its own query has not left yet.
    ASSERT_EQ(resolver_wait_add(&r, "first.example.com", &u4, record_outcome), 0);

    // The alias makes the answer cover both names: u1 and u4 wait for the first, u2 for the
    // second. Only the id of u1's query is used, so the other two complete by name alone.
    deliver(testdns::answer(id, "first.example.com",
                            {{"first.example.com", testdns::TYPE_CNAME, "second.example.com"},
                             {"second.example.com", testdns::TYPE_A, "192.0.2.1"},
                             {"second.example.com", testdns::TYPE_A, "192.0.2.2"}}));
    ASSERT_EQ(outcomes.size(), 3u);
    // A set, because the order in which the waiters complete is not part of the check.
    std::set<void *> users;
    for (const outcome &o : outcomes) {
        EXPECT_EQ(o.status, RESOLVER_RESOLVED);
        EXPECT_EQ(o.address, s_addr_of("192.0.2.1"));
        users.insert(o.user);
    }
    EXPECT_EQ(users, (std::set<void *>{&u1, &u2, &u4}));
    ASSERT_EQ(r.waits.count, 1);
    EXPECT_EQ(static_cast<wait_item *>(klist_first(&r.waits))->name, "other.example.com");
    // The counts equal the completed waiters of each name: two for the first, one for the second.
    EXPECT_EQ(cached_entries("first.example.com"), 2);
    EXPECT_EQ(cached_entries("second.example.com"), 1);
}

TEST_F(ResolverTest, AnswerGoesToTheQueryThatAskedForItsName)
{
    start_default();
    int u1 = 1, u2 = 2;
    ASSERT_EQ(resolver_wait_add(&r, "one.example.com", &u1, record_outcome), 0);
    ASSERT_EQ(resolver_wait_add(&r, "two.example.com", &u2, record_outcome), 0);
    resolver_tick(&r);
    // Two outstanding queries that drew the same id.
    auto *first = static_cast<wait_item *>(klist_first(&r.waits));
    auto *second = static_cast<wait_item *>(klist_next(&r.waits, first));
    // Forces the collision that random ids produce only rarely. With equal ids the question's name
    // must decide, and the waiter for the other name has to stay.
    second->query_id = first->query_id;

    deliver(testdns::a_answer(first->query_id, "two.example.com", "192.0.2.2"));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].user, &u2);
    EXPECT_EQ(r.waits.count, 1);
}

TEST_F(ResolverTest, CnameChainResolvesToTheFinalAddress)
{
    start_default();
    ASSERT_EQ(resolver_wait_add(&r, "sip.example.com", nullptr, record_outcome), 0);
    resolver_tick(&r);
    // Two aliases lie between the question and the address, so the resolver has to follow names
    // across records.
    deliver(testdns::answer(sent_id("sip.example.com"), "sip.example.com",
                            {{"sip.example.com", testdns::TYPE_CNAME, "mid.example.net"},
                             {"mid.example.net", testdns::TYPE_CNAME, "end.example.org"},
                             {"end.example.org", testdns::TYPE_A, "198.51.100.5"}}));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].address, s_addr_of("198.51.100.5"));
    // The final address is cached under the name that was asked for.
    EXPECT_EQ(resolver_cache_lookup(&r, "sip.example.com"), s_addr_of("198.51.100.5"));
}

TEST_F(ResolverTest, UnansweredLookUpFailsAtTheFirstTickAfterSixtySeconds)
{
    start_default();
    clock.advance_ms(400);  // 1000.4 s: the deadline is 1060 s
    int user = 0;
    ASSERT_EQ(resolver_wait_add(&r, "silent.example.com", &user, record_outcome), 0);
    resolver_tick(&r);
    const uint16_t id = sent_id("silent.example.com");

    // Still inside second 1060: the clock counts in whole seconds here, and the deadline must be
    // passed, not just reached.
    clock.set_us(1060LL * 1000000 + 999999);
    resolver_tick(&r);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(r.waits.count, 1);

    // 1061 is the first second greater than the deadline of 1060, so this tick reports the timeout
    // with a zero address.
    clock.set_us(1061LL * 1000000);
    resolver_tick(&r);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, RESOLVER_TIMEOUT);
    EXPECT_EQ(outcomes[0].address, 0u);
    EXPECT_EQ(outcomes[0].user, &user);
    EXPECT_EQ(r.waits.count, 0);
    EXPECT_EQ(queued().size(), 2u);  // never sent again

    // A late answer finds nobody.
    deliver(testdns::a_answer(id, "silent.example.com", "192.0.2.7"));
    EXPECT_EQ(outcomes.size(), 1u);
    // An answer without a waiter is not cached either, so a late one cannot fill the cache.
    EXPECT_EQ(cached_entries("silent.example.com"), 0);
}

TEST_F(ResolverTest, ExpiredEntriesStayUsableUntilTicksRemoveThemOneByOne)
{
    start_default();
    // The name a is added last but leaves the cache first below, so removal follows the cache's
    // own order and not the order of arrival.
    for (const char *name : {"b.example.com", "a.example.com"}) {
        ASSERT_EQ(resolver_wait_add(&r, name, nullptr, record_outcome), 0);
        resolver_tick(&r);
        deliver(testdns::a_answer(sent_id(name), name, "192.0.2.3"));
    }
    ASSERT_EQ(outcomes.size(), 2u);
    // The two answers plus the permanent host entry.
    ASSERT_EQ(r.cache.count, 3);

    // Both answers arrived at 1000 s and expire at 4600; during second 4600 they are not yet older
    // than now.
    clock.set_us((1000LL + 3600) * 1000000 + 999999);  // not yet before now
    resolver_tick(&r);
    EXPECT_EQ(r.cache.count, 3);

    // At 4601 both have expired, but the look-up does not check expiry: an entry answers until a
    // tick takes it out, and each tick here takes one.
    clock.set_us((1000LL + 3601) * 1000000);
    EXPECT_EQ(resolver_cache_lookup(&r, "a.example.com"), s_addr_of("192.0.2.3"));
    resolver_tick(&r);
    EXPECT_EQ(r.cache.count, 2);
    EXPECT_EQ(resolver_cache_lookup(&r, "a.example.com"), 0u);  // first in cache order left first
    EXPECT_EQ(resolver_cache_lookup(&r, "b.example.com"), s_addr_of("192.0.2.3"));
    resolver_tick(&r);
    EXPECT_EQ(r.cache.count, 1);
    // The hosts file entry outlives both, as its expiry is zero.
    EXPECT_EQ(resolver_cache_lookup(&r, "fixed"), s_addr_of("10.9.9.9"));
}

TEST_F(ResolverTest, QueryIdsAreNotSequential)
{
    // Drawn from the process's keyed generator: the low half of its words.
    random_set_key({});
    // SetUp has already initialised the resolver, before the key was set. Initialising again draws
    // the first id from the known stream: the zero key's first word is 0xade0b876, whose low half
    // is 0xb876.
    resolver_init(&r, &a);
    EXPECT_EQ(0xb876, r.next_id);
    r.registry = &a.registry;
    start_default();
    constexpr int count = 256;
    for (int i = 0; i < count; i++)
        ASSERT_EQ(resolver_wait_add(&r, ("h" + std::to_string(i)).c_str(), nullptr, record_outcome), 0);
    // One tick sends all 256 queries, which gives each waiter its id.
    resolver_tick(&r);
    std::vector<int> ids;
    for (klist_node *n = r.waits.head; n; n = n->next)
        ids.push_back(static_cast<wait_item *>(n->item)->query_id);
    ASSERT_EQ(ids.size(), static_cast<size_t>(count));
    std::set<int> distinct(ids.begin(), ids.end());
    std::set<int> steps;
    // The mask takes the difference modulo 65536, so a wrap does not hide a regular step. Ids that
    // counted up would leave a single value in this set.
    for (size_t i = 1; i < ids.size(); i++)
        steps.insert((ids[i] - ids[i - 1]) & 0xFFFF);
    // 256 draws from 65536 values form 32640 pairs, about half a collision on average, so allowing
    // eight leaves ample room.
    EXPECT_GE(distinct.size(), static_cast<size_t>(count - 8));  // 16-bit birthday collisions are rare
    EXPECT_GE(steps.size(), static_cast<size_t>(count / 2));
    std::set<int> high_bytes;
    for (int id : ids)
        high_bytes.insert(id >> 8);
    // 256 random draws would hit roughly 162 of the 256 possible high bytes; ids confined to a
    // narrow range would hit far fewer than 100.
    EXPECT_GE(high_bytes.size(), 100u);  // spread over the whole 16-bit range
}

TEST_F(ResolverTest, BlockingLookUpUsesTheCacheOnlyWhenAsked)
{
    ASSERT_EQ(start("", "10.1.1.1 alpha\n"), 0);  // no name server: a query cannot be answered
    uint32_t address = 0;
    // The last argument permits the cache; with it set, the answer comes back at once as 0 and the
    // address is filled in.
    EXPECT_EQ(resolver_instant_go(&r, "alpha", &address, 30, 1), 0);
    EXPECT_EQ(address, s_addr_of("10.1.1.1"));

    address = 0;
    // The same cached name fails when the cache is not permitted, and the address keeps its zero.
    EXPECT_EQ(resolver_instant_go(&r, "alpha", &address, 0, 0), 1);
    EXPECT_EQ(resolver_instant_go(&r, "beta", &address, 0, 1), 1);
    EXPECT_EQ(address, 0u);
    // The failed look-ups add nothing to the cache.
    EXPECT_EQ(r.cache.count, 1);
}

}  // namespace
