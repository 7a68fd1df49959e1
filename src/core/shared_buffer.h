// The process-wide scratch buffer, made first at start-up.
#pragma once

inline constexpr int SHARED_BUFFER_SIZE = 65535;

// The receive buffer of the resolver, the SIP socket and the media-gateway
// watch sockets, and the formatting buffer of texts.  Its content is valid
// only within the running handler.
extern unsigned char *shared_buffer;
