// Start-up's steps from the configuration to the timers, run whole in the
// test's namespace: the address probe's tries and pauses, a start-up without
// any server, and the settings dump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "core/ksock.h"
#include "core/log.h"
#include "core/options.h"
#include "core/syscfg.h"
#include "test_loop.h"
#include "test_text.h"

namespace {

unsigned pause_logged(unsigned seconds)
{
    fprintf(stderr, "pause %u\n", seconds);
    return 0;
}

struct AppStartup : ::testing::Test {
    std::unique_ptr<app> a = std::make_unique<app>();
    options_record o;
    std::vector<std::string> text;
    std::vector<char *> argv;

    void SetUp() override { app_set_pause(pause_logged); }
    void TearDown() override
    {
        // The app of the process is never freed; this one goes with the test.
        for (auto *ks = static_cast<ksock *>(klist_first(&a->registry)); ks;
             ks = static_cast<ksock *>(klist_next(&a->registry, ks)))
            close(ks->fd);
        klist_destroy(&a->registry);
        ktimer_free(&a->timers);
        resolver_destroy(&a->resolver);
        app_set_pause(nullptr);
        sip_debug = 0;
        config_source = CONFIG_SOURCE_NONE;
    }
    // parse_cmd of "sipua ARGS" (the texts stay for the blanked secrets).
    void parse(std::initializer_list<std::string> args)
    {
        text = {"sipua"};
        text.insert(text.end(), args.begin(), args.end());
        argv.clear();
        for (std::string &t : text)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        ASSERT_EQ(0, parse_cmd(static_cast<int>(text.size()), argv.data(), o));
    }
};

// A server without a route: 61 tries, a 2 s pause after each but the last,
// then the process ends with status -1.
TEST_F(AppStartup, AddressProbeGivesUpAfter61Tries)
{
    parse({"--no-ui", "--mg", "/tmp/mg0", "-s", "192.0.2.1", "-u", "1"});
    auto tries_and_pauses = [](const std::string &err) {
        return count_of(err, "set addr error!") == 61 && count_of(err, "pause 2\n") == 60;
    };
    EXPECT_EXIT(app_init(a.get(), &o), testing::ExitedWithCode(255), testing::Truly(tries_and_pauses));
}

TEST_F(AppStartup, NoServerAtAllFailsAtOnce)
{
    setenv("SIP_GROUP_NUM", "1", 1);
    parse({"--envcfg"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, app_init(a.get(), &o));
    const std::string err = testing::internal::GetCapturedStderr();
    unsetenv("SIP_GROUP_NUM");
    EXPECT_EQ(1, count_of(err, "set addr error!")) << err;
    EXPECT_EQ(0, count_of(err, "pause"));
}

TEST_F(AppStartup, SettingsDumpShowsNoPassword)
{
    parse({"--no-ui", "--mg", "/tmp/mg0", "--ui", "127.0.0.9", "-s", "127.0.0.2:5070", "--domain", "example.net",
           "-u", "100", "-l", "alice", "-p", "pw-3141", "-n", "Alice", "--relay-passwd", "relay-2718",
           "--proxy-passwd", "proxy-1618", "--rc4-key", "rc4-1414"});
    sip_debug = 1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(0, app_init(a.get(), &o));
    sip_debug = 0;
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char *shown : {"Server =\t\t127.0.0.2:5070", "Domain =\t\texample.net", "Dial Digits =\t100",
                              "UI =\t\t127.0.0.9", "MG =\t\t/tmp/mg0", "Client =\t\t127.0.0.1:5060",
                              "User Name = \talice", "Display = \tAlice"})
        EXPECT_NE(std::string::npos, err.find(shown)) << shown;
    for (const char *secret : {"pw-3141", "relay-2718", "proxy-1618", "rc4-1414"})
        EXPECT_EQ(std::string::npos, err.find(secret)) << secret;
    // The SIP socket is registered, bound to the local address.
    EXPECT_NE(nullptr, ksock_find(&a->registry, a->phone.sip_fd));
}

}  // namespace
