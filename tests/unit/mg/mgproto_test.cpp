/*
 * Pins the gateway protocol at byte level, then its packet framing, then the audio format list
 * taken from configuration. The helpers come in pairs, a record and the bytes it must produce, so
 * a changed value has to be changed in both. Larger blocks are joined from smaller ones, which
 * lets a test cut, extend or miscount a block to reach one refusal at a time. The framing tests
 * talk over a local socket pair, and the configuration tests go through an environment variable;
 * both fixtures put the process-wide settings back afterwards.
 */
#include "mg/mgproto.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/syscfg.h"
#include "test_net.h"

namespace {

using bytes = std::vector<uint8_t>;

// Pads with zeros to the fixed 32 bytes. A text of exactly 32 characters gets no terminator, and a
// longer one would be cut.
bytes name_field(const std::string &s)
{
    bytes b(s.begin(), s.end());
    b.resize(32, 0);
    return b;
}

// Each inner brace list in a call is one part, so cat({{4}, channel_block()}) is a single code
// byte followed by 33 block bytes.
bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The numbers agree with each other: 80 samples at 8000 Hz last 10 ms. 8192 is 0x2000, so its
// single non-zero byte shows where the bit rate lands and in which byte order.
media_fmt g729_fmt()
{
    media_fmt f;
    f.name = "g729";
    f.pt = 18;
    f.bit_rate = 8192;
    f.clock_rate = 8000;
    f.frame_bytes = 10;
    f.samples_per_frame = 80;
    f.frames_per_packet = 2;
    f.frame_ms = 10;
    return f;
}

// The 51-byte block of g729_fmt().
bytes g729_block()
{
    // 32 name bytes plus 19 more make 51. Numbers are little-endian: 0x40 0x1F is 0x1F40, or 8000.
    // The zero after the bit rate and the last zero belong to no field that g729_fmt() sets.
    return cat({name_field("g729"),
                {18, 0x00, 0x20, 0x00, 0x00, 0, 0x40, 0x1F, 0x00, 0x00, 10, 0, 80, 0, 2, 0, 10, 0, 0}});
}

// A channel block: id 7, param 1, kind 3, local RTP 10.0.0.1:4000, remote
// RTCP 192.168.1.2:5061, the other endpoints absent.
bytes channel_block()
{
    // Two byte orders meet here. The id and param are little-endian, while addresses and ports are
    // in network order: 0x0F 0xA0 is 4000 and 0x13 0xC5 is 5061. The size is 9 + 4 * 6 = 33, and
    // an absent endpoint still takes its six zero bytes.
    return {7, 0, 0, 0, 1, 0, 0, 0, 3,
            10, 0, 0, 1, 0x0F, 0xA0,
            0, 0, 0, 0, 0, 0,
            0, 0, 0, 0, 0, 0,
            192, 168, 1, 2, 0x13, 0xC5};
}

// The record channel_block() holds.
mg_channel block_channel()
{
    mg_channel c;
    c.id = 7;
    c.param = 1;
    c.kind = 3;
    c.local_rtp = sockaddr_of("10.0.0.1", 4000);
    c.remote_rtcp = sockaddr_of("192.168.1.2", 5061);
    return c;
}

// An absent endpoint never matches. Only family, address and port are compared, so padding in the
// structure cannot cause a difference.
bool same_ep(const std::optional<sockaddr_in> &a, const sockaddr_in &b)
{
    return a && a->sin_family == AF_INET && a->sin_addr.s_addr == b.sin_addr.s_addr && a->sin_port == b.sin_port;
}

TEST(MgMediaFmt, EncodesTheBlockByteForByteAndDecodesItBack)
{
    // The space is nine bytes larger than the block and filled with a marker, so a write past the
    // end would show.
    bytes out(60, 0xEE);
    ASSERT_EQ(encode_media_fmt(g729_fmt(), out), 51);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 51), g729_block());
    EXPECT_EQ(out[51], 0xEE);  // nothing written past the block

    media_fmt back;
    ASSERT_EQ(decode_media_fmt(g729_block(), back), 51);
    EXPECT_EQ(back.name, "g729");
    EXPECT_EQ(back.pt, 18);
    EXPECT_EQ(back.bit_rate, 8192u);
    EXPECT_EQ(back.clock_rate, 8000u);
    EXPECT_EQ(back.frame_bytes, 10);
    EXPECT_EQ(back.samples_per_frame, 80);
    EXPECT_EQ(back.frames_per_packet, 2);
    EXPECT_EQ(back.frame_ms, 10);
}

