// A call's media against the stand-in gateway over its real socket: the
// requests on the wire for a whole call, and a gateway that refuses channels
// finding nothing left open.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "line/line_sdp.h"
#include "mg/mgcli.h"
#include "mg/mgmap.h"
#include "mg_sim_runner.h"
#include "parser/sdp_parse.h"
#include "parser/sdpneg.h"
#include "phone/call.h"
#include "phone/media.h"
#include "phone_records.h"
#include "test_text.h"

namespace {

constexpr const char *MG_PATH = "/tmp/mg0";
constexpr const char *SIM_LOG = "/tmp/mg-sim.log";

// Despite its name this text serves as the peer's answer. Payload 18 stands first in its list and
// is the codec expected in SET_INFO, although SetUp adds ulaw first. The bare newlines go through
// crlf() before parsing.
const std::string OFFER = "v=0\no=peer 7 1 IN IP4 192.0.2.1\ns=-\nc=IN IP4 192.0.2.1\nt=0 0\n"
                          "m=audio 5004 RTP/AVP 18 0 101\na=rtpmap:101 telephone-event/8000\na=ptime:20\n";

class MediaMgSim : public testing::Test {
protected:
    void SetUp() override
    {
        mgcli_set_timeout(2000);
        r.ph.server_addr.sin_family = AF_INET;
        inet_pton(AF_INET, "192.0.2.10", &r.ph.server_addr.sin_addr);
        r.ph.server_addr.sin_port = htons(5060);
        // The codec table and gateway names a codec-list build gives for
        // mg-sim's default formats.
        mg_map_reset();
        for (const char *format : {"ulaw", "alaw", "g729"}) {
            const mg_map_row *row = mg_map_offer(format);
            ASSERT_NE(nullptr, row);
            auto codec = std::make_unique<sdp_media>();
            codec->media_type = "audio";
            codec->protocol = "RTP/AVP";
            sip_list_add(codec->payloads, std::make_unique<std::string>(std::to_string(row->pt)), -1);
            auto rtpmap = std::make_unique<sdp_attribute>();
            // The value has the usual rtpmap form, payload number, space, encoding, as in the "101
            // telephone-event/8000" of OFFER.
            rtpmap->field = "rtpmap";
            rtpmap->value = std::to_string(row->pt) + " " + row->rtpmap;
            sip_list_add(codec->attributes, std::move(rtpmap), -1);
            ASSERT_EQ(0, sdpneg_add_audio(l->sdpneg.get(), codec, -1));
        }
    }
    void TearDown() override
    {
        sim.stop();
        mgcli_set_timeout(3000);
        // The timeout and sdp_ptime outlive the fixture object, so both are put back for whatever
        // test runs next in the process.
        sdp_ptime = -1;
    }
    // The simulator must listen before create_mgcli() connects. An ASSERT leaves only this helper,
    // so callers wrap it in ASSERT_NO_FATAL_FAILURE; otherwise the test would run on without a
    // client.
    void connect(const std::vector<std::string> &sim_args = {})
    {
        ASSERT_TRUE(sim.start(MG_PATH, SIM_LOG, sim_args));
        l->mgcli.reset(create_mgcli(MG_PATH));
        ASSERT_TRUE(l->mgcli);
    }

    // Order matters: members are initialised as declared, l is made through r, and c needs both.
    phone_records r;
    line *l = r.add_line(r.add_group(), 1);
    call *c = r.add_call(l, "c1", true);
    mg_sim_runner sim;
};

TEST_F(MediaMgSim, OutgoingCallOnTheWire)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(0, phone_open_media(&r.ph, c));
    ASSERT_TRUE(sim.wait_for("2 OPEN id=1 param=1 kind=3 lrtp=- lrtcp=- rrtp=- rrtcp=192.0.2.10:5060 fmt=-"));
    // Our offer announces where the gateway listens.
    c->local_sdp = line_create_sdp(l);
    ASSERT_TRUE(c->local_sdp);
    EXPECT_EQ("127.0.0.1", *sdp_get_conn_addr(c->local_sdp.get(), -1, 0));
    // The gateway's port is known only at run time, so it is read from our own SDP and used to
    // build the expected request.
    const std::string port = *sdp_get_media_port(c->local_sdp.get(), 0);
    // The answer comes back; the channel takes its codec and both ends.
    c->remote_sdp = std::make_unique<sdp_message>();
    ASSERT_EQ(0, sdp_parse(*c->remote_sdp, crlf(OFFER)));
    ASSERT_EQ(0, phone_set_channel_info(&r.ph, c));
    // RTCP is expected one port above RTP at both ends; for the peer that is 5004 and 5005. The 20
    // ms of a=ptime:20 appear as fpp=2 times fms=10.
    const int rtp = std::stoi(port);
    EXPECT_TRUE(sim.wait_for("2 SET_INFO chan=1 id=1 param=1 kind=3 lrtp=127.0.0.1:" + port +
                             " lrtcp=127.0.0.1:" + std::to_string(rtp + 1) +
                             " rrtp=192.0.2.1:5004 rrtcp=192.0.2.1:5005 fmt=g729 pt=18 rate=0 clock=8000 fbytes=10"
                             " spf=0 fpp=2 fms=10"));
    EXPECT_TRUE(sim.wait_for(" te_pt=101"));
    ASSERT_EQ(0, phone_enable_media(&r.ph, c));
    EXPECT_TRUE(sim.wait_for("2 ENABLE id=1 mode=1"));
    ASSERT_EQ(0, phone_close_media(&r.ph, c));
    EXPECT_TRUE(sim.wait_for("2 closed"));
    EXPECT_EQ(-1, c->mg_session);
}

TEST_F(MediaMgSim, RefusedChannelLeavesNoSessionOpen)
{
    ASSERT_NO_FATAL_FAILURE(connect({"--error-on", "open=no channels"}));
    // Three rounds on one client show that a refusal does not spoil the next attempt and that
    // leftovers do not pile up.
    for (int attempt = 0; attempt < 3; attempt++) {
        EXPECT_EQ(-1, call_open_media(c));
        EXPECT_EQ(-1, c->mg_session);
    }
    // Each attempt's session connection was closed again.
    ASSERT_TRUE(sim.wait_for(" closed", 3));
    // Three OPEN requests in the log prove that each attempt got as far as the gateway, so the -1
    // results come from the refusal and not from an earlier step.
    EXPECT_EQ(3, sim.count(" OPEN id=1"));
    for (const auto &session : l->mgcli->sessions)
        EXPECT_FALSE(session);
}

}  // namespace
