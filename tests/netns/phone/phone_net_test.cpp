// The phone against real sockets in the test's own namespace: lines found by
// their sockets, the keys asked of the configuration server in order, the
// local-address probe, the SIP socket, the periodic timers and the first
// transport.
#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/relay_select.h"
#include "child_process.h"
#include "config_fixture.h"
#include "core/ksock.h"
#include "core/ktimer.h"
#include "core/log.h"
#include "fake_clock.h"
#include "mg_sim_runner.h"
#include "phone/phone_socket.h"
#include "sip/sipcfg.h"
#include "sip/transport.h"
#include "test_net.h"
#include "test_text.h"

namespace {

// A Unix datagram socket bound to `path`, as a UI side binds its address.
struct ui_socket {
    int fd = -1;
    explicit ui_socket(const std::string &path)
    {
        // A socket file outlives its socket, and bind() fails with EADDRINUSE on a name that
        // exists, so a leftover is removed first. The destructor closes the descriptor but leaves
        // the file.
        unlink(path.c_str());
        fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a)) << path;
    }
    ~ui_socket() { close(fd); }
};

// A UDP socket bound to ip:port that reports the TOS of what it receives.
struct udp_peer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    explicit udp_peer(const char *ip, int port)
    {
        const int on = 1;
        // With IP_RECVTOS on, the kernel hands over the TOS byte as a control message beside the
        // payload. Without it, tos would stay at -1.
        setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
        const sockaddr_in a = sockaddr_of(ip, port);
        EXPECT_EQ(0, bind(fd, as_sockaddr(a), sizeof a)) << ip << ":" << port;
    }
    ~udp_peer() { close(fd); }
    struct datagram {
        std::string bytes;
        sockaddr_in from{};
        int tos = -1;
    };
    // Returns nullopt when nothing arrives within ms or the read fails. The default of 0 does not
    // wait at all; it only takes what is already queued.
    std::optional<datagram> receive(int ms = 0)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return std::nullopt;
        datagram d;
        char buf[4096];
        // Needs room for a cmsghdr and the TOS byte. With too small a buffer the kernel cuts the
        // control data off and the TOS is lost, while the payload still arrives.
        char control[64];
        iovec iov{buf, sizeof buf};
        msghdr m{};
        m.msg_name = &d.from;
        m.msg_namelen = sizeof d.from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(fd, &m, 0);
        if (n < 0)
            return std::nullopt;
        d.bytes.assign(buf, static_cast<size_t>(n));
        // For IP_TOS the control data is a single byte, so reading one unsigned char gives the
        // value, for example 184 for 0xb8.
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
                d.tos = *CMSG_DATA(c);
        return d;
    }
};

struct PhoneNet : config_fixture {
    const char *hosts() const override
    {
        return "127.0.0.3 sip.example\n10.9.8.7 gw.example\n"
               "127.0.0.4 a-keepalive-host-name-longer-than-sixty-three-characters.example.net\n";
    }
    void SetUp() override
    {
        // The base fixture goes first because the registry, timers and resolver below belong to
        // r.a. The resolver is given the same registry as the SIP socket, so the passes of flush()
        // serve its sockets too.
        config_fixture::SetUp();
        ASSERT_EQ(0, klist_init(&r.a->registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp));
        ASSERT_EQ(0, ktimer_init(&r.a->timers, r.a.get()));
        r.a->resolver.registry = &r.a->registry;
    }
    void TearDown() override
    {
        // Descriptors are closed while the registry still lists them, before klist_destroy(). With
        // a relay set the loop closes nothing: sip_fd is then the relay's own data socket, and
        // closing it here would pull it from under the relay object.
        for (ksock *ks = static_cast<ksock *>(klist_first(&r.a->registry)); ks;
             ks = static_cast<ksock *>(klist_next(&r.a->registry, ks)))
            if (ks->fd >= 0 && !r.ph.relay)
                close(ks->fd);
        klist_destroy(&r.a->registry);
        ktimer_free(&r.a->timers);
        config_fixture::TearDown();
    }
    // Everything queued on the registry's sockets goes out.
    void flush()
    {
        // Ten passes with a timeout of 0, so that work which one pass leaves for the next, such as
        // a send that follows a lookup, gets its turn.
        for (int i = 0; i < 10; i++)
            ksock_poll(&r.a->registry, 0);
    }
    // A datagram queued on the SIP socket to `peer` at ip:port, as `peer` receives it.
    std::optional<udp_peer::datagram> through_sip_socket(udp_peer &peer, const char *ip, int port,
                                                         const std::string &text)
    {
        // ksock_sendto() returning 0 means only that the datagram was queued; flush() makes it
        // leave. A missing or different datagram is recorded as a failure but d is still returned,
        // so callers test it before using it.
        const sockaddr_in to = sockaddr_of(ip, port);
        EXPECT_EQ(0, ksock_sendto(&r.a->registry, r.ph.sip_fd, text.data(), static_cast<int>(text.size()),
                                  as_sockaddr(to), sizeof to));
        flush();
        std::optional<udp_peer::datagram> d = peer.receive(2000);
        EXPECT_TRUE(d && d->bytes == text);
        return d;
    }
};

