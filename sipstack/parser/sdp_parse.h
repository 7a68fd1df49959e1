// The SDP reader: fills an sdp_message from the text of a body.
//
// Lines must come in the RFC 4566 order and each must end with CR LF, CR or
// LF; v=, o= and t= are required, s= may stand before or after o= or be
// missing.  After the first t= line, a line that is not expected at its place
// ends the reading successfully and the rest of the text is ignored.  An m=
// line may have no formats ("m=audio X RTP/AVP " or without the trailing
// space), as the answers built from a skeleton do.
#pragma once
#include <string_view>

#include "parser/sdp_message.h"

// Reads text (up to its first NUL) into sdp, which must be freshly
// initialised.  0, or -1 on a malformed or missing required line; after -1 sdp
// holds what was read before the error.
int sdp_parse(sdp_message &sdp, std::string_view text);
