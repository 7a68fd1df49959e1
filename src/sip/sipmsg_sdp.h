// SDP bodies of SIP messages: telling one, reading one, attaching one.
#pragma once
#include <memory>

struct sdp_message;
struct sip_message;

// The message's Content-Type (else its first body's) is application/sdp,
// each part ignoring case.
bool sipmsg_body_is_sdp(const sip_message *message);
// The first body parsed as SDP: 0 with `out` set, 1 without body or when it
// is not SDP, -1 when it does not parse (out empty).
int get_sdp(const sip_message *message, std::unique_ptr<sdp_message> &out);
// The printed description as the message's body with Content-Type
// "application/sdp" (Content-Length follows from it).  0, or -1 when it
// does not print or cannot be attached.
int sipmsg_set_sdp_body(sip_message &message, const sdp_message *sdp);
