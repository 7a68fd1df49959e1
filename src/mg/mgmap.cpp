/*
 * Keeps one static table of codecs and finds rows by a linear search in which the first match
 * wins, handing out pointers into the table so that a codec-list build can set gateway names and
 * offered flags in place.
 */
#include "mg/mgmap.h"

#include <strings.h>

#include "core/log.h"

namespace {

mg_map_row rows[] = {
    {"PCMU/8000", "ulaw", 0, 8, 0, 1, {}, 0},
    {"GSM/8000", "gsm", 3, 33, 0, 20, {}, 0},
    {"G723/8000", "g723", 4, 24, 0, 30, {}, 0},
    {"PCMA/8000", "alaw", 8, 8, 0, 1, {}, 0},
    {"G729/8000", "g729", 18, 10, 0, 10, {}, 0},
};

}  // namespace

std::span<mg_map_row> mg_map_rows() { return rows; }

mg_map_row *mg_map_find_by_rtpmap(std::string_view text)
{
    for (mg_map_row &r : rows) {
        const std::string_view key = r.rtpmap;
        // The size test comes first because strncasecmp may read key.size() characters and a
        // string_view need not end in a NUL.
        if (text.size() >= key.size() && strncasecmp(text.data(), key.data(), key.size()) == 0)
            return &r;
    }
    return nullptr;
}

mg_map_row *mg_map_find_by_name(std::string_view text)
{
    for (mg_map_row &r : rows)
        if (text.starts_with(r.short_name))
            return &r;
    return nullptr;
}

mg_map_row *mg_map_find_by_pt(int pt)
{
    for (mg_map_row &r : rows)
        if (r.pt == pt)
            return &r;
    return nullptr;
}

void mg_map_reset()
{
    for (mg_map_row &r : rows)
        r.offered = 0;
}

mg_map_row *mg_map_offer(std::string_view format_name)
{
    mg_map_row *r = mg_map_find_by_name(format_name);
    // Of the gateway names g729 and g729a, both find the G729 row; the second gets nullptr and
    // gw_name stays g729.
    if (!r || r->offered)
        return nullptr;
    r->gw_name.assign(format_name);
    r->offered = 1;
    return r;
}

void mg_map_print()
{
    for (const mg_map_row &r : rows)
        DBG("%s\t%s\t%s\t%d\n", r.rtpmap, r.short_name, r.gw_name.empty() ? "(null)" : r.gw_name.c_str(), r.offered);
}
