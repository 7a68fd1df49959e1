// The SDP printer and the copy made through it.
#pragma once
#include <memory>
#include <string>

#include "parser/sdp_message.h"

// Renders the description, each line ended by CR LF and no empty line at the
// end.  -1 (out emptied) for a null description, a missing version or origin
// field, or a record without one of its required parts.
int sdp_to_str(const sdp_message *sdp, std::string &out);

// A new description equal to the source as printed and read back; -1 (out
// empty) when either step fails.
int sdp_clone(const sdp_message *sdp, std::unique_ptr<sdp_message> &out);
