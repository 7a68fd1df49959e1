/*
 * Checks how an answer is made from a codec table and an offer. The table keeps codec records in
 * one array of slots, grouped as audio, video, T.38 and application. sdpneg_prepare_answer writes
 * a text skeleton with the offer's sections but no formats, and sdp_parse turns it into a message;
 * sdpneg_match_media picks the codecs for one section, and sdpneg_complete_answer adds their
 * payload and rtpmap. answer() runs these steps in order for the table of cases, while the later
 * tests take them singly, with small buffers, null arguments and empty slots.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parser/sdp_parse.h"
#include "parser/sdp_print.h"
#include "parser/sdpneg.h"
#include "test_text.h"

namespace {

// A codec record as line control builds it.
std::unique_ptr<sdp_media> codec(const std::string &payload, const std::string &encoding,
                                 const char *media_type = "audio", const char *protocol = "RTP/AVP")
{
    // For codec("0", "PCMU/8000") the record has the payload "0" and an rtpmap attribute with the
    // value "0 PCMU/8000". The number stands in both places because an answer needs it in its m=
    // line and in its a= line.
    std::unique_ptr<sdp_media> m;
    sdp_media_init(m);
    m->media_type = media_type;
    m->protocol = protocol;
    sip_list_add(m->payloads, std::make_unique<std::string>(payload), -1);
    auto a = std::make_unique<sdp_attribute>();
    a->field = "rtpmap";
    a->value = payload + " " + encoding;
    sip_list_add(m->attributes, std::move(a), -1);
    return m;
}

// "NAME/RATE/PT,..." into a new table.
std::unique_ptr<sdpneg_table> table_of(const std::string &list)
{
    std::unique_ptr<sdpneg_table> table;
    EXPECT_EQ(sdpneg_init(table), 0);
    // For "PCMU/8000/0,PCMA/8000/8" the first comma is at 11, so entry is "PCMU/8000/0". Its last
    // slash, at 9, splits it into the encoding "PCMU/8000", which has a slash of its own, and the
    // payload "0"; the next round starts at 12. An empty list leaves the table empty.
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t comma = list.find(',', pos);
        std::string entry = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        std::size_t slash = entry.rfind('/');
        auto c = codec(entry.substr(slash + 1), entry.substr(0, slash));
        // Position -1 takes the first free slot, so the entries fill the slots from 0 on in the
        // order of the list.
        EXPECT_EQ(sdpneg_add_audio(table.get(), c, -1), 0);
        pos = comma == std::string::npos ? list.size() : comma + 1;
    }
    return table;
}

std::unique_ptr<sdp_message> parsed(const std::string &lf_text)
{
    std::unique_ptr<sdp_message> sdp;
    sdp_init(sdp);
    EXPECT_EQ(sdp_parse(*sdp, crlf(lf_text)), 0) << lf_text;
    return sdp;
}

const std::string offer_head = "v=0\no=- 1 1 IN IP4 192.0.2.9\ns=-\nc=IN IP4 192.0.2.9\nt=0 0\n";
// What the skeleton has before its t= lines, whatever the offer says. The t= line is kept apart
// since the times are taken from the offer.
const std::string skeleton_session =
    "v=0\no=userX 20000001 20000001 IN IP4 TOREPLACE\ns=-\nc=IN IP4 TOREPLACE\n";
const std::string answer_head = skeleton_session + "t=0 0\n";

// The answer sequence as line control runs it; "dropped" when the skeleton
// does not parse or a completion fails.
std::string answer(const sdpneg_table &table, const sdp_message &remote, std::size_t size = 65535)
{
    // The vector starts out zeroed and the parser ends at the first NUL, so the whole buffer can
    // be handed over and just the text is read.
    std::vector<char> buffer(size);
    (void)sdpneg_prepare_answer(&table, &remote, buffer);
    std::unique_ptr<sdp_message> local;
    sdp_init(local);
    // The result of the call above is not looked at: a skeleton cut short is parsed as far as it
    // goes. It is dropped here if it lacks the t= line, or further down if it lacks the section to
    // complete.
    if (sdp_parse(*local, std::string_view(buffer.data(), buffer.size())) != 0)
        return "dropped";
    sdpneg_matches audio, video;
    const sdp_media *t38, *application;
    for (int n = 0; sdpneg_match_media(&table, &remote, audio, video, t38, application, n) == 0; n++) {
        if (!audio[0])
            continue;
        // The matches end with a null entry and follow the order of the offer's formats, which
        // gives the answer that order too.
        for (std::size_t i = 0; audio[i]; i++) {
            if (sdpneg_complete_answer(&table, &remote, local.get(), audio[i], n) != 0)
                return "dropped";
        }
        // Just the first section with an audio match is completed. In
        // OnlyFirstMatchingAudioAnswered the third section offers 8, which the table has, but
        // stays without formats.
        break;
    }
    std::string out;
    EXPECT_EQ(sdp_to_str(local.get(), out), 0);
    return out;
}

struct answer_case {
    const char *name;
    const char *codecs;
    std::string offer_media; // after offer_head, LF line ends
    std::string answer_media; // after answer_head
};

class SdpnegAnswers : public testing::TestWithParam<answer_case> {};

TEST_P(SdpnegAnswers, AnswerAsBuilt)
{
    const answer_case &c = GetParam();
    auto table = table_of(c.codecs);
    auto remote = parsed(offer_head + c.offer_media);
    EXPECT_EQ(answer(*table, *remote), crlf(answer_head + c.answer_media));
}

// PCMA stands before PCMU, which makes the table order differ from the "0 8" offered below. Other
// tests count on PCMU being in slot 1, so the order must not change.
const char *const common = "PCMA/8000/8,PCMU/8000/0,G729/8000/18,telephone-event/8000/101";
// Thirteen codecs, more than the nine matches kept for one section: the offer of
// MoreThanNineMatches lists them from 15 down, and its last four, 5 4 3 0, are left out.
const char *const thirteen =
    "PCMU/8000/0,GSM/8000/3,G723/8000/4,DVI4/8000/5,DVI4/16000/6,LPC/8000/7,PCMA/8000/8,"
    "G722/8000/9,L16/44100/10,L16/44100/11,QCELP/8000/12,CN/8000/13,G728/8000/15";

// The direction line comes from the skeleton and the rtpmap lines from the completion, so a
// direction stands first in the print. In RtpmapFoundByPrefix the format 9 is looked up by its
// beginning and meets "96 telephone-event/8000" before its own line, so both formats are answered
// with 101. Once an rtpmap is found the payload numbers are no longer compared: in
// RtpmapWithoutSpaceMatchesNothing format 0 goes unanswered although the table has a payload 0.
const answer_case answer_cases[] = {
    {"OfferOrderNotTableOrder", common,
     "m=audio 4000 RTP/AVP 0 8 101\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n"
     "a=rtpmap:101 telephone-event/8000\n",
     "m=audio X RTP/AVP 0 8 101\na=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n"
     "a=rtpmap:101 telephone-event/8000\n"},
    {"StaticFormatsWithoutRtpmap", common, "m=audio 4000 RTP/AVP 18 0 3\n",
     "m=audio X RTP/AVP 18 0\na=rtpmap:18 G729/8000\na=rtpmap:0 PCMU/8000\n"},
    // The answer carries the table's payload number, not the offered one.
    {"DynamicTelephoneEvent", common,
     "m=audio 4000 RTP/AVP 0 96\na=rtpmap:96 telephone-event/8000\na=fmtp:96 0-16\n",
     "m=audio X RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n"},
    {"RtpmapCaseIgnored", common, "m=audio 4000 RTP/AVP 97\na=RTPMAP:97 pcmu/8000\n",
     "m=audio X RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"},
    {"RtpmapShorterEncodingCompared", common, "m=audio 4000 RTP/AVP 97\na=rtpmap:97 PCMA/8000/1\n",
     "m=audio X RTP/AVP 8\na=rtpmap:8 PCMA/8000\n"},
    // Format 9 takes the rtpmap of 96, listed first.
    {"RtpmapWithoutRate", common, "m=audio 4000 RTP/AVP 97\na=rtpmap:97 pcmu\n",
     "m=audio X RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"},
    {"RtpmapFoundByPrefix", "G722/8000/9,telephone-event/8000/101",
     "m=audio 4000 RTP/AVP 9 96\na=rtpmap:96 telephone-event/8000\na=rtpmap:9 G722/8000\n",
     "m=audio X RTP/AVP 101 101\na=rtpmap:101 telephone-event/8000\na=rtpmap:101 telephone-event/8000\n"},
    {"RtpmapWithoutSpaceMatchesNothing", common, "m=audio 4000 RTP/AVP 0\na=rtpmap:0\n",
     "m=audio X RTP/AVP\n"},
    {"G729aAnswersG729", common, "m=audio 4000 RTP/AVP 97\na=rtpmap:97 G729a/8000\n",
     "m=audio X RTP/AVP 18\na=rtpmap:18 G729/8000\n"},
    {"G7231AnswersG723", "PCMU/8000/0,G723/8000/4", "m=audio 4000 RTP/AVP 98\na=rtpmap:98 G7231/8000\n",
     "m=audio X RTP/AVP 4\na=rtpmap:4 G723/8000\n"},
    {"PcmaDoesNotMatchPcmu", "PCMU/8000/0", "m=audio 4000 RTP/AVP 8\na=rtpmap:8 PCMA/8000\n",
     "m=audio X RTP/AVP\n"},
    {"NoMatch", common, "m=audio 4000 RTP/AVP 3 97\na=rtpmap:97 iLBC/8000\n", "m=audio X RTP/AVP\n"},
    {"SendonlyAnsweredRecvonly", common, "m=audio 4000 RTP/AVP 0\na=sendonly\n",
     "m=audio X RTP/AVP 0\na=recvonly\na=rtpmap:0 PCMU/8000\n"},
    {"RecvonlyAnsweredSendonly", common, "m=audio 4000 RTP/AVP 0\na=ptime:20\na=recvonly\n",
     "m=audio X RTP/AVP 0\na=sendonly\na=rtpmap:0 PCMU/8000\n"},
    {"InactiveAnsweredInactivePortZero", common, "m=audio 4000 RTP/AVP 0\na=inactive\n",
     "m=audio 0 RTP/AVP 0\na=inactive\na=rtpmap:0 PCMU/8000\n"},
    {"SendrecvAddsNothing", common, "m=audio 4000 RTP/AVP 0\na=sendrecv\na=sendonly\n",
     "m=audio X RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"},
    // rtcp-mux has 8 characters too; a valued attribute is no direction.
    {"FirstDirectionCounts", common,
     "m=audio 4000 RTP/AVP 0\na=rtcp-mux\na=sendonly:x\na=recvonly\na=sendonly\n",
     "m=audio X RTP/AVP 0\na=sendonly\na=rtpmap:0 PCMU/8000\n"},
    {"SessionDirectionIgnored", common, "a=sendonly\nm=audio 4000 RTP/AVP 0\n",
     "m=audio X RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"},
    {"ImageThenAudio", common,
     "m=image 5000 udptl t38\na=T38FaxVersion:0\nm=audio 5002 RTP/AVP 8\n",
     "m=image X udptl\nm=audio X RTP/AVP 8\na=rtpmap:8 PCMA/8000\n"},
    {"VideoThenAudio", common,
     "m=video 5000 RTP/AVP 31\na=rtpmap:31 H261/90000\nm=audio 5002 RTP/AVP 0\n",
     "m=video X RTP/AVP\nm=audio X RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"},
    {"OnlyFirstMatchingAudioAnswered", common,
     "m=audio 5000 RTP/AVP 3\nm=audio 5002 RTP/AVP 0\nm=audio 5004 RTP/AVP 8\na=sendonly\n",
     "m=audio X RTP/AVP\nm=audio X RTP/AVP 0\na=rtpmap:0 PCMU/8000\nm=audio X RTP/AVP\na=recvonly\n"},
    {"ApplicationSection", common, "m=application 6000 TCP/BFCP *\nm=audio 5002 RTP/AVP 0\n",
     "m=application X TCP/BFCP\nm=audio X RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"},
    // The offer's ports are not copied, 0 included.
    {"PortZeroOffer", common, "m=audio 0 RTP/AVP 0\n", "m=audio X RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"},
    {"PortCountAnsweredWithOnePort", common, "m=audio 49170/2 RTP/AVP 0\n",
     "m=audio X RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"},
    {"MoreThanNineMatches", thirteen, "m=audio 4000 RTP/AVP 15 13 12 11 10 9 8 7 6 5 4 3 0\n",
     "m=audio X RTP/AVP 15 13 12 11 10 9 8 7 6\na=rtpmap:15 G728/8000\na=rtpmap:13 CN/8000\n"
     "a=rtpmap:12 QCELP/8000\na=rtpmap:11 L16/44100\na=rtpmap:10 L16/44100\na=rtpmap:9 G722/8000\n"
     "a=rtpmap:8 PCMA/8000\na=rtpmap:7 LPC/8000\na=rtpmap:6 DVI4/16000\n"},
    {"SameCodecTwice", common, "m=audio 4000 RTP/AVP 0 97\na=rtpmap:97 PCMU/8000\n",
     "m=audio X RTP/AVP 0 0\na=rtpmap:0 PCMU/8000\na=rtpmap:0 PCMU/8000\n"},
    // Only audio sections reach the audio codecs, whatever their formats; the
    // media type is compared ignoring case.
    {"OnlyAudioSectionsMatchAudio", common,
     "m=video 5000 RTP/AVP 0\nm=image 5002 udptl 0\nm=application 5004 RTP/AVP 8\n"
     "m=text 5006 RTP/AVP 8\nm=AUDIO 5008 RTP/AVP 18\n",
     "m=video X RTP/AVP\nm=image X udptl\nm=application X RTP/AVP\nm=text X RTP/AVP\n"
     "m=AUDIO X RTP/AVP 18\na=rtpmap:18 G729/8000\n"},
    // The offer's rtpmap is found by the first 6 characters of the field.
    {"RtpmapFieldPrefix", common, "m=audio 4000 RTP/AVP 97\na=rtpmapx:97 PCMA/8000\n",
     "m=audio X RTP/AVP 8\na=rtpmap:8 PCMA/8000\n"},
    // Without rtpmap the whole format must equal a first payload: 10 is not
    // 101, 1 not 18, 08 not 8.
    {"StaticFormatComparedWhole", common, "m=audio 4000 RTP/AVP 10 1 08\n", "m=audio X RTP/AVP\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SdpnegAnswers, testing::ValuesIn(answer_cases),
                         [](const testing::TestParamInfo<answer_case> &info) { return info.param.name; });

TEST(SdpnegTable, AddResetAndWalk)
{
    std::unique_ptr<sdpneg_table> table;
    ASSERT_EQ(sdpneg_init(table), 0);
    // The result is 0 while the index still names a codec, 1 once it is past the last one and -1
    // without a table.
    EXPECT_EQ(sdpneg_endof_codecs(table.get(), 0), 1);
    EXPECT_EQ(sdpneg_endof_codecs(nullptr, 0), -1);
    EXPECT_EQ(sdpneg_get_codec(nullptr, 0), nullptr);

    auto bad = codec("0", "PCMU/8000");
    EXPECT_EQ(sdpneg_add_audio(nullptr, bad, -1), -1);
    // The audio group has the slots 0 to 99, so 100 is out of range. Of the negative numbers, -1
    // asks for the first free slot and -2 is refused.
    EXPECT_EQ(sdpneg_add_audio(table.get(), bad, 100), -1);
    EXPECT_EQ(sdpneg_add_audio(table.get(), bad, -2), -1);
    EXPECT_NE(bad, nullptr); // kept by the caller
    std::unique_ptr<sdp_media> none;
    EXPECT_EQ(sdpneg_add_audio(table.get(), none, -1), -1);

    for (const char *pt : {"0", "8", "101"}) {
        auto c = codec(pt, "X/8000");
        ASSERT_EQ(sdpneg_add_audio(table.get(), c, -1), 0);
        EXPECT_EQ(c, nullptr);
    }
    // The other groups are filled by line control only in principle; the walk
    // counts them after the audio codecs.
    table->slots[SDPNEG_VIDEO_FIRST] = codec("96", "H264/90000", "video");
    table->slots[SDPNEG_T38_FIRST] = codec("t38", "-", "image", "udptl");
    table->slots[SDPNEG_APPLICATION_FIRST] = codec("*", "-", "application", "TCP/BFCP");

    std::vector<std::string> walk;
    for (int i = 0; sdpneg_endof_codecs(table.get(), i) == 0; i++)
        walk.push_back(*sip_list_get(sdpneg_get_codec(table.get(), i)->payloads, 0));
    EXPECT_EQ(walk, (std::vector<std::string>{"0", "8", "101", "96", "t38", "*"}));
    EXPECT_EQ(sdpneg_endof_codecs(table.get(), -1), 1);
    EXPECT_EQ(sdpneg_get_codec(table.get(), 6), nullptr);

    // An explicit slot replaces; a hole ends the group for the walk only.
    auto g729 = codec("18", "G729/8000");
    ASSERT_EQ(sdpneg_add_audio(table.get(), g729, 1), 0);
    table->slots[0].reset();
    // With slot 0 empty the audio group ends at once for the walk, so index 0 is already the video
    // codec although slots 1 and 2 are still filled.
    EXPECT_EQ(sdpneg_get_codec(table.get(), 0), table->slots[SDPNEG_VIDEO_FIRST].get());
    auto pcmu = codec("0", "PCMU/8000");
    // Position -1 fills the hole in slot 0, which brings the later audio codecs back into the
    // walk: index 1 is now 18.
    ASSERT_EQ(sdpneg_add_audio(table.get(), pcmu, -1), 0);
    EXPECT_EQ(*sip_list_get(sdpneg_get_codec(table.get(), 1)->payloads, 0), "18");

    EXPECT_EQ(sdpneg_reset(table.get()), 0);
    EXPECT_EQ(sdpneg_endof_codecs(table.get(), 0), 1);
    // Looks at the slots themselves, since the walk stops at a hole and could miss a record left
    // behind it.
    for (const auto &slot : table->slots)
        EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(sdpneg_reset(nullptr), -1);
}

TEST(SdpnegTable, FullAudioGroupRefuses)
{
    std::unique_ptr<sdpneg_table> table;
    sdpneg_init(table);
    for (int i = 0; i < SDPNEG_AUDIO_SLOTS; i++) {
        auto c = codec(std::to_string(i), "X/8000");
        ASSERT_EQ(sdpneg_add_audio(table.get(), c, -1), 0);
    }
    auto extra = codec("127", "X/8000");
    EXPECT_EQ(sdpneg_add_audio(table.get(), extra, -1), -1);
    EXPECT_NE(extra, nullptr);
    // The hundred codecs have the indexes 0 to 99. Index 100 being past the end shows that the
    // refused record did not spill into the next group.
    EXPECT_EQ(sdpneg_endof_codecs(table.get(), 99), 0);
    EXPECT_EQ(sdpneg_endof_codecs(table.get(), 100), 1);
}

TEST(SdpnegMatch, EmptySlotsSkipped)
{
    std::unique_ptr<sdpneg_table> table;
    sdpneg_init(table);
    auto pcmu = codec("0", "PCMU/8000");
    // Slot 5 leaves 0 to 4 empty. Matching goes past empty slots, unlike the walk, so the codec
    // still gets into the answer.
    ASSERT_EQ(sdpneg_add_audio(table.get(), pcmu, 5), 0);
    auto remote = parsed(offer_head + "m=audio 4000 RTP/AVP 0\n");
    EXPECT_EQ(sdpneg_endof_codecs(table.get(), 0), 1); // the offer walk sees none
    EXPECT_EQ(answer(*table, *remote), crlf(answer_head + "m=audio X RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"));
}

TEST(SdpnegMatch, OutputsPerMediaKind)
{
    auto table = table_of(common);
    table->slots[SDPNEG_VIDEO_FIRST] = codec("96", "H264/90000", "video");
    auto remote = parsed(offer_head + "m=image 5000 udptl t38\n"
                                      "m=video 5002 RTP/AVP 97 98 31\na=rtpmap:97 h264/90000\n"
                                      "a=rtpmap:98 H264/90000/2\n");
    sdpneg_matches audio, video;
    const sdp_media *t38, *application;
    const sdp_media *stale = table->slots[0].get();
    // Filled with a valid but wrong pointer, so the null checks below show that the call clears
    // its outputs and does not just leave them alone.
    audio.fill(stale);
    video.fill(stale);
    t38 = application = stale;
    EXPECT_EQ(sdpneg_match_media(table.get(), remote.get(), audio, video, t38, application, 0), 0);
    EXPECT_EQ(audio[0], nullptr);
    EXPECT_EQ(video[0], nullptr);
    EXPECT_EQ(t38, nullptr);
    EXPECT_EQ(application, nullptr);

    // The video matcher wants the whole encoding equal.
    EXPECT_EQ(sdpneg_match_media(table.get(), remote.get(), audio, video, t38, application, 1), 0);
    // Format 97 matches because case is ignored. 98 does not, as "H264/90000/2" is longer than the
    // table's "H264/90000"; the audio matcher compares up to the shorter length and does take
    // "PCMA/8000/1" for "PCMA/8000".
    EXPECT_EQ(video[0], table->slots[SDPNEG_VIDEO_FIRST].get());
    EXPECT_EQ(video[1], nullptr);
    EXPECT_EQ(audio[0], nullptr);

    // The offer has the sections 0 and 1, so 2 is past the end; answer() relies on this result to
    // stop its loop.
    EXPECT_EQ(sdpneg_match_media(table.get(), remote.get(), audio, video, t38, application, 2), -1);
    audio.fill(stale);
    EXPECT_EQ(sdpneg_match_media(nullptr, remote.get(), audio, video, t38, application, 0), -1);
    EXPECT_EQ(audio[0], nullptr);
    EXPECT_EQ(sdpneg_match_media(table.get(), nullptr, audio, video, t38, application, 0), -1);
}

TEST(SdpnegSkeleton, ExactText)
{
    auto table = table_of(common);
    auto remote = parsed(offer_head + "m=audio 4000 RTP/AVP 0\n");
    char buffer[512];
    ASSERT_EQ(sdpneg_prepare_answer(table.get(), remote.get(), buffer), 0);
    // The space after the protocol is written although no format follows. Parsing and printing the
    // skeleton drops it, so the answers compared above do not have it.
    EXPECT_STREQ(buffer, crlf(skeleton_session + "t=0 0\n").append("m=audio X RTP/AVP \r\n").c_str());

    auto repeats = parsed("v=0\no=- 1 1 IN IP4 h\ns=-\nt=1 2\nt=3 4\nr=7d 1h 0 25h\n"
                          "m=audio 1 RTP/AVP 0\na=sendonly\nm=image 2 udptl t38\na=inactive\n");
    ASSERT_EQ(sdpneg_prepare_answer(table.get(), repeats.get(), buffer), 0);
    EXPECT_EQ(std::string(buffer),
              crlf(skeleton_session + "t=1 2\nt=3 4\nr=7d 1h 0 25h\n") +
                  "m=audio X RTP/AVP \r\na=recvonly\r\nm=image 0 udptl \r\na=inactive\r\n");

    // A time without start or stop is answered "t=0 0".
    sip_list_get(repeats->times, 0)->stop.reset();
    ASSERT_EQ(sdpneg_prepare_answer(table.get(), repeats.get(), buffer), 0);
    // skeleton_session is counted with LF ends, so 4 is added for the CR of its four lines to
    // reach the first t=. The nine characters are the 7 of "t=0 0" with its line end and the "t="
    // of the next time.
    EXPECT_EQ(std::string(buffer).substr(skeleton_session.size() + 4, 9), "t=0 0\r\nt=");

    EXPECT_EQ(sdpneg_prepare_answer(nullptr, remote.get(), buffer), -1);
    EXPECT_EQ(sdpneg_prepare_answer(table.get(), nullptr, buffer), -1);
}

TEST(SdpnegSkeleton, BufferTooSmall)
{
    auto table = table_of(common);
    auto remote = parsed(offer_head + "m=audio 4000 RTP/AVP 0\n");
    const std::string session = crlf(skeleton_session);
    const std::string times = session + "t=0 0\r\n";
    const std::string full = times + "m=audio X RTP/AVP \r\n";

    struct sized {
        std::size_t size;
        int result;
        std::string text;
    };
    // The session lines take 74 characters, the t= line brings them to 81 and the m= line to 101.
    // A line goes in if the buffer is at least two characters larger than the text it completes,
    // so the steps are at 76, 83 and 103. At 102 the m= line is left out whole and the result is
    // -1.
    const sized cases[] = {
        {1, -1, ""},
        {session.size() + 1, -1, ""},
        {session.size() + 2, -1, session},
        {times.size() + 2, -1, times},
        {full.size() + 1, -1, times},
        {full.size() + 2, 0, full},
    };
    for (const sized &c : cases) {
        // Filled with '#' so that the text ends in the right place only if the call writes its own
        // NUL.
        std::vector<char> buffer(c.size, '#');
        EXPECT_EQ(sdpneg_prepare_answer(table.get(), remote.get(), buffer), c.result) << c.size;
        EXPECT_EQ(std::string(buffer.data()), c.text) << c.size;
    }
    EXPECT_EQ(sdpneg_prepare_answer(table.get(), remote.get(), std::span<char>()), -1);

    // An r= line needs its value's length plus six below the size, one more
    // than the other lines.
    auto repeated = parsed(offer_head + "r=1\nm=audio 4000 RTP/AVP 0\n");
    const std::string with_repeat = times + "r=1\r\n";
    // The text before r= is 81 long, so 88 is too small and 89 enough for the five characters of
    // "r=1" with its line end. The m= line then fits at 86 + 22 = 108.
    for (const sized &c : {sized{times.size() + 7, -1, times}, sized{times.size() + 8, -1, with_repeat},
                           sized{with_repeat.size() + 22, 0, with_repeat + "m=audio X RTP/AVP \r\n"}}) {
        std::vector<char> buffer(c.size, '#');
        EXPECT_EQ(sdpneg_prepare_answer(table.get(), repeated.get(), buffer), c.result) << c.size;
        EXPECT_EQ(std::string(buffer.data()), c.text) << c.size;
    }

    // The answer then lacks the sections from that point, and completing one
    // fails.
    EXPECT_EQ(answer(*table, *remote, session.size() + 2), "dropped"); // no t= line
    // This skeleton does parse, but it has no section 0 to complete, so the drop comes from
    // sdpneg_complete_answer. The lines below go through the same steps one by one.
    EXPECT_EQ(answer(*table, *remote, times.size() + 2), "dropped");
    std::vector<char> buffer(times.size() + 2);
    (void)sdpneg_prepare_answer(table.get(), remote.get(), buffer);
    std::unique_ptr<sdp_message> local;
    sdp_init(local);
    ASSERT_EQ(sdp_parse(*local, buffer.data()), 0);
    EXPECT_EQ(local->media.count(), 0);
    EXPECT_EQ(sdpneg_complete_answer(table.get(), remote.get(), local.get(), table->slots[1].get(), 0), -1);
}

TEST(SdpnegSkeleton, OverlongLinesRefusedNotCut)
{
    auto table = table_of(common);
    char buffer[2048];

    // "m=" type " X " protocol " " up to 199 characters is written whole.
    std::string type(199 - std::string("m= X RTP/AVP ").size(), 'a');
    // The fixed parts "m= X RTP/AVP " take 13 characters, which leaves 186 for the type.
    auto fits = parsed(offer_head + "m=" + type + " 1 RTP/AVP 0\n");
    EXPECT_EQ(sdpneg_prepare_answer(table.get(), fits.get(), buffer), 0);
    EXPECT_NE(std::string(buffer).find("m=" + type + " X RTP/AVP \r\n"), std::string::npos);

    // One more letter makes 200 characters. The skeleton ends before that section, so the short
    // third one is not written either.
    auto longer = parsed(offer_head + "m=audio 1 RTP/AVP 0\nm=" + type + "b 1 RTP/AVP 0\nm=audio 2 RTP/AVP 0\n");
    EXPECT_EQ(sdpneg_prepare_answer(table.get(), longer.get(), buffer), -1);
    EXPECT_EQ(std::string(buffer), crlf(answer_head + "m=audio X RTP/AVP \n"));

    // t= lines: 99 characters with the line end at most.
    std::string start(99 - std::string("t= 0\r\n").size(), '1');
    // The fixed parts take 6 characters with CR LF, so start has 93 digits and the line is 99
    // long. The extra digit further down makes it 100, which is refused.
    auto time_fits = parsed("v=0\no=- 1 1 IN IP4 h\nt=" + start + " 0\nm=audio 1 RTP/AVP 0\n");
    EXPECT_EQ(sdpneg_prepare_answer(table.get(), time_fits.get(), buffer), 0);
    auto time_long = parsed("v=0\no=- 1 1 IN IP4 h\nt=" + start + "1 0\nm=audio 1 RTP/AVP 0\n");
    EXPECT_EQ(sdpneg_prepare_answer(table.get(), time_long.get(), buffer), -1);
    EXPECT_EQ(std::string(buffer), crlf(skeleton_session));

    // An m= line goes in only with its direction line.
    auto held = parsed(offer_head + "m=audio 1 RTP/AVP 0\na=sendonly\n");
    const std::size_t without_direction = crlf(answer_head).size() + std::string("m=audio X RTP/AVP \r\n").size();
    // At 101 + 2 this size would do for the m= line alone, by the steps seen in BufferTooSmall.
    // Its absence shows that the two lines go in together or not at all: without its direction the
    // section would read as open both ways.
    std::vector<char> small(without_direction + 2);
    EXPECT_EQ(sdpneg_prepare_answer(table.get(), held.get(), small), -1);
    EXPECT_EQ(std::string(small.data()), crlf(answer_head));
}

TEST(SdpnegSkeleton, MediaWithoutTypeOrProtocol)
{
    auto table = table_of(common);
    auto remote = parsed(offer_head + "m=audio 1 RTP/AVP 0\nm=audio 2 RTP/AVP 0\n");
    // Taken out after parsing, because the parser refuses an m= line without a protocol.
    sip_list_get(remote->media, 1)->protocol.reset();
    char buffer[512];
    EXPECT_EQ(sdpneg_prepare_answer(table.get(), remote.get(), buffer), -1);
    EXPECT_EQ(std::string(buffer), crlf(answer_head + "m=audio X RTP/AVP \n"));
}

TEST(SdpnegComplete, Refusals)
{
    auto table = table_of(common);
    auto remote = parsed(offer_head + "m=audio 1 RTP/AVP 0\nm=audio 2 RTP/AVP 8\n");
    auto local = parsed(answer_head + "m=audio X RTP/AVP \n");
    const sdp_media *pcmu = table->slots[1].get();
    auto no_rtpmap = codec("0", "PCMU/8000");
    // One record loses the value of its rtpmap and the next one its payload. The completion needs
    // both, for the a= line and the m= line.
    sip_list_get(no_rtpmap->attributes, 0)->value.reset();
    auto no_payload = codec("0", "PCMU/8000");
    sip_list_remove(no_payload->payloads, 0);

    EXPECT_EQ(sdpneg_complete_answer(nullptr, remote.get(), local.get(), pcmu, 0), -1);
    EXPECT_EQ(sdpneg_complete_answer(table.get(), nullptr, local.get(), pcmu, 0), -1);
    EXPECT_EQ(sdpneg_complete_answer(table.get(), remote.get(), nullptr, pcmu, 0), -1);
    EXPECT_EQ(sdpneg_complete_answer(table.get(), remote.get(), local.get(), nullptr, 0), -1);
    EXPECT_EQ(sdpneg_complete_answer(table.get(), remote.get(), local.get(), pcmu, -1), -1);
    EXPECT_EQ(sdpneg_complete_answer(table.get(), remote.get(), local.get(), pcmu, 1), -1); // no local m=1
    EXPECT_EQ(sdpneg_complete_answer(table.get(), remote.get(), local.get(), no_rtpmap.get(), 0), -1);
    EXPECT_EQ(sdpneg_complete_answer(table.get(), remote.get(), local.get(), no_payload.get(), 0), -1);
    // The refusals leave the local section as it was; the record without an rtpmap value has not
    // left its payload behind.
    EXPECT_EQ(sdp_get_media(local.get(), 0)->payloads.count(), 0);

    // The other way round: here the local message has a section 1 and the offer does not. The
    // number has to exist in both.
    auto short_remote = parsed(offer_head + "m=audio 1 RTP/AVP 0\n");
    auto two_local = parsed(answer_head + "m=audio X RTP/AVP \nm=audio X RTP/AVP \n");
    EXPECT_EQ(sdpneg_complete_answer(table.get(), short_remote.get(), two_local.get(), pcmu, 1), -1);

    ASSERT_EQ(sdpneg_complete_answer(table.get(), remote.get(), local.get(), pcmu, 0), 0);
    EXPECT_EQ(*sdp_get_payload(local.get(), 0, 0), "0");
    EXPECT_EQ(*sdp_get_attr_value(local.get(), 0, 0), "0 PCMU/8000");
}

TEST(SdpnegPrint, Dump)
{
    std::unique_ptr<sdpneg_table> table;
    sdpneg_init(table);
    auto pcmu = codec("0", "PCMU/8000");
    sdpneg_add_audio(table.get(), pcmu, -1);
    auto te = codec("101", "telephone-event/8000");
    auto fmtp = std::make_unique<sdp_attribute>();
    // The field gets no value, which the dump writes as "(null)", just as it does for a port that
    // is not set.
    fmtp->field = "fmtp";
    sip_list_add(te->attributes, std::move(fmtp), -1);
    sdpneg_add_audio(table.get(), te, 3);
    // The payload "t38" is not shown in the dump's m= line, where an X stands in its place. The
    // headings are written even for a group without codecs, as for video here.
    table->slots[SDPNEG_T38_FIRST] = codec("t38", "T38/8000", "image", "udptl");
    table->slots[SDPNEG_T38_FIRST]->port = "5000";

    testing::internal::CaptureStdout();
    EXPECT_EQ(sdpneg_print(table.get()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Audio codecs Supported:\n"
              "\tm=audio (null) RTP/AVP 0\n\ta=rtpmap:0 PCMU/8000\n\n"
              "\tm=audio (null) RTP/AVP 101\n\ta=rtpmap:101 telephone-event/8000\n\ta=fmtp:(null)\n\n"
              "Video codecs Supported:\n"
              "t38 configs Supported:\n"
              "m=image 5000 udptl X\n\ta=rtpmap:t38 T38/8000\n\n"
              "Application config Supported:\n");
    EXPECT_EQ(sdpneg_print(nullptr), -1);
}

} // namespace
