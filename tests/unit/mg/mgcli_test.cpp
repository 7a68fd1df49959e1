// The media-gateway client against the stand-in gateway on a private Unix path.
#include "mg/mgcli.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>

#include "core/log.h"
#include "mg_sim_runner.h"
#include "test_net.h"

namespace {

// Builds the request used by nearly all tests: a media channel with the given id and a remote RTCP
// address. The other addresses and the format stay unset, so whatever a channel has there later
// came from the gateway.
mg_channel open_request(uint32_t id)
{
    mg_channel c;
    c.id = id;
    c.param = MG_CHANNEL_PARAM;
    c.kind = MG_KIND_MEDIA;
    c.remote_rtcp = sockaddr_of("127.0.0.1", 5060);
    return c;
}

// Keeps the order of the formats, which the tests compare as well.
std::vector<std::string> format_names(const device_info &d)
{
    std::vector<std::string> n;
    for (const media_fmt &f : d.formats)
        n.push_back(f.name);
    return n;
}

class MgcliTest : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/mgcli-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/mg0";
        // The timeout is not tied to a client but shared by the whole process. It is set here and
        // again in TearDown so that a short one chosen by a test doesn't reach the next.
        mgcli_set_timeout(0);
    }
    void TearDown() override
    {
        // The client goes first, while the gateway is still there to talk to; the files follow
        // once the gateway has stopped, and the directory last, as it must be empty.
        client.reset();
        sim.stop();
        unlink((dir + "/log").c_str());
        unlink(path.c_str());
        rmdir(dir.c_str());
        mgcli_set_timeout(0);
    }
    // The extra arguments go to the gateway's command line and make it refuse, stay silent or send
    // chosen replies.
    void start(const std::vector<std::string> &extra = {})
    {
        ASSERT_TRUE(sim.start(path, dir + "/log", extra));
    }
    void connect()
    {
        // The greeting is part of making the client, so a failed HELLO shows up here as a null
        // client.
        client.reset(create_mgcli(path.c_str()));
        ASSERT_TRUE(client);
    }
    // A request logged after everything the client sent before it.
    void barrier(int session_id)
    {
        // The counter makes each name new; with a fixed name, the log line of an earlier barrier
        // would end the wait at once.
        static int n = 0;
        const std::string name = "barrier" + std::to_string(++n);
        ASSERT_EQ(mgcli_set_session_attr(client.get(), session_id, name.c_str(), "1"), 0);
        ASSERT_TRUE(sim.wait_for(name));
    }

    std::string dir, path;
    mg_sim_runner sim;
    mgcli_ptr client;
};

TEST_F(MgcliTest, HelloDescribesTheDefaultGateway)
{
    start();
    // Both spellings lead to the same gateway, and the client keeps the address as it was given,
    // prefix included.
    for (const std::string &address : {path, "unix:" + path}) {
        SCOPED_TRACE(address);
        client.reset(create_mgcli(address.c_str()));
        ASSERT_TRUE(client);
        EXPECT_EQ(client->ops, &mgcli_ops_table);
        EXPECT_EQ(client->address, address);
        EXPECT_GE(client->fd, 0);
        const media_gateway_info *g = mg_get_info(client.get());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->name, "mg-sim");
        ASSERT_EQ(g->devices.size(), 1u);
        EXPECT_EQ(g->devices[0].type, "audio");
        EXPECT_EQ(g->devices[0].name, "audio");
        EXPECT_EQ(format_names(g->devices[0]), (std::vector<std::string>{"ulaw", "alaw", "g729"}));
    }
    // One HELLO per client made in the loop.
    EXPECT_TRUE(sim.wait_for(" HELLO", 2));
}

TEST_F(MgcliTest, HelloWithConfiguredDevices)
{
    // A device is given as type, name and format list. The second one has an empty list and must
    // arrive as a device without formats, not be dropped. The 32-character name must come back
    // whole.
    start({"--name", std::string(32, 'G'), "--device", "audio:audio:g729,g729ab,ulaw,g7231,amr", "--device",
           "data:fax:"});
    connect();
    const media_gateway_info *g = mg_get_info(client.get());
    EXPECT_EQ(g->name, std::string(32, 'G'));
    ASSERT_EQ(g->devices.size(), 2u);
    EXPECT_EQ(format_names(g->devices[0]), (std::vector<std::string>{"g729", "g729ab", "ulaw", "g7231", "amr"}));
    EXPECT_EQ(g->devices[1].type, "data");
    EXPECT_TRUE(g->devices[1].formats.empty());
}

