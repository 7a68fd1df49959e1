// sipua's own start-up and main loop on real sockets and the real clock: a
// request nobody answers is sent and retransmitted by its timers through a
// socket of the loop's registry, while a periodic timer of the timer list
// fires beside it.  The loop turns for each expiry and each write, never in
// between, and no datagram leaves before its time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "core/options.h"
#include "core/clock.h"
#include "core/ksock.h"
#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"
#include "test_net.h"
#include "transaction/sip_stack.h"

namespace {

app the_app;
int sip_fd = -1;
sockaddr_in peer{};
bool killed = false;

// When each datagram left, on the process's monotonic clock (the wall clock
// of the machine may be stepped while the test runs).
std::vector<int64_t> sent_at;

int send_one(ksock *ks)
{
    auto *sb = static_cast<send_buf *>(klist_pop_front(&ks->send_queue));
    if (!sb)
        return 0;
    const ssize_t n = sendto(ks->fd, sb->data.data(), sb->data.size(), 0, reinterpret_cast<sockaddr *>(&sb->to),
                             sb->tolen);
    send_buf_free(sb);
    if (n >= 0)
        sent_at.push_back(clock_now_us());
    return n < 0 ? -1 : 0;
}

int send_message(sip_transaction *, sip_message &message, const std::string *, int)
{
    std::string text;
    if (sip_message_render(&message, text, 0) != 0)
        return -1;
    return ksock_sendto(&the_app.registry, sip_fd, text.data(), static_cast<int>(text.size()), as_sockaddr(peer),
                        sizeof peer);
}

void on_kill(int, sip_transaction *) { killed = true; }

int count_fire(void *arg)
{
    ++*static_cast<int *>(arg);
    return KTIMER_REARM;
}

// The number of datagrams waiting on `fd`.
int datagrams_waiting(int fd)
{
    int count = 0;
    pollfd p{fd, POLLIN, 0};
    char data[4096];
    while (poll(&p, 1, 0) == 1 && recv(fd, data, sizeof data, 0) >= 0)
        count++;
    return count;
}

int bound_udp(sockaddr_in &where)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    where = sockaddr_of("127.0.0.1", 0);
    EXPECT_EQ(0, bind(fd, as_sockaddr(where), sizeof where));
    socklen_t len = sizeof where;
    getsockname(fd, reinterpret_cast<sockaddr *>(&where), &len);
    return fd;
}

TEST(MainLoop, TimersOfATransactionAndOfTheTimerListDriveTheRealLoop)
{
    // T1 50 ms, T2 400 ms, a non-INVITE expiry of 1 s: sent at 0, again at 50,
    // 150, 350 and 750 ms (timer E), given up at 1000 ms (timer F).
    sip_stack_set_timer_values(50, 400, 1000, -1);
    // Start-up needs a server, an identity and one line (its two sockets).
    options_record options;
    options.server = "127.0.0.1";
    options.dial_digits[0] = "100";
    options.expiry = "0";  // counts as registered: no REGISTER beside the test's request
    const ui_socket mg("/tmp/mg0"), ui("/tmp/.ippui0");
    ASSERT_TRUE(mg.bound && ui.bound);
    ASSERT_EQ(0, app_init(&the_app, &options));
    sip_stack &stack = *the_app.phone.stack;
    sip_stack_set_send_callback(stack, send_message);
    ASSERT_EQ(0, sip_stack_set_kill_callback(stack, SIP_TXN_NICT, on_kill));

    const int peer_fd = bound_udp(peer);
    sockaddr_in local{};
    sip_fd = bound_udp(local);
    ASSERT_EQ(0, ksock_register(&the_app.registry, sip_fd, send_one, nullptr, nullptr, nullptr));

    int fires = 0;
    ASSERT_EQ(0, ktimer_add(&the_app.timers, 300, count_fire, &fires));

    const std::string request = "OPTIONS sip:peer@127.0.0.1:" + std::to_string(ntohs(peer.sin_port)) +
                                " SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK4711\r\n"
                                "From: <sip:gw@127.0.0.1>;tag=1\r\n"
                                "To: <sip:peer@127.0.0.1>\r\n"
                                "Call-ID: 4711@127.0.0.1\r\n"
                                "CSeq: 1 OPTIONS\r\n"
                                "Content-Length: 0\r\n\r\n";
    std::unique_ptr<sip_message> m;
    ASSERT_EQ(0, sip_message_init(m));
    ASSERT_EQ(0, sip_message_parse(*m, request));
    std::unique_ptr<sip_event> e = sipevt_from_message(m);
    ASSERT_TRUE(e);
    sip_transaction *txn = txn_create_for_event(stack, *e);
    ASSERT_TRUE(txn);
    const int64_t queued_at = clock_now_us();  // the retransmission timer counts from here
    ASSERT_EQ(0, txn_add_event(txn, std::move(e)));

    int turns = 0;
    while (!killed && turns < 1000) {
        app_run_once(&the_app);
        turns++;
    }
    ASSERT_TRUE(killed);

    const std::vector<int64_t> at = sent_at;
    EXPECT_EQ(static_cast<int>(at.size()), datagrams_waiting(peer_fd));
    const std::vector<int64_t> intervals_ms = {50, 100, 200, 400};
    ASSERT_EQ(intervals_ms.size() + 1, at.size());
    // Never early against the schedule, which runs from the queueing (the
    // first write may come late on a loaded machine); never much late.
    int64_t due_us = 0;
    for (size_t i = 0; i < intervals_ms.size(); i++) {
        due_us += intervals_ms[i] * 1000;
        EXPECT_GE(at[i + 1] - queued_at, due_us) << i;
        EXPECT_LT(at[i + 1] - at[i], intervals_ms[i] * 1000 + 50000) << i;
    }
    // At 300, 600 and 900 ms, and at 1200 ms in the last turn, whose poll
    // waits for the timer list once the transaction has ended.
    EXPECT_EQ(4, fires);
    // One turn to start, one to wake for each expiry (four E, F and the first
    // three periodic ones) and one to write each datagram; a wait that ended
    // short of its timer would add turns by the hundred.
    const int expected = 1 + 5 + 3 + static_cast<int>(at.size());
    EXPECT_GE(turns, expected - 1);
    EXPECT_LE(turns, expected + 2);
    close(peer_fd);
}

}  // namespace
