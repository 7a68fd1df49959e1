// Bounded waits and whole-buffer transfers on a stream socket.
#include "core/sockio.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

// Gives each test a connected socket pair; -1 marks an end that is not open, which TearDown skips.
struct SockIo : ::testing::Test {
    int sp[2] = {-1, -1};
    void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sp)); }
    void TearDown() override
    {
        for (int fd : sp)
            if (fd >= 0)
                close(fd);
    }
};

TEST_F(SockIo, WholeBuffersBothWays)
{
    const std::vector<uint8_t> out{1, 2, 3, 4, 5};
    ASSERT_EQ(0, sock_send_all(sp[0], out, sock_deadline_ms(1000)));
    std::vector<uint8_t> in(5);
    ASSERT_EQ(0, sock_recv_all(sp[1], in, sock_deadline_ms(1000)));
    EXPECT_EQ(out, in);
}

TEST_F(SockIo, FailuresAreTheirErrnoValues)
{
    std::vector<uint8_t> in(4);
    const uint8_t part[2] = {1, 2};
    ASSERT_EQ(2, write(sp[1], part, 2));
    EXPECT_EQ(ETIMEDOUT, sock_recv_all(sp[0], in, sock_deadline_ms(20)));  // half a buffer, then silence
    // The failed receive already consumed the two bytes, so nothing is left to read and this wait
    // times out too.
    EXPECT_EQ(ETIMEDOUT, sock_wait_ready(sp[0], POLLIN, sock_deadline_ms(20)));
    close(sp[1]);
    // Keeps TearDown from closing the same descriptor number twice.
    sp[1] = -1;
    EXPECT_EQ(EPIPE, sock_recv_all(sp[0], in, sock_deadline_ms(1000)));  // closed before the rest came
    // The error must come back as a value: an unsuppressed SIGPIPE would end the test process.
    EXPECT_EQ(EPIPE, sock_send_all(sp[0], in, sock_deadline_ms(1000)));
}

}  // namespace