// Gives one string per line in list order, so comparing the vectors checks the order as well. The
// expected lists have the highest line number first. A line without a UI address shows "-" in that
// place.
std::vector<std::string> lines_of(phone &p)
{
    std::vector<std::string> out;
    for (group *g : p.groups)
        for (line *l : g->lines)
            out.push_back(std::to_string(l->number) + " " + l->mg_addr + " " + l->ui_addr.value_or("-") + " " +
                          l->ui_local_path + " t38=" + std::to_string(l->t38) + " prefixes=" +
                          std::to_string(l->prefix_size()));
    return out;
}

TEST_F(PhoneNet, LinesAreTheSocketPairsFound)
{
    // Three gateways run but only two UI sockets exist at first. /tmp/mg2 has no partner and must
    // not become a line until the third UI socket is bound further down.
    mg_sim_runner mg0, mg1, mg2;
    ASSERT_TRUE(mg0.start("/tmp/mg0", "/tmp/mg0.log"));
    ASSERT_TRUE(mg1.start("/tmp/mg1", "/tmp/mg1.log"));
    ASSERT_TRUE(mg2.start("/tmp/mg2", "/tmp/mg2.log"));
    ui_socket ui0("/tmp/.ippui0"), ui1("/tmp/.ippui1");
    setenv("SIP_LINE2_PREFIX", "01,02", 1);  // the line of number 2
    ASSERT_EQ(0, configure({"-s", "10.0.0.1", "-u", "1", "--t38"})) << err;
    unsetenv("SIP_LINE2_PREFIX");
    EXPECT_EQ((std::vector<std::string>{"2 /tmp/mg1 /tmp/.ippui1 /tmp/.ippui_cli1 t38=1 prefixes=2",
                                        "1 /tmp/mg0 /tmp/.ippui0 /tmp/.ippui_cli0 t38=1 prefixes=0"}),
              lines_of(r.ph));
    EXPECT_EQ(2, r.ph.line_count);

    // A fixed path stays valid: one line.
    ASSERT_EQ(0, configure({"-s", "10.0.0.1", "-u", "1", "--mg", "/tmp/mg2"})) << err;
    EXPECT_EQ((std::vector<std::string>{"1 /tmp/mg2 /tmp/.ippui0 /tmp/.ippui_cli0 t38=0 prefixes=0"}), lines_of(r.ph));
    ASSERT_EQ(0, configure({"-s", "10.0.0.1", "-u", "1", "--ui", "/tmp/.ippui1"})) << err;
    EXPECT_EQ((std::vector<std::string>{"1 /tmp/mg0 /tmp/.ippui1 /tmp/.ippui_cli0 t38=0 prefixes=0"}), lines_of(r.ph));

    // Three lines of one's own names; only lines 1 and 2 may use T.38.
    ui_socket u0("/tmp/ui-0.sock"), u1("/tmp/ui-1.sock"), u2("/tmp/ui-2.sock");
    ASSERT_EQ(0, configure({"-s", "10.0.0.1", "-u", "1", "--t38", "--ui", "/tmp/ui-%d.sock"})) << err;
    EXPECT_EQ((std::vector<std::string>{"3 /tmp/mg2 /tmp/ui-2.sock /tmp/.ippui_cli2 t38=0 prefixes=0",
                                        "2 /tmp/mg1 /tmp/ui-1.sock /tmp/.ippui_cli1 t38=1 prefixes=0",
                                        "1 /tmp/mg0 /tmp/ui-0.sock /tmp/.ippui_cli0 t38=1 prefixes=0"}),
              lines_of(r.ph));
}

