/*
 * Turns the command line into an options_record and a set of process-wide values. Two tables drive
 * it: each row pairs an option with a small function that stores its argument, and parse_cmd calls
 * that function for whatever getopt_long reports. Secrets are overwritten in argv straight after
 * they are copied, and values of unmatched long options even before parsing starts. parse_cmd
 * resets everything it sets, so a second call does not inherit values from the first.
 */
#include "core/options.h"

#include <getopt.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/log.h"
#include "core/syscfg.h"

int ui_mode = UI_MODE_PLAIN;
int operation_mode = 0;
int sip_no_route_flag = 0;
cmdline_options cmdline;

// Parses in 64 bits and then clamps, so "3000000000" gives 2147483647 and "-3000000000" gives
// -2147483648. Parsing stops at the first character that is no digit: "12x" gives 12 and "abc"
// gives 0. The text must not be null.
int atoi32(const char *text)
{
    errno = 0;
    const long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

namespace {

int to_int(const char *text) { return atoi32(text); }

// strtoul in base 0 with a 32-bit unsigned long, stored into an int: a
// magnitude beyond 32 bits gives ULONG_MAX, a minus sign negates modulo 2^32.
int to_int_base0(const char *text)
{
    // Skips the same white space as strtoull, so the sign seen here is the one strtoull applies.
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    const bool negative = *p == '-';
    errno = 0;
    const unsigned long long v = strtoull(text, nullptr, 0);
    // -1 is the bit pattern of a 32-bit ULONG_MAX stored into an int.
    if (errno == ERANGE)
        return -1;
    // strtoull returns a negative number already negated in 64 bits; negating again recovers the
    // magnitude for the range check. For "-1" the magnitude is 1 and the result -1; "4294967296"
    // is one past the range and also gives -1.
    const unsigned long long magnitude = negative ? 0ULL - v : v;
    if (magnitude > UINT32_MAX)
        return -1;
    const auto m = static_cast<uint32_t>(magnitude);
    return static_cast<int>(negative ? 0U - m : m);
}

using apply_fn = void (*)(options_record &, const char *arg);

// The member pointer is a template argument, so each field gets its own plain function that fits
// the apply column of the tables. The assignment copies the text, which has to happen before a
// secret is blanked in argv.
template <std::optional<std::string> options_record::*Field>
void record_text(options_record &o, const char *arg)
{
    o.*Field = arg;
}

template <int I>
void dial_digits(options_record &o, const char *arg)
{
    o.dial_digits[I] = arg;
}

template <int I>
void display_name(options_record &o, const char *arg)
{
    o.display_names[I] = arg;
}

template <int I>
void login(options_record &o, const char *arg)
{
    o.logins[I] = arg;
}

template <int I>
void password(options_record &o, const char *arg)
{
    o.passwords[I] = arg;
}

// The argument is left unnamed because optarg is null for options that take none.
template <int options_record::*Field>
void record_switch(options_record &o, const char *)
{
    o.*Field = 1;
}

void relay_port(options_record &o, const char *arg) { o.relay_port = to_int(arg); }

// This and number below write to the global cmdline, not to the record passed in.
template <int cmdline_options::*Field>
void switch_on(options_record &, const char *)
{
    cmdline.*Field = 1;
}

template <int cmdline_options::*Field>
void number(options_record &, const char *arg)
{
    cmdline.*Field = to_int(arg);
}

void oldui(options_record &, const char *) { ui_mode = UI_MODE_OLD; }

// Shares ui_mode with --oldui, so the later of the two on the command line wins.
void newui(options_record &, const char *)
{
    ui_mode = UI_MODE_CCP;
    DBG_ERR("New UI");
}

// The two configuration sources exclude each other; the later option wins.
void envcfg(options_record &, const char *) { config_source = CONFIG_SOURCE_ENV; }
void syscfg(options_record &, const char *) { config_source = CONFIG_SOURCE_SYSCFG; }
void nowait(options_record &, const char *) { cmdline.call_waiting = 0; }
void retrieve_disable(options_record &, const char *) {}

// 96 is where RTP's dynamic payload types begin. "95" and text that is no number (read as 0) give
// 101, while "96" is kept.
void dtmf(options_record &, const char *arg)
{
    const int v = to_int(arg);
    cmdline.dtmf = v < 96 ? 101 : v;
}

void mode(options_record &, const char *arg)
{
    operation_mode = to_int(arg);
    // Mode 1 is also to make the mode-1 line machine (line_fsm) the active
    // one; there is no line machine to select yet.
}

// Only the exact value 1 asks for the removal of bindings; other values are just stored.
void pmode(options_record &, const char *arg)
{
    cmdline.pmode = to_int(arg);
    if (cmdline.pmode == 1)
        cmdline.remove_all_bindings = 1;
}

// Base 0 accepts the usual notations: "184", "0xb8" and "0270" all give 184.
void tos(options_record &, const char *arg) { cmdline.tos = to_int_base0(arg); }

void rereg_inval(options_record &, const char *arg)
{
    const int v = to_int(arg);
    cmdline.rereg_inval = v <= 0 ? 10 : v;
}

// Gateway mode 1 implies peer-to-peer, with the same value as --p2p. Parsing does not produce
// P2P_MODE_ACTIVE.
void gateway(options_record &, const char *arg)
{
    cmdline.gateway = to_int(arg);
    if (cmdline.gateway == 1)
        cmdline.p2p = 1;
}

// The record keeps even an empty text, but the flag needs a non-empty one: "--agent=" leaves
// o.agent set to "" and cmdline.agent at 0.
void agent(options_record &o, const char *arg)
{
    o.agent = arg;
    if (arg[0] != '\0')
        cmdline.agent = 1;
}

// These three assign to string members, so the values survive the blanking of argv.
void rc4_key(options_record &, const char *arg) { cmdline.rc4_key = arg; }
void wan_addr(options_record &, const char *arg) { cmdline.wan_addr = arg; }
void proxy_passwd(options_record &, const char *arg) { cmdline.proxy_passwd = arg; }

// One long option: its name, whether getopt_long should expect an argument, and the function that
// stores it. A new row whose value must not show in the process list needs secret set to true.
struct long_row {
    const char *name;
    int has_arg;
    apply_fn apply;
    bool secret;  // blanked in argv once copied
};

constexpr int ARG = required_argument;
constexpr int NOARG = no_argument;
using R = options_record;
using C = cmdline_options;

// The long options; getopt_long reports each by its index in this table.
constexpr long_row long_rows[] = {
    // Into the options record.
    {"domain", ARG, record_text<&R::domain>, false},
    {"proxy", ARG, record_text<&R::proxy>, false},
    {"u1", ARG, dial_digits<0>, false},
    {"u2", ARG, dial_digits<1>, false},
    {"u3", ARG, dial_digits<2>, false},
    {"u4", ARG, dial_digits<3>, false},
    {"n1", ARG, display_name<0>, false},
    {"n2", ARG, display_name<1>, false},
    {"n3", ARG, display_name<2>, false},
    {"n4", ARG, display_name<3>, false},
    {"l1", ARG, login<0>, false},
    {"l2", ARG, login<1>, false},
    {"l3", ARG, login<2>, false},
    {"l4", ARG, login<3>, false},
    {"p1", ARG, password<0>, true},
    {"p2", ARG, password<1>, true},
    {"p3", ARG, password<2>, true},
    {"p4", ARG, password<3>, true},
    {"gw-prefix", ARG, record_text<&R::gw_prefix>, false},
    {"ui", ARG, record_text<&R::ui>, false},
    {"mg", ARG, record_text<&R::mg>, false},
    {"portfwd", ARG, record_text<&R::portfwd>, false},
    {"lport", ARG, record_text<&R::lport>, false},
    {"subscribe-expiry", ARG, record_text<&R::subscribe_expiry>, false},
    {"obdproxy", ARG, record_text<&R::obdproxy>, false},
    {"mwi", ARG, record_text<&R::mwi>, false},
    {"agent", ARG, agent, false},
    {"relay-server", ARG, record_text<&R::relay_server>, false},
    {"trunk-gw", ARG, record_text<&R::trunk_gw>, false},
    {"relay-port", ARG, relay_port, false},
    {"relay-user", ARG, record_text<&R::relay_user>, false},
    {"relay-passwd", ARG, record_text<&R::relay_passwd>, true},
    {"relay-encrypt", NOARG, record_switch<&R::relay_encrypt>, false},
    {"relay-udp-ext1", NOARG, record_switch<&R::relay_udp_ext1>, false},
    {"relay-bind-ext1", NOARG, record_switch<&R::relay_bind_ext1>, false},
    // Switches.
    {"oldui", NOARG, oldui, false},
    {"newui", NOARG, newui, false},
    {"envcfg", NOARG, envcfg, false},
    {"syscfg", NOARG, syscfg, false},
    {"nowait", NOARG, nowait, false},
    {"spam", NOARG, switch_on<&C::spam>, false},
    {"pkey", NOARG, switch_on<&C::pkey>, false},
    {"noalive", NOARG, switch_on<&C::noalive>, false},
    {"backup_svr", NOARG, switch_on<&C::backup_svr>, false},
    {"update-systime", NOARG, switch_on<&C::update_systime>, false},
    {"p2p", NOARG, switch_on<&C::p2p>, false},
    {"vrb", NOARG, switch_on<&C::vrb>, false},
    {"no-ui", NOARG, switch_on<&C::no_ui>, false},
    {"ignore_contact", NOARG, switch_on<&C::ignore_contact>, false},
    {"mul-svr", NOARG, switch_on<&C::mul_svr>, false},
    {"mul-num", NOARG, switch_on<&C::mul_num>, false},
    {"t38", NOARG, switch_on<&C::t38>, false},
    {"dnssrv-enable", NOARG, switch_on<&C::dnssrv_enable>, false},
    {"dispatch", NOARG, switch_on<&C::dispatch>, false},
    {"reg_409_ignore", NOARG, switch_on<&C::reg_409_ignore>, false},
    {"alias-codec", NOARG, switch_on<&C::alias_codec>, false},
    {"pending-lbc", NOARG, switch_on<&C::pending_lbc>, false},
    {"login-logout", NOARG, switch_on<&C::login_logout>, false},
    {"link-test", NOARG, switch_on<&C::link_test>, false},
    {"non-domain", NOARG, switch_on<&C::non_domain>, false},
    {"console-phone", NOARG, switch_on<&C::console_phone>, false},
    {"roip", NOARG, switch_on<&C::roip>, false},
    {"nat-fw", NOARG, switch_on<&C::nat_fw>, false},
    {"proxy-mode", NOARG, switch_on<&C::proxy_mode>, false},
    {"fast-crypt", NOARG, switch_on<&C::fast_crypt>, false},
    {"rc4-crypt", NOARG, switch_on<&C::rc4_crypt>, false},
    {"ecm-crypt", NOARG, switch_on<&C::ecm_crypt>, false},
    {"xor-crypt", NOARG, switch_on<&C::xor_crypt>, false},
    {"qv418-crypt", NOARG, switch_on<&C::qv418_crypt>, false},
    {"n2c-crypt", NOARG, switch_on<&C::n2c_crypt>, false},
    {"avs-crypt", NOARG, switch_on<&C::avs_crypt>, false},
    {"vos-crypt", NOARG, switch_on<&C::vos_crypt>, false},
    {"retrieve-disable", NOARG, retrieve_disable, false},
    // Numbers.
    {"dtmf", ARG, dtmf, false},
    {"mode", ARG, mode, false},
    {"obddtmf", ARG, number<&C::obddtmf>, false},
    {"ptime", ARG, number<&C::ptime>, false},
    {"pmode", ARG, pmode, false},
    {"tos", ARG, tos, false},
    {"rereg-inval", ARG, rereg_inval, false},
    {"music-on-hold", ARG, number<&C::music_on_hold>, false},
    {"df-line", ARG, number<&C::df_line>, false},
    {"user-type", ARG, number<&C::user_type>, false},
    {"reg-mode", ARG, number<&C::reg_mode>, false},
    {"exp-mode", ARG, number<&C::exp_mode>, false},
    {"qv418-crypt-type", ARG, number<&C::qv418_crypt_type>, false},
    {"qv418-crypt-dep", ARG, number<&C::qv418_crypt_dep>, false},
    {"dial-on-hold", ARG, number<&C::dial_on_hold>, false},
    {"early-media", ARG, number<&C::early_media>, false},
    {"auto-idle", ARG, number<&C::auto_idle>, false},
    {"cid-fw-mode", ARG, number<&C::cid_fw_mode>, false},
    {"gateway", ARG, gateway, false},
    {"auth-mode", ARG, number<&C::auth_mode>, false},
    {"max-pending-call", ARG, number<&C::max_pending_call>, false},
    {"random-port", ARG, number<&C::random_port>, false},
    {"inv-auth", ARG, number<&C::inv_auth>, false},
    {"busy-code", ARG, number<&C::busy_code>, false},
    {"hwf-mode", ARG, number<&C::hwf_mode>, false},
    {"line-prefix", ARG, number<&C::line_prefix>, false},
    // Texts kept process-wide.
    {"rc4-key", ARG, rc4_key, true},
    {"wan-addr", ARG, wan_addr, false},
    {"proxy-passwd", ARG, proxy_passwd, true},
};

constexpr int LONG_COUNT = static_cast<int>(std::size(long_rows));
// Pins the table size, so adding or dropping a row has to be confirmed here.
static_assert(LONG_COUNT == 102);

// Built from long_rows so that both tables share their indexes. With a null flag and a val of 0,
// getopt_long returns 0 for every long option and identifies it by index alone. The zeroed last
// row is the end mark getopt_long requires.
constexpr std::array<option, LONG_COUNT + 1> make_long_options()
{
    std::array<option, LONG_COUNT + 1> t{};
    for (int i = 0; i < LONG_COUNT; ++i)
        t[static_cast<unsigned>(i)] = option{long_rows[i].name, long_rows[i].has_arg, nullptr, 0};
    t[LONG_COUNT] = option{nullptr, 0, nullptr, 0};
    return t;
}

constexpr std::array<option, LONG_COUNT + 1> long_options = make_long_options();

// The colon after each letter makes its argument mandatory. The letters must match short_rows: one
// missing here is rejected by getopt_long, one missing there is parsed and ignored.
constexpr const char SHORT_OPTIONS[] = "s:x:u:n:l:p:f:t:e:r:";

// Reads like --tos, in base 0, so "-r 0" keeps Route headers.
void no_route(options_record &, const char *arg) { sip_no_route_flag = to_int_base0(arg); }

struct short_row {
    int letter;
    apply_fn apply;
    bool secret;
};

// Letters that have a long twin use the same function, so -u and --u1 fill the same slot and the
// later one wins.
constexpr short_row short_rows[] = {
    {'s', record_text<&R::server>, false},
    {'x', record_text<&R::stun_server>, false},
    {'u', dial_digits<0>, false},
    {'n', display_name<0>, false},
    {'l', login<0>, false},
    {'p', password<0>, true},
    {'f', record_text<&R::forward_number>, false},
    {'t', record_text<&R::forward_type>, false},
    {'e', record_text<&R::expiry>, false},
    {'r', no_route, false},
};

// Overwrites a secret's characters in the argument vector, so that the
// process list no longer shows it.  Works for "--p1=x", "--p1 x" and "-px"
// alike, since getopt_long points optarg into the argument's own text.
void blank(char *arg)
{
    // The length stays the same, so the argument's terminator and its neighbours in argv are
    // untouched.
    if (arg)
        memset(arg, 'x', strlen(arg));
}

void apply(apply_fn fn, bool secret, options_record &options)
{
    // The copy must come first: blanking before it would store a row of x characters as the
    // password.
    fn(options, optarg);
    if (secret)
        blank(optarg);
}

// getopt_long repeats an unknown or ambiguous "--name=value" whole in its
// message, and such a value (a mistyped "--p=secret") would stay in the
// process list: blank the values of those arguments before parsing.
void blank_unmatched_values(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        char *arg = argv[i];
        if (!arg || strncmp(arg, "--", 2) != 0)
            continue;
        if (arg[2] == '\0')
            break;  // "--" ends the options
        char *eq = strchr(arg + 2, '=');
        if (!eq)
            continue;
        // Length of the name alone, without the dashes and the equals sign.
        const size_t len = static_cast<size_t>(eq - (arg + 2));
        int prefixes = 0;
        bool exact = false;
        for (const long_row &row : long_rows) {
            // Counts the table names that begin with the given text, since getopt_long accepts
            // abbreviations. After a match the name has at least len characters, so row.name[len]
            // is within it, and a terminator there means the whole name was given.
            if (strncmp(row.name, arg + 2, len) == 0) {
                prefixes++;
                exact = exact || row.name[len] == '\0';
            }
        }
        // "--proxy=x" matches three names but one exactly, and "--dom=x" matches only "domain", so
        // both keep their values. "--zzz=x" matches none and "--p=x" several, so their values are
        // blanked.
        if (!exact && prefixes != 1)
            blank(eq + 1);
    }
}

}  // namespace

