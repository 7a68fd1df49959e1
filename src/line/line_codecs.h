// The codec tables of lines and accounts: one sdp_media per codec.
#pragma once
#include <span>

struct sdpneg_table;

// Adds an audio codec record (type "audio", protocol "RTP/AVP", the payload
// type as its one format, the attribute "rtpmap" with "PT NAME") in the
// table's next free audio slot.  0, or -1 when it cannot be made or stored.
int add_media(sdpneg_table *table, int payload, const char *rtpmap);

struct device_info;

// Fills `table` afresh from the formats of the devices of type "audio"
// (ignoring case), in device and format order: each codec-map row once, which
// takes the format's name as its gateway name; then telephone-event with the
// --dtmf payload type under --obddtmf 1.  Prints the table, and the codec map
// when `print_map`.
void codecs_from_devices(sdpneg_table *table, std::span<const device_info> devices, bool print_map);