// The keys of the key store in the order they are read, copied as read.
TEST_F(PhoneNet, KeysAreAskedOfTheConfigurationServerInOrder)
{
    const std::string keys = "/tmp/keys", log = "/tmp/syscfg.log";
    write_file(keys, "SIP_GROUP_NUM=1\nSIP_CONTACT0_GROUP=0\nSIP_CONTACT0_DIAL_DIGITS=100\n"
                     "SIP_CONTACT0_SERVER=10.0.0.1\nSIP_REGISTRAR=10.0.0.2\nSIP_STUN_SERVER=s.example\n");
    // A socket file from an earlier server would satisfy wait_for_path() at once, before the new
    // server can answer.
    unlink(SYSCFG_SERVER_PATH);
    child_process server({BINARY_DIR "/syscfg-server", "--keys", keys, "--log", log});
    ASSERT_TRUE(wait_for_path(SYSCFG_SERVER_PATH));
    config_source = CONFIG_SOURCE_SYSCFG;
    ASSERT_EQ(0, configure_from_keys()) << err;
    std::vector<std::string> asked;
    for (std::string l : {std::string(read_file(log))}) {
        // Splits the log at newlines. A final newline adds no empty entry, since at then equals
        // the size and the loop ends. A last line without one is kept, because substr() clips the
        // huge count that npos gives.
        for (size_t at = 0; at < l.size();) {
            const size_t nl = l.find('\n', at);
            asked.push_back(l.substr(at, nl - at));
            at = nl == std::string::npos ? l.size() : nl + 1;
        }
    }
    // The order is general settings, then lines, then contacts. Line keys count from 0 except
    // PREFIX, which uses the line number: SIP_LINE1_PREFIX is asked between the SIP_LINE0 keys.
    // Where a GROUP key has no value, as for SIP_CONTACT1, the other keys of that entry are not
    // asked.
    std::vector<std::string> expected = {
        "?SIP_REGISTRAR", "?SIP_PROXY", "?SIP_HOME_DOMAIN", "?INBAND_DTMF", "?SIP_OUTBAND_DTMF_TYPE",
        "?DTMF_PAYLOAD_TYPE", "?SIP_MWI", "?POUND_KEY_AS_DIGIT", "?SIP_P2P_ENABLE", "?SIP_VIRTUAL_RB_TONE",
        "?SIP_STUN_SERVER", "?SIP_NAT_TRAVERSAL", "?SIP_PORTFWD_GW", "?SIP_LOCAL_PORT", "?SIP_GROUP_NUM",
        "?SIP_LINE0_GROUP", "?SIP_LINE0_MG", "?SIP_LINE1_PREFIX", "?SIP_LINE0_UI", "?SIP_LINE0_UI_CLI",
        "?SIP_LINE1_GROUP", "?SIP_CONTACT0_GROUP", "?SIP_CONTACT0_DISABLE", "?SIP_CONTACT0_DIAL_DIGITS",
        "?SIP_CONTACT0_DISPLAY_NAME", "?SIP_CONTACT0_LOGIN", "?SIP_CONTACT0_PASSWD", "?SIP_CONTACT0_GW_PREFIX",
        "?SIP_CONTACT0_DIAL_DIGITS_2", "?SIP_CONTACT0_DIAL_DIGITS_3", "?SIP_CONTACT0_DIAL_DIGITS_4",
        "?SIP_CONTACT0_SERVER", "?SIP_CONTACT0_PROXY", "?SIP_CONTACT0_OUTBOUND_PROXY", "?SIP_CONTACT0_HOME_DOMAIN",
        "?SIP_CONTACT0_FORWARD_TYPE", "?SIP_CONTACT0_FORWARD_NUMBER", "?SIP_CONTACT0_EXPIRED",
        "?SIP_CONTACT0_SUBSCRIBE_EXPIRED", "?SIP_CONTACT0_CALL_WAIT", "?SIP_CONTACT0_EARLY_MEDIA",
        "?SIP_CONTACT1_GROUP"};
    // Must hold before the next line, which takes expected.size() elements from asked and would
    // run past its end if fewer keys had been read.
    ASSERT_GE(asked.size(), expected.size());
    EXPECT_EQ(expected, std::vector<std::string>(asked.begin(), asked.begin() + static_cast<long>(expected.size())));
    // The scan of contacts does not stop at the first gap: SIP_CONTACT1_GROUP is not in the key
    // file, yet the questions go on to index 39.
    EXPECT_EQ("?SIP_CONTACT39_GROUP", asked.back());
    EXPECT_EQ("10.0.0.2", r.ph.server.value_or(""));
    EXPECT_EQ("s.example", r.ph.stun_server.value_or(""));
    ASSERT_EQ(1, r.ph.groups.count());
    EXPECT_EQ("10.0.0.1", r.ph.groups.first()->aliases.first()->server);
    unlink(SYSCFG_SERVER_PATH);
}

