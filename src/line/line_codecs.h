// The codec tables of lines and accounts: one sdp_media per codec.
#pragma once

struct sdpneg_table;

// Adds an audio codec record (type "audio", protocol "RTP/AVP", the payload
// type as its one format, the attribute "rtpmap" with "PT NAME") in the
// table's next free audio slot.  0, or -1 when it cannot be made or stored.
int add_media(sdpneg_table *table, int payload, const char *rtpmap);
