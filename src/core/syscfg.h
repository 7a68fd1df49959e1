// The configuration-server client and the configuration getter.
#pragma once

inline constexpr const char *SYSCFG_SERVER_PATH = "/tmp/.syscfg-server";

inline constexpr int CONFIG_SOURCE_NONE = 0;
inline constexpr int CONFIG_SOURCE_ENV = 1;     // --envcfg
inline constexpr int CONFIG_SOURCE_SYSCFG = 2;  // --syscfg

// Which source cfg_get reads (CONFIG_SOURCE_*, set by the command line).
extern int config_source;

// An AF_UNIX datagram socket bound to `name` (a path, or an abstract name when
// the first byte is NUL, then `len` bytes long); the descriptor or -1.
int unix_bind(const char *name, int len);
// The value of `key` from the configuration server, or from the environment
// when the server cannot be reached; nullptr when unknown.  The text stays
// valid until the next query.
const char *syscfg_get(const char *key);
// The value of `key` from the source chosen on the command line (1 environment,
// 2 configuration server, 0 none).
const char *cfg_get(const char *key);

// Wait for a reply, in milliseconds (tests shorten it).
void syscfg_set_reply_timeout(int ms);
