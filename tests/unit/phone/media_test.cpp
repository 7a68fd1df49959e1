// Media control against a recording media-gateway client: what each
// operation asks the gateway, from which parts of the descriptions, and what
// a failing gateway leaves open.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "call_media.h"
#include "parser/sip_from.h"
#include "phone/call.h"
#include "phone/media.h"

namespace {

using lines = std::vector<std::string>;

const std::string OFFER = "v=0\no=peer 7 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n";
const std::string LOCAL = "v=0\no=ZUK 5 5 IN IP4 10.0.0.5\ns=ZUK Session\nc=IN IP4 10.0.0.5\nt=0 0\n";
// The recorded text of a first open: session 0, channel 1. Its rrtcp end is the server address set
// by the fixture's constructor, so the two have to change together.
const std::string OPEN = "open 0 1 kind=3 param=1 rrtcp=192.0.2.10:5060";
const std::string ENDS = "kind=3 param=1 lrtp=10.0.0.5:40000 lrtcp=10.0.0.5:40001 rrtp=192.0.2.1:5004 rrtcp=192.0.2.1:5005";

struct media_fixture : call_media {
    media_fixture()
    {
        // The server address must be in place before anything opens, because the open request
        // names it as the channel's remote end. Address and port are kept in network byte order,
        // as sockaddr_in requires.
        r.ph.server_addr.sin_family = AF_INET;
        inet_pton(AF_INET, "192.0.2.10", &r.ph.server_addr.sin_addr);
        r.ph.server_addr.sin_port = htons(5060);
    }
    // The call with its channel open and both descriptions.
    void talking(const std::string &remote_media, const std::string &local_media = "m=audio 40000 RTP/AVP 0\n")
    {
        // A fatal failure inside open() returns only from open() itself; the wrapper makes this
        // helper return too, so descriptions are not put on a call whose channel failed to open.
        ASSERT_NO_FATAL_FAILURE(open());
        c->remote_sdp = sdp_of(OFFER + remote_media);
        c->local_sdp = sdp_of(LOCAL + local_media);
    }
    // Adds a second, non-current call to the line that already holds a session. Its media state is
    // written directly instead of going through an open, so tests can choose the session number
    // and the recorder has no requests from it.
    call *pending_call(int session)
    {
        call *p = r.add_call(l, "p", false);
        p->mg_session = session;
        p->mg_channel = 1;
        // The recorder must know the session too, or open_sessions() would not list it. This
        // leaves no request behind: the tests that follow it expect only their own lines from
        // take().
        mg->add_session(session);
        return p;
    }
};

TEST(Media, OpenAsksForASessionAndChannelOneTowardsTheServer)
{
    media_fixture m;
    // Set before the open, since the outgoing path sends its session attributes between creating
    // the session and opening the channel. It stays on for the second call below, which shows that
    // call_open_media ignores it.
    cmdline.xor_crypt = 1;
    ASSERT_EQ(0, phone_open_media(&m.r.ph, m.c));
    EXPECT_EQ((lines{"create 0 -> 0", "attr 0 crypt=XOR", OPEN}), m.mg->take());
    // Session ids start at 0, so 0 is a real session and cannot serve as the mark for "none"; -1
    // does that after a close or a failed open.
    EXPECT_EQ(0, m.c->mg_session);
    EXPECT_EQ(1, m.c->mg_channel);
    EXPECT_TRUE(call_holds_media(m.c));
    // An incoming call's open sets no session attribute.
    call *second = m.r.add_call(m.l, "b", false);
    // The first call still holds session 0, so this one gets session 1. The channel is 1 again,
    // because channel numbers count within their session.
    ASSERT_EQ(0, call_open_media(second));
    EXPECT_EQ((lines{"create 0 -> 1", "open 1 1 kind=3 param=1 rrtcp=192.0.2.10:5060"}), m.mg->take());
    EXPECT_EQ(1, second->mg_session);
}

TEST(Media, FailedOpenLeavesOnlyTheSessionsCallsHold)
{
    using open_fn = std::function<int(media_fixture &)>;
    // Both ways to open, the outgoing one through the phone and the incoming one on the call
    // alone, must clean up alike. Wrapping them in one signature lets the same checks run on each.
    const open_fn openers[] = {[](media_fixture &m) { return phone_open_media(&m.r.ph, m.c); },
                               [](media_fixture &m) { return call_open_media(m.c); }};
    for (const open_fn &open : openers) {
        // The channel is refused: its session goes too.
        media_fixture m;
        // Requests named here are recorded and then answered with a failure, so the refused open
        // still appears in the list, followed by the close that gives session 0 back.
        m.mg->fail_on = {"open"};
        EXPECT_EQ(-1, open(m));
        EXPECT_EQ((lines{"create 0 -> 0", OPEN, "close 0"}), m.mg->take());
        EXPECT_EQ(std::vector<int>{}, m.mg->open_sessions());
        EXPECT_FALSE(call_holds_media(m.c));

        // No session to be had: a held and a waiting call keep theirs, the
        // stale one goes.
        media_fixture n;
        n.pending_call(0)->kind = CALL_KIND_HELD;
        n.pending_call(1)->kind = CALL_KIND_WAITING;
        // Session 2 is known to the gateway but belongs to no call, which is what makes it stale.
        // Sessions 0 and 1 are held by the two pending calls above.
        n.mg->add_session(2);
        n.mg->fail_on = {"create"};
        EXPECT_EQ(-1, open(n));
        // A refused create makes the opener look for sessions that no call on the line holds and
        // close those. It does not try the create again: the open still fails, and the freed
        // session helps only a later attempt.
        EXPECT_EQ((lines{"create 0 -> -1", "close 2"}), n.mg->take());
        EXPECT_EQ((std::vector<int>{0, 1}), n.mg->open_sessions());
        // The failed open leaves -1 and not 0, as 0 is the session of the held call and a later
        // close could otherwise take it away.
        EXPECT_EQ(-1, n.c->mg_session);
    }
}

TEST(Media, CloseReleasesOnlyASessionTheCallHolds)
{
    using close_fn = std::function<int(media_fixture &, call *)>;
    const close_fn closers[] = {[](media_fixture &m, call *c) { return phone_close_media(&m.r.ph, c); },
                                [](media_fixture &, call *c) { return call_close_media(c); }};
    for (const close_fn &close : closers) {
        media_fixture m;
        // open() leaves no requests in the recorder, so the list checked below holds the close
        // alone.
        m.open();
        EXPECT_EQ(0, close(m, m.c));
        EXPECT_EQ((lines{"close 0"}), m.mg->take());
        EXPECT_EQ(-1, m.c->mg_session);
        // A second close succeeds without asking the gateway anything. Callers may therefore close
        // on several paths without tracking whether an earlier one did.
        EXPECT_EQ(0, close(m, m.c));  // closed already
        EXPECT_TRUE(m.mg->take().empty());

        // A call that never opened media (session id 0 by creation) leaves
        // session 0 to the call that holds it.
        media_fixture n;
        // This is the dangerous mix: n.c also carries session id 0, left from its creation, but
        // never opened a channel. Closing by the id alone would cut off the held call.
        call *held = n.pending_call(0);
        EXPECT_EQ(0, close(n, n.c));
        EXPECT_TRUE(n.mg->take().empty());
        // Even with nothing to release, the id is moved to -1, so it no longer looks like the
        // other call's session 0.
        EXPECT_EQ(-1, n.c->mg_session);
        EXPECT_TRUE(call_holds_media(held));
    }
}

struct codec_case {
    const char *media;   // the remote's sections
    const char *format;  // the format of the set-info request, nullptr when nothing matches
};

// The fpp value is the remote's ptime divided by the codec's frame length fms. A ptime of 20 gives
// 2 frames of 10 ms for g729 and 20 frames of 1 ms for ulaw; 30 gives 3 for g729. For g7231, 20 /
// 30 would be 0 and is raised to 1, as is the result of a negative ptime. Without a ptime line fpp
// stays 0. The last rows match nothing: a video section, a payload that is no number, and an
// rtpmap naming a codec the gateway does not share.
const codec_case codec_cases[] = {
    {"m=audio 5004 RTP/AVP 18 0\n", "fmt=g729 pt=18 rate=0 clock=8000 fbytes=10 spf=0 fpp=0 fms=10"},
    {"m=audio 5004 RTP/AVP 96\na=rtpmap:96 PCMU/8000\n", "fmt=ulaw pt=96 rate=0 clock=8000 fbytes=8 spf=0 fpp=0 fms=1"},
    {"m=audio 5004 RTP/AVP 18\na=ptime:20\n", "fmt=g729 pt=18 rate=0 clock=8000 fbytes=10 spf=0 fpp=2 fms=10"},
    {"m=audio 5004 RTP/AVP 18\na=ptime:30\n", "fmt=g729 pt=18 rate=0 clock=8000 fbytes=10 spf=0 fpp=3 fms=10"},
    {"m=audio 5004 RTP/AVP 0\na=ptime:20\n", "fmt=ulaw pt=0 rate=0 clock=8000 fbytes=8 spf=0 fpp=20 fms=1"},
    {"m=audio 5004 RTP/AVP 4\na=ptime:20\n", "fmt=g7231 pt=4 rate=0 clock=8000 fbytes=24 spf=0 fpp=1 fms=30"},
    {"m=audio 5004 RTP/AVP 18\na=ptime:-20\n", "fmt=g729 pt=18 rate=0 clock=8000 fbytes=10 spf=0 fpp=1 fms=10"},
    // The payload type and rate are the match's, not those of an rtpmap
    // read before it.
    {"m=audio 5004 RTP/AVP 97\na=rtpmap:97 AMR/16000\nm=audio 5006 RTP/AVP 8\n",
     "fmt=alaw pt=8 rate=0 clock=8000 fbytes=8 spf=0 fpp=0 fms=1"},
    {"m=audio 5004 RTP/AVP 97 98\na=rtpmap:97 AMR/16000\na=rtpmap:98 PCMA/8000\n",
     "fmt=alaw pt=98 rate=0 clock=8000 fbytes=8 spf=0 fpp=0 fms=1"},
    {"m=video 5004 RTP/AVP 0\n", nullptr},
    {"m=audio 5004 RTP/AVP pcmu\n", nullptr},
    {"m=audio 5004 RTP/AVP 96\na=rtpmap:96\na=rtpmap:96 G722/8000\n", nullptr},
};

TEST(Media, ChannelFormatFromTheCodecTheRemoteSharesWithTheGateway)
{
    // The table's texts are copied into strings so that the long name, which is built at run time,
    // can join the same loop.
    std::vector<std::pair<std::string, const char *>> cases;
    for (const codec_case &tc : codec_cases)
        cases.emplace_back(tc.media, tc.format);
    // A name longer than any buffer is read within its value.
    cases.emplace_back("m=audio 5004 RTP/AVP 96\na=rtpmap:96 " + std::string(3000, 'G') + "/8000\n", nullptr);
    for (const auto &[media, format] : cases) {
        SCOPED_TRACE(media);
        media_fixture m;
        m.talking(media);
        EXPECT_EQ(format ? 0 : -1, phone_set_channel_info(&m.r.ph, m.c));
        const lines got = m.mg->take();
        // Without a shared codec the call fails before any request goes out, so the channel keeps
        // whatever it was set to.
        if (!format) {
            EXPECT_TRUE(got.empty());
            continue;
        }
        // These descriptions list no telephone-event payload, so the audio format is the only
        // request; with one there would be a second.
        ASSERT_EQ(1u, got.size());
        // Only the part from "fmt=" on is compared, the + 1 stepping over the blank before it. The
        // ends in front of it have a test of their own.
        EXPECT_EQ(std::string(format), got[0].substr(got[0].find(" fmt=") + 1));
    }
}

TEST(Media, EndsOfTheChannel)
{
    struct {
        const char *media;
        int nat_fw;
        const char *remote_ends;
    } cases[] = {
        {"m=audio 5004 RTP/AVP 0\n", 0, "rrtp=192.0.2.1:5004 rrtcp=192.0.2.1:5005"},
        {"m=audio 6000 RTP/AVP 0\nc=IN IP4 198.51.100.7\n", 0, "rrtp=198.51.100.7:6000 rrtcp=198.51.100.7:6001"},
        {"m=audio 5004 RTP/AVP 0\n", 1, "rrtp=203.0.113.20:5004 rrtcp=203.0.113.20:5005"},
        {"m=audio 99999 RTP/AVP 0\n", 0, ""},
        // The answer leaves an RTP/SAVP section out; media goes to the one it took.
        {"m=audio 6000 RTP/SAVP 0\nm=audio 6002 RTP/AVP 0\n", 0, "rrtp=192.0.2.1:6002 rrtcp=192.0.2.1:6003"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.media);
        media_fixture m;
        m.talking(tc.media);
        cmdline.nat_fw = tc.nat_fw;
        // Every case gets a remote target, also those without nat_fw. That way they show that its
        // address is used only when the option asks for it.
        m.c->dialog->remote_target = std::make_unique<sip_from>();
        ASSERT_EQ(0, sip_from_parse(*m.c->dialog->remote_target, "<sip:100@203.0.113.20:5062>"));
        ASSERT_EQ(0, phone_set_channel_info(&m.r.ph, m.c));
        // The request has no placeholder for missing remote ends, so the separating blank may be
        // added only when there are some.
        const std::string remote = *tc.remote_ends ? std::string(" ") + tc.remote_ends : "";
        EXPECT_EQ((lines{"set_info 0 1 kind=3 param=1 lrtp=10.0.0.5:40000 lrtcp=10.0.0.5:40001" + remote +
                         " fmt=ulaw pt=0 rate=0 clock=8000 fbytes=8 spf=0 fpp=0 fms=1"}),
                  m.mg->take());
    }
}

TEST(Media, TelephoneEventPayloadFollowsTheAudio)
{
    media_fixture m;
    // The audio payload comes first and the event payload second; a static payload such as 0 needs
    // no rtpmap, a dynamic one such as 96 does.
    m.talking("m=audio 5004 RTP/AVP 0 96\na=rtpmap:96 telephone-event/8000\n");
    ASSERT_EQ(0, phone_set_channel_info(&m.r.ph, m.c));
    const lines got = m.mg->take();
    ASSERT_EQ(2u, got.size());
    // The event format goes out as a request of its own after the audio one. It carries no ends
    // and kind=0, so it adds to the channel without moving the addresses just set.
    EXPECT_EQ("set_info 0 1 kind=0 param=1 fmt=rfc2833 pt=96 rate=0 clock=0 fbytes=0 spf=0 fpp=0 fms=0", got[1]);
    // Without one the channel keeps its audio format alone.
    m.c->remote_sdp = sdp_of(OFFER + "m=audio 5004 RTP/AVP 0\n");
    // Asked for directly, a missing event payload is a failure; inside phone_set_channel_info it
    // is not, and that call still returns 0. The single request counted below is the audio one, so
    // the failing call sent nothing.
    EXPECT_EQ(-1, phone_set_rfc2833_channel_info(&m.r.ph, m.c));
    EXPECT_EQ(0, phone_set_channel_info(&m.r.ph, m.c));
    EXPECT_EQ(1u, m.mg->take().size());
}

TEST(Media, InitFromTheLocalOrAFreshAnswer)
{
    // Unlike phone_set_channel_info, the init request names only the remote ends; the local ones
    // do not appear in it.
    const std::string remote_ends = "set_info 0 1 kind=3 param=1 rrtp=192.0.2.1:5004 rrtcp=192.0.2.1:5005 ";
    const std::string ulaw = "fmt=ulaw pt=0 rate=0 clock=8000 fbytes=8 spf=0 fpp=0 fms=1";
    const std::string alaw = "fmt=alaw pt=8 rate=0 clock=8000 fbytes=8 spf=0 fpp=0 fms=1";
    // With use_local the codec is the one in our stored description, payload 0. Without it an
    // answer is made anew from the remote's "8 0", and alaw wins because the remote lists it
    // first, although our table starts with PCMU. A refused set_info stops the sequence, so a
    // channel without a format is not enabled; no_enable leaves out the second request on purpose.
    struct {
        int use_local, no_enable;
        std::string fail_on;
        int result;
        lines requests;
    } cases[] = {
        {1, 0, "", 0, {remote_ends + ulaw, "enable 0 1 mode=1"}},
        {1, 1, "", 0, {remote_ends + ulaw}},
        {0, 0, "", 0, {remote_ends + alaw, "enable 0 1 mode=1"}},
        {1, 0, "set_info", -1, {remote_ends + ulaw}},
        {1, 0, "enable", -1, {remote_ends + ulaw, "enable 0 1 mode=1"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.use_local << tc.no_enable << tc.fail_on);
        media_fixture m;
        // Both codecs must be on offer here, or the fresh answer would have no choice to make and
        // could not differ from the local description.
        m.codecs({{0, "PCMU/8000"}, {8, "PCMA/8000"}});
        m.talking("m=audio 5004 RTP/AVP 8 0\n");
        m.mg->fail_on = {tc.fail_on};
        EXPECT_EQ(tc.result, phone_init_media(&m.r.ph, m.c, tc.use_local, tc.no_enable));
        EXPECT_EQ(tc.requests, m.mg->take());
    }
    media_fixture m;
    // Payload 9 is not among the codecs on offer, so no answer can be formed and the gateway is
    // not asked at all.
    m.talking("m=audio 5004 RTP/AVP 9\n");
    EXPECT_EQ(-1, phone_init_media(&m.r.ph, m.c, 0, 0));  // nothing to answer with
    EXPECT_TRUE(m.mg->take().empty());
}

TEST(Media, CipherAttributesOfTheSession)
{
    // With fast_crypt the remote's k= line decides: X-ACrypt is passed on, any other method such
    // as "prompt" gives an empty crypt value, and no k= line gives no attribute. The vos option
    // sends the call's reference number before its cipher name. When several options are on, each
    // sends its own attribute in a fixed order.
    struct {
        const char *name;
        const char *key;
        void (*set)();
        lines attrs;
    } cases[] = {
        {"fast, X-ACrypt", "k=X-ACrypt\n", [] { cmdline.fast_crypt = 1; }, {"attr 0 crypt=X-ACrypt"}},
        {"fast, another method", "k=prompt\n", [] { cmdline.fast_crypt = 1; }, {"attr 0 crypt="}},
        {"fast, no key", "", [] { cmdline.fast_crypt = 1; }, {}},
        {"vos", "", [] { cmdline.vos_crypt = 1; }, {"attr 0 callReferenceValue=7", "attr 0 crypt=VOS2000"}},
        {"n2c", "", [] { cmdline.n2c_crypt = 1; }, {"attr 0 crypt=N2C"}},
        {"ecm", "", [] { cmdline.ecm_crypt = 1; }, {"attr 0 crypt=ECM"}},
        {"xor", "", [] { cmdline.xor_crypt = 1; }, {"attr 0 crypt=XOR"}},
        {"rc4 sets none", "", [] { cmdline.rc4_crypt = 1; }, {}},
        {"all, in order", "k=X-ACrypt\n",
         [] { cmdline.fast_crypt = cmdline.vos_crypt = cmdline.n2c_crypt = cmdline.ecm_crypt = cmdline.xor_crypt = 1; },
         {"attr 0 crypt=X-ACrypt", "attr 0 callReferenceValue=7", "attr 0 crypt=VOS2000", "attr 0 crypt=N2C",
          "attr 0 crypt=ECM", "attr 0 crypt=XOR"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        media_fixture m;
        m.talking(std::string("m=audio 5004 RTP/AVP 0\n") + tc.key);
        m.c->vos_ref = 7;
        // The options are global, so they are set after the fixture is built. The expected lists
        // hold only if each new fixture starts with the options of the case before it cleared.
        tc.set();
        m.mg->fail_on = {"attr"};  // their failures change nothing
        ASSERT_EQ(0, phone_enable_media(&m.r.ph, m.c));
        // Enabling comes last, after the attributes, so the session has its cipher settings before
        // media flows.
        lines expected = tc.attrs;
        expected.push_back("enable 0 1 mode=1");
        EXPECT_EQ(expected, m.mg->take());
    }
}

TEST(Media, T38Channel)
{
    // Of two image sections the first gives the port, 5010 and not 5012. The buffer size is
    // written in hex: 0x7d0 is 2000, seen as fbytes=2000, and the datagram size 400 appears as
    // spf=400. The error correction attribute is found although its name is in lower case, and FEC
    // gives fpp=1.
    const std::string remote = "m=image 5010 udptl t38\na=T38FaxVersion:0\na=T38FaxMaxBuffer:0x7d0\n"
                               "a=T38FaxMaxDatagram:400\na=t38faxudpec:T38UDPFEC\na=T38FaxFillBitRemoval\n"
                               "m=image 5012 udptl t38\na=T38FaxVersion:3\n";
    const std::string remote_ends = "rrtp=192.0.2.1:5010 rrtcp=192.0.2.1:5011";
    media_fixture m;
    m.talking(remote, "m=image 40000 udptl t38\n");
    // Set by hand so that the check after the request can see it being cleared.
    m.c->t38 = 1;
    ASSERT_EQ(0, phone_set_t38_channel_info(&m.r.ph, m.c, 1));
    EXPECT_EQ((lines{"set_info 0 1 kind=3 param=1 lrtp=10.0.0.5:40000 lrtcp=10.0.0.5:40001 " + remote_ends +
                     " fmt=t38fax pt=3 rate=1 clock=1 fbytes=2000 spf=400 fpp=1 fms=0"}),
              m.mg->take());
    EXPECT_EQ(0, m.c->t38);

    // Init names only the remote ends, as for audio, and then enables the channel.
    ASSERT_EQ(0, phone_init_t38_media(&m.r.ph, m.c, 0, 0));
    EXPECT_EQ((lines{"set_info 0 1 kind=3 param=1 " + remote_ends +
                         " fmt=t38fax pt=3 rate=0 clock=1 fbytes=2000 spf=400 fpp=1 fms=0",
                     "enable 0 1 mode=1"}),
              m.mg->take());
    // Our own description carries no parameters.
    ASSERT_EQ(0, phone_init_t38_media(&m.r.ph, m.c, 1, 0));
    EXPECT_EQ((lines{"set_info 0 1 kind=3 param=1 " + remote_ends +
                         " fmt=t38fax pt=0 rate=0 clock=1 fbytes=0 spf=0 fpp=0 fms=0",
                     "enable 0 1 mode=1"}),
              m.mg->take());

    // Redundancy; no image section on either side.
    m.c->remote_sdp = sdp_of(OFFER + "m=image 5010 udptl t38\na=T38FaxUdpEC:t38UDPRedundancy\n");
    ASSERT_EQ(0, phone_init_t38_media(&m.r.ph, m.c, 0, 0));
    // The first entry is the set_info request; taking the list also drops the enable after it,
    // which keeps the last check of this test meaningful.
    EXPECT_NE(std::string::npos, m.mg->take()[0].find(" fpp=0 "));
    m.c->local_sdp = sdp_of(LOCAL + "m=audio 40000 RTP/AVP 0\n");
    // The remote still offers an image section at this point, so the missing section on our own
    // side is enough for a refusal.
    EXPECT_EQ(-1, phone_set_t38_channel_info(&m.r.ph, m.c, 0));
    m.c->remote_sdp = sdp_of(OFFER + "m=audio 5004 RTP/AVP 0\n");
    EXPECT_EQ(-1, phone_init_t38_media(&m.r.ph, m.c, 0, 0));
    EXPECT_TRUE(m.mg->take().empty());
}

TEST(Media, ChannelModes)
{
    // A conference needs two steps: the channel is disabled first and then enabled with mode 2. If
    // the disable is refused, the second request is not sent and the failure is returned.
    struct {
        const char *name;
        int (*op)(phone *, call *);
        std::string fail_on;
        int result;
        lines requests;
    } cases[] = {
        {"enable", phone_enable_media, "", 0, {"enable 0 1 mode=1"}},
        {"disable", phone_disable_media, "", 0, {"enable 0 1 mode=0"}},
        {"conference", phone_enable_media_conf, "", 0, {"enable 0 1 mode=0", "enable 0 1 mode=2"}},
        {"conference refused", phone_enable_media_conf, "enable", -1, {"enable 0 1 mode=0"}},
        {"close channel", phone_close_channel, "", 0, {"close_channel 0 1"}},
        {"close channel refused", phone_close_channel, "close_channel", -1, {"close_channel 0 1"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        media_fixture m;
        m.open();
        m.mg->fail_on = {tc.fail_on};
        EXPECT_EQ(tc.result, tc.op(&m.r.ph, m.c));
        EXPECT_EQ(tc.requests, m.mg->take());
    }
}

TEST(Media, NothingWithoutLineOrClient)
{
    // The two close operations are left out because they answer 0, not -1, for a call that holds
    // no media; they refuse only a null call, as checked at the end.
    const std::function<int(call *)> ops[] = {
        [](call *c) { return phone_open_media(nullptr, c); },
        [](call *c) { return call_open_media(c); },
        [](call *c) { return phone_set_channel_info(nullptr, c); },
        [](call *c) { return phone_init_media(nullptr, c, 1, 0); },
        [](call *c) { return phone_set_rfc2833_channel_info(nullptr, c); },
        [](call *c) { return phone_set_t38_channel_info(nullptr, c, 0); },
        [](call *c) { return phone_init_t38_media(nullptr, c, 1, 0); },
        [](call *c) { return phone_enable_media(nullptr, c); },
        [](call *c) { return phone_disable_media(nullptr, c); },
        [](call *c) { return phone_enable_media_conf(nullptr, c); },
        [](call *c) { return phone_close_channel(nullptr, c); },
    };
    for (const auto &op : ops) {
        media_fixture m;
        // Opening and describing the call first means that the last check of the loop meets a call
        // with a session and both descriptions, whose line has lost its client.
        m.talking("m=audio 5004 RTP/AVP 0\na=rtpmap:101 telephone-event/8000\n");
        EXPECT_EQ(-1, op(nullptr));
        // A call that belongs to no line: there is no way from it to a gateway client, so the
        // operation has to notice the missing line before following it.
        call loose;
        call_init(&loose, nullptr);
        EXPECT_EQ(-1, op(&loose));
        m.l->mgcli.reset();
        EXPECT_EQ(-1, op(m.c));
    }
    EXPECT_EQ(-1, phone_close_media(nullptr, nullptr));
    EXPECT_EQ(-1, call_close_media(nullptr));
}

}  // namespace