TEST(MgMediaFmt, NameOfThirtyTwoCharactersTravelsWithoutTerminator)
{
    media_fmt f = g729_fmt();
    f.name = std::string(32, 'n');
    bytes out(51, 0);
    ASSERT_EQ(encode_media_fmt(f, out), 51);
    // The name fills its field to the last byte and the payload type 18 follows at once. A decoder
    // that looked for a terminator without stopping at 32 would run into it.
    EXPECT_EQ(out[31], 'n');
    EXPECT_EQ(out[32], 18);
    media_fmt back;
    ASSERT_EQ(decode_media_fmt(out, back), 51);
    EXPECT_EQ(back.name, std::string(32, 'n'));
}

TEST(MgMediaFmt, RefusesShortSpaceShortDataAndANamelessFormat)
{
    bytes out(50, 0);
    EXPECT_EQ(encode_media_fmt(g729_fmt(), out), -1);
    media_fmt nameless = g729_fmt();
    nameless.name.clear();
    bytes room(51, 0);
    // There is room for all 51 bytes, so the empty name alone causes the refusal.
    EXPECT_EQ(encode_media_fmt(nameless, room), -1);
    media_fmt back;
    const bytes block = g729_block();
    EXPECT_EQ(decode_media_fmt(std::span<const uint8_t>(block).first(50), back), -1);
}

TEST(MgEndpoint, NetworkOrderAbsentAndNonIpv4)
{
    bytes out(6, 0xEE);
    ASSERT_EQ(encode_endpoint(sockaddr_of("10.0.0.1", 4000), out), 6);
    EXPECT_EQ(out, (bytes{10, 0, 0, 1, 0x0F, 0xA0}));
    ASSERT_EQ(encode_endpoint(std::nullopt, out), 6);
    EXPECT_EQ(out, bytes(6, 0));

    // Starts with an endpoint in place, so the check below also shows that decoding zeros clears
    // an old value.
    std::optional<sockaddr_in> back = sockaddr_of("1.1.1.1", 1);
    ASSERT_EQ(decode_endpoint(bytes(6, 0), back), 6);
    EXPECT_FALSE(back);  // 0.0.0.0 port 0 is no endpoint

    sockaddr_in v6 = sockaddr_of("10.0.0.1", 4000);
    v6.sin_family = AF_INET6;
    EXPECT_EQ(encode_endpoint(v6, out), -1);
    EXPECT_EQ(decode_endpoint(bytes(5, 1), back), -1);
}

TEST(MgChannel, EncodesBothSizes)
{
    mg_channel c = block_channel();
    bytes out(84, 0);
    ASSERT_EQ(encode_mg_channel(c, out), 33);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 33), channel_block());

    c.format = g729_fmt();
    ASSERT_EQ(encode_mg_channel(c, out), 84);
    EXPECT_EQ(out, cat({channel_block(), g729_block()}));

    // One byte short of 33 + 51 = 84. The encoder must fail here and not fall back to the 33-byte
    // form without the format.
    bytes short_space(83, 0);
    EXPECT_EQ(encode_mg_channel(c, short_space), -1);
    c.format.reset();
    bytes tiny(32, 0);
    EXPECT_EQ(encode_mg_channel(c, tiny), -1);
    // The format was removed above and the space is ample, so the address family is the only
    // reason left to fail.
    c.remote_rtp = sockaddr_of("10.0.0.2", 1);
    c.remote_rtp->sin_family = AF_UNIX;
    EXPECT_EQ(encode_mg_channel(c, out), -1);
}

