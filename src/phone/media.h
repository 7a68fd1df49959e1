// Media control of calls through the media-gateway client, and the resolver
// of SDP connection addresses that other units use for host names.
#pragma once
#include <netinet/in.h>

struct alias;
struct phone;

// The IPv4 address of a host text, read up to its first ":": a dotted
// address as it stands, else the resolver's cache, else a blocking look-up of
// at most 5 s (debug "get server domain %s error!" when it fails); failing
// that, the account's proxy (when one is given) as a dotted address or from
// the cache.  Only the address part of `out` is written, and only on success.
// 0, or -1 when nothing gave an address.
int sdp_c_addr_resolver(phone *p, const char *host, sockaddr_in *out, alias *a);
