// The codec map between SDP codec names and payload types and the media
// gateway's format names: one table for the whole process, shared by every
// line and account.  Its run-time columns (gw_name, offered) are rewritten by
// every codec-list build, so a channel format takes the gateway name of the
// most recent build.
#pragma once
#include <span>
#include <string>
#include <string_view>

struct mg_map_row {
    const char *rtpmap;      // SDP encoding name with its clock rate
    const char *short_name;  // prefix of the gateway format names it stands for
    int pt;                  // RTP payload type
    int frame_bytes;
    int frames_per_packet;   // default frames per packet
    int frame_ms;
    std::string gw_name;     // the gateway's format name; empty for none
    int offered;             // set while a codec list is built
};

// The rows in table order: PCMU, GSM, G723, PCMA, G729.
std::span<mg_map_row> mg_map_rows();

// The first row whose rtpmap is a prefix of `text`, ignoring case.
mg_map_row *mg_map_find_by_rtpmap(std::string_view text);
// The first row whose short name is a prefix of `text` (case-sensitive).
mg_map_row *mg_map_find_by_name(std::string_view text);
mg_map_row *mg_map_find_by_pt(int pt);
// Clears every offered flag; gateway names are kept.
void mg_map_reset();
// One step of a codec-list build: the row of gateway format `format_name`
// when it has one not yet offered, which then takes the name as its gateway
// name and is marked offered; nullptr for a name without a row or a second
// name of an offered row.  Callers run mg_map_reset first.
mg_map_row *mg_map_offer(std::string_view format_name);
// With the debug switch on, one line per row.
void mg_map_print();
