/*
 * Checks how a gateway address text is turned into a socket address and how a connection is made
 * from it. The parsing tests run tables of accepted and refused texts through mg_address_parse.
 * The connecting tests parse an address for a real listener, pass it with options to
 * mg_address_connect, and look at the resulting socket or at the step and errno reported on
 * failure. Unix listeners live in a temporary directory that the fixture makes for each test, and
 * it has to be emptied before it can be removed.
 */
#include "mg/mgaddr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace {

TEST(MgAddress, AcceptedForms)
{
    // Without a prefix, a slash anywhere makes the text a path, so run/mg0 is one; a bare mg0
    // needs the unix: prefix. For paths the port column is unused and left at 0.
    struct {
        const char *text;
        int default_port;
        bool is_unix;
        const char *where;  // path, or dotted address
        int port;
    } cases[] = {
        {"unix:/tmp/mg0", 6221, true, "/tmp/mg0", 0},
        {"unix:mg0", 6221, true, "mg0", 0},
        {"/tmp/mg0", 6221, true, "/tmp/mg0", 0},
        {"run/mg0", 6221, true, "run/mg0", 0},
        {"tcp:10.1.2.3", 6221, false, "10.1.2.3", 6221},
        {"tcp:10.1.2.3:7000", 6221, false, "10.1.2.3", 7000},
        {"127.0.0.1", 6221, false, "127.0.0.1", 6221},
        {"127.0.0.1:7000", 6221, false, "127.0.0.1", 7000},
        {"127.0.0.1", 5060, false, "127.0.0.1", 5060},
        {"tcp:0.0.0.0:65535", 5060, false, "0.0.0.0", 65535},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.text);
        mg_address a;
        ASSERT_EQ(mg_address_parse(tc.text, tc.default_port, a), 0);
        ASSERT_EQ(a.is_unix, tc.is_unix);
        if (a.is_unix) {
            EXPECT_STREQ(a.un.sun_path, tc.where);
            EXPECT_EQ(a.un.sun_family, AF_UNIX);
            // The length is the two bytes of the family field plus the path without its NUL:
            // /tmp/mg0 has 8 characters and gives 10.
            EXPECT_EQ(a.un_len, strlen(tc.where) + 2);
        } else {
            char ip[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &a.in.sin_addr, ip, sizeof ip);
            EXPECT_STREQ(ip, tc.where);
            // A port in the text wins over default_port; without one the default is used, hence
            // 6221 and 5060 for the same 127.0.0.1.
            EXPECT_EQ(ntohs(a.in.sin_port), tc.port);
            EXPECT_EQ(a.in.sin_family, AF_INET);
        }
    }
}

TEST(MgAddress, RefusedForms)
{
    // 1 + 107 = 108 characters, which would fill sun_path on Linux and leave no room for the NUL.
    const std::string too_long = "/" + std::string(107, 'p');
    // Host names are refused, not looked up. Other rows cover a wrong number of parts, a part
    // above 255 or with leading zeros, ports outside 1 to 65535 or with trailing characters, and
    // prefixes with nothing or the wrong kind of address behind them.
    const char *cases[] = {
        "", "mg0", "localhost", "localhost:6221", "10.1.2", "10.1.2.3.4", "10.1.2.256", "1..2.3",
        "10.1.2.3:", "10.1.2.3:0", "10.1.2.3:65536", "10.1.2.3:70x", "10.1.2.3:-1", " 10.1.2.3",
        "0010.1.2.3", "tcp:", "tcp:/tmp/mg0", "tcp:host", "unix:", too_long.c_str(),
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        mg_address a;
        EXPECT_EQ(mg_address_parse(text, 6221, a), -1);
    }
    mg_address a;
    EXPECT_EQ(mg_address_parse(too_long.substr(0, 107), 6221, a), 0);  // 107 characters fit
}

class MgConnect : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/mgaddr-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (listener >= 0)
            close(listener);
        // Both socket files have to go first, because rmdir removes just empty directories. Tests
        // that made neither file simply have these calls fail unnoticed.
        unlink((dir + "/gw").c_str());
        unlink((dir + "/local").c_str());
        rmdir(dir.c_str());
    }
    // An ASSERT in here leaves this helper but not the calling test, which would then go on
    // without a listener.
    void listen_unix()
    {
        mg_address a;
        ASSERT_EQ(mg_address_parse(dir + "/gw", 0, a), 0);
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a.un), a.un_len), 0);
        ASSERT_EQ(listen(listener, 8), 0);
    }

    std::string dir;
    int listener = -1;
};

