// The command line: the options record handed to the phone's configuration and
// the process-wide option values that every subsystem reads.
#pragma once
#include <optional>
#include <string>

// Start-up options for app_init and phone_set_config.  Texts are copies (the
// secrets among them are blanked in argv once copied); an unset optional means
// the option was not given.
struct options_record {
    std::optional<std::string> server;       // -s
    std::optional<std::string> domain;       // --domain
    std::optional<std::string> proxy;        // --proxy
    std::optional<std::string> stun_server;  // -x
    std::optional<std::string> dial_digits[4];  // --u1 .. --u4; -u = --u1
    // The next three are never unset: an absent option gives "".
    std::string display_names[4];  // --n1 .. --n4; -n = --n1
    std::string logins[4];         // --l1 .. --l4; -l = --l1
    std::string passwords[4];      // --p1 .. --p4; -p = --p1
    std::optional<std::string> gw_prefix;         // --gw-prefix
    std::optional<std::string> ui;                // --ui
    std::optional<std::string> mg;                // --mg
    std::optional<std::string> portfwd;           // --portfwd
    std::optional<std::string> lport;             // --lport
    std::optional<std::string> forward_number;    // -f
    std::optional<std::string> forward_type;      // -t
    std::optional<std::string> expiry;            // -e
    std::optional<std::string> subscribe_expiry;  // --subscribe-expiry
    std::optional<std::string> obdproxy;          // --obdproxy
    std::optional<std::string> mwi;               // --mwi
    std::optional<std::string> agent;             // --agent
    std::optional<std::string> relay_server;      // --relay-server
    std::optional<std::string> trunk_gw;          // --trunk-gw
    int relay_port = 0;                           // --relay-port
    std::optional<std::string> relay_user;        // --relay-user
    std::optional<std::string> relay_passwd;      // --relay-passwd
    int relay_encrypt = 0;                        // --relay-encrypt
    int relay_udp_ext1 = 0;                       // --relay-udp-ext1
    int relay_bind_ext1 = 0;                      // --relay-bind-ext1

    bool operator==(const options_record &) const = default;
};

inline constexpr int UI_MODE_PLAIN = 0;
inline constexpr int UI_MODE_OLD = 1;  // --oldui
inline constexpr int UI_MODE_CCP = 2;  // --newui

// Peer-to-peer mode (cmdline.p2p): 0 off, 1 enabled; this value when no server
// is configured and the gateway's own address serves as server and account.
inline constexpr int P2P_MODE_ACTIVE = 2;

// Process-wide values with names of their own.
extern int ui_mode;            // UI_MODE_*
extern int operation_mode;     // --mode
extern int sip_no_route_flag;  // -r: non-zero leaves every Route header out

// Every other process-wide option value, named after its long option.  Set
// once by parse_cmd; afterwards only p2p, noalive, spam and
// remove_all_bindings change (the units that change them say when).
struct cmdline_options {
    // Switches: 0, or 1 when given.
    int call_waiting = 1;  // --nowait makes it 0
    int spam = 0;
    int pkey = 0;
    int noalive = 0;
    int backup_svr = 0;
    int update_systime = 0;
    int p2p = 0;  // 0, 1, or P2P_MODE_ACTIVE; also set by --gateway 1
    int vrb = 0;
    int no_ui = 0;
    int ignore_contact = 0;
    int mul_svr = 0;
    int mul_num = 0;
    int t38 = 0;
    int dnssrv_enable = 0;
    int dispatch = 0;
    int reg_409_ignore = 0;
    int alias_codec = 0;
    int pending_lbc = 0;
    int login_logout = 0;
    int link_test = 0;
    int non_domain = 0;
    int console_phone = 0;
    int roip = 0;
    int nat_fw = 0;
    int proxy_mode = 0;
    // Signalling ciphers.
    int fast_crypt = 0;
    int rc4_crypt = 0;
    int ecm_crypt = 0;
    int xor_crypt = 0;
    int qv418_crypt = 0;
    int n2c_crypt = 0;
    int avs_crypt = 0;
    int vos_crypt = 0;
    // A non-empty --agent text.
    int agent = 0;

    // Numbers.
    int dtmf = 101;  // telephone-event payload type; below 96 gives 101
    int obddtmf = 0;
    int ptime = -1;
    int pmode = 0;
    int remove_all_bindings = 0;  // set by --pmode 1, cleared by the first 200 to a REGISTER
    int tos = 0;
    int rereg_inval = 10;  // seconds; 0 and below give 10
    int music_on_hold = 1;
    int df_line = 0;
    int user_type = 0;
    int reg_mode = 0;
    int exp_mode = 0;
    int qv418_crypt_type = 1;
    int qv418_crypt_dep = 40;
    int dial_on_hold = 1;
    int early_media = 0;
    int auto_idle = 0;  // milliseconds
    int cid_fw_mode = 0;
    int gateway = 0;
    int auth_mode = 1;
    int max_pending_call = 2;
    int random_port = 0;
    int inv_auth = 1;
    int busy_code = 503;
    int hwf_mode = 0;
    int line_prefix = 0;

    // Texts.
    std::string rc4_key;                      // "" when not given
    std::optional<std::string> wan_addr;
    std::optional<std::string> proxy_passwd;  // secret: never logged

    bool operator==(const cmdline_options &) const = default;
};

extern cmdline_options cmdline;

// atoi as the 32-bit target computes it: decimal, saturated at the int range
// (also for the numbers of the configuration keys).
int atoi32(const char *text);

// Reads the command line into `options` (cleared first) and the process-wide
// values (reset to their defaults first).  Options apply in command-line
// order; unknown options and missing arguments are reported by getopt_long
// and skipped.  Passwords and keys are blanked in argv once copied.  Always 0.
int parse_cmd(int argc, char **argv, options_record &options);
