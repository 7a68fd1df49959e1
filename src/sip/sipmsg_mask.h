// Message dumps without secrets: every printed message that goes to a log
// passes through here first.
#pragma once
#include <string>
#include <string_view>

inline constexpr std::string_view SIPMSG_MASK = "***";

// A copy of a printed message (or of any received datagram) in which the
// values of the Digest parameters response, nonce, cnonce, opaque, digest,
// nextnonce and rspauth of Authorization, Proxy-Authorization,
// WWW-Authenticate, Proxy-Authenticate, Authentication-Info and
// Proxy-Authentication-Info lines, and the whole value of a "MAC" line, are
// replaced by "***" (quoted values keep their quotes).  Header names are
// matched without regard to case, folded lines count with their header, and
// any other byte is copied as it is.
std::string sipmsg_mask_secrets(std::string_view text);