TEST_F(PhoneNet, SetAddrLearnsTheServerAndTheLocalAddress)
{
    struct row {
        std::vector<std::string> args;
        int rc;
        const char *server;   // server_addr as text
        const char *contact;  // contact_addr
    } rows[] = {
        {no_ui_args({"-u", "1", "-s", "127.0.0.2:5070"}), 0, "127.0.0.2:5070", "127.0.0.1:5060"},
        {no_ui_args({"-u", "1", "-s", "sip.example", "--lport", "5080"}), 0, "127.0.0.3:5060", "127.0.0.1:5080"},
        {no_ui_args({"-u", "1", "-s", "sip.example:5090", "--obdproxy", "127.0.0.4:5071"}), 0, "127.0.0.4:5071",
         "127.0.0.1:5060"},
        {no_ui_args({"-u", "1", "-s", "127.0.0.2", "--portfwd", "1.2.3.4:5062"}), 0, "127.0.0.2:5060", "1.2.3.4:5062"},
        {no_ui_args({"-u", "1", "-s", "nowhere.example"}), -1, "0.0.0.0:0", "-"},
        {no_ui_args({"-u", "1", "-s", "192.0.2.1"}), -1, "0.0.0.0:0", "-"},  // no route in this namespace
    };
    for (const row &rw : rows) {
        ASSERT_EQ(0, configure(rw.args)) << err;
        EXPECT_EQ(rw.rc, phone_set_addr(&r.ph, &r.a->resolver)) << rw.args[4];
        EXPECT_EQ(rw.server, text_of(r.ph.server_addr)) << rw.args[4];
        EXPECT_EQ(rw.contact, r.ph.contact_addr.value_or("-")) << rw.args[4];
        if (rw.rc == 0) {
            EXPECT_EQ("127.0.0.1", text_of(r.ph.local_addr).substr(0, 9));
            EXPECT_EQ(r.ph.local_port, ntohs(r.ph.local_addr.sin_port));
        }
    }
    // No server anywhere: the key store configured groups without accounts.
    config_source = CONFIG_SOURCE_ENV;
    setenv("SIP_GROUP_NUM", "1", 1);
    ASSERT_EQ(0, configure_from_keys()) << err;
    unsetenv("SIP_GROUP_NUM");
    // -2 tells "no server configured" apart from the -1 of the rows above, where a server is named
    // but cannot be resolved or reached.
    EXPECT_EQ(-2, phone_set_addr(&r.ph, &r.a->resolver));
}

