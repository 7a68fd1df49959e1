// The phone's configuration: groups, lines, accounts and contacts from the
// command line or from the key store, the probe of the local address, and the
// small text helpers both configurations share.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct alias;
struct options_record;
struct phone;
struct resolver;

// A Unix-domain address holds a path of at most this many characters.
inline constexpr std::size_t LINE_PATH_MAX = 107;
// SIP_GROUP_NUM and the lines of the key store stop here.
inline constexpr int CONFIG_MAX_GROUPS = 256;
inline constexpr int CONFIG_MAX_LINES = 256;
// Account slots SIP_CONTACT0 to SIP_CONTACT39.
inline constexpr int CONFIG_ACCOUNT_SLOTS = 40;
inline constexpr int DEFAULT_EXPIRY = 300;
inline constexpr int DEFAULT_MWI_EXPIRY = 3600;

// Builds the phone, one group, its lines, one account and its contacts from
// the command line.  0, or -1 after a message on standard error.
int phone_set_config(phone *p, const options_record *options);
// The same from the configuration keys (cfg_get), with several groups and up
// to 40 accounts.  0, or -1 after a message on standard error.
int phone_set_config_from_syscfg(phone *p);
// Finds the server's address and the local address towards it: 0, -1 (to be
// tried again), or -2 when no server is configured at all.
int phone_set_addr(phone *p, resolver *res);

// The text without leading and trailing white space.
std::string_view trim_text(std::string_view text);
// host[:port] with the host resolved (sdp_c_addr_resolver): "a.b.c.d", or
// "a.b.c.d:" and the port text as given; none when the host does not resolve.
std::optional<std::string> resolve_host_text(phone *p, std::string_view text);
// Appends every trimmed, non-empty piece between commas.
void split_list(std::vector<std::string> &list, std::string_view text);
// 1 for "a.b.c.x" ("x", "X" or nothing after the third dot), then cut to
// "a.b.c."; 0 otherwise.
int trunk_gw_prefix(std::string &text);
// The account's trusted sources from a --trunk-gw list: the "a.b.c." of
// each "a.b.c.x", the resolved address (and port) of every other entry; an
// entry that does not resolve is skipped.
void set_trunk_gw(phone *p, alias *a, std::string_view text);
// With bit 0 of --inv-auth: the account's resolved proxy, ":5060" added when
// the proxy names no port.
void set_resolved_proxy(alias *a, phone *p, const std::string &proxy);
// The port of --lport or SIP_LOCAL_PORT: its number when it is 1 to 65535.
std::optional<int> config_port(const char *text);