TEST(MgChannel, DecodesByAvailableLength)
{
    const bytes full = cat({channel_block(), g729_block(), bytes(6, 0xAA)});  // 90 bytes
    // Exactly 33 bytes means a channel without a format. Anything longer must hold the whole
    // format block, so 34 to 83 fail. With 90 bytes the result is 90, not 84: it counts the spare
    // bytes too.
    struct {
        size_t available;
        int result;
        bool has_format;
    } cases[] = {
        {32, -1, false}, {33, 33, false}, {34, -1, false}, {60, -1, false},
        {83, -1, false}, {84, 84, true},  {90, 90, true},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.available);
        mg_channel c;
        c.id = 99;
        ASSERT_EQ(decode_mg_channel(std::span<const uint8_t>(full).first(tc.available), c), tc.result);
        if (tc.result < 0) {
            EXPECT_EQ(c.id, 99u);  // untouched
            continue;
        }
        EXPECT_EQ(c.id, 7u);
        EXPECT_EQ(c.param, 1u);
        EXPECT_EQ(c.kind, 3);
        EXPECT_TRUE(same_ep(c.local_rtp, sockaddr_of("10.0.0.1", 4000)));
        EXPECT_FALSE(c.local_rtcp);
        EXPECT_FALSE(c.remote_rtp);
        EXPECT_TRUE(same_ep(c.remote_rtcp, sockaddr_of("192.168.1.2", 5061)));
        EXPECT_EQ(c.format.has_value(), tc.has_format);
        if (c.format) {
            EXPECT_EQ(c.format->name, "g729");
        }
    }
}

// The count byte and the number of blocks that follow are separate arguments, so a test can make
// them disagree. Without formats the block is 1 + 32 + 1 = 34 bytes.
bytes device_block(uint8_t type, const std::string &name, uint8_t count, int formats)
{
    bytes b = cat({{type}, name_field(name), {count}});
    for (int i = 0; i < formats; i++)
        b = cat({b, g729_block()});
    return b;
}

TEST(MgDevice, DecodesTypeNameAndFormats)
{
    device_info d;
    const bytes b = device_block(1, "audio", 2, 2);
    ASSERT_EQ(decode_device_info(b, d), 34 + 2 * 51);
    EXPECT_EQ(d.type, "audio");
    EXPECT_EQ(d.name, "audio");
    ASSERT_EQ(d.formats.size(), 2u);
    EXPECT_EQ(d.formats[1].name, "g729");

    const char *types[] = {"audio", "video", "input", "data"};
    // The wire types start at 1 and the array at 0, hence the t - 1 below.
    for (uint8_t t = 1; t <= 4; t++) {
        ASSERT_EQ(decode_device_info(device_block(t, "x", 0, 0), d), 34);
        EXPECT_EQ(d.type, types[t - 1]);
    }
}

TEST(MgDevice, RefusesWhatDoesNotFit)
{
    device_info d;
    // Every byte is 1, a valid type, so only the length, one short of 34, can be refused. The next
    // two calls try the types just outside 1 to 4.
    EXPECT_EQ(decode_device_info(bytes(33, 1), d), -1);
    EXPECT_EQ(decode_device_info(device_block(0, "x", 0, 0), d), -1);
    EXPECT_EQ(decode_device_info(device_block(5, "x", 0, 0), d), -1);
    // A format block cut short.
    bytes cut = device_block(1, "audio", 2, 2);
    cut.pop_back();
    EXPECT_EQ(decode_device_info(cut, d), -1);
    // A count above 16 reads 16 formats.
    ASSERT_EQ(decode_device_info(device_block(1, "audio", 200, 16), d), 34 + 16 * 51);
    EXPECT_EQ(d.formats.size(), 16u);
}

