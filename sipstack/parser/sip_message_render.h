// The message printer.  Headers come out in a fixed order, Content-Length is
// computed from the bodies, and the last rendering is cached in the message:
// a rendered, unchanged message renders as a copy of the cache when no_route
// is 0.  A non-zero no_route leaves every Route header out (and refreshes the
// cache with that text).
#pragma once
#include <string>

struct sip_message;

// 0 with the text in out, or -1 with out empty (missing To or From, a start
// line that cannot be printed, a record that cannot be printed, a body section
// of 100000 bytes or more).
int sip_message_render(sip_message *message, std::string &out, int no_route);
int sip_message_to_str(sip_message *message, std::string &out);

// For a message whose body is a 4-byte binary payload: the header text, a
// Content-Length taken from the message's own slot, the empty line and exactly
// the first 4 bytes of the first body; out.size() is the datagram length.
// Always renders afresh.
int sip_message_render_binbody(sip_message *message, std::string &out, int no_route);
int sip_message_to_str_binbody(sip_message *message, std::string &out);
