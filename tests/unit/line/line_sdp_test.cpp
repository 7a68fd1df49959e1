// The SDP bodies of a line's calls: offers, both answer builders against the
// offers a peer may send, the T.38 and hold descriptions, and the readers
// and editors they share.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "call_media.h"
#include "line/line_sdp.h"
#include "phone/call.h"
#include "sip/alias.h"

namespace {

const std::string OFFER = "v=0\no=peer 7 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n";
// T T stands for the session id and version of a description built here. The id comes from the
// clock, and LineSdp.Offers checks the real one against the time.
const std::string OURS = "v=0\no=ZUK T T IN IP4 10.0.0.5\ns=ZUK Session\nc=IN IP4 10.0.0.5\nt=0 0\n";
// What sdp_printed gives for a null description, so a builder that declines an offer compares
// equal to it.
const std::string NONE = "(none)";

// Rows are filled by position, so one that sets a later option must also give those before it: -1,
// 0, 1 leaves --ptime unset and --obddtmf off and turns --fast-crypt on.
struct answer_case {
    const char *name;
    std::string media;        // the offer's sections
    std::string line_answer;  // line_create_local_sdp: its sections, or NONE
    // The word "same" stands for line_answer, so a second text is spelled out where the two
    // builders differ.
    std::string call_answer;  // call_create_local_sdp
    int ptime = -1;           // --ptime
    int obddtmf = 0;
    int fast_crypt = 0;
    int t38_line = 0;
};

// Must stay above answer_cases, which is built from it: objects at namespace scope in one source
// file are initialised in the order of their definitions.
const std::string PCMU_ONLY = "m=audio 40000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";

// The answer follows the order of the offer, not of the local table: 8 0 101 meets local 0, 8, 18,
// 101 and stays 8 0 101. Types offered without an rtpmap, such as 18 and 0, still match and get
// one in the answer. A remote ptime of 300 becomes 20; with no remote value --ptime supplies the
// 30, and with neither there is no ptime line.
const answer_case answer_cases[] = {
    {"common codecs in offer order",
     "m=audio 5004 RTP/AVP 8 0 101\na=rtpmap:8 PCMA/8000\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n",
     "m=audio 40000 RTP/AVP 8 0 101\na=rtpmap:8 PCMA/8000\na=rtpmap:0 PCMU/8000\n"
     "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n",
     "same"},
    {"no common audio codec", "m=audio 5004 RTP/AVP 9\na=rtpmap:9 G722/8000\n", NONE, NONE},
    {"RTP/SAVP audio before RTP/AVP audio", "m=audio 5006 RTP/SAVP 0\nm=audio 5004 RTP/AVP 0\n", PCMU_ONLY, "same"},
    {"video before audio",
     "m=video 5008 RTP/AVP 96\na=rtpmap:96 H264/90000\nm=audio 5004 RTP/AVP 18 0\n",
     "m=audio 40000 RTP/AVP 18 0\na=rtpmap:18 G729/8000\na=rtpmap:0 PCMU/8000\n", "same"},
    {"image before audio on a line without T.38", "m=image 5010 udptl t38\nm=audio 5004 RTP/AVP 0\n",
     "m=image 0 udptl\n" + PCMU_ONLY, "same"},
    {"only telephone-event in common",
     "m=audio 5004 RTP/AVP 9 101\na=rtpmap:9 G722/8000\na=rtpmap:101 telephone-event/8000\n", NONE, NONE},
    // The line counts attributes, the call formats: a direction line keeps
    // the line's answer.
    {"only telephone-event, sendonly",
     "m=audio 5004 RTP/AVP 9 101\na=rtpmap:101 telephone-event/8000\na=sendonly\n",
     "m=audio 40000 RTP/AVP 101\na=recvonly\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n", NONE},
    {"remote ptime above 199", "m=audio 5004 RTP/AVP 0\na=ptime:300\n", PCMU_ONLY + "a=ptime:20\n", "same"},
    {"no remote ptime, --ptime 30", "m=audio 5004 RTP/AVP 0\n", PCMU_ONLY + "a=ptime:30\n", "same", 30},
    {"no ptime anywhere", "m=audio 5004 RTP/AVP 0\n", PCMU_ONLY, "same"},
    {"--obddtmf 1 and no telephone-event offered", "m=audio 5004 RTP/AVP 0\n",
     PCMU_ONLY + "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n",
     "m=audio 40000 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\n", -1,
     1},
    {"--fast-crypt, X-ACrypt offered", "m=audio 5004 RTP/AVP 0\nk=X-ACrypt\n",
     "m=audio 40000 RTP/AVP 0\nk=X-ACrypt\na=rtpmap:0 PCMU/8000\n", "same", -1, 0, 1},
    {"--fast-crypt, another key method", "m=audio 5004 RTP/AVP 0\nk=clear:abc\n", PCMU_ONLY, "same", -1, 0, 1},
    {"T.38 offer on a T.38 line", "m=image 5010 udptl t38\n", NONE, "m=image 40000 udptl t38\n", -1, 0, 0, 1},
    {"T.38 and --fast-crypt", "m=image 5010 udptl t38\n", NONE, "m=image 40000 udptl t38\nk=X-ACrypt\n", -1, 0, 1, 1},
};

TEST(LineSdp, AnswersToOffers)
{
    for (const answer_case &tc : answer_cases) {
        SCOPED_TRACE(tc.name);
        // A new line and call for each row, so that a T.38 flag set by one row does not show in
        // the next.
        call_media m;
        m.codecs({{0, "PCMU/8000"}, {8, "PCMA/8000"}, {18, "G729/8000"}, {101, "telephone-event/8000"}});
        m.open();
        // These options are globals. All three are written on each pass, so the 30 of one row
        // cannot reach the row after it.
        cmdline.ptime = tc.ptime;
        cmdline.obddtmf = tc.obddtmf;
        cmdline.fast_crypt = tc.fast_crypt;
        m.l->t38 = tc.t38_line;
        const auto offer = sdp_of(OFFER + tc.media);
        const auto expect = [](const std::string &media) { return media == NONE ? NONE : OURS + media; };
        EXPECT_EQ(expect(tc.line_answer), sdp_printed(line_create_local_sdp(m.l, offer.get()).get()));
        const std::string &call_answer = tc.call_answer == "same" ? tc.line_answer : tc.call_answer;
        EXPECT_EQ(expect(call_answer), sdp_printed(call_create_local_sdp(m.c, offer.get()).get()));
        // The flag on the call follows the answer: 1 after an accepted T.38 offer, 0 when a line
        // without T.38 answers the image section with port 0.
        EXPECT_EQ(tc.t38_line, m.c->t38);
        EXPECT_TRUE(m.mg->take().empty());  // building asks the gateway nothing
    }
}

// The shared table and the two accounts have one codec apiece and the offer has all three, so the
// payload type in the answer tells which table was used: 0 the shared one, 8 the line's account,
// 18 the call's.
TEST(LineSdp, AnswersTakeTheirAccountsCodecsWithAliasCodec)
{
    call_media m;
    m.codecs({{0, "PCMU/8000"}});
    m.open();
    cmdline.alias_codec = 1;
    alias *line_account = m.r.add_alias(m.g, 0, {"100"});
    alias *call_account = m.r.add_alias(m.g, 1, {"200"});
    for (alias *a : {line_account, call_account})
        ASSERT_EQ(0, sdpneg_init(a->codecs));
    m.codecs({{8, "PCMA/8000"}}, line_account->codecs.get());
    m.codecs({{18, "G729/8000"}}, call_account->codecs.get());
    m.l->alias = line_account;
    m.c->alias = call_account;
    const auto offer = sdp_of(OFFER + "m=audio 5004 RTP/AVP 0 8 18\n");
    EXPECT_EQ(OURS + "m=audio 40000 RTP/AVP 8\na=rtpmap:8 PCMA/8000\n",
              sdp_printed(line_create_local_sdp(m.l, offer.get()).get()));
    EXPECT_EQ(OURS + "m=audio 40000 RTP/AVP 18\na=rtpmap:18 G729/8000\n",
              sdp_printed(call_create_local_sdp(m.c, offer.get()).get()));
    // The call keeps its account; switching the option off is enough to return to the shared
    // table.
    cmdline.alias_codec = 0;
    EXPECT_EQ(OURS + PCMU_ONLY, sdp_printed(call_create_local_sdp(m.c, offer.get()).get()));
}

TEST(LineSdp, WanAddressOnlyUnderProxyModeAndNotForT38)
{
    const std::string offer_text = OFFER + "m=audio 5004 RTP/AVP 0\n";
    const std::string wan = "v=0\no=ZUK T T IN IP4 203.0.113.9\ns=ZUK Session\nc=IN IP4 203.0.113.9\nt=0 0\n";
    struct {
        int proxy_mode;
        std::string answer;
    } cases[] = {{0, OURS + PCMU_ONLY}, {1, wan + PCMU_ONLY}};
    for (const auto &tc : cases) {
        call_media m;
        m.codecs({{0, "PCMU/8000"}});
        m.open();
        // The WAN address is set in both passes, so proxy_mode alone decides. With it on, the
        // audio answer has that address in both o= and c=, while the T.38 description keeps the
        // local one.
        cmdline.wan_addr = "203.0.113.9";
        cmdline.proxy_mode = tc.proxy_mode;
        EXPECT_EQ(OURS + "m=image 40000 udptl t38\n", sdp_printed(call_create_t38_sdp(m.c).get()));
        const auto offer = sdp_of(offer_text);
        EXPECT_EQ(tc.answer, sdp_printed(line_create_local_sdp(m.l, offer.get()).get()));
        // The channel record keeps the address it announced.
        char address[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &call_get_channel_info(m.c)->local_rtp->sin_addr, address, sizeof address);
        EXPECT_EQ(tc.proxy_mode ? "203.0.113.9" : "10.0.0.5", std::string(address));
    }
}

TEST(LineSdp, NothingWithoutCallOrChannel)
{
    call_media m;
    m.codecs({{0, "PCMU/8000"}});
    const auto offer = sdp_of(OFFER + "m=audio 5004 RTP/AVP 0\n");
    // No channel yet.
    EXPECT_EQ(nullptr, line_create_sdp(m.l));
    EXPECT_EQ(nullptr, line_create_sdp_with_call(m.l, m.c));
    EXPECT_EQ(nullptr, line_create_local_sdp(m.l, offer.get()));
    EXPECT_EQ(nullptr, line_create_t38_sdp(m.l));
    EXPECT_EQ(nullptr, call_create_local_sdp(m.c, offer.get()));
    EXPECT_EQ(nullptr, call_create_t38_sdp(m.c));
    // A T.38 description that could not be built must leave the call unmarked; a built one sets
    // the flag to 1, as Offers checks.
    EXPECT_EQ(0, m.c->t38);
    m.open();
    call *current = m.l->call;
    m.l->call = nullptr;
    EXPECT_EQ(nullptr, line_create_sdp(m.l));
    EXPECT_EQ(nullptr, line_create_local_sdp(m.l, offer.get()));
    EXPECT_EQ(nullptr, line_create_t38_sdp(m.l));
    // Put back so that the last check has a call and a channel and lacks just the offer.
    m.l->call = current;
    EXPECT_EQ(nullptr, line_create_local_sdp(m.l, nullptr));
}

TEST(LineSdp, Offers)
{
    call_media m;
    m.codecs({{0, "PCMU/8000"}, {8, "PCMA/8000"}, {18, "G729/8000"}, {101, "telephone-event/8000"}});
    m.open();
    // The user agent replaces the built-in names in o= and s=; after the reset further down they
    // return.
    m.r.ph.user_agent = "GW-1";
    sdp_ptime = 20;
    cmdline.fast_crypt = 1;
    // The clock is read before and after the build because a second may tick over in between, and
    // a single reading would then not match the session id.
    const long long before = time(nullptr);
    const auto offer = line_create_sdp(m.l);
    const long long after = time(nullptr);
    const std::string head = "v=0\no=GW-1 T T IN IP4 10.0.0.5\ns=GW-1\nc=IN IP4 10.0.0.5\nt=0 0\n";
    const std::string codecs = "a=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\na=rtpmap:18 G729/8000\n"
                               "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\na=ptime:20\n";
    EXPECT_EQ(head + "m=audio 40000 RTP/AVP 0 8 18 101\nk=X-ACrypt\n" + codecs, sdp_printed(offer.get()));
    const long long id = std::stoll(*offer->origin_session_id);
    EXPECT_LE(before, id);
    EXPECT_GE(after, id);
    // The offer for a given call has no key line.
    EXPECT_EQ(head + "m=audio 40000 RTP/AVP 0 8 18 101\n" + codecs,
              sdp_printed(line_create_sdp_with_call(m.l, m.c).get()));
    m.r.ph.user_agent.reset();
    EXPECT_EQ(OURS + "m=image 40000 udptl t38\nk=X-ACrypt\n", sdp_printed(line_create_t38_sdp(m.l).get()));
    EXPECT_EQ(1, m.c->t38);
}

TEST(LineSdp, HoldCopies)
{
    auto local = sdp_of(OFFER + "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n");
    // A hold copy takes the local version plus one, and the local description moves past it: 41
    // gives a copy at 42, the next copy has 44 and local ends at 45. Successive descriptions of
    // the session thus carry rising versions.
    local->origin_session_version = "41";
    // The copy states the hold in two ways: the all-zero connection address, which is the older
    // form, and the sendonly attribute.
    const auto first = sdp_create_hold(local.get());
    const auto second = sdp_create_hold(local.get());
    EXPECT_EQ("v=0\no=peer 7 42 IN IP4 192.0.2.1\ns=-\nc=IN IP4 0.0.0.0\nt=0 0\n"
              "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=sendonly\n",
              sdp_printed(first.get()));
    EXPECT_EQ("44", *second->origin_session_version);
    EXPECT_EQ("45", *local->origin_session_version);
    EXPECT_EQ("192.0.2.1", *sdp_get_conn_addr(local.get(), -1, 0));  // the local one keeps its address
    EXPECT_EQ(nullptr, sdp_create_hold(nullptr));
}

// The first non-zero ptime in an audio section wins: 0 then 20 gives 20, and 20 then 30 gives 20.
// Video is skipped and the attribute name ignores case. A result of 0 means none, but -5 comes
// back as it is, so a caller cannot take a non-zero result to be positive.
TEST(LineSdp, PacketTime)
{
    struct {
        const char *media;
        int ptime;
    } cases[] = {
        {"m=audio 5004 RTP/AVP 0\n", 0},
        {"m=audio 5004 RTP/AVP 0\na=ptime:30\na=ptime:40\n", 30},
        {"m=video 5008 RTP/AVP 96\na=ptime:40\nm=audio 5004 RTP/AVP 0\na=ptime:30\n", 30},
        {"m=audio 5004 RTP/AVP 0\na=ptime:0\nm=audio 5006 RTP/AVP 0\na=PTIME:20\n", 20},
        {"m=audio 5004 RTP/AVP 0\na=ptime:20\nm=audio 5006 RTP/AVP 0\na=ptime:30\n", 20},
        {"m=audio 5004 RTP/AVP 0\na=ptime:-5\n", -5},
        {"m=audio 5004 RTP/AVP 0\na=ptime\n", 0},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(tc.ptime, sdp_get_ptime(sdp_of(OFFER + tc.media).get())) << tc.media;
    EXPECT_EQ(0, sdp_get_ptime(nullptr));
}

// The payload type is read from the rtpmap line, so it may be 97 as well as 101. The event type
// under video, 96, is passed over because audio is asked for. No match gives -1, since 0 is itself
// a valid payload type.
TEST(LineSdp, TelephoneEventPayload)
{
    struct {
        const char *media;
        int pt;
    } cases[] = {
        {"m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n", -1},
        {"m=audio 5004 RTP/AVP 0 97\na=rtpmap:0 PCMU/8000\na=RTPMAP:97 telephone-event/8000\n", 97},
        {"m=video 5008 RTP/AVP 96\na=rtpmap:96 telephone-event/8000\nm=audio 5004 RTP/AVP 101\n"
         "a=rtpmap:101 telephone-event/8000\n",
         101},
    };
    for (const auto &tc : cases)
        EXPECT_EQ(tc.pt, sdp_get_telephone_event_pt(sdp_of(OFFER + tc.media).get(), "audio", "x")) << tc.media;
}

TEST(LineSdp, StripKeepsAudioAndImageWithPortZero)
{
    // The ports number the sections. 1 and 4 go as video, in either letter case, and 2 goes for
    // its savp profile; 3 and 5 stay in order with port 0, which in SDP declines a stream.
    auto sdp = sdp_of(OFFER +
                      "m=video 1 RTP/AVP 96\nm=audio 2 rtp/savp 0\nm=audio 3 RTP/AVP 0\nm=VIDEO 4 RTP/AVP 96\n"
                      "m=image 5 udptl t38\n");
    sdp_strip_answer_media(sdp.get());
    EXPECT_EQ(OFFER + "m=audio 0 RTP/AVP 0\nm=image 0 udptl t38\n", sdp_printed(sdp.get()));
}

}  // namespace