TEST(MgGatewayInfo, DecodesDevicesOneAfterTheOther)
{
    const bytes b = cat({name_field("gw"), {9, 9, 2}, device_block(1, "audio", 1, 1), device_block(4, "fax", 0, 0)});
    media_gateway_info g;
    // The sizes are 35 for the header, 34 + 51 for the first device and 34 for the second, 154 in
    // all. The second device is found only if decoding moves on by exactly what the first one
    // used.
    ASSERT_EQ(decode_media_gateway_info(b, g), static_cast<int>(b.size()));
    EXPECT_EQ(g.name, "gw");
    ASSERT_EQ(g.devices.size(), 2u);
    EXPECT_EQ(g.devices[0].formats.size(), 1u);
    EXPECT_EQ(g.devices[1].type, "data");
    EXPECT_EQ(g.devices[1].name, "fax");

    EXPECT_EQ(decode_media_gateway_info(bytes(34, 0), g), -1);
    ASSERT_EQ(decode_media_gateway_info(cat({name_field("gw"), {0, 0, 0}}), g), 35);
    // g held two devices earlier, so an empty list also shows that old entries do not pile up when
    // a record is reused.
    EXPECT_TRUE(g.devices.empty());
    // One failing device fails the block.
    const bytes bad = cat({name_field("gw"), {0, 0, 2}, device_block(1, "audio", 0, 0), device_block(7, "x", 0, 0)});
    EXPECT_EQ(decode_media_gateway_info(bad, g), -1);
    // A device count above 16 reads 16 devices.
    bytes many = cat({name_field("gw"), {0, 0, 255}});
    for (int i = 0; i < 17; i++)
        many = cat({many, device_block(1, "d", 0, 0)});
    // 17 devices are present, so it is the limit and not the end of the data that stops the loop.
    // The last 34 bytes stay unread and are not in the result.
    ASSERT_EQ(decode_media_gateway_info(many, g), 35 + 16 * 34);
    EXPECT_EQ(g.devices.size(), 16u);
}

TEST(MgRequests, PayloadsByteForByte)
{
    bytes out(256, 0);
    ASSERT_EQ(mg_build_hello(out), 1);
    EXPECT_EQ(out[0], 1);

    mg_channel c = block_channel();
    ASSERT_EQ(mg_build_open_channel(c, out), 34);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 34), cat({{3}, channel_block()}));

    // After the request code the id goes out lowest byte first, so 0x01020304 becomes 4, 3, 2, 1.
    // The size is 1 + 4 + 33 = 38.
    ASSERT_EQ(mg_build_set_channel_info(0x01020304, c, out), 38);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 38), cat({{5, 4, 3, 2, 1}, channel_block()}));

    ASSERT_EQ(mg_build_set_channel_enable(0x0102, MG_CHAN_CONF, out), 6);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 6), (bytes{7, 2, 1, 0, 0, 2}));

    ASSERT_EQ(mg_build_close_channel(1, out), 5);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 5), (bytes{9, 1, 0, 0, 0}));

    mg_event ev;
    ev.type = MG_EVENT_DTMF;
    ev.channel_id = 1;
    ev.length = 2;
    ev.data[0] = 101;
    ev.data[1] = '5';
    // Eight bytes come before the data: code, event type, four for the channel id and two for the
    // length. Only ev.length bytes of the data array follow, here two.
    ASSERT_EQ(mg_build_event(ev, out), 10);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 10), (bytes{13, 6, 1, 0, 0, 0, 2, 0, 101, '5'}));

    ASSERT_EQ(mg_build_set_session_attr("crypt", "XOR", out), 11);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 11), (bytes{15, 5, 'c', 'r', 'y', 'p', 't', 3, 'X', 'O', 'R'}));
    ASSERT_EQ(mg_build_set_session_attr("crypt", "", out), 8);
    // The call before left a 3 here, the length of "XOR", so the zero must have been written by
    // this one. An empty value is still sent, as a length of zero.
    EXPECT_EQ(out[7], 0);
}

TEST(MgRequests, RefuseWhatDoesNotFitTheBuffer)
{
    bytes out(256, 0);
    mg_event ev;
    ev.length = MG_EVENT_DATA_MAX;
    // The largest event fills the buffer exactly: its 8 header bytes and the data make 256.
    EXPECT_EQ(mg_build_event(ev, out), 256);
    ev.length = MG_EVENT_DATA_MAX + 1;
    EXPECT_EQ(mg_build_event(ev, out), -1);

    // The code and two length bytes add three: 3 + 200 + 53 = 256 fits, and one more character
    // does not.
    EXPECT_EQ(mg_build_set_session_attr(std::string(200, 'n'), std::string(53, 'v'), out), 256);
    EXPECT_EQ(mg_build_set_session_attr(std::string(200, 'n'), std::string(54, 'v'), out), -1);
    bytes big(600, 0);
    // Space is no issue here. A name of 256 characters cannot be expressed in its one-byte length.
    EXPECT_EQ(mg_build_set_session_attr(std::string(256, 'n'), "v", big), -1);

    mg_channel c;
    c.format = g729_fmt();
    bytes small(84, 0);
    EXPECT_EQ(mg_build_open_channel(c, small), -1);  // 85 needed
}

