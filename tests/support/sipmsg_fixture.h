// A phone with one group, one line and one account of two identities, as
// the configuration makes them, for the message builders: random numbers
// count up from 1000, the wall clock stands at 2023-11-14 22:13:20 UTC, and
// configuration keys come from a small table.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/options.h"
#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"
#include "phone_records.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_route.h"
#include "test_text.h"

struct sipmsg_fixture : ::testing::Test {
    static inline int next_random = 1000;
    static inline std::map<std::string, std::string> keys;
    static constexpr time_t NOW = 1700000000;

    phone_records r;
    phone &ph = r.ph;
    group *g = nullptr;
    line *l = nullptr;
    alias *a = nullptr;
    contact *c = nullptr;   // "1001", login alice, "Alice"
    contact *c2 = nullptr;  // "1002", login bob, no display name

    static int counting_random() { return next_random++; }
    static const char *key_table(const char *key)
    {
        auto it = keys.find(key);
        return it == keys.end() ? nullptr : it->second.c_str();
    }
    static time_t fixed_time() { return NOW; }

    void SetUp() override
    {
        cmdline = cmdline_options{};
        next_random = 1000;
        keys.clear();
        sipmsg_set_random_source(counting_random);
        sipmsg_set_key_source(key_table);
        sipmsg_set_time_source(fixed_time);
        sipmsg_hop_store_clear();
        ph.contact_addr = "10.0.0.2:5060";
        ph.server = "sip.example.com";
        g = r.add_group();
        l = r.add_line(g, 1);
        a = r.add_alias(g, 0, {"1001", "1002"});
        a->server = "registrar.example.com";
        a->home_domain = "example.com";
        a->proxy = "proxy.example.com:5070";
        a->expiry = 300;
        a->requested_expiry = 300;
        a->mwi_expiry = 3600;
        c = a->contacts.first();
        c2 = a->contacts.next(c);
        c->login = "alice";
        c->password = "secret";
        c->display_name = "Alice";
        c->call_id = "77";
        c2->login = "bob";
        c2->password = "hunter2";
        c2->call_id = "88";
    }
    void TearDown() override
    {
        sipmsg_set_random_source(nullptr);
        sipmsg_set_key_source(nullptr);
        sipmsg_set_time_source(nullptr);
        sipmsg_hop_store_clear();
        cmdline = cmdline_options{};
    }

    // The wire text of a built message; "" when it does not print.
    static std::string text(sip_message *m)
    {
        std::string out;
        if (!m || sip_message_to_str(m, out) != 0)
            return "";
        return out;
    }
    // The value of the first header line `name` of a wire text; "-" when none.
    static std::string line_of(const std::string &wire, const std::string &name) { return wire_header(wire, name); }
    // A received message; none when it does not parse.
    static std::unique_ptr<sip_message> parse(const std::string &wire)
    {
        std::unique_ptr<sip_message> m;
        sip_message_init(m);
        if (sip_message_parse(*m, wire) != 0)
            m.reset();
        return m;
    }
};
