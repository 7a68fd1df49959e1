// The media-gateway link over real sockets at the system's fixed places: the
// watch's local name "/tmp/.mg_cli0", the default ports 6221 and 5060, and a
// line's whole link (watch and client) restarted after the watch drops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fake_clock.h"
#include "mg_sim_runner.h"
#include "mg/mgcli.h"
#include "mg/mgtrans.h"
#include "test_loop.h"

namespace {

constexpr const char *MG_PATH = "/tmp/mg0";
constexpr const char *SIM_LOG = "/tmp/mg-sim.log";

// What a line keeps of its link, and a connect timer doing what the line's
// does: watch first, then a new client in place of the old one.
struct test_line : record_header {
    test_loop *a = nullptr;
    std::string mg_addr;
    int mg_fd = -1;
    mgcli *client = nullptr;
    int attempts = 0;
};

void restart_on_lost(mgcli *, void *arg)
{
    auto *line = static_cast<test_line *>(arg);
    mg_trans_restart(ksock_find(&line->a->registry, line->mg_fd));
}

int connect_timer(void *arg)
{
    auto *line = static_cast<test_line *>(static_cast<record_header *>(arg));
    line->attempts++;
    line->mg_fd = mg_trans_connect(line->mg_addr.c_str());
    if (line->mg_fd < 0)
        return KTIMER_REARM;
    if (ksock_register(&line->a->registry, line->mg_fd, mg_trans_on_writable, mg_trans_recv, mg_trans_error,
                       static_cast<record_header *>(line)) < 0)
        return KTIMER_REARM;
    mg_free(line->client);
    line->client = create_mgcli(line->mg_addr.c_str());
    if (line->client) {
        mgcli_set_lost_handler(line->client, restart_on_lost, line);
        return 0;
    }
    close(line->mg_fd);
    ksock_find(&line->a->registry, line->mg_fd)->fd = -1;
    line->mg_fd = -1;
    return KTIMER_REARM;
}

class MgLink : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_loop_open(a));
        record_header_init(line, "line", &a, nullptr);
        line.a = &a;
        line.mg_addr = MG_PATH;
        mg_trans_set_timers(&a.timers);
        mg_trans_set_reconnect_timer(connect_timer);
        mgcli_set_timeout(0);
    }
    void TearDown() override
    {
        mg_free(line.client);
        for (auto *ks = static_cast<ksock *>(klist_first(&a.registry)); ks;
             ks = static_cast<ksock *>(klist_next(&a.registry, ks)))
            if (ks->fd >= 0)
                close(ks->fd);
        test_loop_close(a);
        mg_trans_set_reconnect_timer(nullptr);
        mg_trans_set_timers(nullptr);
        mgcli_set_timeout(0);
        sim.stop();
    }
    // Runs poll passes until the watch entry of the line is gone or `ms` passed.
    void poll_until_watch_closed(int ms = 3000)
    {
        for (int waited = 0; waited < ms && ksock_find(&a.registry, line.mg_fd); waited += 50)
            ASSERT_EQ(ksock_poll(&a.registry, 50), 0);
    }

    fake_clock clock;
    test_loop a;
    test_line line;
    mg_sim_runner sim;
};

std::string local_name(int fd)
{
    sockaddr_un sa{};
    socklen_t len = sizeof sa;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) < 0)
        return "";
    return sa.sun_path;
}

TEST_F(MgLink, UnixWatchesBindTheSharedLocalName)
{
    ASSERT_TRUE(sim.start(MG_PATH, SIM_LOG));
    const int w1 = mg_trans_connect(MG_PATH);
    ASSERT_GE(w1, 0);
    EXPECT_EQ(local_name(w1), "/tmp/.mg_cli0");
    // A second line binds the same name; the first keeps its connection.
    const int w2 = mg_trans_connect((std::string("unix:") + MG_PATH).c_str());
    ASSERT_GE(w2, 0);
    EXPECT_EQ(local_name(w2), "/tmp/.mg_cli0");
    ASSERT_TRUE(sim.wait_for(" accept", 2));
    sockaddr_un peer{};
    socklen_t len = sizeof peer;
    EXPECT_EQ(getpeername(w1, reinterpret_cast<sockaddr *>(&peer), &len), 0);
    EXPECT_EQ(sim.count(" closed"), 0);
    close(w1);
    close(w2);
    EXPECT_TRUE(sim.wait_for(" closed", 2));

    EXPECT_EQ(mg_trans_connect("/tmp/no-gateway"), -1);
    EXPECT_EQ(mg_trans_connect("10.0.0"), -1);
    EXPECT_EQ(mg_trans_connect(nullptr), -1);
}

