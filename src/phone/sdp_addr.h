// The IPv4 address of a host text from an SDP connection line or a
// registrar name.
#pragma once
#include <netinet/in.h>

#include <string>

struct alias;
struct phone;

inline constexpr int SDP_ADDR_LOOKUP_SECONDS = 5;

// Cuts `host` at its first ":" (in place), then: a dotted IPv4 text is
// converted; else the resolver's cache; else a blocking look-up of at most
// 5 s without the cache; when that fails and an account is given, its proxy
// text as a dotted address, then in the cache.  The address part of `out` is
// written on success: 0; left as it was: -1.
int sdp_c_addr_resolver(phone &ph, std::string &host, sockaddr_in &out, const alias *a);
