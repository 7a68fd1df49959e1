/*
 * Runs parse_cmd on mutable argument vectors and checks where each option ends up: in the returned
 * options_record, in the global cmdline, or in a single global such as ui_mode or operation_mode.
 * An args object owns the texts, and parse captures stderr around the call, so getopt_long's
 * complaints can be checked beside the values. Many tests compare whole structs with a default one
 * changed in one field, which exposes a write to the wrong place. The globals are overwritten by
 * each parse, so they must be read before the next one. The last tests look back into the argument
 * texts to see that secrets were blanked.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/options.h"
#include "core/syscfg.h"

namespace {

// A mutable argument vector, as main receives it; the texts stay where they
// are so that blanking can be checked afterwards.
struct args {
    // Owns the characters that argv points into. A copy of this struct would still point into the
    // source's texts, so blanking would not show in the copy.
    std::vector<std::vector<char>> text;
    std::vector<char *> argv;

    args(std::initializer_list<std::string> list)
    {
        // The range over the literal includes its terminating zero, so the program name is a
        // complete C string.
        text.emplace_back(std::begin("sipua"), std::end("sipua"));
        // The extra character taken from each string is its terminator, without which strstr and
        // getopt_long would run past the end.
        for (const std::string &s : list)
            text.emplace_back(s.c_str(), s.c_str() + s.size() + 1);
        // Pointers are collected after the last text has been added, when the list no longer
        // grows.
        for (auto &t : text)
            argv.push_back(t.data());
        // As for main, a null pointer follows the last argument and is not counted: with one
        // option, argc is 2 and argv has 3 entries.
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
    // Searches inside each entry, so a value joined to its option, as in "--p1=secret", is found
    // too.
    bool contains(const char *needle) const
    {
        for (const auto &t : text)
            if (strstr(t.data(), needle))
                return true;
        return false;
    }
};

struct parsed {
    options_record options;
    std::string err;  // what getopt_long reported
};

parsed parse(args &a)
{
    parsed p;
    // getopt_long prints its complaints to stderr, so the capture must be open before the call and
    // read straight after it.
    testing::internal::CaptureStderr();
    // Checked on each parse, so every test here also asserts that parse_cmd returns 0, even for
    // input it complains about.
    EXPECT_EQ(0, parse_cmd(a.argc(), a.argv.data(), p.options));
    p.err = testing::internal::GetCapturedStderr();
    return p;
}

parsed parse(std::initializer_list<std::string> list)
{
    // These texts are gone when the function returns, yet callers compare the fields afterwards,
    // so the parser has to have copied the values.
    args a(list);
    return parse(a);
}

struct OptionsTest : ::testing::Test {
    void SetUp() override { sip_debug = 0; }
    void TearDown() override
    {
        sip_debug = 0;
        // The results are globals that outlive the test. Parsing an empty list puts the defaults
        // back, which works because every run starts from them.
        parse({});
    }
};

TEST_F(OptionsTest, DefaultsWithoutOptions)
{
    const parsed p = parse({});
    EXPECT_EQ(options_record{}, p.options);
    EXPECT_FALSE(p.options.server);
    // Unset differs from empty here: the field converts to false until an option gives it a text.
    EXPECT_FALSE(p.options.dial_digits[0]);
    EXPECT_FALSE(p.options.expiry);
    EXPECT_EQ(0, p.options.relay_port);
    EXPECT_EQ(UI_MODE_PLAIN, ui_mode);
    EXPECT_EQ(CONFIG_SOURCE_NONE, config_source);
    EXPECT_EQ(0, operation_mode);
    EXPECT_EQ(0, sip_no_route_flag);

    // From here on the checks read the global that the parse above filled, not the returned
    // record.
    const cmdline_options &c = cmdline;
    EXPECT_EQ(1, c.call_waiting);
    EXPECT_EQ(101, c.dtmf);
    EXPECT_EQ(-1, c.ptime);
    EXPECT_EQ(10, c.rereg_inval);
    EXPECT_EQ(1, c.music_on_hold);
    EXPECT_EQ(1, c.qv418_crypt_type);
    EXPECT_EQ(40, c.qv418_crypt_dep);
    EXPECT_EQ(1, c.dial_on_hold);
    EXPECT_EQ(1, c.auth_mode);
    EXPECT_EQ(2, c.max_pending_call);
    EXPECT_EQ(1, c.inv_auth);
    EXPECT_EQ(503, c.busy_code);
    EXPECT_EQ(0, c.p2p);
    EXPECT_EQ(0, c.spam);
    // rc4_key is a plain string, so without its option it is empty, while wan_addr and
    // proxy_passwd can be unset.
    EXPECT_EQ("", c.rc4_key);
    EXPECT_FALSE(c.wan_addr);
    EXPECT_FALSE(c.proxy_passwd);
}

struct switch_case {
    const char *option;
    // A pointer to member lets one loop both preset the field in the expected struct and read it
    // from cmdline.
    int cmdline_options::*field;
    int value;
};

using C = cmdline_options;

// The table is for switches stored as an int in cmdline. --nowait is the one row that ends at 0,
// because call_waiting starts at 1.
const switch_case switch_cases[] = {
    {"--nowait", &C::call_waiting, 0},
    {"--spam", &C::spam, 1},
    {"--pkey", &C::pkey, 1},
    {"--noalive", &C::noalive, 1},
    {"--backup_svr", &C::backup_svr, 1},
    {"--update-systime", &C::update_systime, 1},
    {"--p2p", &C::p2p, 1},
    {"--vrb", &C::vrb, 1},
    {"--no-ui", &C::no_ui, 1},
    {"--ignore_contact", &C::ignore_contact, 1},
    {"--mul-svr", &C::mul_svr, 1},
    {"--mul-num", &C::mul_num, 1},
    {"--t38", &C::t38, 1},
    {"--dnssrv-enable", &C::dnssrv_enable, 1},
    {"--dispatch", &C::dispatch, 1},
    {"--reg_409_ignore", &C::reg_409_ignore, 1},
    {"--alias-codec", &C::alias_codec, 1},
    {"--pending-lbc", &C::pending_lbc, 1},
    {"--login-logout", &C::login_logout, 1},
    {"--link-test", &C::link_test, 1},
    {"--non-domain", &C::non_domain, 1},
    {"--console-phone", &C::console_phone, 1},
    {"--roip", &C::roip, 1},
    {"--nat-fw", &C::nat_fw, 1},
    {"--proxy-mode", &C::proxy_mode, 1},
    {"--fast-crypt", &C::fast_crypt, 1},
    {"--rc4-crypt", &C::rc4_crypt, 1},
    {"--ecm-crypt", &C::ecm_crypt, 1},
    {"--xor-crypt", &C::xor_crypt, 1},
    {"--qv418-crypt", &C::qv418_crypt, 1},
    {"--n2c-crypt", &C::n2c_crypt, 1},
    {"--avs-crypt", &C::avs_crypt, 1},
    {"--vos-crypt", &C::vos_crypt, 1},
};

// Each switch sets its own value and nothing else.
TEST_F(OptionsTest, EachSwitchSetsOnlyItsValue)
{
    for (const switch_case &s : switch_cases) {
        SCOPED_TRACE(s.option);
        const parsed p = parse({s.option});
        EXPECT_EQ("", p.err);
        // Starts from the defaults and changes one field. Comparing the whole struct then fails if
        // the switch also touched a neighbour.
        cmdline_options expected;
        expected.*s.field = s.value;
        // Already covered by the comparison of the structs, but a failure here prints the two
        // numbers.
        EXPECT_EQ(s.value, cmdline.*s.field);
        EXPECT_EQ(expected, cmdline);
        EXPECT_EQ(options_record{}, p.options);
    }
}

// The whole long option table: exact names (a prefix would still be accepted
// as an abbreviation, but getopt_long names the table's own entry when it
// complains) and whether each takes an argument.
// The transport's cipher switches come from the command line, each from its own option.

TEST_F(OptionsTest, LongOptionTableHasEveryNameWithItsArgument)
{
    const char *const with_argument[] = {
        "domain", "proxy", "u1", "u2", "u3", "u4", "n1", "n2", "n3", "n4", "l1", "l2", "l3", "l4", "p1", "p2", "p3",
        "p4", "gw-prefix", "ui", "mg", "portfwd", "lport", "subscribe-expiry", "obdproxy", "mwi", "agent",
        "relay-server", "trunk-gw", "relay-port", "relay-user", "relay-passwd",
        "dtmf", "mode", "obddtmf", "ptime", "pmode", "tos", "rereg-inval", "music-on-hold", "df-line", "user-type",
        "reg-mode", "exp-mode", "qv418-crypt-type", "qv418-crypt-dep", "dial-on-hold", "early-media", "auto-idle",
        "cid-fw-mode", "gateway", "auth-mode", "max-pending-call", "random-port", "inv-auth", "busy-code", "hwf-mode",
        "line-prefix", "rc4-key", "wan-addr", "proxy-passwd"};
    const char *const without_argument[] = {
        "relay-encrypt", "relay-udp-ext1", "relay-bind-ext1", "oldui", "newui", "envcfg", "syscfg", "nowait", "spam",
        "pkey", "noalive", "backup_svr", "update-systime", "p2p", "vrb", "no-ui", "ignore_contact", "mul-svr",
        "mul-num", "t38", "dnssrv-enable", "dispatch", "reg_409_ignore", "alias-codec", "pending-lbc",
        "login-logout", "link-test", "non-domain", "console-phone", "roip", "nat-fw", "proxy-mode", "fast-crypt",
        "rc4-crypt", "ecm-crypt", "xor-crypt", "qv418-crypt", "n2c-crypt", "avs-crypt", "vos-crypt",
        "retrieve-disable"};
    // 61 names take an argument and 41 do not. A new option needs its name in one of the lists and
    // a new total.
    EXPECT_EQ(102u, std::size(with_argument) + std::size(without_argument));
    // The option is the last word, so there is nothing to take as its argument and getopt_long
    // must complain. The checks depend on the wording of the C library's messages.
    for (const char *name : with_argument) {
        SCOPED_TRACE(name);
        const std::string option = std::string("--") + name;
        EXPECT_NE(std::string::npos, parse({option}).err.find("option '" + option + "' requires an argument"));
    }
    // A value joined with "=" is the one way to hand an argument to a switch that takes none; a
    // separate word would just be a stray one.
    for (const char *name : without_argument) {
        SCOPED_TRACE(name);
        const std::string option = std::string("--") + name;
        EXPECT_NE(std::string::npos, parse({option + "=1"}).err.find("option '" + option + "' doesn't allow an argument"));
    }
    // Messages for short options name the bare letter in another form, so just the ending is
    // compared.
    for (const char letter : std::string("sxunlpfter")) {
        SCOPED_TRACE(letter);
        EXPECT_NE(std::string::npos, parse({std::string("-") + letter}).err.find("requires an argument"));
    }
}

TEST_F(OptionsTest, SwitchesWithValuesOfTheirOwn)
{
    parse({"--oldui"});
    EXPECT_EQ(UI_MODE_OLD, ui_mode);
    // Both switches write the same global and the later one wins, as with --envcfg and --syscfg
    // below.
    parse({"--oldui", "--newui"});
    EXPECT_EQ(UI_MODE_CCP, ui_mode);
    parse({"--envcfg"});
    EXPECT_EQ(CONFIG_SOURCE_ENV, config_source);
    parse({"--envcfg", "--syscfg"});
    EXPECT_EQ(CONFIG_SOURCE_SYSCFG, config_source);

    // This switch is accepted without a message but changes neither struct.
    parsed p = parse({"--retrieve-disable"});
    EXPECT_EQ("", p.err);
    EXPECT_EQ(cmdline_options{}, cmdline);
    EXPECT_EQ(options_record{}, p.options);

    // The three relay switches go to the returned record, so cmdline has to stay at its defaults.
    p = parse({"--relay-encrypt", "--relay-udp-ext1", "--relay-bind-ext1"});
    EXPECT_EQ("", p.err);
    EXPECT_EQ(1, p.options.relay_encrypt);
    EXPECT_EQ(1, p.options.relay_udp_ext1);
    EXPECT_EQ(1, p.options.relay_bind_ext1);
    EXPECT_EQ(cmdline_options{}, cmdline);
}

TEST_F(OptionsTest, NewUiLogsOnlyWithTheDebugSwitch)
{
    // SetUp has cleared sip_debug, so the first parse must be silent.
    EXPECT_EQ("", parse({"--newui"}).err);
    sip_debug = 1;
    EXPECT_NE(std::string::npos, parse({"--newui"}).err.find("New UI"));
}

struct number_case {
    const char *option;
    int cmdline_options::*field;
};

// Options whose number is stored in cmdline. --mode and --relay-port store theirs elsewhere and
// are checked after the loop.
const number_case number_cases[] = {
    {"--obddtmf", &C::obddtmf},         {"--ptime", &C::ptime},
    {"--music-on-hold", &C::music_on_hold}, {"--df-line", &C::df_line},
    {"--user-type", &C::user_type},     {"--reg-mode", &C::reg_mode},
    {"--exp-mode", &C::exp_mode},       {"--qv418-crypt-type", &C::qv418_crypt_type},
    {"--qv418-crypt-dep", &C::qv418_crypt_dep}, {"--dial-on-hold", &C::dial_on_hold},
    {"--early-media", &C::early_media}, {"--auto-idle", &C::auto_idle},
    {"--cid-fw-mode", &C::cid_fw_mode}, {"--auth-mode", &C::auth_mode},
    {"--max-pending-call", &C::max_pending_call}, {"--random-port", &C::random_port},
    {"--inv-auth", &C::inv_auth},       {"--busy-code", &C::busy_code},
    {"--hwf-mode", &C::hwf_mode},       {"--line-prefix", &C::line_prefix},
    {"--dtmf", &C::dtmf},               {"--pmode", &C::pmode},
    {"--tos", &C::tos},                 {"--rereg-inval", &C::rereg_inval},
    {"--gateway", &C::gateway},
};

// Both argument forms; each number goes to its own value only.
TEST_F(OptionsTest, EachNumberSetsOnlyItsValue)
{
    for (const number_case &n : number_cases) {
        SCOPED_TRACE(n.option);
        cmdline_options expected;
        // 277 meets none of the special cases: it is not below 96 for --dtmf, it is positive for
        // --rereg-inval, and it is not 1, which would make --gateway or --pmode set a second
        // field. A replacement should avoid these values too.
        expected.*n.field = 277;
        EXPECT_EQ("", parse({n.option, "277"}).err);
        EXPECT_EQ(expected, cmdline);
        // The joined form is parsed from the defaults again, so it cannot pass on the value left
        // by the separate form.
        EXPECT_EQ("", parse({std::string(n.option) + "=277"}).err);
        EXPECT_EQ(expected, cmdline);
    }
    EXPECT_EQ("", parse({"--mode", "3"}).err);
    EXPECT_EQ(3, operation_mode);
    EXPECT_EQ(cmdline_options{}, cmdline);
    parsed p = parse({"--relay-port", "1080"});
    EXPECT_EQ(1080, p.options.relay_port);
    EXPECT_EQ(cmdline_options{}, cmdline);
}

TEST_F(OptionsTest, NumberConversionsAndSideEffects)
{
    // For --dtmf a number below 96 falls back to 101, and "x" does too because it reads as 0; zero
    // or less for --rereg-inval gives 10. A 1 for --gateway or --pmode also sets another field,
    // which is the one checked. --tos takes hexadecimal and octal, so "010" is 8. Numbers outside
    // the int range stop at its limits instead of wrapping. The lowest int is written as a
    // subtraction because 2147483648 does not fit an int.
    struct {
        std::vector<std::string> argv;
        int cmdline_options::*field;
        int expected;
    } const cases[] = {
        {{"--dtmf", "50"}, &C::dtmf, 101},
        {{"--dtmf", "95"}, &C::dtmf, 101},
        {{"--dtmf", "96"}, &C::dtmf, 96},
        {{"--dtmf", "x"}, &C::dtmf, 101},
        {{"--rereg-inval", "0"}, &C::rereg_inval, 10},
        {{"--rereg-inval", "-5"}, &C::rereg_inval, 10},
        {{"--rereg-inval", "1"}, &C::rereg_inval, 1},
        {{"--gateway", "1"}, &C::p2p, 1},
        {{"--gateway", "2"}, &C::p2p, 0},
        {{"--pmode", "1"}, &C::remove_all_bindings, 1},
        {{"--pmode", "2"}, &C::remove_all_bindings, 0},
        {{"--tos", "0x10"}, &C::tos, 16},
        {{"--tos", "010"}, &C::tos, 8},
        {{"--tos", "184"}, &C::tos, 184},
        {{"--busy-code", "0x10"}, &C::busy_code, 0},  // atoi: decimal only
        {{"--busy-code", " 486abc"}, &C::busy_code, 486},
        {{"--busy-code", "abc"}, &C::busy_code, 0},
        {{"--busy-code", "99999999999"}, &C::busy_code, 2147483647},
        {{"--ptime", "-99999999999"}, &C::ptime, -2147483647 - 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
        // The two words are named one by one because args takes an initializer list, not a vector.
        args a({c.argv[0], c.argv[1]});
        parse(a);
        EXPECT_EQ(c.expected, cmdline.*c.field);
    }
}

TEST_F(OptionsTest, NoRouteFlagReadsBaseZeroLikeA32BitStrtoul)
{
    // "4294967295" has all 32 bits set, which as an int is -1. "4294967296" is one too many and
    // stops at that same maximum, where a 64-bit conversion cut to an int would give 0.
    // "-4294967295" is negated modulo 2 to the power 32 and gives 1.
    const struct {
        const char *text;
        int expected;
    } cases[] = {{"1", 1}, {"0x10", 16}, {"010", 8}, {"0", 0}, {"abc", 0},
                 {"-1", -1}, {"4294967295", -1}, {"4294967296", -1}, {"-4294967295", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        parse({"-r", c.text});
        EXPECT_EQ(c.expected, sip_no_route_flag);
    }
}

TEST_F(OptionsTest, TextsGoToTheirFields)
{
    // Nearly every option gets a text of its own, so two options writing to each other's field
    // would be noticed.
    const parsed p = parse({"-s", "reg.example:5070", "--domain", "example.com", "--proxy", "pbx", "-x", "stun",
                            "--u1", "101", "--u2", "102", "--u3", "103", "--u4", "104",
                            "--n1", "N1", "--n2", "N2", "--n3", "N3", "--n4", "N4",
                            "--l1", "L1", "--l2", "L2", "--l3", "L3", "--l4", "L4",
                            "--p1", "P1", "--p2", "P2", "--p3", "P3", "--p4", "P4",
                            "--gw-prefix", "9,8", "--ui", "/tmp/ui%d", "--mg", "/tmp/mg%d", "--portfwd", "1.2.3.4:5062",
                            "--lport", "5062", "-f", "200", "-t", "3", "-e", "600", "--subscribe-expiry", "0",
                            "--obdproxy", "obp", "--mwi", "1", "--agent", "UA", "--relay-server", "r1,r2:9",
                            "--trunk-gw", "10.0.0.x", "--relay-user", "ru", "--relay-passwd", "rp",
                            "--rc4-key", "k", "--wan-addr", "5.6.7.8", "--proxy-passwd", "pp"});
    EXPECT_EQ("", p.err);
    const options_record &o = p.options;
    EXPECT_EQ("reg.example:5070", o.server);
    EXPECT_EQ("example.com", o.domain);
    EXPECT_EQ("pbx", o.proxy);
    EXPECT_EQ("stun", o.stun_server);
    for (int i = 0; i < 4; ++i) {
        // Options count from 1 and the arrays from 0: for i = 1 the expected texts are "102",
        // "N2", "L2" and "P2".
        const std::string n = std::to_string(i + 1);
        EXPECT_EQ("10" + n, o.dial_digits[i]);
        EXPECT_EQ("N" + n, o.display_names[i]);
        EXPECT_EQ("L" + n, o.logins[i]);
        EXPECT_EQ("P" + n, o.passwords[i]);
    }
    EXPECT_EQ("9,8", o.gw_prefix);
    EXPECT_EQ("/tmp/ui%d", o.ui);
    EXPECT_EQ("/tmp/mg%d", o.mg);
    EXPECT_EQ("1.2.3.4:5062", o.portfwd);
    EXPECT_EQ("5062", o.lport);
    EXPECT_EQ("200", o.forward_number);
    EXPECT_EQ("3", o.forward_type);
    // Numbers among these options stay text, without conversion. That keeps a "0", as for
    // subscribe_expiry below, apart from an option not given.
    EXPECT_EQ("600", o.expiry);
    EXPECT_EQ("0", o.subscribe_expiry);
    EXPECT_EQ("obp", o.obdproxy);
    EXPECT_EQ("1", o.mwi);
    EXPECT_EQ("UA", o.agent);
    EXPECT_EQ("r1,r2:9", o.relay_server);
    EXPECT_EQ("10.0.0.x", o.trunk_gw);
    EXPECT_EQ("ru", o.relay_user);
    EXPECT_EQ("rp", o.relay_passwd);
    // --agent has two effects: its text goes to the record and this switch goes on in cmdline.
    EXPECT_EQ(1, cmdline.agent);
    EXPECT_EQ("k", cmdline.rc4_key);
    EXPECT_EQ("5.6.7.8", cmdline.wan_addr);
    EXPECT_EQ("pp", cmdline.proxy_passwd);
}

TEST_F(OptionsTest, ShortFormsAreTheFirstOfEachFour)
{
    // -u, -n, -l and -p write the same fields as --u1, --n1, --l1 and --p1.
    const parsed p = parse({"-u", "100", "-n", "Name", "-l", "login", "-p", "pw"});
    EXPECT_EQ("100", p.options.dial_digits[0]);
    EXPECT_EQ("Name", p.options.display_names[0]);
    EXPECT_EQ("login", p.options.logins[0]);
    EXPECT_EQ("pw", p.options.passwords[0]);
}

TEST_F(OptionsTest, UnsetTextsStayUnsetButNamesLoginsAndPasswordsAreEmpty)
{
    // Giving the second number and the third name leaves gaps around them: skipped numbers stay
    // unset, while skipped names, logins and passwords read as empty strings.
    const parsed p = parse({"--u2", "200", "--n3", "Third"});
    EXPECT_FALSE(p.options.dial_digits[0]);
    EXPECT_EQ("200", p.options.dial_digits[1]);
    EXPECT_FALSE(p.options.dial_digits[2]);
    EXPECT_EQ("", p.options.display_names[1]);
    EXPECT_EQ("Third", p.options.display_names[2]);
    EXPECT_EQ("", p.options.logins[3]);
    EXPECT_EQ("", p.options.passwords[0]);
    EXPECT_FALSE(p.options.expiry);
    EXPECT_FALSE(p.options.lport);
}

TEST_F(OptionsTest, LaterOptionsOverwriteEarlierOnes)
{
    // Tried in both orders, so it is position that decides and not a preference for the short or
    // the long form.
    EXPECT_EQ("200", parse({"-u", "100", "--u1", "200"}).options.dial_digits[0]);
    EXPECT_EQ("100", parse({"--u1", "200", "-u", "100"}).options.dial_digits[0]);
    // The two ways of writing the argument are mixed, and the later one still wins.
    parse({"--busy-code", "486", "--busy-code=480"});
    EXPECT_EQ(480, cmdline.busy_code);
}

TEST_F(OptionsTest, AgentSwitchNeedsANonEmptyText)
{
    parsed p = parse({"--agent", ""});
    EXPECT_EQ("", p.options.agent);
    // An empty text is stored as given, but the switch stays off.
    EXPECT_EQ(0, cmdline.agent);
    p = parse({"--agent=GW"});
    EXPECT_EQ(1, cmdline.agent);
}

TEST_F(OptionsTest, NothingIsRejected)
{
    // Stray words do not end the parsing, so --spam and --u1=7 behind them still count.
    // --relay-encrypt=1 is refused for its argument and leaves 0, and --busy-code comes last
    // without a number, so 503 stays.
    args a({"stray", "--no-such-option", "-z", "--spam", "--u1=7", "--relay-encrypt=1", "word", "--busy-code"});
    const parsed p = parse(a);
    EXPECT_NE("", p.err);  // getopt_long's own reports
    EXPECT_EQ(1, cmdline.spam);
    EXPECT_EQ("7", p.options.dial_digits[0]);
    EXPECT_EQ(0, p.options.relay_encrypt);
    EXPECT_EQ(503, cmdline.busy_code);
}

TEST_F(OptionsTest, EveryRunStartsFromTheDefaults)
{
    // Moves cmdline and all four single globals away from their defaults, so a value that the next
    // parse failed to reset would show.
    parse({"--spam", "--oldui", "--syscfg", "--mode", "1", "-r", "1", "--dtmf", "120", "--wan-addr", "1.1.1.1"});
    const parsed p = parse({});
    EXPECT_EQ(cmdline_options{}, cmdline);
    EXPECT_EQ(options_record{}, p.options);
    EXPECT_EQ(0, ui_mode);
    EXPECT_EQ(0, config_source);
    EXPECT_EQ(0, operation_mode);
    EXPECT_EQ(0, sip_no_route_flag);
}

// Every form of giving a secret: copied, then gone from the argument texts.
TEST_F(OptionsTest, SecretsAreCopiedThenBlankedInArgv)
{
    // The rows cover a separate word, a value joined to the short letter, one joined with "=", and
    // an abbreviated name. Each secret has its own last letter, so a value left over from an
    // earlier row cannot match.
    const struct {
        std::vector<std::string> argv;
        const char *secret;
    } cases[] = {
        {{"-p", "s3cr3t-a"}, "s3cr3t-a"},
        {{"-ps3cr3t-b"}, "s3cr3t-b"},
        {{"--p1=s3cr3t-c"}, "s3cr3t-c"},
        {{"--p1", "s3cr3t-d"}, "s3cr3t-d"},
        {{"--p2", "s3cr3t-e"}, "s3cr3t-e"},
        {{"--p3=s3cr3t-f"}, "s3cr3t-f"},
        {{"--p4", "s3cr3t-g"}, "s3cr3t-g"},
        {{"--relay-passwd", "s3cr3t-h"}, "s3cr3t-h"},
        {{"--relay-passw=s3cr3t-i"}, "s3cr3t-i"},  // unique abbreviation
        {{"--proxy-passwd=s3cr3t-j"}, "s3cr3t-j"},
        {{"--rc4-key", "s3cr3t-k"}, "s3cr3t-k"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv[0]);
        // The login that follows is the control: it must come through unchanged and stay readable
        // in the arguments.
        args a(c.argv.size() == 1 ? args({c.argv[0], "--l1", "user"}) : args({c.argv[0], c.argv[1], "--l1", "user"}));
        const parsed p = parse(a);
        EXPECT_EQ("", p.err);
        // Joins every field that can hold a secret. The result equals the one given just when a
        // single field holds it and the others are empty or unset.
        const std::string copied = p.options.passwords[0] + p.options.passwords[1] + p.options.passwords[2] +
                                   p.options.passwords[3] + p.options.relay_passwd.value_or("") +
                                   cmdline.proxy_passwd.value_or("") + cmdline.rc4_key;
        EXPECT_EQ(c.secret, copied);
        // The shared start of all the secrets is searched for, so a partly blanked value fails as
        // well.
        EXPECT_FALSE(a.contains("s3cr3t"));
        // The secrets are eight characters long and are overwritten with x in place.
        EXPECT_TRUE(a.contains("xxxxxxxx"));
        EXPECT_TRUE(a.contains("user")) << "only secrets are blanked";
        EXPECT_EQ("user", p.options.logins[0]);
    }
}

TEST_F(OptionsTest, ARepeatedSecretIsBlankedEachTime)
{
    args a({"--p1", "first-pw", "--p1=second-pw"});
    const parsed p = parse(a);
    EXPECT_EQ("second-pw", p.options.passwords[0]);
    // The first password is not the one kept, but it still stood in the arguments, so it has to be
    // blanked too.
    EXPECT_FALSE(a.contains("first-pw"));
    EXPECT_FALSE(a.contains("second-pw"));
}

}  // namespace

namespace {

// A mistyped secret option is not taken, and its value appears neither in
// getopt's message nor in the process list.
TEST_F(OptionsTest, UnknownOrAmbiguousOptionValuesAreBlanked)
{
    // "--p" is the start of several option names and so ambiguous; the other two match no name at
    // all.
    for (const char *arg : {"--p=s3cr3t-x", "--p5=s3cr3t-y", "--relay-pass-word=s3cr3t-z"}) {
        SCOPED_TRACE(arg);
        args a({arg, "--l1", "user"});
        const parsed p = parse(a);
        EXPECT_NE("", p.err);  // still reported
        // getopt_long quotes an option it does not know together with its "=value", so the value
        // has to be blanked before getopt_long sees it.
        EXPECT_EQ(std::string::npos, p.err.find("s3cr3t"));
        EXPECT_FALSE(a.contains("s3cr3t"));
        // Blanking the bad option must not disturb the arguments behind it.
        EXPECT_EQ("user", p.options.logins[0]);
    }
    // The other side of the rule: blanking every "=value" in advance would destroy this login
    // before it was copied.
    args known({"--l1=user-name"});
    EXPECT_EQ("user-name", parse(known).options.logins[0]);  // a known option keeps its value
}

}  // namespace