TEST_F(PhoneNet, SipSocketIsBoundToTheLocalAddressWithItsTos)
{
    ASSERT_EQ(0, configure(no_ui_args({"-u", "1", "-s", "127.0.0.2:5070", "--lport", "5099", "--tos", "0xb8"})));
    ASSERT_EQ(0, phone_set_addr(&r.ph, &r.a->resolver));
    ASSERT_EQ(0, phone_create_socket(&r.ph, &r.a->registry));
    ksock *ks = ksock_find(&r.a->registry, r.ph.sip_fd);
    ASSERT_NE(nullptr, ks);
    EXPECT_EQ(r.a.get(), ks->user);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    getsockname(r.ph.sip_fd, reinterpret_cast<sockaddr *>(&bound), &len);
    EXPECT_EQ("127.0.0.1:5099", text_of(bound));
    // A datagram queued on it leaves with TOS 184 and counts as traffic.
    udp_peer peer("127.0.0.2", 5070);
    // Zeroed so that any non-zero value afterwards must come from the send. The TOS option 0xb8 is
    // 11 * 16 + 8 = 184, the value the peer reports.
    r.ph.last_traffic = 0;
    std::optional<udp_peer::datagram> d = through_sip_socket(peer, "127.0.0.2", 5070, "ping");
    ASSERT_TRUE(d);
    EXPECT_EQ(184, d->tos);
    EXPECT_EQ("127.0.0.1:5099", text_of(d->from));
    EXPECT_NE(0, r.ph.last_traffic);
    // With STUN in use, sending does not count.
    stun_in_use = 1;
    r.ph.last_traffic = 0;
    // The peer does receive this one, so the zero checked next means that the send was not
    // counted, not that it failed.
    ASSERT_TRUE(through_sip_socket(peer, "127.0.0.2", 5070, "pong"));
    EXPECT_EQ(0, r.ph.last_traffic);

    // A datagram received is read, its source kept, and dropped.
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    // Binding the sender to a fixed address and port makes the source text predictable.
    const sockaddr_in from = sockaddr_of("127.0.0.5", 40123);
    bind(sender, as_sockaddr(from), sizeof from);
    // 65535 is the limit of an IPv4 packet; less 20 bytes of IP header and 8 of UDP header it
    // leaves 65507.
    const std::string big(65535 - 28, 'x');  // the largest UDP payload
    sendto(sender, big.data(), big.size(), 0, as_sockaddr(bound), sizeof bound);
    flush();
    EXPECT_STREQ("127.0.0.5:40123", r.a->last_source);
    close(sender);
}

TEST_F(PhoneNet, SipSocketTakenIsReportedWhateverTheDebugSwitch)
{
    udp_peer taken("127.0.0.1", 5060);
    ASSERT_EQ(0, configure(no_ui_args({"-u", "1", "-s", "127.0.0.2:5070"})));
    ASSERT_EQ(0, phone_set_addr(&r.ph, &r.a->resolver));
    sip_debug = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, phone_create_socket(&r.ph, &r.a->registry));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, said.find("socket bind error:Address already in use")) << said;
    // After the failure the phone must not keep a descriptor number, which later code could take
    // for a usable socket.
    EXPECT_EQ(-1, r.ph.sip_fd);
}

int priority_of(int fd)
{
    int priority = 0;
    socklen_t len = sizeof priority;
    getsockopt(fd, SOL_SOCKET, SO_PRIORITY, &priority, &len);
    return priority;
}

// The period of the first armed timer of `callback`, or -1.
int period_of(ktimer &t, ktimer_cb callback)
{
    // Walks the armed timers from the front and stops at the first match, so a second timer with
    // the same callback would go unnoticed.
    for (auto *it = static_cast<ktimer_item *>(klist_first(&t.items)); it;
         it = static_cast<ktimer_item *>(klist_next(&t.items, it)))
        if (it->callback == callback)
            return it->period_ms;
    return -1;
}

