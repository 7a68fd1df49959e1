// The configuration client against the stand-in server at its fixed path
// (run in a private /tmp by netns-run).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "child_process.h"
#include "core/syscfg.h"


namespace {

const std::string server_bin = BINARY_DIR "/syscfg-server";
const std::string keys = "/tmp/syscfg-test.keys";
const std::string log_path = "/tmp/syscfg-test.log";

struct SyscfgTest : ::testing::Test {
    child_process server;
    void SetUp() override
    {
        unlink(SYSCFG_SERVER_PATH);
        unlink(log_path.c_str());
        write_file(keys, "ALPHA=one\nEMPTY=\nBETA=two\n");
        syscfg_set_reply_timeout(1000);
        setenv("ONLY_ENV", "from-env", 1);
    }
    void TearDown() override
    {
        server.stop();
        unlink(SYSCFG_SERVER_PATH);
    }
    void start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv{server_bin, "--keys", keys, "--log", log_path};
        argv.insert(argv.end(), extra.begin(), extra.end());
        server.start(argv);
        ASSERT_TRUE(wait_for_path(SYSCFG_SERVER_PATH));
    }
    static std::string get(const char *key)
    {
        const char *v = syscfg_get(key);
        return v ? std::string("=") + v : "(none)";
    }
};

TEST_F(SyscfgTest, AnswersFromTheServer)
{
    start();
    EXPECT_EQ("=one", get("ALPHA"));
    EXPECT_EQ("=", get("EMPTY"));          // ">" alone: the empty text
    EXPECT_EQ("(none)", get("ONLY_ENV"));  // unknown to a reachable server: none
    const char *first = syscfg_get("ALPHA");
    const std::string first_copy = first;
    syscfg_get("BETA");
    EXPECT_EQ("two", std::string(first));  // one reply buffer: overwritten
    EXPECT_EQ("one", first_copy);
}

TEST_F(SyscfgTest, LongKeyIsCutTo32Characters)
{
    start();
    const std::string key(40, 'K');
    get(key.c_str());
    EXPECT_NE(std::string::npos, read_file(log_path).find("?" + std::string(32, 'K') + "\n"));
    EXPECT_EQ(std::string::npos, read_file(log_path).find(std::string(33, 'K')));
}

TEST_F(SyscfgTest, WithoutServerTheEnvironmentAnswers)
{
    EXPECT_EQ("=from-env", get("ONLY_ENV"));
    EXPECT_EQ("(none)", get("NOT_EXPORTED_ANYWHERE"));
}

TEST_F(SyscfgTest, SilentServerTimesOutToTheEnvironment)
{
    start({"--silent"});
    syscfg_set_reply_timeout(100);
    EXPECT_EQ("=from-env", get("ONLY_ENV"));
    EXPECT_EQ("(none)", get("ALPHA"));
}

TEST_F(SyscfgTest, LateReplyIsNotTakenForTheNextQuery)
{
    start({"--delay", "300"});
    syscfg_set_reply_timeout(100);
    EXPECT_EQ("(none)", get("ALPHA"));  // timed out; the reply comes later
    usleep(400000);                     // the stale ">one" is now waiting
    syscfg_set_reply_timeout(2000);
    EXPECT_EQ("=two", get("BETA"));
}

TEST_F(SyscfgTest, RepliesFromOtherSendersAreNotTaken)
{
    start({"--silent"});
    syscfg_set_reply_timeout(100);
    get("ALPHA");  // binds and connects the client socket
    // A stranger writes to the client's abstract name: refused by the connected socket.
    const int rogue = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    snprintf(to.sun_path + 1, sizeof to.sun_path - 1, ".syscfg-client-%d", static_cast<int>(getpid()));
    // EPERM, not ECONNREFUSED: the name is bound, and the connected socket refuses strangers.
    EXPECT_EQ(-1, sendto(rogue, ">evil", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to));
    EXPECT_EQ(EPERM, errno);
    close(rogue);
    EXPECT_EQ("=from-env", get("ONLY_ENV"));
}

TEST_F(SyscfgTest, ReplyIsReadUpTo511Bytes)
{
    write_file(keys, "LONG=" + std::string(600, 'v') + "\n");
    start();
    EXPECT_EQ("=" + std::string(510, 'v'), get("LONG"));  // ">" and 510 bytes of the value
}

