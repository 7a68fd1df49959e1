// The configuration from the key store, with the keys in the environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "config_fixture.h"

namespace {

// Feeds configure_from_keys through the process environment and checks what it leaves in the phone
// record, its groups, lines and accounts, and in the cmdline options. A test first sets the
// cmdline fields that steer how keys are read, then calls keys(), then configure_from_keys, and
// then looks at the records or at err. keys() drops the previous set before it sets the next, so
// one test can run several configurations in a row. layout() turns the groups into one string,
// which lets a table row state a whole expected result.
struct PhoneSyscfg : config_fixture {
    // Names that keys() has put into the environment, kept because keys() and TearDown must remove
    // exactly these. A variable set directly with setenv, such as @eth0_ip below, is not in it and
    // has to be unset by the test.
    std::vector<std::string> set;

    void SetUp() override
    {
        config_fixture::SetUp();
        cmdline = cmdline_options{};
        // Points the key store at the environment, where keys() writes. cmdline was reset just
        // before, so options of an earlier test cannot steer this one.
        config_source = CONFIG_SOURCE_ENV;
    }
    void TearDown() override
    {
        // The environment outlives the test, so a key left here could be read by a later test in
        // the same process.
        for (const std::string &k : set)
            unsetenv(k.c_str());
        config_fixture::TearDown();
    }
    // Replaces the whole key set rather than adding to it. An empty value still creates the
    // variable, so a test can tell an empty key from a missing one.
    void keys(const std::map<std::string, std::string> &kv)
    {
        for (const std::string &k : set)
            unsetenv(k.c_str());
        set.clear();
        for (const auto &[k, v] : kv) {
            setenv(k.c_str(), v.c_str(), 1);
            set.push_back(k);
        }
    }
    // "group:line,line.../..." for the phone's groups in list order.
    std::string layout()
    {
        std::string out;
        for (group *g : r.ph.groups) {
            out += out.empty() ? "" : " ";
            for (line *l : g->lines)
                out += std::to_string(l->number) + ",";
            out += "/";
            for (alias *a : g->aliases)
                out += std::to_string(a->index) + ",";
        }
        return out;
    }
};

TEST_F(PhoneSyscfg, GroupsLinesAndAccounts)
{
    struct row {
        std::map<std::string, std::string> keys;
        // Line numbers count from 1 and account indexes from 0, so SIP_LINE3_GROUP places the line
        // shown as 4, while SIP_CONTACT5 shows as 5.
        const char *layout;  // groups in the phone's order: lines / accounts
    } rows[] = {
        // Without line keys line i belongs to group i; the later group comes first.
        {{{"SIP_GROUP_NUM", "2"},
          {"SIP_CONTACT0_GROUP", "0"}, {"SIP_CONTACT0_DIAL_DIGITS", "100"}, {"SIP_CONTACT0_SERVER", "10.0.0.1"},
          {"SIP_CONTACT5_GROUP", "1"}, {"SIP_CONTACT5_DIAL_DIGITS", "500"}, {"SIP_CONTACT5_SERVER", "10.0.0.1"}},
         "2,/5, 1,/0,"},
        // A group with a line and no account is dropped.
        {{{"SIP_GROUP_NUM", "2"},
          {"SIP_CONTACT0_GROUP", "0"}, {"SIP_CONTACT0_DIAL_DIGITS", "100"}, {"SIP_CONTACT0_SERVER", "10.0.0.1"}},
         "1,/0,"},
        // Four lines in group 0, in order; line 5 would be in group 4.
        {{{"SIP_GROUP_NUM", "1"}, {"SIP_LINE0_GROUP", "0"}, {"SIP_LINE1_GROUP", "0"}, {"SIP_LINE2_GROUP", "0"},
          {"SIP_LINE3_GROUP", "0"},
          {"SIP_CONTACT2_GROUP", "0"}, {"SIP_CONTACT2_DIAL_DIGITS", "1"}, {"SIP_CONTACT2_PROXY", "10.0.0.1"}},
         "1,2,3,4,/2,"},
        // Slots skipped: disabled, no group, a group outside, no dial digits, neither server nor proxy.
        {{{"SIP_GROUP_NUM", "1"},
          {"SIP_CONTACT0_GROUP", "0"}, {"SIP_CONTACT0_DISABLE", "1"}, {"SIP_CONTACT0_DIAL_DIGITS", "1"},
          {"SIP_CONTACT0_SERVER", "h"},
          {"SIP_CONTACT1_DIAL_DIGITS", "1"}, {"SIP_CONTACT1_SERVER", "h"},
          {"SIP_CONTACT2_GROUP", "1"}, {"SIP_CONTACT2_DIAL_DIGITS", "1"}, {"SIP_CONTACT2_SERVER", "h"},
          {"SIP_CONTACT3_GROUP", "0"}, {"SIP_CONTACT3_SERVER", "h"},
          {"SIP_CONTACT4_GROUP", "0"}, {"SIP_CONTACT4_DIAL_DIGITS", "1"},
          {"SIP_CONTACT39_GROUP", "0"}, {"SIP_CONTACT39_DIAL_DIGITS", "39"}, {"SIP_CONTACT39_SERVER", "h"}},
         "1,/39,"},
        // A line group outside the groups ends the line list at once.
        {{{"SIP_GROUP_NUM", "1"}, {"SIP_LINE0_GROUP", "1"},
          {"SIP_CONTACT0_GROUP", "0"}, {"SIP_CONTACT0_DIAL_DIGITS", "1"}, {"SIP_CONTACT0_SERVER", "h"}},
         ""},
    };
    for (const row &rw : rows) {
        keys(rw.keys);
        // Success is required even where the expected layout is empty: skipped slots and dropped
        // groups are not errors.
        ASSERT_EQ(0, configure_from_keys()) << err;
        // Comparing the full string also shows that no group of the previous row's run is left.
        EXPECT_EQ(rw.layout, layout());
    }
}

TEST_F(PhoneSyscfg, LineKeysAndDefaults)
{
    // Reaches the first two lines but not the third, as the t38 fields expected below show.
    cmdline.t38 = 1;
    keys({{"SIP_GROUP_NUM", "1"}, {"SIP_LINE0_GROUP", "0"}, {"SIP_LINE1_GROUP", "0"}, {"SIP_LINE2_GROUP", "0"},
          {"SIP_LINE1_MG", "127.0.0.1:6221"}, {"SIP_LINE1_UI", "/tmp/ui-b"}, {"SIP_LINE1_UI_CLI", "/tmp/cli-b"},
          {"SIP_LINE2_PREFIX", "01, 02"}, {"SIP_LINE0_MG", ""},
          {"SIP_CONTACT0_GROUP", "0"}, {"SIP_CONTACT0_DIAL_DIGITS", "1"}, {"SIP_CONTACT0_SERVER", "h"}});
    ASSERT_EQ(0, configure_from_keys()) << err;
    std::vector<std::string> got;
    for (line *l : only_group()->lines)
        got.push_back(std::to_string(l->number) + " " + l->mg_addr + " " + l->ui_addr.value_or("-") + " " +
                      l->ui_local_path + " t38=" + std::to_string(l->t38) + " prefixes=" +
                      std::to_string(l->prefix_size()));
    EXPECT_EQ((std::vector<std::string>{
                  "1 /tmp/mg0 /tmp/.ippui0 /tmp/.ippui_cli0 t38=1 prefixes=0",
                  "2 127.0.0.1:6221 /tmp/ui-b /tmp/cli-b t38=1 prefixes=2",  // prefixes of the 1-based number
                  "3 /tmp/mg2 /tmp/.ippui2 /tmp/.ippui_cli2 t38=0 prefixes=0",
              }),
              got);
}

TEST_F(PhoneSyscfg, AccountKeys)
{
    cmdline.call_waiting = 0;  // --nowait
    // Slot 3 has dial digits for its second identity alone. The first has a display name but no
    // digits, so it must produce no contact.
    keys({{"SIP_GROUP_NUM", "1"},
          {"SIP_CONTACT3_GROUP", "0"}, {"SIP_CONTACT3_DIAL_DIGITS_2", "222"}, {"SIP_CONTACT3_LOGIN_2", "log"},
          {"SIP_CONTACT3_PASSWD_2", "pw"}, {"SIP_CONTACT3_DISPLAY_NAME_2", "Two"}, {"SIP_CONTACT3_GW_PREFIX_2", "9,8"},
          {"SIP_CONTACT3_DISPLAY_NAME", "not used"}, {"SIP_CONTACT3_PROXY", "pbx.local:5070"},
          {"SIP_CONTACT3_SUBSCRIBE_EXPIRED", "0"}, {"SIP_CONTACT3_FORWARD_TYPE", "3"},
          {"SIP_CONTACT3_FORWARD_NUMBER", "777"}, {"SIP_CONTACT3_EARLY_MEDIA", "1"}});
    ASSERT_EQ(0, configure_from_keys()) << err;
    alias *a = only_account();
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(1, a->contacts.count());
    contact *c = a->contacts.first();
    EXPECT_EQ(c, a->default_contact);
    // The position of the identity within its slot, counted from 0. It stays 1 although this is
    // the sole contact.
    EXPECT_EQ(1, c->index);
    EXPECT_EQ("222", c->user);
    EXPECT_EQ("Two", c->display_name);
    EXPECT_EQ("log", c->login);
    EXPECT_EQ("pw", c->password);
    EXPECT_EQ((std::vector<std::string>{"9", "8"}), c->gw_prefixes);
    EXPECT_EQ(3, a->index);
    // With no SERVER key the proxy value serves as the server too, and the home domain is that
    // value without ":5070".
    EXPECT_EQ("pbx.local:5070", a->server);
    EXPECT_EQ("pbx.local:5070", a->proxy);
    EXPECT_EQ("pbx.local", a->home_domain);
    EXPECT_EQ("", a->outbound_proxy);
    EXPECT_EQ(300, a->expiry);
    // The 0 given in the key is not taken over; the result is 3600.
    EXPECT_EQ(3600, a->mwi_expiry);
    EXPECT_EQ(0, a->call_waiting);
    EXPECT_EQ(1, a->early_media);
    EXPECT_EQ(3, a->forward_type);
    EXPECT_EQ("777", a->forward_number);
    EXPECT_TRUE(a->trusted_sources.empty());
}

TEST_F(PhoneSyscfg, PhoneKeys)
{
    // Set beforehand to 2, so that a wrongly read SIP_OUTBAND_DTMF_TYPE would show as 1.
    cmdline.obddtmf = 2;
    keys({{"SIP_GROUP_NUM", "0"}, {"SIP_PROXY", "p.example:5070"}, {"INBAND_DTMF", "1"},
          {"SIP_OUTBAND_DTMF_TYPE", "1"}, {"DTMF_PAYLOAD_TYPE", "90"}, {"SIP_MWI", "1"}, {"POUND_KEY_AS_DIGIT", "1"},
          {"SIP_VIRTUAL_RB_TONE", "1"}, {"VENID", "not read without --agent"}, {"SIP_STUN_SERVER", "stun.example"},
          {"SIP_PORTFWD_GW", "1.2.3.4:5062"}, {"SIP_LOCAL_PORT", "5070"}});
    ASSERT_EQ(0, configure_from_keys()) << err;
    EXPECT_EQ("p.example:5070", r.ph.server.value_or(""));
    EXPECT_EQ("p.example", r.ph.home_domain.value_or(""));
    EXPECT_EQ(2, cmdline.obddtmf);  // INBAND_DTMF 1: the out-of-band key is not read
    // 90 lies below the dynamic RTP payload types 96 to 127 and is not used; the field ends at 96.
    EXPECT_EQ(96, cmdline.dtmf);
    EXPECT_EQ(1, r.ph.mwi);
    EXPECT_EQ(1, cmdline.pkey);
    EXPECT_EQ(1, cmdline.vrb);
    EXPECT_FALSE(r.ph.user_agent);
    EXPECT_EQ("stun.example", r.ph.stun_server.value_or(""));
    EXPECT_EQ(1, stun_in_use);
    EXPECT_EQ("1.2.3.4:5062", r.ph.contact_addr.value_or(""));
    EXPECT_EQ(1, r.ph.contact_given);
    EXPECT_EQ(5070, r.ph.local_port);

    cmdline.agent = 1;
    cmdline.random_port = 6000;
    // With no INBAND_DTMF the out-of-band key is read this time. Port 70000 makes the
    // configuration fail when it is read, as Refusals shows, so success here proves that the key
    // was passed over.
    keys({{"SIP_GROUP_NUM", "0"}, {"SIP_OUTBAND_DTMF_TYPE", "1"}, {"VENID", "GW-9"},
          {"SIP_STUN_SERVER", "stun.example"}, {"SIP_NAT_TRAVERSAL", "ICE"}, {"SIP_LOCAL_PORT", "70000"}});
    ASSERT_EQ(0, configure_from_keys()) << err;
    EXPECT_EQ(1, cmdline.obddtmf);
    EXPECT_EQ("GW-9", r.ph.user_agent.value_or(""));
    // The STUN server is given again, but SIP_NAT_TRAVERSAL at ICE keeps it from being used, and
    // stun_in_use has to return from 1 to 0.
    EXPECT_FALSE(r.ph.stun_server);
    EXPECT_EQ(0, stun_in_use);
    EXPECT_EQ(6000, r.ph.local_port);  // --random-port: the key is not read
    // The second key set names no proxy and no forwarded address, so the values of the first run
    // must not survive.
    EXPECT_FALSE(r.ph.server);
    EXPECT_FALSE(r.ph.contact_addr);
}

TEST_F(PhoneSyscfg, PeerToPeerAccount)
{
    cmdline.p2p = 1;
    cmdline.noalive = 1;
    // The peer-to-peer account takes its address from this variable. It does not pass through
    // keys(), hence the separate unsetenv.
    setenv("@eth0_ip", "192.168.9.9", 1);
    // Neither server nor proxy is given. Without p2p such a slot is skipped, as the fourth row of
    // GroupsLinesAndAccounts shows for contact 4.
    keys({{"SIP_GROUP_NUM", "1"}, {"SIP_CONTACT0_GROUP", "0"}, {"SIP_CONTACT0_DIAL_DIGITS", "1"}});
    ASSERT_EQ(0, configure_from_keys()) << err;
    unsetenv("@eth0_ip");
    alias *a = only_account();
    EXPECT_EQ("192.168.9.9", a->server);
    EXPECT_EQ("192.168.9.9", a->proxy);
    EXPECT_EQ("192.168.9.9", a->home_domain);
    EXPECT_EQ(0, a->expiry);
    ASSERT_EQ(1, a->contacts.count());
    EXPECT_EQ("P2P", a->default_contact->display_name);
    EXPECT_EQ("192.168.9.9", a->default_contact->user);
    // Was set to 1 above; setting up the peer-to-peer account clears it.
    EXPECT_EQ(0, cmdline.noalive);
    EXPECT_EQ(P2P_MODE_ACTIVE, cmdline.p2p);

    // No groups at all: no group 0 for it.
    cmdline.p2p = 1;
    keys({{"SIP_GROUP_NUM", "0"}});
    ASSERT_EQ(0, configure_from_keys()) << err;
    EXPECT_EQ(0, r.ph.groups.count());
    // With no account set up, the option stays at the requested 1 instead of moving to
    // P2P_MODE_ACTIVE.
    EXPECT_EQ(1, cmdline.p2p);
}

TEST_F(PhoneSyscfg, Refusals)
{
    // 5 + 103 = 108 characters, one over the limit. A Unix socket address on Linux has 108 bytes
    // for the path, and the terminating zero takes one.
    const std::string long_path = "/tmp/" + std::string(103, 'u');
    struct row {
        std::map<std::string, std::string> keys;
        const char *says;
    } rows[] = {
        {{}, "group num not set!"},
        {{{"SIP_GROUP_NUM", ""}}, "group num not set!"},
        {{{"SIP_GROUP_NUM", "-1"}}, "SIP_GROUP_NUM -1"},
        {{{"SIP_GROUP_NUM", "257"}}, "SIP_GROUP_NUM 257"},
        {{{"SIP_GROUP_NUM", "99999999999"}}, "SIP_GROUP_NUM 99999999999"},
        {{{"SIP_GROUP_NUM", "1"}, {"SIP_LOCAL_PORT", "70000"}}, "SIP_LOCAL_PORT 70000"},
        {{{"SIP_GROUP_NUM", "1"}, {"SIP_LOCAL_PORT", "0"}}, "SIP_LOCAL_PORT 0"},
        {{{"SIP_GROUP_NUM", "1"}, {"SIP_LINE0_UI", long_path}}, "SIP_LINE0_UI: path over 107"},
        {{{"SIP_GROUP_NUM", "1"}, {"SIP_LINE0_MG", long_path}}, "SIP_LINE0_MG: path over 107"},
        {{{"SIP_GROUP_NUM", "1"}, {"SIP_LINE0_UI_CLI", long_path}}, "SIP_LINE0_UI_CLI: path over 107"},
    };
    for (const row &rw : rows) {
        keys(rw.keys);
        EXPECT_EQ(-1, configure_from_keys()) << rw.says;
        // err may hold more than the expected text, hence a search. Bad values are quoted as
        // given: 99999999999 does not fit a 32-bit int and must not come back wrapped.
        EXPECT_NE(std::string::npos, err.find(rw.says)) << err;
    }
    // The upper bound is inclusive: 256 passes where 257 was refused above.
    keys({{"SIP_GROUP_NUM", "256"}});
    EXPECT_EQ(0, configure_from_keys()) << err;  // 256 lines, no account: every group dropped
    EXPECT_EQ(0, r.ph.groups.count());
}

}  // namespace
