// The SIP message parser: one received text into a message.
#pragma once
#include <string_view>

struct sip_message;

// Parses text (a whole datagram; it ends at its first NUL byte) into a new
// message from sip_message_init; the caller's text is not modified.  0 when the
// start line and every header line were read, whether or not a body could be
// read; -1 otherwise, in which case the message keeps what was filled before
// the failure (the start line above all) and the caller frees it.  Header and
// body failures print their error line on standard output.
int sip_message_parse(sip_message &message, std::string_view text);
int sip_message_parse(sip_message &message, const char *text);
