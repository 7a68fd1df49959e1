// A line with a codec table, a recording media-gateway client and a current
// call, for tests of SDP construction and media control; and the SDP text
// helpers those tests compare with.  Process-wide settings the tests change
// (cmdline, sdp_ptime, the shared text buffer) are restored at the end.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/options.h"
#include "core/shared_buffer.h"
#include "line/line_sdp.h"
#include "mg/mgmap.h"
#include "mg_recorder.h"
#include "parser/sdp_parse.h"
#include "parser/sdp_print.h"
#include "parser/sdpneg.h"
#include "phone/call.h"
#include "phone_records.h"
#include "test_text.h"

// A description read from LF-written text.
inline std::unique_ptr<sdp_message> sdp_of(const std::string &lf)
{
    auto sdp = std::make_unique<sdp_message>();
    EXPECT_EQ(0, sdp_parse(*sdp, crlf(lf))) << lf;
    return sdp;
}

// The printed description with LF line ends and the two origin times, which
// must be equal, shown as T; "(none)" for no description.
inline std::string sdp_printed(const sdp_message *sdp)
{
    if (!sdp)
        return "(none)";
    std::string out;
    EXPECT_EQ(0, sdp_to_str(sdp, out));
    std::string lf;
    for (char ch : out)
        if (ch != '\r')
            lf += ch;
    std::smatch m;
    if (std::regex_search(lf, m, std::regex("\\no=(\\S+) (\\d+) (\\d+) ")) && m[2] == m[3])
        lf = std::regex_replace(lf, std::regex("\\n(o=\\S+) \\d+ \\d+ "), "\n$1 T T ",
                                std::regex_constants::format_first_only);
    return lf;
}

// The gateway names the codec map takes from a codec-list build.
inline void mg_map_name_test_codecs()
{
    for (auto [short_name, gw_name] : {std::pair{"ulaw", "ulaw"}, {"alaw", "alaw"}, {"g729", "g729"},
                                       {"g723", "g7231"}, {"gsm", "gsm"}})
        mg_map_find_by_name(short_name)->gw_name = gw_name;
}

// Codec records as the codec-list build makes them, in table order.
inline void sdpneg_add_test_codecs(sdpneg_table *table, std::initializer_list<std::pair<int, const char *>> list)
{
    for (auto [pt, name] : list) {
        auto m = std::make_unique<sdp_media>();
        m->media_type = "audio";
        m->protocol = "RTP/AVP";
        sip_list_add(m->payloads, std::make_unique<std::string>(std::to_string(pt)), -1);
        auto a = std::make_unique<sdp_attribute>();
        a->field = "rtpmap";
        a->value = std::to_string(pt) + " " + name;
        sip_list_add(m->attributes, std::move(a), -1);
        ASSERT_EQ(0, sdpneg_add_audio(table, m, -1));
    }
}

struct call_media {
    phone_records r;
    group *g = r.add_group();
    line *l = r.add_line(g, 1);
    mg_recorder *mg = mg_recorder::install(l);
    call *c = r.add_call(l, "c1", true);

    call_media()
    {
        shared_buffer = buffer.data();
        mg_map_name_test_codecs();
    }
    ~call_media()
    {
        shared_buffer = nullptr;
        cmdline = cmdline_options{};
        sdp_ptime = -1;
    }
    // Codec records as the codec-list build makes them, in table order.
    void codecs(std::initializer_list<std::pair<int, const char *>> list, sdpneg_table *table = nullptr)
    {
        sdpneg_add_test_codecs(table ? table : l->sdpneg.get(), list);
    }
    // Opens the call's session and channel (local RTP 10.0.0.5:40000) and
    // forgets the requests.
    void open()
    {
        ASSERT_EQ(0, call_open_media(c));
        mg->take();
    }

    std::vector<unsigned char> buffer = std::vector<unsigned char>(SHARED_BUFFER_SIZE);
};