TEST_F(MgLink, TcpFormsAndDefaultPorts)
{
    ASSERT_TRUE(sim.start("127.0.0.1:6221", SIM_LOG));
    for (const char *address : {"127.0.0.1", "tcp:127.0.0.1", "tcp:127.0.0.1:6221"}) {
        SCOPED_TRACE(address);
        mgcli_ptr c(create_mgcli(address));
        ASSERT_TRUE(c);
        EXPECT_EQ(mgcli_create_session(c.get(), 0), 0);  // sessions use the same address
    }
    sim.stop();
    ASSERT_TRUE(sim.start("127.0.0.1:7000", SIM_LOG));
    mgcli_ptr c(create_mgcli("127.0.0.1:7000"));
    EXPECT_TRUE(c);
    EXPECT_EQ(create_mgcli("127.0.0.1"), nullptr);  // nobody on 6221 now
    sim.stop();

    ASSERT_TRUE(sim.start("127.0.0.1:5060", SIM_LOG));
    for (const char *address : {"127.0.0.1", "tcp:127.0.0.1"}) {
        SCOPED_TRACE(address);
        const int w = mg_trans_connect(address);
        ASSERT_GE(w, 0);
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        ASSERT_EQ(getpeername(w, reinterpret_cast<sockaddr *>(&peer), &len), 0);
        EXPECT_EQ(ntohs(peer.sin_port), 5060);
        close(w);
    }
}

TEST_F(MgLink, LinkRestartsAfterTheWatchDrops)
{
    ASSERT_TRUE(sim.start(MG_PATH, SIM_LOG));
    ASSERT_EQ(connect_timer(static_cast<record_header *>(&line)), 0);
    mgcli *first = line.client;
    ASSERT_NE(first, nullptr);
    const int old_session = mgcli_create_session(first, 0);
    ASSERT_GE(old_session, 0);
    ASSERT_TRUE(sim.wait_for(" accept", 3));  // watch, main and session connections

    sim.signal(SIGUSR1);  // the gateway drops the watch
    ASSERT_TRUE(sim.wait_for(" dropped"));
    poll_until_watch_closed();
    // Only the watch went: the idle session connection is still served.
    EXPECT_EQ(sim.count(" dropped"), 1);
    EXPECT_EQ(mgcli_set_session_attr(first, old_session, "crypt", ""), 0);
    EXPECT_EQ(ksock_find(&a.registry, line.mg_fd), nullptr);
    EXPECT_EQ(ktimer_next_timeout(&a.timers), MG_RECONNECT_MS + 1);  // the first millisecond past it
    EXPECT_EQ(line.client, first);  // replaced only when the timer connects

    clock.advance_ms(MG_RECONNECT_MS + 1);
    ktimer_run(&a.timers);
    EXPECT_EQ(line.attempts, 2);
    ASSERT_NE(line.client, nullptr);
    EXPECT_EQ(ktimer_next_timeout(&a.timers), -1);  // done
    EXPECT_NE(ksock_find(&a.registry, line.mg_fd), nullptr);
    EXPECT_EQ(sim.count(" HELLO"), 2);
    const int s = mgcli_create_session(line.client, 0);
    ASSERT_EQ(s, 0);  // the old client's sessions did not survive
    mg_channel req;
    req.id = 1;
    req.param = MG_CHANNEL_PARAM;
    req.kind = MG_KIND_MEDIA;
    EXPECT_EQ(mgcli_open_channel(line.client, s, req, 0), 1);
}

TEST_F(MgLink, ReconnectRepeatsWhileTheGatewayIsDown)
{
    ASSERT_TRUE(sim.start(MG_PATH, SIM_LOG));
    ASSERT_EQ(connect_timer(static_cast<record_header *>(&line)), 0);
    sim.stop();
    poll_until_watch_closed();
    ASSERT_EQ(ktimer_next_timeout(&a.timers), MG_RECONNECT_MS + 1);
    for (int i = 0; i < 3; i++) {
        clock.advance_ms(MG_RECONNECT_MS + 1);
        ktimer_run(&a.timers);
    }
    EXPECT_EQ(line.attempts, 4);
    EXPECT_EQ(a.timers.items.count, 1);  // still armed, on its 1000 ms period

    ASSERT_TRUE(sim.start(MG_PATH, SIM_LOG));
    clock.advance_ms(MG_RECONNECT_MS + 1);
    ktimer_run(&a.timers);
    EXPECT_EQ(line.attempts, 5);
    EXPECT_NE(line.client, nullptr);
    EXPECT_EQ(ktimer_next_timeout(&a.timers), -1);
}

TEST_F(MgLink, HungGatewayRestartsTheLink)
{
    ASSERT_TRUE(sim.start(MG_PATH, SIM_LOG, {"--silent-on", "set-info"}));
    ASSERT_EQ(connect_timer(static_cast<record_header *>(&line)), 0);
    const int watch = line.mg_fd;
    const int s = mgcli_create_session(line.client, 0);
    mg_channel req;
    req.id = 1;
    req.param = MG_CHANNEL_PARAM;
    req.kind = MG_KIND_MEDIA;
    ASSERT_EQ(mgcli_open_channel(line.client, s, req, 0), 1);
    mgcli_set_timeout(300);
    EXPECT_EQ(mgcli_set_channel_info(line.client, s, 1, req), -1);
    EXPECT_EQ(ksock_find(&a.registry, watch), nullptr);  // watch closed at once
    EXPECT_EQ(ktimer_next_timeout(&a.timers), MG_RECONNECT_MS + 1);  // the first millisecond past it
    ASSERT_EQ(ksock_poll(&a.registry, 0), 0);
    EXPECT_EQ(a.registry.count, 0);

    clock.advance_ms(MG_RECONNECT_MS + 1);
    ktimer_run(&a.timers);
    ASSERT_NE(line.client, nullptr);
    EXPECT_FALSE(line.client->lost);
    EXPECT_EQ(sim.count(" HELLO"), 2);
}

}  // namespace