int parse_cmd(int argc, char **argv, options_record &options)
{
    // Defaults come from the member initialisers, so a new option needs its default only in the
    // struct; the separate globals are reset by hand below.
    options = options_record{};
    cmdline = cmdline_options{};
    ui_mode = UI_MODE_PLAIN;
    config_source = CONFIG_SOURCE_NONE;
    operation_mode = 0;
    sip_no_route_flag = 0;

    // Has to precede the loop, because getopt_long prints its messages while parsing.
    blank_unmatched_values(argc, argv);
    optind = 0;  // full re-initialisation of getopt's state
    int index = -1;
    int c;
    while ((c = getopt_long(argc, argv, SHORT_OPTIONS, long_options.data(), &index)) != -1) {
        // Zero means a long option, found by index. Anything else is a short letter, or '?' for an
        // option getopt_long has rejected; '?' is in no row and so falls through without effect.
        if (c == 0) {
            if (index >= 0 && index < LONG_COUNT)
                apply(long_rows[index].apply, long_rows[index].secret, options);
        } else {
            for (const short_row &row : short_rows) {
                if (row.letter == c) {
                    apply(row.apply, row.secret, options);
                    break;
                }
            }
        }
        // getopt_long writes index only for long options, so it is cleared to keep an old row from
        // being taken for the next one.
        index = -1;
    }
    return 0;
}
