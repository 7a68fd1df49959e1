// The phone's configuration under test: an app with its phone and a resolver
// that knows the names of a hosts file of the test, the command line parsed
// as main parses it, and a clock that makes every look-up of an unknown name
// time out at once.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/options.h"
#include "core/resolv.h"
#include "core/syscfg.h"
#include "phone/media.h"
#include "phone/phone_config.h"
#include "phone_records.h"
#include "sip/transport.h"
#include "test_loop.h"
#include "test_net.h"

// Each reading moves the clock on by a minute: a blocking look-up's deadline
// has passed before it first waits.
inline int64_t racing_clock()
{
    static int64_t now = 1000000000LL;
    return now += 60LL * 1000000;
}

// "--no-ui --mg PATH" and the arguments: one line without probing.
inline std::vector<std::string> no_ui_args(std::initializer_list<std::string> more)
{
    std::vector<std::string> args = {"--no-ui", "--mg", "/tmp/mg-no-ui"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// "a.b.c.d:port".
inline std::string text_of(const sockaddr_in &a)
{
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

struct config_fixture : ::testing::Test {
    phone_records r;
    options_record o;
    std::string dir;
    std::string err;  // standard error of the last configure

    // Names the resolver knows from the start, "address name" per line.
    virtual const char *hosts() const
    {
        return "10.9.8.7 gw.example\n10.9.8.8 pbx.example\n"
               "10.1.1.1 a-rather-long-host-name.in-a.long-domain.example\n"
               "10.1.1.2 a-rather-long-host-name.in-a.long-domain.exampl\n";
    }

    void SetUp() override
    {
        test_shared_buffer_init();
        char tmpl[] = "/tmp/config-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        dir = tmpl;
        std::ofstream(dir + "/resolv.conf") << "";
        std::ofstream(dir + "/hosts") << hosts();
        ASSERT_EQ(0, resolver_init(&r.a->resolver, r.a.get()));
        ASSERT_EQ(0, resolver_start(&r.a->resolver, (dir + "/resolv.conf").c_str(), (dir + "/hosts").c_str()));
        clock_set_source(racing_clock);
    }
    void TearDown() override
    {
        clock_set_source(nullptr);
        if (r.a->resolver.fd >= 0)
            close(r.a->resolver.fd);
        resolver_destroy(&r.a->resolver);
        unlink((dir + "/resolv.conf").c_str());
        unlink((dir + "/hosts").c_str());
        rmdir(dir.c_str());
        cmdline = cmdline_options{};
        config_source = CONFIG_SOURCE_NONE;
        ui_mode = UI_MODE_PLAIN;
        operation_mode = 0;
        stun_in_use = 0;
    }

    // A fresh phone, parse_cmd of "sipua ARGS", then phone_set_config.
    int configure(std::initializer_list<std::string> args) { return configure(std::vector<std::string>(args)); }
    int configure(const std::vector<std::string> &args)
    {
        relay_sock_ptr relay = std::move(r.ph.relay);  // start-up binds the relay before configuring
        EXPECT_EQ(0, phone_init(&r.ph, r.a.get()));
        r.ph.relay = std::move(relay);
        std::vector<std::string> text = {"sipua"};
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &t : text)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(0, parse_cmd(static_cast<int>(text.size()), argv.data(), o));
        const int rc = phone_set_config(&r.ph, &o);
        err = testing::internal::GetCapturedStderr();
        return rc;
    }
    // A fresh phone and phone_set_config_from_syscfg with the keys already in place.
    int configure_from_keys()
    {
        EXPECT_EQ(0, phone_init(&r.ph, r.a.get()));
        testing::internal::CaptureStderr();
        const int rc = phone_set_config_from_syscfg(&r.ph);
        err = testing::internal::GetCapturedStderr();
        return rc;
    }

    group *only_group()
    {
        EXPECT_EQ(1, r.ph.groups.count());
        return r.ph.groups.first();
    }
    alias *only_account()
    {
        group *g = only_group();
        EXPECT_EQ(1, g ? g->aliases.count() : 0);
        return g ? g->aliases.first() : nullptr;
    }
};
