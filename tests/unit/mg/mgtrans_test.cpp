// The watch handlers over a socketpair, on the test clock.
#include "mg/mgtrans.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fake_clock.h"
#include "core/log.h"
#include "test_loop.h"
#include "test_text.h"

namespace {

struct test_line : record_header {};

int reconnects = 0;
void *reconnect_arg = nullptr;

int count_reconnect(void *arg)
{
    // The callback only counts and keeps its last argument, so a test can tell how often the timer
    // fired and with which pointer.
    reconnects++;
    reconnect_arg = arg;
    return KTIMER_REARM;  // as while the gateway stays down
}

// sp[0] is the watched end and sp[1] the far one, so writing to or closing sp[1] drives the
// handlers through ksock_poll.
class MgTransTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(test_loop_open(a));
        record_header_init(line, "line", &a, nullptr);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
        // The argument travels as a void pointer, so it is cast to record_header first; the tests
        // compare the timer's argument with the same cast.
        ASSERT_EQ(ksock_register(&a.registry, sp[0], mg_trans_on_writable, mg_trans_recv, mg_trans_error,
                                 static_cast<record_header *>(&line)),
                  0);
        ks = ksock_find(&a.registry, sp[0]);
        ASSERT_NE(ks, nullptr);
        mg_trans_set_timers(&a.timers);
        mg_trans_set_reconnect_timer(count_reconnect);
        reconnects = 0;
        reconnect_arg = nullptr;
    }
    void TearDown() override
    {
        test_loop_close(a);
        // A handler may have closed sp[0] already, so the descriptor itself is asked before it is
        // closed here.
        if (ks_fd_open())
            close(sp[0]);
        if (sp[1] >= 0)
            close(sp[1]);
        mg_trans_set_reconnect_timer(nullptr);
        mg_trans_set_timers(nullptr);
        sip_debug = 0;
    }
    // F_GETFD fails on a closed descriptor. The answer holds as long as nothing has been opened
    // since that could have taken the same number.
    bool ks_fd_open() const { return fcntl(sp[0], F_GETFD) >= 0; }
    void close_peer()
    {
        close(sp[1]);
        sp[1] = -1;
    }

    fake_clock clock;
    test_loop a;
    test_line line;
    int sp[2] = {-1, -1};
    ksock *ks = nullptr;
};

TEST_F(MgTransTest, DataOnTheWatchIsDiscarded)
{
    ASSERT_EQ(write(sp[1], "anything", 8), 8);
    ASSERT_EQ(ksock_poll(&a.registry, 0), 0);
    EXPECT_EQ(ks->fd, sp[0]);
    EXPECT_EQ(ktimer_next_timeout(&a.timers), -1);
    uint8_t b;
    // The peer is still open, so -1 means an empty queue and not end of stream.
    EXPECT_EQ(recv(sp[0], &b, 1, MSG_DONTWAIT), -1);  // consumed
    EXPECT_EQ(mg_trans_on_writable(ks), 0);
}

TEST_F(MgTransTest, EndOfStreamRestartsTheLinkOnce)
{
    sip_debug = 1;
    close_peer();
    testing::internal::CaptureStderr();
    ASSERT_EQ(ksock_poll(&a.registry, 0), 0);  // readable (end of stream) and hang-up in one pass
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "restart mg...."), 1);
    EXPECT_FALSE(ks_fd_open());
    EXPECT_EQ(a.registry.count, 0);  // the closed entry was dropped after the pass
    EXPECT_EQ(ktimer_next_timeout(&a.timers), MG_RECONNECT_MS + 1);  // the first millisecond past it
    EXPECT_EQ(a.timers.items.count, 1);

    clock.advance_ms(MG_RECONNECT_MS);
    ktimer_run(&a.timers);
    EXPECT_EQ(reconnects, 0);  // due, not yet past
    clock.advance_ms(1);
    ktimer_run(&a.timers);
    EXPECT_EQ(reconnects, 1);
    EXPECT_EQ(reconnect_arg, static_cast<record_header *>(&line));
    // It connects again every second while that fails.
    clock.advance_ms(MG_RECONNECT_MS);
    ktimer_run(&a.timers);
    EXPECT_EQ(reconnects, 2);
}

TEST_F(MgTransTest, ErrorRestartsUnlessTheWatchIsAlreadyClosed)
{
    // The first call closes the watch and sets its fd to -1. The calls after it find that mark,
    // return 0 and leave the single timer alone.
    EXPECT_EQ(mg_trans_error(ks), 0);
    EXPECT_EQ(ks->fd, -1);
    EXPECT_FALSE(ks_fd_open());
    EXPECT_EQ(a.timers.items.count, 1);
    EXPECT_EQ(mg_trans_error(ks), 0);
    EXPECT_EQ(mg_trans_recv(ks), 0);
    EXPECT_EQ(mg_trans_restart(ks), 0);
    EXPECT_EQ(a.timers.items.count, 1);
}

TEST_F(MgTransTest, RestartKeepsOnePendingReconnect)
{
    // A pending reconnect of the line (a request that timed out restarted it).
    ASSERT_EQ(ktimer_add(&a.timers, 200, count_reconnect, static_cast<record_header *>(&line)), 0);
    EXPECT_EQ(mg_trans_restart(ks), 0);
    // The pending timer has the same callback and argument, so it is replaced: one timer remains,
    // and it is due by MG_RECONNECT_MS, not by the 200 given above.
    EXPECT_EQ(a.timers.items.count, 1);
    EXPECT_EQ(ktimer_next_timeout(&a.timers), MG_RECONNECT_MS + 1);  // the first millisecond past it
}

TEST_F(MgTransTest, RestartWithoutAppOrTimerStillClosesTheWatch)
{
    mg_trans_set_reconnect_timer(nullptr);
    // The -1 says that no reconnect was scheduled, yet the descriptor is closed all the same.
    EXPECT_EQ(mg_trans_restart(ks), -1);
    EXPECT_FALSE(ks_fd_open());
    EXPECT_EQ(a.timers.items.count, 0);
}

}  // namespace
