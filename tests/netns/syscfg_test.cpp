// The configuration client against the stand-in server at its fixed path
// (run in a private /tmp by netns-run).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "child_process.h"
#include "syscfg.h"

extern int config_source;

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
    sendto(rogue, ">evil", 5, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(rogue);
    EXPECT_EQ("=from-env", get("ONLY_ENV"));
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