// A server socket of the test itself that takes requests and never reads them
// unless asked: shows the bytes and the sender address of a request, and lets
// its queue fill up.
struct SyscfgWireTest : SyscfgTest {
    int server_fd = -1;
    void SetUp() override
    {
        SyscfgTest::SetUp();
        server_fd = unix_bind(SYSCFG_SERVER_PATH, 0);
        ASSERT_GE(server_fd, 0);
        syscfg_set_reply_timeout(50);
    }
    void TearDown() override
    {
        close(server_fd);
        SyscfgTest::TearDown();
    }
};

TEST_F(SyscfgWireTest, RequestBytesAndTheClientsAbstractName)
{
    EXPECT_EQ("=from-env", get("ONLY_ENV"));  // never answered: the environment
    char buf[600];
    sockaddr_un from{};
    socklen_t fromlen = sizeof from;
    const ssize_t n = recvfrom(server_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromlen);
    ASSERT_GT(n, 0);
    EXPECT_EQ("?ONLY_ENV", std::string(buf, static_cast<size_t>(n)));
    // The abstract name goes with the full 110-byte address: NUL, the name, NUL padding.
    EXPECT_EQ(110u, fromlen);
    sockaddr_un expect{};
    expect.sun_family = AF_UNIX;
    snprintf(expect.sun_path + 1, sizeof expect.sun_path - 1, ".syscfg-client-%d", static_cast<int>(getpid()));
    EXPECT_EQ(0, memcmp(&expect, &from, sizeof expect));
}

TEST_F(SyscfgWireTest, ServerThatStopsReadingDoesNotBlockTheProcess)
{
    int qlen = 0;
    std::ifstream("/proc/sys/net/unix/max_dgram_qlen") >> qlen;
    if (qlen <= 0 || qlen > 100)
        GTEST_SKIP() << "datagram queue length " << qlen;
    alarm(20);  // a send that blocks for good ends the test instead of hanging it
    for (int i = 0; i < qlen + 3; i++)
        EXPECT_EQ("=from-env", get("ONLY_ENV")) << "query " << i;
    alarm(0);
}

TEST(UnixBind, PathsAndFailures)
{
    const std::string stale = "/tmp/unix-bind-stale";
    write_file(stale, "left over");
    testing::internal::CaptureStderr();
    const int fd = unix_bind(stale.c_str(), 0);  // removed first, then bound
    EXPECT_GE(fd, 0);
    struct stat st{};
    EXPECT_EQ(0, stat(stale.c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    close(fd);

    const std::string longer = "/tmp/" + std::string(115, 'p');  // cut to 107 characters
    const int lfd = unix_bind(longer.c_str(), 0);
    EXPECT_GE(lfd, 0);
    EXPECT_EQ(0, stat(longer.substr(0, 107).c_str(), &st));
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    close(lfd);

    EXPECT_EQ(-1, unix_bind("/tmp/no-such-dir/sock", 0));  // bind fails: nothing printed
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    // No descriptor left for the socket: the error is printed whatever the debug switch.
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    const int lowest_free = dup(0);
    close(lowest_free);
    testing::internal::CaptureStderr();
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    const int none = unix_bind("/tmp/unix-bind-none", 0);
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(-1, none);
    EXPECT_EQ("unix_bind(): " + std::string(strerror(EMFILE)) + "\n", testing::internal::GetCapturedStderr());
}

TEST_F(SyscfgTest, CfgGetFollowsTheConfiguredSource)
{
    start();
    config_source = 0;
    EXPECT_EQ(nullptr, cfg_get("ALPHA"));
    config_source = 1;
    EXPECT_STREQ("from-env", cfg_get("ONLY_ENV"));
    EXPECT_EQ(nullptr, cfg_get("ALPHA"));
    config_source = 2;
    EXPECT_STREQ("one", cfg_get("ALPHA"));
    config_source = 0;
}

TEST_F(SyscfgTest, ServerRestartIsFollowed)
{
    start();
    EXPECT_EQ("=one", get("ALPHA"));
    server.stop();
    unlink(SYSCFG_SERVER_PATH);
    start();  // a new socket at the same path: the client connects again
    EXPECT_EQ("=one", get("ALPHA"));
}

}  // namespace