TEST_F(MgcliTest, ClientIsNotMadeWhenTheHelloFails)
{
    // An error reply to the HELLO has its text printed, with a line feed added, and yields no
    // client.
    start({"--error-on", "hello=hello refused"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(create_mgcli(path.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "hello refused\n");

    // The old gateway has to stop before the next one can use the same path; the same holds before
    // the third one.
    sim.stop();
    start({"--refuse"});
    EXPECT_EQ(create_mgcli(path.c_str()), nullptr);
    EXPECT_TRUE(sim.wait_for(" refused"));

    sim.stop();
    start({"--silent-on", "hello"});
    // This gateway accepts the connection but doesn't answer the HELLO, so the timeout is what
    // ends the wait. The limit of 2 s leaves a slow machine plenty of room above 200 ms.
    mgcli_set_timeout(200);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(create_mgcli(path.c_str()), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));

    for (const char *bad : {"10.1.2", "localhost", "unix:", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(create_mgcli(bad), nullptr);
    }
    EXPECT_EQ(create_mgcli(nullptr), nullptr);
    // The address is well formed, but no socket exists at that path, so this fails in the connect
    // and not in the parsing.
    EXPECT_EQ(create_mgcli((dir + "/nobody").c_str()), nullptr);
}

TEST_F(MgcliTest, SessionsTakeTheLowestFreeSlotEachWithItsConnection)
{
    start();
    connect();
    // Fills the slots 0 to 15 with the user values 100 to 115, so slot 5 must hold 105.
    for (int i = 0; i < MGCLI_MAX_SESSIONS; i++)
        ASSERT_EQ(mgcli_create_session(client.get(), 100 + i), i);
    EXPECT_EQ(client->sessions[5]->user_value, 105);
    EXPECT_EQ(client->sessions[5]->channels.session_id, 5);
    EXPECT_NE(client->sessions[5]->fd, client->sessions[6]->fd);
    // All slots are taken; the accept count below shows that this attempt didn't open a connection
    // either.
    EXPECT_EQ(mgcli_create_session(client.get(), 0), -1);
    // A connection made after it is accepted after anything it made.
    mgcli_ptr later(create_mgcli(path.c_str()));
    ASSERT_TRUE(later);
    ASSERT_TRUE(sim.wait_for(" HELLO", 2));
    EXPECT_EQ(sim.count(" accept"), 18);  // main + 16 + the later client; the 17th opened none
    later.reset();

    EXPECT_EQ(mgcli_close_session(client.get(), 3), 0);
    EXPECT_EQ(client->sessions[3], nullptr);
    // Closing the now empty slot again is an error.
    EXPECT_EQ(mgcli_close_session(client.get(), 3), -1);
    // Slot 3 is the one gap, and it is reused.
    EXPECT_EQ(mgcli_create_session(client.get(), 0), 3);

    mgcli_close_all_sessions(client.get());
    for (const auto &s : client->sessions)
        EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(sim.wait_for(" closed", 17));  // the later client and 16 sessions
    mgcli_close_all_sessions(nullptr);
}

TEST_F(MgcliTest, SessionIdsOutsideZeroToFifteenAreRefused)
{
    start();
    connect();
    ASSERT_EQ(mgcli_create_session(client.get(), 0), 0);
    // All 16 slots are filled first, so the refusals below are due to the id being out of range
    // and not to an empty slot.
    for (int i = 1; i < MGCLI_MAX_SESSIONS; i++)
        ASSERT_EQ(mgcli_create_session(client.get(), 0), i);
    mg_event ev;
    // The values just below and just above the range and one far outside it, tried on every call
    // that takes a session id.
    for (const int id : {-1, 16, 1000}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(mgcli_close_session(client.get(), id), -1);
        EXPECT_EQ(mgcli_get_session_info(client.get(), id), nullptr);
        EXPECT_EQ(mgcli_get_session(client.get(), id), nullptr);
        EXPECT_EQ(mgcli_open_channel(client.get(), id, open_request(1), 0), -1);
        EXPECT_EQ(mgcli_close_channel(client.get(), id, 1), -1);
        EXPECT_EQ(mgcli_get_channel_info(client.get(), id, 1), nullptr);
        EXPECT_EQ(mgcli_set_channel_info(client.get(), id, 1, open_request(1)), -1);
        EXPECT_EQ(mgcli_set_channel_enable(client.get(), id, 1, MG_CHAN_ENABLE), -1);
        ev.session_id = id;
        EXPECT_EQ(mgcli_send_event(client.get(), ev), -1);
        EXPECT_EQ(mgcli_set_session_attr(client.get(), id, "crypt", "XOR"), -1);
    }
    // The two ends of the range must work for the same calls. The closes come last, as the calls
    // before them need the channel and the session.
    for (const int id : {0, 15}) {
        SCOPED_TRACE(id);
        EXPECT_NE(mgcli_get_session_info(client.get(), id), nullptr);
        EXPECT_EQ(mgcli_open_channel(client.get(), id, open_request(1), 0), 1);
        EXPECT_NE(mgcli_get_channel_info(client.get(), id, 1), nullptr);
        EXPECT_EQ(mgcli_set_channel_info(client.get(), id, 1, open_request(1)), 0);
        EXPECT_EQ(mgcli_set_channel_enable(client.get(), id, 1, MG_CHAN_ENABLE), 0);
        ev.session_id = id;
        EXPECT_EQ(mgcli_send_event(client.get(), ev), 0);
        EXPECT_EQ(mgcli_set_session_attr(client.get(), id, "crypt", "XOR"), 0);
        EXPECT_EQ(mgcli_close_channel(client.get(), id, 1), 0);
        EXPECT_EQ(mgcli_close_session(client.get(), id), 0);
    }
    // A closed slot is refused like one out of range.
    EXPECT_EQ(mgcli_open_channel(client.get(), 0, open_request(1), 0), -1);
    EXPECT_EQ(mgcli_get_session_info(client.get(), 15), nullptr);
}

// Takes one channel through its whole life and checks each step twice: in the client's table and
// in the request the gateway logged.
TEST_F(MgcliTest, ChannelIsOpenedConfiguredEnabledAndClosed)
{
    start();
    connect();
    const int s = mgcli_create_session(client.get(), 0);
    ASSERT_EQ(mgcli_open_channel(client.get(), s, open_request(1), 0), 1);
    // Unset addresses and the unset format are logged as a dash; just the remote RTCP address of
    // open_request has a value.
    ASSERT_TRUE(sim.wait_for(" OPEN id=1 param=1 kind=3 lrtp=- lrtcp=- rrtp=- rrtcp=127.0.0.1:5060 fmt=-"));
    const mgcli_channel_table *t = mgcli_get_session_info(client.get(), s);
    ASSERT_EQ(t->count(), 1);
    const mg_channel *ch = mgcli_get_channel_info(client.get(), s, 1);
    ASSERT_NE(ch, nullptr);
    ASSERT_TRUE(ch->local_rtp);
    // The request carried no local address, so this one was filled in from the gateway's reply.
    EXPECT_EQ(ch->local_rtp->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(ch->local_rtp->sin_port, 0);
    EXPECT_FALSE(ch->format);

    mg_channel info = open_request(1);
    info.remote_rtp = sockaddr_of("10.0.0.9", 30000);
    info.remote_rtcp = sockaddr_of("10.0.0.9", 30001);
    media_fmt f;
    f.name = "g729";
    // The usual values for G.729: static payload type 18, an 8000 Hz clock and frames of 10 bytes
    // for 10 ms. Two frames make a packet of 20 ms.
    f.pt = 18;
    f.clock_rate = 8000;
    f.frame_bytes = 10;
    f.frames_per_packet = 2;
    f.frame_ms = 10;
    info.format = f;
    ASSERT_EQ(mgcli_set_channel_info(client.get(), s, 1, info), 0);
    // Looked up again after the change instead of relying on the earlier pointer.
    ch = mgcli_get_channel_info(client.get(), s, 1);
    ASSERT_TRUE(ch && ch->format);
    EXPECT_EQ(ch->format->name, "g729");
    EXPECT_EQ(ch->remote_rtp->sin_port, htons(30000));
    EXPECT_TRUE(ch->local_rtp);  // kept by the gateway
    EXPECT_TRUE(sim.wait_for(" SET_INFO chan=1 id=1 param=1 kind=3 lrtp=- lrtcp=- rrtp=10.0.0.9:30000"));

    for (const int mode : {MG_CHAN_ENABLE, MG_CHAN_DISABLE, MG_CHAN_CONF})
        EXPECT_EQ(mgcli_set_channel_enable(client.get(), s, 1, mode), 0);
    EXPECT_TRUE(sim.wait_for(" ENABLE id=1 mode=2"));
    EXPECT_EQ(mgcli_set_channel_enable(client.get(), s, 9, MG_CHAN_ENABLE), -1);  // not looked up: the gateway refuses

    // Channel 9 was never opened, so there is nothing to change.
    EXPECT_EQ(mgcli_set_channel_info(client.get(), s, 9, info), -1);
    EXPECT_EQ(mgcli_close_channel(client.get(), s, 1), 0);
    EXPECT_EQ(mgcli_get_channel_info(client.get(), s, 1), nullptr);
    // t is still the table fetched at the start; the close is visible through it.
    EXPECT_EQ(t->count(), 0);
}

TEST_F(MgcliTest, ChannelTableLimitsAndOrder)
{
    start();
    connect();
    const int s = mgcli_create_session(client.get(), 0);
    // Opening returns the channel's id, so the ids 1 to 16 come back while the table fills up.
    for (uint32_t id = 1; id <= MGCLI_MAX_CHANNELS; id++)
        ASSERT_EQ(mgcli_open_channel(client.get(), s, open_request(id), 0), static_cast<int>(id));
    EXPECT_EQ(mgcli_open_channel(client.get(), s, open_request(17), 0), -1);
    // Without the barrier a count of 16 could just mean that the 17th request had not been logged
    // yet.
    barrier(s);
    EXPECT_EQ(sim.count(" OPEN "), 16);  // the 17th was not sent

    // A second session has a table of its own, so the full one above doesn't get in the way.
    const int t = mgcli_create_session(client.get(), 0);
    for (uint32_t id = 1; id <= 3; id++)
        ASSERT_EQ(mgcli_open_channel(client.get(), t, open_request(id), 0), static_cast<int>(id));
    EXPECT_EQ(mgcli_close_channel(client.get(), t, 1), 0);
    const mgcli_channel_table *table = mgcli_get_session_info(client.get(), t);
    ASSERT_EQ(table->count(), 2);
    // The remaining channels move down to close the gap and keep their order: 1, 2, 3 becomes 2,
    // 3.
    EXPECT_EQ(table->channel[0]->id, 2u);
    EXPECT_EQ(table->channel[1]->id, 3u);
    EXPECT_EQ(mgcli_close_channel(client.get(), t, 9), -1);
    barrier(t);
    // Again the barrier has to come first: one CLOSE for channel 1 and none for id 9.
    EXPECT_EQ(sim.count(" CLOSE "), 1);  // the unknown id was not sent
}

TEST_F(MgcliTest, ErrorRepliesArePrintedAndChangeNothing)
{
    // The literal is split because a hex escape takes in all hex digits that follow: written in
    // one piece, the a of attr would become part of it.
    start({"--error-on", "set-info=no such codec", "--error-on", "enable=no enable", "--error-on",
           "close=no close", "--error-on", "event=no event", "--error-on", "attr=no\x1b" "attr"});
    connect();
    const int s = mgcli_create_session(client.get(), 0);
    ASSERT_EQ(mgcli_open_channel(client.get(), s, open_request(1), 0), 1);
    const mg_channel *before = mgcli_get_channel_info(client.get(), s, 1);
    // A copy is needed beside the pointer: the pointer shows that the entry was not replaced, the
    // copy that its contents were not changed.
    const mg_channel saved = *before;
    mg_channel info = open_request(1);
    info.remote_rtp = sockaddr_of("10.0.0.9", 30000);
    mg_event ev;
    ev.session_id = s;

    testing::internal::CaptureStderr();
    EXPECT_EQ(mgcli_set_channel_info(client.get(), s, 1, info), -1);
    EXPECT_EQ(mgcli_set_channel_enable(client.get(), s, 1, MG_CHAN_ENABLE), -1);
    EXPECT_EQ(mgcli_close_channel(client.get(), s, 1), -1);
    EXPECT_EQ(mgcli_send_event(client.get(), ev), -1);
    EXPECT_EQ(mgcli_set_session_attr(client.get(), s, "crypt", "XOR"), -1);
    // The escape character from the gateway is printed as the four characters \x1b, so a reply
    // can't send control codes to the terminal.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "no such codec\nno enable\nno close\nno event\nno\\x1battr\n");

    const mg_channel *after = mgcli_get_channel_info(client.get(), s, 1);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(after->remote_rtp);
    EXPECT_EQ(after->local_rtp->sin_port, saved.local_rtp->sin_port);
    // The refused close left the channel in the table.
    EXPECT_EQ(mgcli_get_session_info(client.get(), s)->count(), 1);
}

TEST_F(MgcliTest, OpenErrorReplyAddsNoChannel)
{
    start({"--error-on", "open=out of channels"});
    connect();
    const int s = mgcli_create_session(client.get(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(mgcli_open_channel(client.get(), s, open_request(1), 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "out of channels\n");
    // A channel enters the table after a good reply and not when the request is sent.
    EXPECT_EQ(mgcli_get_session_info(client.get(), s)->count(), 0);
}

TEST_F(MgcliTest, DebugLinesWhileTheSwitchIsOn)
{
    start();
    // Switched on before connecting, because the lines about the address and the gateway's devices
    // are printed while the client is made.
    sip_debug = 1;
    testing::internal::CaptureStderr();
    connect();
    const int s = mgcli_create_session(client.get(), 0);
    (void)mgcli_get_session_info(client.get(), s);
    (void)mgcli_open_channel(client.get(), s, open_request(1), 0);
    (void)mgcli_set_session_attr(client.get(), s, "crypt", "XOR");
    (void)mgcli_close_session(client.get(), s);
    (void)mgcli_close_session(client.get(), s);
    // The results of the calls above are ignored on purpose, as just their output counts. The
    // second close hits an empty slot and is there to provoke a failure.
    const std::string err = testing::internal::GetCapturedStderr();
    // The switch is global and would otherwise stay on for the tests that follow.
    sip_debug = 0;
    for (const std::string &line :
         {"mg_addr: " + path + "\n", "mg_addr: " + path + "  socket=" + std::to_string(client->fd) + " \n",
          std::string("type: mg-sim\n"), std::string("ndev: 1\n"), std::string("#1: audio\n"),
          std::string("0.ulaw\n"), std::string("1.alaw\n"), std::string("2.g729\n"), std::string("ses_id=0\n"),
          std::string("session: 0 channels: 0\n"), std::string("channels in session(0): 1\n"),
          std::string("name=crypt value=XOR\n"), std::string("mgcli close session\n"),
          std::string("FUNCTION FAILED\n")}) {
        SCOPED_TRACE(line);
        // The whole text, right after the line's prefix or its colour.
        EXPECT_TRUE(err.find("\033[m" + line) != std::string::npos || err.find("\033[1;31m" + line) != std::string::npos);
    }
}

TEST_F(MgcliTest, RepliesTooShortAreRefusedAndChangeNothing)
{
    // A 33-byte channel block: id 1, param 1, kind 3, remote RTCP 0.0.0.0:10.
    const std::string block33 = "01000000" "01000000" "03" + std::string(36, '0') + "00000000" "000a";
    // Names the one call whose reply the gateway replaces in a row, and thereby which call the
    // loop below makes.
    enum class op { hello, open, set_info, enable, close, event, attr };
    // Each row gives the raw reply in hex and the result the client must return for it. Empty
    // replies and cut ones must fail; the two controls at the end are a single byte and succeed,
    // which shows that a short reply is not refused for its length alone.
    struct {
        const char *reply_on;
        op what;
        int result;
    } cases[] = {
        {"hello=", op::hello, -1},
        {"hello=02000000", op::hello, -1},  // gateway info cut short
        {"open=", op::open, -1},
        {"open=040100000001000000", op::open, -1},  // channel block cut short
        {"set-info=", op::set_info, -1},
        {"set-info=06010203", op::set_info, -1},  // under 5 bytes
        {"set-info=0601020304", op::set_info, -1},
        {"set-info=06010203040100000001", op::set_info, -1},
        {"enable=", op::enable, -1},
        {"close=", op::close, -1},
        {"event=", op::event, -1},
        {"attr=", op::attr, -1},
        // Controls: the expected codes with what their decoders need.
        {"enable=08", op::enable, 0},
        {"event=0e", op::event, 0},
    };
    // One code byte, four free bytes and the 33-byte block make 38 bytes. In the block, 36 zero
    // digits are three unset addresses of 6 bytes each; the id is sent with its low byte first,
    // while the port 000a has its high byte first.
    const std::string set_info_ok = "set-info=06ffffffff" + block33;  // four bytes not checked
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.reply_on);
        sim.stop();
        start({"--reply-on", tc.reply_on});
        testing::internal::CaptureStderr();
        // No client comes out of these rows, so they end here. The capture has to be closed before
        // the continue, since the next row starts a new one.
        if (tc.what == op::hello) {
            EXPECT_EQ(create_mgcli(path.c_str()), nullptr);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            continue;
        }
        connect();
        const int s = mgcli_create_session(client.get(), 0);
        ASSERT_GE(s, 0);
        // The open row starts without a channel, because its own request is the one that must not
        // add any.
        const bool opened = tc.what != op::open;
        if (opened) {
            ASSERT_EQ(mgcli_open_channel(client.get(), s, open_request(1), 0), 1);
        }
        // Null in the open row, where it isn't used.
        const mg_channel *before = mgcli_get_channel_info(client.get(), s, 1);
        mg_channel info = open_request(1);
        info.remote_rtp = sockaddr_of("10.0.0.9", 30000);
        mg_event ev;
        ev.session_id = s;
        // A value no call here returns, so that a case missing from the switch can't pass for 0 or
        // -1.
        int rc = 99;
        switch (tc.what) {
        case op::open: rc = mgcli_open_channel(client.get(), s, open_request(1), 0); break;
        case op::set_info: rc = mgcli_set_channel_info(client.get(), s, 1, info); break;
        case op::enable: rc = mgcli_set_channel_enable(client.get(), s, 1, MG_CHAN_ENABLE); break;
        case op::close: rc = mgcli_close_channel(client.get(), s, 1); break;
        case op::event: rc = mgcli_send_event(client.get(), ev); break;
        case op::attr: rc = mgcli_set_session_attr(client.get(), s, "crypt", ""); break;
        case op::hello: break;
        }
        EXPECT_EQ(rc, tc.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no error text: nothing was printed
        EXPECT_EQ(mgcli_get_session_info(client.get(), s)->count(), opened ? 1 : 0);
        if (opened) {
            const mg_channel *after = mgcli_get_channel_info(client.get(), s, 1);
            // Same entry at the same address and still no remote RTP address, although info
            // carried one: the refused request left no trace.
            EXPECT_EQ(after, before);
            EXPECT_FALSE(after->remote_rtp);
        }
        // Let go before the next row stops the gateway.
        client.reset();
    }

    sim.stop();
    start({"--reply-on", set_info_ok});
    connect();
    const int s = mgcli_create_session(client.get(), 0);
    ASSERT_EQ(mgcli_open_channel(client.get(), s, open_request(1), 0), 1);
    ASSERT_EQ(mgcli_set_channel_info(client.get(), s, 1, open_request(1)), 0);
    const mg_channel *ch = mgcli_get_channel_info(client.get(), s, 1);
    ASSERT_NE(ch, nullptr);
    EXPECT_FALSE(ch->format);
    ASSERT_TRUE(ch->remote_rtcp);
    // The request said port 5060 and the reply says 10, so the stored channel is what the gateway
    // answered, not what was asked for.
    EXPECT_EQ(ch->remote_rtcp->sin_port, htons(10));
}

TEST_F(MgcliTest, EventsOnSessionAndMainConnections)
{
    start();
    connect();
    const int s = mgcli_create_session(client.get(), 0);
    mg_event ev;
    ev.type = MG_EVENT_DTMF;
    ev.session_id = s;
    ev.channel_id = 1;
    ev.length = 2;
    // The log shows the data in hex: 101 is 65 and the character 5 is 35, hence 6535. No channel
    // has been opened, and the event is accepted all the same.
    ev.data[0] = 101;
    ev.data[1] = '5';
    EXPECT_EQ(mgcli_send_event(client.get(), ev), 0);
    EXPECT_TRUE(sim.wait_for(" EVENT type=6 id=1 len=2 data=6535"));

    // mgcli_send_event2 uses the main connection instead of a session's. It can therefore carry a
    // session id that does not exist.
    mg_event open;
    open.type = MG_EVENT_OPEN;
    open.channel_id = 3;
    open.session_id = 99;  // not read
    EXPECT_EQ(mgcli_send_event2(client.get(), open), 0);
    EXPECT_TRUE(sim.wait_for("1 EVENT type=19 id=3 len=0 data=- main"));
    barrier(s);
    uint8_t b;
    // After the barrier the gateway has logged later work, so a reply to the event would be
    // expected here by now. The read doesn't block, and EAGAIN means that nothing has arrived
    // while the connection is still open.
    EXPECT_EQ(recv(client->fd, &b, 1, MSG_DONTWAIT), -1);  // no reply on the main connection
    EXPECT_EQ(errno, EAGAIN);

    // One byte above the limit is refused on both paths.
    ev.length = MG_EVENT_DATA_MAX + 1;
    EXPECT_EQ(mgcli_send_event(client.get(), ev), -1);
    EXPECT_EQ(mgcli_send_event2(client.get(), ev), -1);
}

TEST_F(MgcliTest, SessionAttributes)
{
    start();
    connect();
    const int s = mgcli_create_session(client.get(), 0);
    EXPECT_EQ(mgcli_set_session_attr(client.get(), s, "crypt", "XOR"), 0);
    EXPECT_EQ(mgcli_set_session_attr(client.get(), s, "crypt", ""), 0);
    EXPECT_EQ(mgcli_set_session_attr(client.get(), s, "callReferenceValue", "12345"), 0);
    // Name and value share one limit: 200 + 53 = 253 characters pass, 200 + 54 = 254 do not.
    EXPECT_EQ(mgcli_set_session_attr(client.get(), s, std::string(200, 'n').c_str(), std::string(53, 'v').c_str()), 0);
    EXPECT_EQ(mgcli_set_session_attr(client.get(), s, std::string(200, 'n').c_str(), std::string(54, 'v').c_str()),
              -1);
    EXPECT_EQ(mgcli_set_session_attr(client.get(), s, nullptr, "1"), -1);
    barrier(s);
    EXPECT_EQ(sim.count(" ATTR crypt=XOR"), 1);
    // The text is searched for as a part of the line, so the line with XOR counts here as well as
    // the one with the empty value.
    EXPECT_EQ(sim.count(" ATTR crypt="), 2);
    EXPECT_EQ(sim.count(" ATTR callReferenceValue=12345"), 1);
    // Just the 253-character pair reached the gateway; the longer one was refused before sending.
    EXPECT_EQ(sim.count(" ATTR nnn"), 1);
}

// After a timeout a late reply could be taken for the answer to the next request, so the
// connection is closed and the whole client counts as lost, including sessions that had no
// trouble.
TEST_F(MgcliTest, RequestThatTimesOutClosesItsConnectionAndLosesTheClient)
{
    start({"--silent-on", "open"});
    connect();
    int lost_calls = 0;
    // The handler gets the counter through its plain pointer argument, because a lambda with
    // captures wouldn't convert to a function pointer.
    mgcli_set_lost_handler(
        client.get(), [](mgcli *, void *arg) { ++*static_cast<int *>(arg); }, &lost_calls);
    const int s = mgcli_create_session(client.get(), 0);
    const int other = mgcli_create_session(client.get(), 0);
    // Shortened after both sessions exist, so it applies to the open below and not to the setup.
    mgcli_set_timeout(300);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(mgcli_open_channel(client.get(), s, open_request(1), 0), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // The slot keeps its session object; just its connection is gone.
    EXPECT_EQ(client->sessions[static_cast<size_t>(s)]->fd, -1);
    EXPECT_TRUE(client->lost);
    EXPECT_EQ(lost_calls, 1);
    EXPECT_TRUE(sim.wait_for(" closed"));  // the session connection

    // Later requests fail at once without reaching the gateway.
    EXPECT_EQ(mgcli_set_session_attr(client.get(), other, "late", "1"), -1);
    EXPECT_EQ(mgcli_open_channel(client.get(), other, open_request(2), 0), -1);
    EXPECT_EQ(mgcli_create_session(client.get(), 0), -1);
    // The three failed calls must not report the loss again.
    EXPECT_EQ(lost_calls, 1);
    // A second client shows that the gateway itself still works. Its HELLO is also a mark in the
    // log: what the lost client had sent before would be there by now.
    mgcli_ptr fresh(create_mgcli(path.c_str()));
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(sim.wait_for(" HELLO", 2));
    EXPECT_EQ(sim.count(" late="), 0);
    // The open that timed out was received and logged, just not answered; the later one is
    // missing.
    EXPECT_EQ(sim.count(" OPEN "), 1);
}

TEST_F(MgcliTest, FreeClosesEveryConnection)
{
    start();
    connect();
    ASSERT_EQ(mgcli_create_session(client.get(), 0), 0);
    ASSERT_EQ(mgcli_create_session(client.get(), 0), 1);
    ASSERT_EQ(mgcli_open_channel(client.get(), 1, open_request(1), 0), 1);
    client.reset();
    // The main connection and two sessions, one of them with a channel still open.
    EXPECT_TRUE(sim.wait_for(" closed", 3));
}

// The stand-in hands out RTP and RTCP ports in pairs and starts again from
// its base past 65535, instead of wrapping to port 0.
TEST_F(MgcliTest, StandInPortsStayInRange)
{
    // The base leaves room for two pairs, 65532/65533 and 65534/65535, so the third channel has to
    // start again at 65532.
    start({"--rtp-base", "65532"});
    connect();
    const int s = mgcli_create_session(client.get(), 0);
    std::vector<int> ports;
    for (int id = 1; id <= 3; id++) {
        ASSERT_EQ(mgcli_open_channel(client.get(), s, open_request(static_cast<uint32_t>(id)), 0), id);
        const mg_channel *ch = mgcli_get_channel_info(client.get(), s, id);
        ASSERT_TRUE(ch && ch->local_rtp && ch->local_rtcp);
        ports.push_back(ntohs(ch->local_rtp->sin_port));
        EXPECT_EQ(ntohs(ch->local_rtcp->sin_port), ports.back() + 1);
    }
    EXPECT_EQ(ports, (std::vector<int>{65532, 65534, 65532}));
}

// The exit status of mg-sim run with `args`; -1 when it was still running
// after 5 s (it accepted them and listened).
int stand_in_status(const std::string &listen, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {std::string(BINARY_DIR) + "/mg-sim", "--listen", listen};
    argv.insert(argv.end(), args.begin(), args.end());
    // Filled after argv is complete: adding strings later could move them and leave these pointers
    // behind.
    std::vector<char *> raw;
    for (std::string &a : argv)
        raw.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    raw.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        execv(raw[0], raw.data());
        // Reached just when execv fails; 127 can't be mistaken for the 2 that the caller expects.
        _exit(127);
    }
    int status = 0;
    // 1000 checks, 5 ms apart, make the 5 s. A process ended by a signal has no exit status and
    // gives -1 too.
    for (int waited = 0; waited < 5000; waited += 5) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(5000);
    }
    // The process is still listening, so it is ended and then waited for, which keeps it from
    // staying behind as a zombie.
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    return -1;
}

// Numbers are read whole and range-checked: atoi wrapped 4294967296 to 0 on a
// 64-bit host and saturated it on the 32-bit target, and a base at the top
// of the int range overflowed the port counter at the first open.
TEST_F(MgcliTest, StandInRefusesNumbersOutsideTheirRange)
{
    // The base 65535 is a valid port but leaves none for the RTCP half of the pair. 2147483647 is
    // the top of a 32-bit int, and 4294967296 is 2 to the power of 32, which becomes 0 when cut to
    // 32 bits.
    const std::vector<std::vector<std::string>> refused = {
        {"--rtp-base", "0"},          {"--rtp-base", "65535"},           {"--rtp-base", "2147483647"},
        {"--rtp-base", "4294967296"}, {"--rtp-base", "40000x"},          {"--rtp-base", ""},
        {"--drop-watch-after", "-1"}, {"--drop-watch-after", "4294967296"},
    };
    for (const auto &args : refused)
        EXPECT_EQ(stand_in_status(path, args), 2) << args[0] << " " << args[1];
}

// Has three parts: null clients, the layout of the function table, and proof that the wrappers
// call through the client's own table. No gateway is needed for any of them.
TEST(MgcliOps, WrappersAcceptAMissingClientAndCallTheSlots)
{
    mg_event ev;
    mg_free(nullptr);
    EXPECT_EQ(mg_get_info(nullptr), nullptr);
    EXPECT_EQ(mg_create_session(nullptr, 0), -1);
    EXPECT_EQ(mg_close_session(nullptr, 0), -1);
    EXPECT_EQ(mg_get_session_info(nullptr, 0), nullptr);
    EXPECT_EQ(mg_open_channel(nullptr, 0, mg_channel{}, 0), -1);
    EXPECT_EQ(mg_close_channel(nullptr, 0, 1), -1);
    EXPECT_EQ(mg_get_channel_info(nullptr, 0, 1), nullptr);
    EXPECT_EQ(mg_set_channel_info(nullptr, 0, 1, mg_channel{}), -1);
    EXPECT_EQ(mg_set_channel_enable(nullptr, 0, 1, 1), -1);
    EXPECT_EQ(mg_send_event(nullptr, ev), -1);
    EXPECT_EQ(mg_send_event2(nullptr, ev), -1);
    EXPECT_EQ(mg_set_session_attr(nullptr, 0, "a", "b"), -1);

    // The fixed order of the slots.
    const size_t slot = sizeof(void (*)());
    // Listed in the order they must have in the struct; the loop compares each offset with its
    // index times the size of a pointer. Moving, adding or removing a slot makes this fail.
    const size_t offsets[] = {
        offsetof(mgcli_ops, free),           offsetof(mgcli_ops, reserved1),
        offsetof(mgcli_ops, reserved2),      offsetof(mgcli_ops, reserved3),
        offsetof(mgcli_ops, get_info),       offsetof(mgcli_ops, create_session),
        offsetof(mgcli_ops, close_session),  offsetof(mgcli_ops, get_session_info),
        offsetof(mgcli_ops, open_channel),   offsetof(mgcli_ops, close_channel),
        offsetof(mgcli_ops, get_channel_info), offsetof(mgcli_ops, set_channel_info),
        offsetof(mgcli_ops, set_channel_enable), offsetof(mgcli_ops, send_event),
        offsetof(mgcli_ops, send_event2),    offsetof(mgcli_ops, set_session_attr),
    };
    for (size_t i = 0; i < std::size(offsets); i++)
        EXPECT_EQ(offsets[i], i * slot) << i;
    // Rules out a further slot or padding behind the last one listed.
    EXPECT_EQ(sizeof(mgcli_ops), 16 * slot);
    EXPECT_EQ(mgcli_ops_table.open_channel, &mgcli_open_channel);
    EXPECT_EQ(mgcli_ops_table.send_event2, &mgcli_send_event2);
    EXPECT_EQ(mgcli_ops_table.reserved1(nullptr), -1);
    EXPECT_EQ(mgcli_ops_table.reserved2(nullptr), -1);
    // The third reserved slot differs from the other two: it answers 0, not -1.
    EXPECT_EQ(mgcli_ops_table.reserved3(nullptr), 0);

    // The wrappers go through the client's table.
    static media_gateway_info marker;
    // A copy, so that the replaced slots don't affect the shared table used by real clients.
    mgcli_ops ops = mgcli_ops_table;
    // The lambda can name marker without capturing it because marker is static, and without
    // captures it converts to the slot's pointer type.
    ops.get_info = [](mgcli *) { return &marker; };
    ops.create_session = [](mgcli *, int v) { return v * 2; };
    ops.free = [](mgcli *c) { delete c; };
    // A bare client without a connection, which is why the free slot was replaced with a plain
    // delete.
    auto *c = new mgcli;
    c->ops = &ops;
    EXPECT_EQ(mg_get_info(c), &marker);
    // The doubled value can come just from the replaced slot, and it shows that the argument is
    // passed on.
    EXPECT_EQ(mg_create_session(c, 21), 42);
    mg_free(c);
}

}  // namespace