TEST(MgReplies, ErrorTextAndShortReplies)
{
    EXPECT_FALSE(mg_reply_code({}));
    const bytes err = {0, 'n', 'o', ' ', 'r', 'o', 'o', 'm', 0, 'x'};
    EXPECT_EQ(*mg_reply_code(err), 0);
    // The text runs from the second byte to the first zero, so the trailing x is left out. Without
    // a zero it runs to the end of the data, as the next check shows.
    EXPECT_EQ(mg_reply_error_text(err), "no room");
    EXPECT_EQ(mg_reply_error_text(bytes{9, 'e', 'n', 'd'}), "end");
    EXPECT_EQ(mg_reply_error_text(bytes{9}), "");

    testing::internal::CaptureStderr();
    mg_print_error_reply(bytes{0, 'b', 'a', 'd', 0x1B, '[', '2', 'J', '\n'});
    // Control bytes are printed as \x and two hex digits, so the escape sequence reaches the
    // terminal as plain text and cannot clear the screen. Only the final newline is the printer's
    // own.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "bad\\x1b[2J\\x0a\n");
    // Bytes above 0x7F are escaped as their own value, whatever the signedness of char.
    testing::internal::CaptureStderr();
    mg_print_error_reply(bytes{0, 'c', 'a', 'f', 0xE9, 0x80, 0xFF});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "caf\\xe9\\x80\\xff\n");

    mg_channel c;
    media_gateway_info g;
    EXPECT_EQ(mg_decode_open_channel_reply({}, c), -1);
    EXPECT_EQ(mg_decode_open_channel_reply(bytes{4}, c), -1);
    EXPECT_EQ(mg_decode_open_channel_reply(cat({{4}, channel_block()}), c), 0);
    EXPECT_EQ(mg_decode_open_channel_reply(cat({{6}, channel_block()}), c), -1);
    bytes cut = cat({{4}, channel_block(), g729_block()});
    // Of the 85 bytes, 79 remain after the code, which is neither a bare channel (33) nor one with
    // its format (84).
    cut.resize(80);
    EXPECT_EQ(mg_decode_open_channel_reply(cut, c), -1);

    // Every byte is 6, the expected code, so these fail on length alone: the code and four more
    // bytes must come before the channel block.
    for (size_t n = 0; n < 5; n++)
        EXPECT_EQ(mg_decode_set_channel_info_reply(bytes(n, 6), c), -1) << n;
    EXPECT_EQ(mg_decode_set_channel_info_reply(cat({{6, 0, 0, 0, 0}}), c), -1);
    EXPECT_EQ(mg_decode_set_channel_info_reply(cat({{6, 1, 2, 3, 4}, channel_block()}), c), 0);
    // The id comes from the channel block, not from the four bytes 1, 2, 3, 4 ahead of it.
    EXPECT_EQ(c.id, 7u);

    EXPECT_EQ(mg_decode_hello_reply(bytes{2}, g), -1);
    EXPECT_EQ(mg_decode_hello_reply(cat({{2}, name_field("gw"), {0, 0, 0}}), g), 0);
    EXPECT_EQ(mg_decode_hello_reply(cat({{3}, name_field("gw"), {0, 0, 0}}), g), -1);
}

// Gives each test a connected stream pair: the code under test uses sp[0], and the test plays the
// peer on sp[1]. The timeout is a process-wide setting, so it is set back to 0 at the end.
class MgFraming : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
        mgcli_set_timeout(200);
    }
    void TearDown() override
    {
        // A test that closes an end itself must store -1 there, or it would be closed twice. The
        // other entries keep their old numbers until SetUp() overwrites them.
        for (int &fd : sp)
            if (fd >= 0)
                close(fd);
        mgcli_set_timeout(0);
    }
    // The assertion returns only from this helper, so a failed write marks the test as failed but
    // does not stop it.
    void put(const bytes &b) { ASSERT_EQ(write(sp[1], b.data(), b.size()), static_cast<ssize_t>(b.size())); }

    int sp[2] = {-1, -1};
};

