// Route headers of an account's outbound proxy and the next hop of a message.
#pragma once
#include <string>

struct alias;
struct phone;
struct sip_message;

// "<sip:outbound proxy;lr>" at the head of the Route list when the alias has
// an outbound proxy: 0; -1 without alias or outbound proxy.
int set_route_by_alias(sip_message &message, alias *a);
// The same for the account that owns the user of the message's From URI
// (first group, first alias with a contact of exactly that user), else of
// the request's Request-URI user when a request is given.  0 or -1.
int set_route(sip_message &message, phone &ph, const sip_message *request);
// The same with the user of the request's Request-URI only.
int set_route2(sip_message &response, phone &ph, const sip_message &request);

// The next hop of a message, 0 or -1.  A response leaves host and port as
// they are.  For a request: the first Route entry when it is a loose router
// ("lr"), else the Request-URI host (in peer-to-peer mode without --gateway a
// user part shaped as an IPv4 address is the host), port 5060 when none.
//
// A strict router (a first Route without "lr") makes the request rewritten
// once: the Request-URI moves to the end of the Route list and the router's
// URI becomes the Request-URI.  The hop is then kept under the request's top
// Via branch and Call-ID, and every later look-up of that request, or of a
// message copied from it with the same top Via (its retransmissions, the ACK
// of a 3xx-6xx, a CANCEL), gives the kept hop and changes nothing.
int sipmsg_get_destination(sip_message *message, std::string &host, int &port);

// Kept hops live this long after their last look-up, at most this many.
inline constexpr int SIPMSG_HOP_KEEP_SECONDS = 900;
inline constexpr int SIPMSG_HOP_KEEP_MAX = 256;
// Forgets every kept hop.
void sipmsg_hop_store_clear();
