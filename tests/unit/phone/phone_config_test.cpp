// The configuration from the command line (the --no-ui line, so no socket is
// probed) and the text helpers the two configurations share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "parser/sdpneg.h"

namespace {

using PhoneConfig = config_fixture;

std::vector<std::string> no_ui(std::initializer_list<std::string> more) { return no_ui_args(more); }

// Writes each contact as index:user:display:login:password, in list order, so one comparison
// covers both content and order. An unset field leaves two colons together, as in
// "0:100::log1:pw1", where the display name is empty.
std::vector<std::string> contacts_of(alias *a)
{
    std::vector<std::string> out;
    for (contact *c : a->contacts)
        out.push_back(std::to_string(c->index) + ":" + c->user + ":" + c->display_name + ":" + c->login + ":" +
                      c->password);
    return out;
}

TEST_F(PhoneConfig, ServerProxyAndDomainFillEachOther)
{
    struct row {
        std::vector<std::string> args;
        const char *server;
        const char *proxy;
        const char *domain;
    } rows[] = {
        {no_ui({"-u", "1", "--proxy", "pbx.local:5070"}), "pbx.local:5070", "pbx.local:5070", "pbx.local"},
        {no_ui({"-u", "1", "-s", "10.0.0.1:5080"}), "10.0.0.1:5080", "10.0.0.1:5080", "10.0.0.1"},
        {no_ui({"-u", "1", "-s", "reg.example", "--proxy", "out.example:5061", "--domain", "example"}), "reg.example",
         "out.example:5061", "example"},
    };
    for (const row &rw : rows) {
        ASSERT_EQ(0, configure(rw.args)) << err;
        // The "-" stands for a value that was not set. No row expects it, so an unset value fails
        // the check instead of passing as an empty text.
        EXPECT_EQ(rw.server, r.ph.server.value_or("-"));
        EXPECT_EQ(rw.proxy, r.ph.proxy.value_or("-"));
        EXPECT_EQ(rw.domain, r.ph.home_domain.value_or("-"));
        alias *a = only_account();
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(rw.server, a->server);
        EXPECT_EQ(rw.proxy, a->proxy);
        EXPECT_EQ(rw.domain, a->home_domain);
    }
}

TEST_F(PhoneConfig, TheNoUiLine)
{
    ASSERT_EQ(0, configure({"--no-ui", "--mg", "/tmp/mg7", "--ui", "127.0.0.2", "-s", "10.0.0.1", "-u", "1"})) << err;
    group *g = only_group();
    ASSERT_EQ(1, g->lines.count());
    line *l = g->lines.first();
    EXPECT_EQ(0, l->number);
    // The line exists with number 0, yet line_count stays 0: the --no-ui line is not counted, so
    // code that walks lines has to use the group's list and not this count.
    EXPECT_EQ(0, r.ph.line_count);
    EXPECT_EQ("/tmp/mg7", l->mg_addr);
    EXPECT_EQ("127.0.0.2", l->ui_addr.value_or("console"));
    EXPECT_EQ("/tmp/.ippui_cli0", l->ui_local_path);
    ASSERT_EQ(0, configure({"--no-ui", "--mg", "/tmp/mg7", "-s", "10.0.0.1", "-u", "1"}));
    EXPECT_FALSE(only_group()->lines.first()->ui_addr);  // the console
    // Without a user interface there is no search for lines, so the gateway path has to be given;
    // the configuration is refused with a message.
    EXPECT_EQ(-1, configure({"--no-ui", "-s", "10.0.0.1", "-u", "1"}));
    EXPECT_NE(std::string::npos, err.find("no mg error!"));
}

// Contacts take the position of their user option; the first user given
// gives the default contact.
TEST_F(PhoneConfig, ContactsByOptionPosition)
{
    // The index is the option's position less one: -u and --u1 give 0, --u3 gives 2, and positions
    // without a user leave a gap instead of moving the others up. A name without its user, such as
    // -n beside --u2 only, creates no contact. The last row gives --u4 first, but the contacts
    // come out by position and the default is user 1, so "first" means the lowest position and not
    // the order on the command line.
    struct row {
        std::vector<std::string> args;
        std::vector<std::string> contacts;  // index:user:display:login:password
        const char *default_user;
    } rows[] = {
        {no_ui({"-s", "h", "-u", "100", "--u3", "300", "-l", "log1", "-p", "pw1", "--p3", "pw3"}),
         {"0:100::log1:pw1", "2:300:::pw3"},
         "100"},
        {no_ui({"-s", "h", "--u2", "200"}), {"1:200:::"}, "200"},
        {no_ui({"-s", "h", "--u2", "200", "--n2", "Two", "-n", "One"}), {"1:200:Two::"}, "200"},
        {no_ui({"-s", "h", "--u4", "4", "--u1", "1", "--u2", "2", "--u3", "3"}),
         {"0:1:::", "1:2:::", "2:3:::", "3:4:::"},
         "1"},
    };
    for (const row &rw : rows) {
        ASSERT_EQ(0, configure(rw.args)) << err;
        alias *a = only_account();
        EXPECT_EQ(rw.contacts, contacts_of(a));
        ASSERT_NE(nullptr, a->default_contact);
        EXPECT_EQ(rw.default_user, a->default_contact->user);
        EXPECT_EQ(0, a->index);
    }
    // An account needs at least one user, so a server alone is refused.
    EXPECT_EQ(-1, configure(no_ui({"-s", "h"})));
    EXPECT_NE(std::string::npos, err.find("no dial digits!"));
}

TEST_F(PhoneConfig, GatewayPrefixesGoToTheFirstUserOnly)
{
    // Blanks around an entry are dropped, and so is the empty entry between the two commas, which
    // leaves three prefixes in the order given.
    ASSERT_EQ(0, configure(no_ui({"-s", "h", "-u", "1", "--u2", "2", "--gw-prefix", " 0049 ,0033,, 01"})));
    alias *a = only_account();
    EXPECT_EQ((std::vector<std::string>{"0049", "0033", "01"}), a->contacts.first()->gw_prefixes);
    EXPECT_TRUE(a->contacts.next(a->contacts.first())->gw_prefixes.empty());
    // Here --u2 is the only contact and so heads the list, but the prefixes belong to position 1.
    // With nobody there they go to no one.
    ASSERT_EQ(0, configure(no_ui({"-s", "h", "--u2", "2", "--gw-prefix", "0049"})));
    EXPECT_TRUE(only_account()->contacts.first()->gw_prefixes.empty());
}

TEST_F(PhoneConfig, AccountDefaultsAndSettings)
{
    ASSERT_EQ(0, configure(no_ui({"-s", "10.0.0.5", "-u", "1"})));
    alias *a = only_account();
    EXPECT_EQ(300, a->expiry);
    EXPECT_EQ(3600, a->mwi_expiry);
    EXPECT_EQ(1, a->call_waiting);
    EXPECT_EQ(FORWARD_NONE, a->forward_type);
    EXPECT_EQ("", a->forward_number);
    EXPECT_EQ("", a->outbound_proxy);
    // The account has no port of its own, so the resolved form gets the SIP default 5060.
    EXPECT_EQ("10.0.0.5:5060", a->resolved_proxy);  // --inv-auth 1 by default
    EXPECT_EQ(0, r.ph.mwi);
    EXPECT_FALSE(r.ph.user_agent);
    EXPECT_FALSE(r.ph.stun_server);
    EXPECT_EQ(0, stun_in_use);
    EXPECT_EQ(5060, r.ph.local_port);

    ASSERT_EQ(0, configure(no_ui({"-s", "10.0.0.5:5070", "-u", "1", "-e", "60", "--subscribe-expiry", "0", "--nowait",
                                  "-t", "2", "-f", "555", "--mwi", "1", "--agent", "GW/1", "-x", "stun.example",
                                  "--lport", "5070", "--inv-auth", "2", "--obdproxy", "10.0.0.6:5062"})));
    a = only_account();
    EXPECT_EQ(60, a->expiry);
    // An expiry of 0 is not taken as given; it falls back to the default of 3600 seconds, while
    // 120 further down is kept.
    EXPECT_EQ(3600, a->mwi_expiry);
    EXPECT_EQ(0, a->call_waiting);
    EXPECT_EQ(FORWARD_BUSY, a->forward_type);
    EXPECT_EQ("555", a->forward_number);
    EXPECT_EQ("10.0.0.6:5062", a->outbound_proxy);
    EXPECT_EQ("10.0.0.6:5062", r.ph.outbound_proxy.value_or(""));
    // The option is read as bits: the default 1 has bit 0 set and fills resolved_proxy, while 2 is
    // binary 10 and leaves it empty.
    EXPECT_EQ("", a->resolved_proxy);  // bit 0 of --inv-auth is clear
    EXPECT_EQ(1, r.ph.mwi);
    EXPECT_EQ("GW/1", r.ph.user_agent.value_or(""));
    EXPECT_EQ("stun.example", r.ph.stun_server.value_or(""));
    EXPECT_EQ(1, stun_in_use);
    EXPECT_EQ(5070, r.ph.local_port);
    // A forwarded address becomes our contact address, and contact_given records that it came from
    // the user.
    ASSERT_EQ(0, configure(no_ui({"-s", "h", "-u", "1", "--subscribe-expiry", "120", "--portfwd", "1.2.3.4:5080"})));
    EXPECT_EQ(120, only_account()->mwi_expiry);
    EXPECT_EQ("1.2.3.4:5080", r.ph.contact_addr.value_or(""));
    EXPECT_EQ(1, r.ph.contact_given);
}

TEST_F(PhoneConfig, PeerToPeerWithoutServer)
{
    // In peer-to-peer mode without a server, our own address is read from this environment
    // variable and used as server and proxy.
    setenv("@eth0_ip", "192.168.7.1", 1);
    ASSERT_EQ(0, configure(no_ui({"--p2p"}))) << err;
    unsetenv("@eth0_ip");
    EXPECT_EQ("192.168.7.1", r.ph.server.value_or(""));
    EXPECT_EQ("192.168.7.1", r.ph.proxy.value_or(""));
    EXPECT_EQ(P2P_MODE_ACTIVE, cmdline.p2p);
    EXPECT_EQ(1, cmdline.noalive);
    alias *a = only_account();
    // With no user given, the address itself becomes the user and "P2P" the display name. A given
    // user, as in the next case, keeps its display name empty.
    EXPECT_EQ((std::vector<std::string>{"0:192.168.7.1:P2P::"}), contacts_of(a));
    EXPECT_EQ(a->contacts.first(), a->default_contact);

    ASSERT_EQ(0, configure(no_ui({"--p2p", "-u", "100"})));
    EXPECT_EQ("127.0.0.1", r.ph.server.value_or(""));
    EXPECT_EQ((std::vector<std::string>{"0:100:::"}), contacts_of(only_account()));

    // Only --p2p makes the server optional; without it the same line is refused.
    EXPECT_EQ(-1, configure(no_ui({"-u", "100"})));
    EXPECT_NE(std::string::npos, err.find("server not set!"));
}

TEST_F(PhoneConfig, LocalPortOutsideItsRangeIsRefused)
{
    // Both sides of the range are tried, and texts that are no number. The values 65536 and 70000
    // matter because cut to 16 bits they would become 0 and 4464, and 4464 would pass as a valid
    // port.
    for (const char *bad : {"0", "-1", "65536", "70000", "abc", ""}) {
        EXPECT_EQ(-1, configure(no_ui({"-s", "h", "-u", "1", "--lport", bad}))) << bad;
        EXPECT_NE(std::string::npos, err.find("--lport")) << bad;
    }
    // Both ends of the range are themselves allowed.
    for (const char *good : {"1", "65535"})
        EXPECT_EQ(0, configure(no_ui({"-s", "h", "-u", "1", "--lport", good}))) << good;
}

TEST_F(PhoneConfig, LinePathsMustBeOneFormatOfTheLineNumber)
{
    const std::string long_path = "/tmp/" + std::string(103, 'm');  // 108 characters
    // A line path may hold a single %d for the line number and no other format. The texts are used
    // as formats, so %s would take the number for a pointer and a second %d would read an argument
    // that is not there. The limit of 107 characters is what a Unix socket address on Linux can
    // hold besides its closing null, and it applies to the path after the number is filled in.
    struct row {
        std::vector<std::string> args;
        const char *says;
    } rows[] = {
        {{"--mg", "/tmp/mg%s"}, "--mg /tmp/mg%s"},
        {{"--mg", "/tmp/mg%d-%d"}, "--mg /tmp/mg%d-%d"},
        {{"--ui", "/tmp/ui%x"}, "--ui /tmp/ui%x"},
        {{"--ui", "/tmp/ui%%d"}, "--ui /tmp/ui%%d"},
        {{"--mg", "/tmp/mg%"}, "--mg /tmp/mg%"},
        {{"--mg", long_path}, "--mg: path over 107"},
        {{"--ui", long_path.substr(0, 107) + "%d"}, "--ui: path over 107"},  // 108 once numbered
        {no_ui({"--ui", long_path}), "--ui: path over 107"},
        {{"--no-ui", "--mg", long_path}, "--mg: path over 107"},
    };
    for (const row &rw : rows) {
        std::vector<std::string> args = rw.args;
        // A server and a user are added so that the path is the only reason left for a refusal.
        args.insert(args.end(), {"-s", "h", "-u", "1"});
        // A bad path comes back as -1 with a message naming the option, whereas a search that
        // finds no line ends the process, as the next test shows.
        EXPECT_EQ(-1, configure(args)) << rw.says;
        EXPECT_NE(std::string::npos, err.find(rw.says)) << err;
    }
}

TEST_F(PhoneConfig, NoLineFoundEndsTheProcess)
{
    // Calls the parser directly without --no-ui, since the search for lines must really run and
    // find nothing at this path.
    auto configure_without_sockets = [this] {
        std::vector<std::string> text = {"sipua", "--mg", "/tmp/no-such-mg%d", "-s", "h", "-u", "1"};
        std::vector<char *> argv;
        // The pointers lead into the strings of text, which must not be changed or moved until
        // both calls below are done.
        for (std::string &t : text)
            argv.push_back(t.data());
        // The closing null is part of the argv convention but not of the count, which is why
        // text.size() is passed and not argv.size().
        argv.push_back(nullptr);
        parse_cmd(static_cast<int>(text.size()), argv.data(), o);
        phone_set_config(&r.ph, &o);
    };
    // The configuration calls exit here, so it has to run in a child process or it would end the
    // whole test program. An exit status has 8 bits, so exit(-1) also shows as 255.
    EXPECT_EXIT(configure_without_sockets(), testing::ExitedWithCode(255), "line create error, no line created!");
}

TEST_F(PhoneConfig, NonDomainResolvesOnlyTheOptionsGiven)
{
    // Only the proxy and the outbound proxy are given, and both are resolved with any port kept.
    // The server and the domain are filled in from the proxy afterwards, so they carry the address
    // and not the name.
    ASSERT_EQ(0, configure(no_ui({"--non-domain", "--proxy", "gw.example:5070", "-u", "1", "--obdproxy",
                                  "pbx.example"})))
        << err;
    EXPECT_EQ("10.9.8.7:5070", r.ph.proxy.value_or(""));
    EXPECT_EQ("10.9.8.7:5070", r.ph.server.value_or(""));
    EXPECT_EQ("10.9.8.8", r.ph.outbound_proxy.value_or(""));
    EXPECT_EQ("10.9.8.8", only_account()->outbound_proxy);
    EXPECT_EQ("10.9.8.7", r.ph.home_domain.value_or(""));
    // A name that does not resolve stays, for phone_set_addr to try again.
    ASSERT_EQ(0, configure(no_ui({"--non-domain", "-s", "nowhere.example:5070", "-u", "1"})));
    EXPECT_EQ("nowhere.example:5070", r.ph.server.value_or(""));
    EXPECT_EQ("nowhere.example:5070", r.ph.proxy.value_or(""));
    ASSERT_EQ(0, configure(no_ui({"-s", "gw.example", "-u", "1"})));
    EXPECT_EQ("gw.example", r.ph.server.value_or(""));  // without --non-domain names stay
}

TEST_F(PhoneConfig, TrustedSources)
{
    // An entry ending in x becomes a prefix, "10.0.0.x" giving "10.0.0.". A name is replaced by
    // its address even without --non-domain, and one that does not resolve is left out. The order
    // of the rest is kept, and trunk_gw keeps the text as it was typed.
    ASSERT_EQ(0, configure(no_ui({"-s", "h", "-u", "1", "--trunk-gw",
                                  "10.0.0.x, gw.example , 10.0.0.1:5060,nowhere.example,1.2.3.X,10.0.0.7"})))
        << err;
    EXPECT_EQ((std::vector<std::string>{"10.0.0.", "10.9.8.7", "10.0.0.1:5060", "1.2.3.", "10.0.0.7"}),
              only_account()->trusted_sources);
    EXPECT_EQ("10.0.0.x, gw.example , 10.0.0.1:5060,nowhere.example,1.2.3.X,10.0.0.7", r.ph.trunk_gw.value_or(""));

    // A long list is taken whole: its last entry is neither lost nor cut.
    std::string list;
    std::vector<std::string> expected;
    // The finished list is 406 characters long: ten entries of 9, thirty of 10, and the last of
    // 16. A port on that last entry shows at once if the end was cut.
    for (int i = 0; i < 40; i++) {
        list += "10.0." + std::to_string(i) + ".x,";
        expected.push_back("10.0." + std::to_string(i) + ".");
    }
    list += "10.20.30.40:5060";
    expected.push_back("10.20.30.40:5060");
    ASSERT_EQ(0, configure(no_ui({"-s", "h", "-u", "1", "--trunk-gw", list})));
    EXPECT_EQ(expected, only_account()->trusted_sources);
}

TEST_F(PhoneConfig, AliasCodecFillsTheAccountsTable)
{
    ASSERT_EQ(0, configure(no_ui({"-s", "h", "-u", "1", "--alias-codec"})));
    alias *a = only_account();
    ASSERT_NE(nullptr, a->codecs);
    // A result of 0 says that the table does not already end at its first position, so it holds at
    // least one codec.
    EXPECT_EQ(0, sdpneg_endof_codecs(a->codecs.get(), 0));
    // Each configure has to start afresh: the table from the run before must not survive into an
    // account set up without the option.
    ASSERT_EQ(0, configure(no_ui({"-s", "h", "-u", "1"})));
    EXPECT_EQ(nullptr, only_account()->codecs);
}

TEST_F(PhoneConfig, TextHelpers)
{
    EXPECT_EQ("a b", trim_text(" \t a b \r\n"));
    EXPECT_EQ("", trim_text("  "));

    // Texts are taken whole: a long list keeps every prefix and its last one uncut.
    std::string list;
    std::vector<std::string> expected;
    // One hundred prefixes of 6 characters, each with a comma and a blank, plus the last one of 10
    // make 810 characters. The blank after the comma must not end up in the next prefix.
    for (int i = 0; i < 100; i++) {
        expected.push_back("00" + std::to_string(1000 + i));
        list += expected.back() + ", ";
    }
    list += "1234567890";
    expected.push_back("1234567890");
    std::vector<std::string> got;
    split_list(got, list);
    EXPECT_EQ(expected, got);

    // A prefix is exactly three numbers followed by a dot, with or without an x in either case.
    // Two numbers or four before the x are not accepted, and a text that is no prefix is left
    // unchanged.
    struct row {
        const char *text;
        int prefix;
        const char *after;
    } rows[] = {
        {"10.1.2.x", 1, "10.1.2."}, {"10.1.2.X", 1, "10.1.2."}, {"10.1.2.", 1, "10.1.2."},
        {"10.1.2.3", 0, "10.1.2.3"}, {"10.1.x", 0, "10.1.x"}, {"1.2.3.4.x", 0, "1.2.3.4.x"},
    };
    for (const row &rw : rows) {
        // The helper shortens its argument in place, so each row works on a copy.
        std::string t = rw.text;
        EXPECT_EQ(rw.prefix, trunk_gw_prefix(t)) << rw.text;
        EXPECT_EQ(rw.after, t);
    }
}

// A long host name resolves as itself, port text unchanged; one that does
// not resolve gives nothing (never 0.0.0.0).
TEST_F(PhoneConfig, ResolveHostText)
{
    EXPECT_EQ("10.0.0.1", resolve_host_text(&r.ph, " 10.0.0.1 ").value_or("-"));
    // Only the host is looked at; the port text is passed through even when it is no number.
    EXPECT_EQ("10.0.0.1:50x", resolve_host_text(&r.ph, "10.0.0.1:50x").value_or("-"));
    EXPECT_EQ("10.9.8.7:5070", resolve_host_text(&r.ph, "gw.example:5070").value_or("-"));
    EXPECT_EQ("10.1.1.1", resolve_host_text(&r.ph, "a-rather-long-host-name.in-a.long-domain.example").value_or("-"));
    EXPECT_EQ("10.1.1.2", resolve_host_text(&r.ph, "a-rather-long-host-name.in-a.long-domain.exampl").value_or("-"));
    EXPECT_FALSE(resolve_host_text(&r.ph, "nowhere.example"));
    EXPECT_FALSE(resolve_host_text(&r.ph, ""));
    sockaddr_in out{};
    // Any value that no look-up here returns will do; it shows whether a failed look-up writes to
    // the output.
    out.sin_addr.s_addr = 77;
    EXPECT_EQ(-1, sdp_c_addr_resolver(&r.ph, "nowhere.example:5060", &out, nullptr));
    EXPECT_EQ(77u, out.sin_addr.s_addr);  // left as it was
    alias a;
    a.proxy = "10.2.2.2:5070";
    // When the name does not resolve, the account's proxy is used in its place, and its port is
    // dropped before the address is read.
    EXPECT_EQ(0, sdp_c_addr_resolver(&r.ph, "nowhere.example", &out, &a));  // the account's proxy
    EXPECT_EQ(s_addr_of("10.2.2.2"), out.sin_addr.s_addr);
    EXPECT_EQ(0, sdp_c_addr_resolver(&r.ph, "0.0.0.0", &out, nullptr));
    EXPECT_EQ(0u, out.sin_addr.s_addr);
}

}  // namespace
