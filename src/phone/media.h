// Media control: the call side of the link to the media-gateway process, and
// the resolver of SDP connection addresses that other units use for host names.
// Each call owns one session of its line's client with one channel, id 1;
// these operations open it, tell the gateway the codec, packet size and the
// RTP and RTCP addresses of both ends from the negotiated SDP, switch it to
// T.38, enable, disable or mix it, set the session's cipher attributes and
// close it.  Every request blocks until the gateway answers.
//
// All of them reach the gateway through the call's line (its owner) and the
// line's client: a null call, a call without line or a line without client
// gives -1.  `ph` gives the server address and the address resolver (the
// call's own phone when null).
#pragma once
#include <netinet/in.h>

struct alias;
struct call;
struct line;
struct phone;

// A new session (create_session 0) and channel 1 towards the server
// address, with the cipher attributes set between.  A failed creation closes
// the sessions of the line's client that none of the line's calls holds;
// a failed channel closes the new session.  Either way the call holds no
// session afterwards (mg_session -1).  0 or -1.
int phone_open_media(phone *ph, call *c);
// Channel 1 from the remote description: the codec it shares with the
// gateway, the remote ends from it and the local ends from the local one;
// then the telephone-event payload.  0 or -1.
int phone_set_channel_info(phone *ph, call *c);
// Channel 1 from the local description (use_local) or a fresh answer to the
// remote one: its codec with the remote ends, then enabled unless no_enable,
// then the telephone-event payload.  0 or -1.
int phone_init_media(phone *ph, call *c, int use_local, int no_enable);
// The telephone-event payload type of the remote description.  0 or -1 (none).
int phone_set_rfc2833_channel_info(phone *ph, call *c);
// The T.38 channel with both ends; `flags` is the gateway's flag word.  0 or -1.
int phone_set_t38_channel_info(phone *ph, call *c, int flags);
// The T.38 channel with the remote ends and its parameters from the local
// (use_local) or the remote description, then enabled.  0 or -1.
int phone_init_t38_media(phone *ph, call *c, int use_local, int flags);
int phone_enable_media(phone *ph, call *c);       // cipher attributes, channel mode 1
int phone_disable_media(phone *ph, call *c);      // channel mode 0
int phone_enable_media_conf(phone *ph, call *c);  // mode 0, then 2 (conference)
int phone_close_channel(phone *ph, call *c);
// Closes the session the call holds (a call that never opened one closes
// nothing) and sets mg_session to -1.  0, -1 for a call without line.
int phone_close_media(phone *ph, call *c);

// True while the call holds an open session of its line's client.
bool call_holds_media(const call *c);

// The session attributes of the signalling cipher, each only under its
// switch; results are ignored.
void fast_crypt_set_session_attr(line *l, call *c);  // "crypt" by the remote's first key line
void vos_crypt_set_session_attr(line *l, call *c);   // "callReferenceValue", "crypt" "VOS2000"
void n2c_crypt_set_session_attr(line *l, call *c);   // "crypt" "N2C"
void ecm_crypt_set_session_attr(line *l, call *c);   // "crypt" "ECM"
void xor_crypt_set_session_attr(line *l, call *c);   // "crypt" "XOR"
// The five above, in that order.
void phone_set_crypt_session_attrs(line *l, call *c);

// The IPv4 address of a host text, read up to its first ":": a dotted
// address as it stands, else the resolver's cache, else a blocking look-up of
// at most 5 s (debug "get server domain %s error!" when it fails); failing
// that, the account's proxy (when one is given) as a dotted address or from
// the cache.  Only the address part of `out` is written, and only on success.
// 0, or -1 when nothing gave an address.
int sdp_c_addr_resolver(phone *p, const char *host, sockaddr_in *out, alias *a);
