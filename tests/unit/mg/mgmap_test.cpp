/*
 * Checks the codec table through its finders, the offer step and the debug print. The rows are
 * shared by the whole process, and offering a format changes the row's flag and gateway name, so
 * one test can see what another left behind. That is why each build starts with a reset and
 * reports only the offers it made itself.
 */
#include "mg/mgmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"

namespace {

TEST(MgMap, FindersMatchPrefixes)
{
    // A row matches when its rtpmap is a prefix of the text, ignoring case: "pcmu/8000/1" starts
    // with PCMU/8000, while "PCMU/800" is one digit short.
    struct {
        const char *text;
        const char *rtpmap;  // nullptr for none
    } by_rtpmap[] = {
        {"pcmu/8000/1", "PCMU/8000"}, {"PCMA/8000", "PCMA/8000"}, {"G729/8000", "G729/8000"},
        {"PCMU/800", nullptr},        {"telephone-event/8000", nullptr},
    };
    for (const auto &tc : by_rtpmap) {
        SCOPED_TRACE(tc.text);
        const mg_map_row *r = mg_map_find_by_rtpmap(tc.text);
        if (!tc.rtpmap)
            EXPECT_EQ(r, nullptr);
        else
            EXPECT_STREQ(r ? r->rtpmap : "", tc.rtpmap);
    }
    // Short names also match as prefixes, but case counts: "g7231" starts with g723, while "G729"
    // finds nothing and "g72" is too short.
    struct {
        const char *text;
        const char *short_name;
    } by_name[] = {
        {"g7231", "g723"}, {"g729ab", "g729"}, {"g729a", "g729"}, {"ulaw", "ulaw"},
        {"gsm", "gsm"},    {"G729", nullptr},  {"amr", nullptr},  {"g72", nullptr},
    };
    for (const auto &tc : by_name) {
        SCOPED_TRACE(tc.text);
        const mg_map_row *r = mg_map_find_by_name(tc.text);
        if (!tc.short_name)
            EXPECT_EQ(r, nullptr);
        else
            EXPECT_STREQ(r ? r->short_name : "", tc.short_name);
    }
    ASSERT_NE(mg_map_find_by_pt(8), nullptr);
    EXPECT_STREQ(mg_map_find_by_pt(8)->rtpmap, "PCMA/8000");
    EXPECT_EQ(mg_map_find_by_pt(18)->frame_ms, 10);
    EXPECT_EQ(mg_map_find_by_pt(96), nullptr);
}

// What a codec-list build offers for a list of gateway format names.
std::vector<std::string> build(const std::vector<std::string> &formats)
{
    mg_map_reset();
    std::vector<std::string> offered;
    for (const std::string &f : formats)
        if (const mg_map_row *r = mg_map_offer(f))
            offered.push_back(std::string(r->rtpmap) + "=" + r->gw_name);
    return offered;
}

TEST(MgMap, BuildOffersOneRowPerCodecInFormatOrder)
{
    // g729ab leads to the row that g729 has already taken, so it adds nothing and the first name
    // stays. amr has no row.
    EXPECT_EQ(build({"g729", "g729ab", "ulaw", "g7231", "amr"}),
              (std::vector<std::string>{"G729/8000=g729", "PCMU/8000=ulaw", "G723/8000=g7231"}));
    EXPECT_EQ(mg_map_find_by_pt(18)->offered, 1);
    EXPECT_EQ(mg_map_find_by_pt(3)->offered, 0);

    // Reset clears the flags and keeps the names; a later build overwrites them.
    mg_map_reset();
    EXPECT_EQ(mg_map_find_by_pt(18)->offered, 0);
    EXPECT_EQ(mg_map_find_by_pt(18)->gw_name, "g729");
    EXPECT_EQ(build({"g729ab", "g729"}), (std::vector<std::string>{"G729/8000=g729ab"}));
    EXPECT_EQ(mg_map_find_by_pt(18)->gw_name, "g729ab");
}

TEST(MgMap, PrintShowsEveryRowWhileDebugging)
{
    build({"ulaw", "g729ab"});
    sip_debug = 1;
    testing::internal::CaptureStderr();
    mg_map_print();
    const std::string err = testing::internal::GetCapturedStderr();
    sip_debug = 0;
    // GSM shows (null) because no build in these tests offers gsm. Offering it earlier in the
    // process would break this line, since a reset does not remove the name.
    for (const char *row : {"\033[mPCMU/8000\tulaw\tulaw\t1\n", "\033[mGSM/8000\tgsm\t(null)\t0\n",
                            "\033[mG729/8000\tg729\tg729ab\t1\n"})
        EXPECT_NE(err.find(row), std::string::npos) << row;
    size_t lines = 0;
    for (const char c : err)
        lines += c == '\n';
    EXPECT_EQ(lines, 5u);
    testing::internal::CaptureStderr();
    mg_map_print();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