// After a quiet keep-alive interval every account's server gets CR LF NUL,
// a dotted one at its port, a name through the resolver at its port.
TEST_F(PhoneNet, KeepAliveAfterAQuietInterval)
{
    fake_clock clock;
    sip_timers.keepalive_interval_s = 5;
    ASSERT_EQ(0, configure(no_ui_args({"-u", "1", "-s", "127.0.0.2:5070"})));
    for (const char *server : {"sip.example:5071",
                               "a-keepalive-host-name-longer-than-sixty-three-characters.example.net:5072"}) {
        // The extra accounts join the first group beside the one from the command line. That gives
        // three servers: one dotted address, one short name and one name of more than 63
        // characters.
        alias *more = alias_create(r.ph.groups.first());
        more->server = server;
        r.ph.groups.first()->aliases.push_back(more);
    }
    ASSERT_EQ(0, phone_set_addr(&r.ph, &r.a->resolver));
    ASSERT_EQ(0, phone_create_socket(&r.ph, &r.a->registry));
    EXPECT_EQ(6, priority_of(r.ph.sip_fd));
    ASSERT_EQ(0, phone_set_timer(&r.ph, &r.a->timers));
    EXPECT_EQ(5000, period_of(r.a->timers, phone_check_keepalive));
    // No STUN server and no relay are configured here, so neither of their timers may be armed.
    EXPECT_EQ(-1, period_of(r.a->timers, phone_stun));
    EXPECT_EQ(-1, period_of(r.a->timers, phone_relay_keepalive));

    udp_peer dotted_server("127.0.0.2", 5070), named_server("127.0.0.3", 5071), long_named("127.0.0.4", 5072);
    // The two calls test both sides of the limit: 4 s of quiet is under the 5 s interval and sends
    // nothing, exactly 5 s is enough. The callback asks to be rearmed in both cases.
    r.ph.last_traffic = clock_now_sec() - 4;
    EXPECT_EQ(KTIMER_REARM, phone_check_keepalive(&r.ph));
    flush();
    EXPECT_FALSE(dotted_server.receive(50));
    r.ph.last_traffic = clock_now_sec() - 5;
    EXPECT_EQ(KTIMER_REARM, phone_check_keepalive(&r.ph));
    flush();
    for (udp_peer *server : {&dotted_server, &named_server, &long_named}) {
        std::optional<udp_peer::datagram> d = server->receive(1000);
        ASSERT_TRUE(d);
        // The explicit length of 3 is needed: built from the literal alone, the string would end
        // at the NUL and hold only CR LF.
        EXPECT_EQ(std::string("\r\n\0", 3), d->bytes);
    }
    EXPECT_EQ(clock_now_sec(), r.ph.last_traffic);  // the pass counts as traffic
    // --noalive: none at all.
    cmdline.noalive = 1;
    // A last_traffic of 0 makes the line look long quiet, so only the noalive switch can hold the
    // keep-alive back. The earlier datagram was already read, so the peer's queue starts empty.
    r.ph.last_traffic = 0;
    EXPECT_EQ(KTIMER_REARM, phone_check_keepalive(&r.ph));
    flush();
    EXPECT_FALSE(dotted_server.receive(50));
    // sip_timers is global; without this the 5 s interval would reach later tests.
    sip_timers = sip_timer_settings{};
}

TEST_F(PhoneNet, StunRequestsEveryThreeSecondsToItsDefaultPort)
{
    fake_clock clock;
    ASSERT_EQ(0, configure(no_ui_args({"-u", "1", "-s", "127.0.0.2:5070", "-x", "127.0.0.6"})));
    ASSERT_EQ(0, phone_set_addr(&r.ph, &r.a->resolver));
    ASSERT_EQ(0, phone_create_socket(&r.ph, &r.a->registry));
    udp_peer stun("127.0.0.6", 3478);
    ASSERT_EQ(0, phone_set_timer(&r.ph, &r.a->timers));
    EXPECT_EQ(3000, period_of(r.a->timers, phone_stun));
    for (int i = 1; i <= 3; i++) {
        // 2998 ms is short of the 3000 ms period and must send nothing; 3 ms more make 3001, just
        // past it. Repeating this three times shows that the timer rearms with the same period.
        clock.advance_ms(2998);
        ktimer_run(&r.a->timers);
        flush();
        EXPECT_FALSE(stun.receive(20)) << i;
        clock.advance_ms(3);
        ktimer_run(&r.a->timers);
        flush();
        std::optional<udp_peer::datagram> d = stun.receive(1000);
        ASSERT_TRUE(d) << i;
        ASSERT_EQ(28u, d->bytes.size());
        EXPECT_EQ('\x00', d->bytes[0]);
        EXPECT_EQ('\x01', d->bytes[1]);
        stun_id id{};
        // The id starts at offset 4, after two bytes of message type (0x0001, a binding request)
        // and two of length.
        memcpy(id.data(), d->bytes.data() + 4, id.size());
        EXPECT_TRUE(stun_request_log_has(r.ph.stun_log, id));  // the log the transport checks
    }
}