TEST_F(MgFraming, SendWritesLengthThenPayload)
{
    const bytes payload = {13, 6, 1, 0, 0, 0};
    // The result counts the payload only, while the peer reads 8 bytes because the two-byte
    // little-endian length comes first.
    ASSERT_EQ(mgcli_send_packet(sp[0], payload), 6);
    bytes got(16, 0);
    ASSERT_EQ(read(sp[1], got.data(), got.size()), 8);
    EXPECT_EQ(bytes(got.begin(), got.begin() + 8), (bytes{6, 0, 13, 6, 1, 0, 0, 0}));
}

TEST_F(MgFraming, OversizedPayloadIsConsumedWhole)
{
    bytes first = {0x2C, 0x01};  // 300 bytes
    for (int i = 0; i < 300; i++)
        first.push_back(static_cast<uint8_t>(i));
    // A second packet follows directly. The 44 bytes that do not fit the 256-byte buffer must be
    // read and dropped, or the next call would take payload bytes for a length.
    put(cat({first, {2, 0, 16, 0}}));
    bytes buf(256, 0);
    ASSERT_EQ(mgcli_recv_packet(sp[0], buf), 256);
    EXPECT_EQ(buf[255], 255);
    ASSERT_EQ(mgcli_recv_packet(sp[0], buf), 2);
    EXPECT_EQ(buf[0], 16);
}

TEST_F(MgFraming, PacketArrivingInPiecesIsReadWhole)
{
    const bytes pkt = cat({{40, 0}, bytes(40, 7)});
    // The parent blocks in the read, so a child process has to play the slow peer.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Feed it in uneven pieces while the parent waits in the read.
        const size_t cuts[] = {1, 2, 5, 17, 40, 42};
        // The cuts are end offsets, so the pieces are 1, 1, 3, 12, 23 and 2 bytes. The first one
        // splits even the length field.
        size_t at = 0;
        for (const size_t cut : cuts) {
            usleep(2000);
            if (write(sp[1], pkt.data() + at, cut - at) < 0)
                _exit(1);
            at = cut;
        }
        // _exit skips the exit handlers and stream flushing inherited from the parent, which would
        // otherwise run twice.
        _exit(0);
    }
    bytes buf(64, 0);
    EXPECT_EQ(mgcli_recv_packet(sp[0], buf), 40);
    EXPECT_EQ(buf[39], 7);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
}

TEST_F(MgFraming, PeerClosingEarlyFails)
{
    // The peer closes before any byte, halfway through the length, and after two of five payload
    // bytes.
    const bytes cases[] = {{}, {5}, {5, 0, 1, 2}};
    for (const bytes &c : cases) {
        SCOPED_TRACE(c.size());
        // Each case closes the peer's end, so the fixture is run again by hand to get a fresh
        // pair.
        TearDown();
        SetUp();
        put(c);
        close(sp[1]);
        sp[1] = -1;
        bytes buf(16, 0);
        EXPECT_EQ(mgcli_recv_packet(sp[0], buf), -1);
        // A closed peer must be told apart from a silent one, which reports ETIMEDOUT.
        EXPECT_NE(errno, ETIMEDOUT);
    }
}