TEST_F(MgConnect, UnixConnectBindsTheLocalPathFirst)
{
    listen_unix();
    mg_address a;
    ASSERT_EQ(mg_address_parse("unix:" + dir + "/gw", 0, a), 0);
    mg_connect_options o;
    const std::string local = dir + "/local";
    // The option holds a bare pointer, so the string has to outlive both connects.
    o.local_path = local.c_str();
    const int fd = mg_address_connect(a, o, nullptr);
    ASSERT_GE(fd, 0);
    sockaddr_un name{};
    socklen_t len = sizeof name;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&name), &len), 0);
    EXPECT_EQ(std::string(name.sun_path), local);
    // A second socket binding the same path removes the first one's name.
    const int fd2 = mg_address_connect(a, o, nullptr);
    // The first socket is still open and its file still exists. A plain bind to that path would
    // fail with EADDRINUSE, so success here means the old name was removed first.
    EXPECT_GE(fd2, 0);
    close(fd);
    close(fd2);
}

TEST_F(MgConnect, FailuresTellTheirStep)
{
    mg_address a;
    ASSERT_EQ(mg_address_parse(dir + "/gw", 0, a), 0);  // nobody listens
    mg_connect_error err;
    EXPECT_EQ(mg_address_connect(a, mg_connect_options{}, &err), -1);
    EXPECT_EQ(err.stage, mg_connect_stage::connect);
    EXPECT_EQ(err.error, ENOENT);
    // The socket already existed when the connect failed, so its number is reported although the
    // call returns -1.
    EXPECT_GE(err.closed_fd, 0);

    listen_unix();
    mg_connect_options o;
    // The directory doesn't exist, so the bind can't work. The gateway is listening by now, which
    // leaves the local path as the one cause of failure.
    const std::string bad_local = dir + "/no/such/dir";
    o.local_path = bad_local.c_str();
    EXPECT_EQ(mg_address_connect(a, o, &err), -1);
    EXPECT_EQ(err.stage, mg_connect_stage::bind);
}

TEST_F(MgConnect, UnixConnectWaitsForRoomInTheGatewaysBacklog)
{
    listen_unix();
    // A second listen on the same socket just changes its backlog.
    ASSERT_EQ(listen(listener, 0), 0);  // room for one pending connection
    mg_address a;
    ASSERT_EQ(mg_address_parse(dir + "/gw", 0, a), 0);
    mg_connect_options o;
    o.timeout_ms = 3000;
    const int pending = mg_address_connect(a, o, nullptr);
    ASSERT_GE(pending, 0);

    // The gateway accepts a little later: the connect waits for it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child accepts one connection after 100 ms and so makes room in the queue. It leaves with
    // _exit, so that it doesn't run on into the teardown and remove the directory under the
    // parent.
    if (child == 0) {
        usleep(100 * 1000);
        _exit(accept(listener, nullptr, nullptr) < 0 ? 1 : 0);
    }
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = mg_address_connect(a, o, nullptr);
    EXPECT_GE(fd, 0);
    // The limit is below the child's 100 ms because the child starts sleeping before t0 is taken.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);

    // A gateway that never accepts: the wait is bounded.
    o.timeout_ms = 200;
    // The child took the first connection, so fd now holds the one place in the queue, and nobody
    // is left to accept it.
    mg_connect_error err;
    const auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(mg_address_connect(a, o, &err), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(2));
    EXPECT_EQ(err.stage, mg_connect_stage::connect);
    EXPECT_EQ(err.error, ETIMEDOUT);
    close(pending);
    if (fd >= 0)
        close(fd);
}

TEST(MgConnectTcp, LingerIsOnForFiveSeconds)
{
    const int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so the system picks a free one; getsockname reads it back for the
    // address text below.
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(l, 4), 0);
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(l, reinterpret_cast<sockaddr *>(&sa), &len), 0);

    mg_address a;
    ASSERT_EQ(mg_address_parse("127.0.0.1:" + std::to_string(ntohs(sa.sin_port)), 0, a), 0);
    mg_connect_options o;
    o.linger = true;
    const int fd = mg_address_connect(a, o, nullptr);
    ASSERT_GE(fd, 0);
    linger lg{};
    socklen_t lglen = sizeof lg;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, &lglen), 0);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 5);
    close(fd);
    close(l);
}

}  // namespace