struct relay_sim {
    child_process proc;
    std::string log = "/tmp/relay-sim.log";
    relay_sim()
    {
        unlink(log.c_str());
        proc.start({BINARY_DIR "/relay-sim", "--listen", "127.0.0.1:7400", "--user", "gw", "--password", "pw",
                    "--log", log});
        // Waits up to 600 * 5 ms = 3 s for the relay to listen. Running out of time is not
        // reported here; the handshake in the test would fail instead.
        for (int i = 0; i < 600 && count_of(read_file(log), "listening\n") == 0; i++)
            usleep(5000);
    }
    bool wait_for(const std::string &needle, int ms = 3000) const
    {
        // The sleep is in the loop's step, so the log is read at least once even with ms at 0, and
        // a text already present returns at once.
        for (int waited = 0; waited <= ms; waited += 5, usleep(5000))
            if (read_file(log).find(needle) != std::string::npos)
                return true;
        return false;
    }
};

// Through the relay the SIP socket is the relay's data socket and the
// contact address the relay's public one; every 30 s a relay keep-alive.
TEST_F(PhoneNet, RelayCarriesTheSipSocketAndIsKeptAlive)
{
    clock_set_source(nullptr);  // the handshake waits on the real clock
    relay_sim sim;
    relay_options ro;
    ro.server = "127.0.0.1:7400";
    ro.port = 7400;
    ro.user = "gw";
    ro.password = "pw";
    // The relay is set up before the phone is configured and its socket made, because
    // phone_create_socket() then takes the relay's descriptor instead of binding one of its own.
    ASSERT_EQ(0, relay_select_server(ro, r.ph.relay));
    ASSERT_EQ(0, configure(no_ui_args({"-u", "1", "-s", "127.0.0.2:5070"})));
    ASSERT_EQ(0, phone_set_addr(&r.ph, &r.a->resolver));
    ASSERT_EQ(0, phone_create_socket(&r.ph, &r.a->registry));
    EXPECT_EQ(relay_fileno(*r.ph.relay), r.ph.sip_fd);
    EXPECT_EQ(text_of(r.ph.relay->mapped), r.ph.contact_addr.value_or(""));
    EXPECT_EQ(ntohs(r.ph.relay->mapped.sin_port), r.ph.local_port);

    udp_peer server("127.0.0.2", 5070);
    ASSERT_TRUE(through_sip_socket(server, "127.0.0.2", 5070, "REGISTER"));
    // The relay's log proves the path: the 8 bytes of "REGISTER" went through it to the server and
    // were not sent directly.
    EXPECT_TRUE(sim.wait_for("data to 127.0.0.2:5070 8 bytes"));

    // The fake clock comes only after the handshake, which needs real time, and before
    // phone_set_timer(), so that the timer is armed on the clock that advance_ms() moves.
    fake_clock clock;
    ASSERT_EQ(0, phone_set_timer(&r.ph, &r.a->timers));
    EXPECT_EQ(30000, period_of(r.a->timers, phone_relay_keepalive));
    clock.advance_ms(30001);
    ktimer_run(&r.a->timers);
    EXPECT_TRUE(sim.wait_for("ctrl keepalive request"));
}

}  // namespace