TEST_F(MgFraming, SilentPeerTimesOut)
{
    put({3, 0, 1});  // a payload that never completes
    bytes buf(16, 0);
    EXPECT_EQ(mgcli_recv_packet(sp[0], buf), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST_F(MgFraming, SendToAClosedPeerFailsWithoutSignal)
{
    close(sp[1]);
    sp[1] = -1;
    EXPECT_EQ(mgcli_send_packet(sp[0], bytes{1}), -1);
    // Getting this far is part of the check, since SIGPIPE would by default end the whole test
    // process.
    EXPECT_EQ(errno, EPIPE);
}

TEST_F(MgFraming, SendToAPeerThatStopsReadingTimesOut)
{
    // 60000 still fits the 16-bit length. Nobody reads, so the socket buffer fills after some
    // sends and the next one has to wait; the limit of 100 keeps the loop finite.
    const bytes big(60000, 1);
    int rc = 0;
    for (int i = 0; i < 100 && rc >= 0; i++)
        rc = mgcli_send_packet(sp[0], big);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(errno, ETIMEDOUT);
}

TEST(MgBuiltinFormats, TableOrder)
{
    std::vector<std::string> names;
    for (const media_fmt &f : mg_builtin_formats())
        names.push_back(f.name);
    // The order matters: it is also the order of the list given when no preference is set, and
    // index 6 below relies on gsm being last.
    EXPECT_EQ(names, (std::vector<std::string>{"ulaw", "alaw", "g7231", "g729", "g729a", "g729ab", "gsm"}));
    EXPECT_EQ(mg_builtin_formats()[6].frame_bytes, 33);
}

// Selects the environment as configuration source, and afterwards restores both the source and the
// variable so that no value carries over to the next test.
class MgCodecPref : public testing::Test {
protected:
    void SetUp() override { config_source = CONFIG_SOURCE_ENV; }
    void TearDown() override
    {
        config_source = CONFIG_SOURCE_NONE;
        unsetenv("P2_AUDIO_CODEC_PREFERENCE");
    }
    static std::vector<std::string> names(const device_info &d)
    {
        std::vector<std::string> n;
        for (const media_fmt &f : d.formats)
            n.push_back(f.name);
        return n;
    }
};

TEST_F(MgCodecPref, ValueSelectsBuiltinFormats)
{
    const std::string long_run(64, 'g');
    // The value's order is kept, while repeated and unknown names are dropped. Commas, colons and
    // spaces separate names, and case counts, so G729 is unknown. An empty item ends the list:
    // "ulaw,,alaw" gives only ulaw. An empty value gives no formats at all, unlike a variable that
    // is not set.
    struct {
        const char *value;
        std::vector<std::string> expected;
    } cases[] = {
        {"gsm,gsm,foo,alaw", {"gsm", "alaw"}},
        {"g729, ulaw:gsm", {"g729", "ulaw", "gsm"}},
        {"  g729ab ,g729a", {"g729ab", "g729a"}},
        {"g729;ulaw", {"g729"}},
        {"g729 ulaw", {"g729", "ulaw"}},
        {"G729,ulaw", {"ulaw"}},
        {"", {}},
        {"ulaw,,alaw", {"ulaw"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.value);
        setenv("P2_AUDIO_CODEC_PREFERENCE", tc.value, 1);
        const device_info d = mg_audio_device_from_pref(2, "mg");
        EXPECT_EQ(d.type, "audio");
        EXPECT_EQ(d.name, "mg");
        EXPECT_EQ(names(d), tc.expected);
    }
    // Overlong unknown names of 64 and then 63 characters must be dropped without losing the alaw
    // that follows.
    setenv("P2_AUDIO_CODEC_PREFERENCE", (long_run + ",alaw").c_str(), 1);
    EXPECT_EQ(names(mg_audio_device_from_pref(2, "mg")), (std::vector<std::string>{"alaw"}));
    setenv("P2_AUDIO_CODEC_PREFERENCE", (std::string(63, 'g') + ",alaw").c_str(), 1);
    EXPECT_EQ(names(mg_audio_device_from_pref(2, "mg")), (std::vector<std::string>{"alaw"}));
}

TEST_F(MgCodecPref, NoValueListsEveryBuiltinFormat)
{
    const std::vector<std::string> all = {"ulaw", "alaw", "g7231", "g729", "g729a", "g729ab", "gsm"};
    EXPECT_EQ(names(mg_audio_device_from_pref(2, "mg")), all);
    setenv("P2_AUDIO_CODEC_PREFERENCE", "gsm", 1);
    EXPECT_EQ(names(mg_audio_device_from_pref(3, "mg")), all);  // another port's key
    // The variable still says gsm for port 2, so the full list shows that it is not consulted
    // without a configuration source.
    config_source = CONFIG_SOURCE_NONE;
    EXPECT_EQ(names(mg_audio_device_from_pref(2, "mg")), all);
}

}  // namespace
