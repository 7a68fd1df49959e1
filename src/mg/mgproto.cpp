/*
 * Turns requests for the media gateway into bytes, turns its replies back into records, and moves
 * both over a socket as length-prefixed packets. A builder fills the caller's buffer, the packet
 * is sent, and the reply's first byte is checked before a block decoder runs on the rest. Large
 * blocks are made of smaller ones: a gateway holds devices, a device holds formats, and a channel
 * holds endpoints and perhaps a format. Decoders fill a local record and hand it over only on
 * success, so a failed decode leaves the output as it was. The time-out is the only state that
 * changes, and it applies to every connection.
 */
#include "mg/mgproto.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "core/log.h"
#include "core/sockio.h"
#include "core/syscfg.h"

namespace {

constexpr int DEFAULT_TIMEOUT_MS = 3000;
constexpr int PREF_TOKEN_MAX = 63;

int timeout_ms = DEFAULT_TIMEOUT_MS;

// A read's result: 0, or -1 with errno set.
int received(int error)
{
    if (!error)
        return 0;
    errno = error;
    return -1;
}

bool pref_token_char(char c)
{
    // The cast is needed because isalnum is undefined for negative values, which bytes above 0x7F
    // have where char is signed.
    return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '!';
}

bool pref_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// Splits a preference value into its tokens; a run longer than the token
// limit is kept as an empty name, which matches no format.
std::vector<std::string> pref_tokens(std::string_view v)
{
    std::vector<std::string> tokens;
    size_t i = 0;
    // Each round takes one token and at most one separator, and spaces alone also separate. "ulaw
    // , alaw" gives two tokens, but "ulaw,,alaw" gives only ulaw, because the second comma starts
    // a round without a token and ends the list.
    for (;;) {
        while (i < v.size() && pref_space(v[i]))
            i++;
        const size_t start = i;
        while (i < v.size() && pref_token_char(v[i]))
            i++;
        if (i == start)
            break;  // the end, or a character that ends the list
        const size_t len = i - start;
        tokens.emplace_back(len <= PREF_TOKEN_MAX ? std::string(v.substr(start, len)) : std::string());
        while (i < v.size() && pref_space(v[i]))
            i++;
        if (i < v.size() && (v[i] == ',' || v[i] == ':'))
            i++;
    }
    return tokens;
}

// Columns follow media_fmt: name, pt, bit rate, clock rate, frame bytes, samples per frame, frames
// per packet, frame ms. The row order is the order of preference when none is configured.
const media_fmt builtin_formats[] = {
    {"ulaw", 0, 65536, 8000, 8, 8, 20, 1},
    {"alaw", 0, 65536, 8000, 8, 8, 20, 1},
    {"g7231", 0, 6554, 8000, 24, 240, 1, 30},
    {"g729", 0, 8192, 8000, 10, 80, 2, 10},
    {"g729a", 0, 8192, 8000, 10, 80, 2, 10},
    {"g729ab", 0, 8192, 8000, 10, 80, 2, 10},
    {"gsm", 0, 13200, 8000, 33, 160, 1, 20},
};

}  // namespace

void mgcli_set_timeout(int ms) { timeout_ms = ms > 0 ? ms : DEFAULT_TIMEOUT_MS; }

int mgcli_timeout_ms() { return timeout_ms; }

int mgcli_send_packet(int fd, std::span<const uint8_t> payload)
{
    // The length field has 16 bits; a payload of 65536 bytes would be announced as 0 and the peer
    // would lose its place in the stream.
    if (payload.size() > 0xFFFF) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    // One deadline covers both the length and the payload, so the two sends together stay within a
    // single time-out.
    const int64_t deadline = sock_deadline_ms(timeout_ms);
    const uint8_t head[2] = {static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
    int e = sock_send_all(fd, head, deadline);
    if (!e)
        e = sock_send_all(fd, payload, deadline);
    if (e) {
        DBG_ERR("Error:%s\n", strerror(e));
        // Set after the logging call, so that nothing done while logging can replace the error the
        // caller will look at.
        errno = e;
        return -1;
    }
    return static_cast<int>(payload.size());
}

int mgcli_recv_packet(int fd, std::span<uint8_t> buffer)
{
    // The deadline is fixed once for the whole packet, so a peer that delivers a few bytes at a
    // time cannot stretch the wait.
    const int64_t deadline = sock_deadline_ms(timeout_ms);
    uint8_t head[2];
    if (received(sock_recv_all(fd, head, deadline)) < 0)
        return -1;
    // Low byte first: 2C 01 gives 0x012C, a payload of 300 bytes.
    const size_t length = static_cast<size_t>(head[0] | (head[1] << 8));
    const size_t kept = length < buffer.size() ? length : buffer.size();
    if (received(sock_recv_all(fd, buffer.first(kept), deadline)) < 0)
        return -1;
    // The rest of an oversized payload is consumed so that the next packet is
    // read from its own length field.
    uint8_t scratch[256];
    // With a 1024-byte buffer and a payload of 1500, the remaining 476 bytes are read as 256 and
    // then 220.
    for (size_t left = length - kept; left > 0;) {
        const size_t n = left < sizeof scratch ? left : sizeof scratch;
        if (received(sock_recv_all(fd, std::span<uint8_t>(scratch, n), deadline)) < 0)
            return -1;
        left -= n;
    }
    return static_cast<int>(kept);
}

int encode_media_fmt(const media_fmt &fmt, std::span<uint8_t> out)
{
    if (out.size() < MG_MEDIA_FMT_SIZE) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    // A format without a name is refused here, while the decoder has no such check.
    if (fmt.name.empty())
        return -1;
    byte_writer w(out);
    w.text(fmt.name, MG_NAME_SIZE);
    w.u8(static_cast<uint32_t>(fmt.pt));
    w.le32(fmt.bit_rate);
    // This zero byte and the last one hold offsets 37 and 50. They must be written for the block
    // to reach 51 bytes: 32 + 1 + 4 + 1 + 4 + 4 * 2 + 1.
    w.u8(0);
    w.le32(fmt.clock_rate);
    w.le16(fmt.frame_bytes);
    w.le16(fmt.samples_per_frame);
    w.le16(fmt.frames_per_packet);
    w.le16(fmt.frame_ms);
    w.u8(0);
    return w.failed() ? -1 : MG_MEDIA_FMT_SIZE;
}

int decode_media_fmt(std::span<const uint8_t> data, media_fmt &out)
{
    if (data.size() < MG_MEDIA_FMT_SIZE)
        return -1;
    byte_reader r(data);
    media_fmt f;
    f.name = r.text(MG_NAME_SIZE);
    f.pt = r.u8();
    f.bit_rate = r.le32();
    r.skip(1);
    f.clock_rate = r.le32();
    f.frame_bytes = r.le16();
    f.samples_per_frame = r.le16();
    f.frames_per_packet = r.le16();
    f.frame_ms = r.le16();
    r.skip(1);
    if (r.failed())
        return -1;
    out = std::move(f);
    return MG_MEDIA_FMT_SIZE;
}

int encode_endpoint(const std::optional<sockaddr_in> &ep, std::span<uint8_t> out)
{
    byte_writer w(out);
    if (!ep) {
        w.le32(0);
        w.le16(0);
    } else {
        if (ep->sin_family != AF_INET)
            return -1;
        // Address and port are already in network order in a sockaddr_in, so they are copied raw;
        // port 5004 travels as 13 8C. The little-endian writers would be wrong here.
        w.raw(&ep->sin_addr.s_addr, 4);
        w.raw(&ep->sin_port, 2);
    }
    return w.failed() ? -1 : MG_ENDPOINT_SIZE;
}

int decode_endpoint(std::span<const uint8_t> data, std::optional<sockaddr_in> &out)
{
    if (data.size() < MG_ENDPOINT_SIZE)
        return -1;
    sockaddr_in sa{};
    byte_reader r(data);
    r.raw(&sa.sin_addr.s_addr, 4);
    r.raw(&sa.sin_port, 2);
    if (sa.sin_addr.s_addr == 0 && sa.sin_port == 0) {
        out.reset();
    } else {
        sa.sin_family = AF_INET;
        out = sa;
    }
    return MG_ENDPOINT_SIZE;
}

int encode_mg_channel(const mg_channel &channel, std::span<uint8_t> out)
{
    const int need = channel.format ? MG_CHANNEL_FMT_SIZE : MG_CHANNEL_SIZE;
    // This check also covers the subspan calls below, whose offset must not pass the end of the
    // buffer.
    if (out.size() < static_cast<size_t>(need))
        return -1;
    byte_writer w(out);
    w.le32(channel.id);
    w.le32(channel.param);
    w.u8(static_cast<uint32_t>(channel.kind));
    // The endpoints start at offset 9 (4 + 4 + 1) and take 4 * 6 bytes, so a format begins at 33.
    // Their order here must match decode_mg_channel.
    size_t at = w.size();
    for (const auto *ep : {&channel.local_rtp, &channel.local_rtcp, &channel.remote_rtp, &channel.remote_rtcp}) {
        if (encode_endpoint(*ep, out.subspan(at)) < 0)
            return -1;
        at += MG_ENDPOINT_SIZE;
    }
    if (channel.format && encode_media_fmt(*channel.format, out.subspan(at)) < 0)
        return -1;
    return need;
}

int decode_mg_channel(std::span<const uint8_t> data, mg_channel &out)
{
    const size_t n = data.size();
    // Sizes from 34 to 83 hold more than the bare channel but less than a full format, so they are
    // refused rather than read as a channel without one.
    if (n < MG_CHANNEL_SIZE || (n > MG_CHANNEL_SIZE && n < MG_CHANNEL_FMT_SIZE))
        return -1;
    mg_channel c;
    byte_reader r(data);
    c.id = r.le32();
    c.param = r.le32();
    c.kind = r.u8();
    size_t at = r.offset();
    for (auto *ep : {&c.local_rtp, &c.local_rtcp, &c.remote_rtp, &c.remote_rtcp}) {
        if (decode_endpoint(data.subspan(at), *ep) < 0)
            return -1;
        at += MG_ENDPOINT_SIZE;
    }
    if (n >= MG_CHANNEL_FMT_SIZE) {
        media_fmt f;
        if (decode_media_fmt(data.subspan(at), f) < 0)
            return -1;
        c.format = std::move(f);
    }
    out = std::move(c);
    return static_cast<int>(n);
}

const char *mg_device_type_name(int type)
{
    switch (type) {
    case MG_DEVICE_AUDIO: return "audio";
    case MG_DEVICE_VIDEO: return "video";
    case MG_DEVICE_INPUT: return "input";
    case MG_DEVICE_DATA: return "data";
    default: return nullptr;
    }
}

int decode_device_info(std::span<const uint8_t> data, device_info &out)
{
    if (data.size() < MG_DEVICE_HEAD_SIZE)
        return -1;
    byte_reader r(data);
    const char *type = mg_device_type_name(r.u8());
    // An unknown type fails the device and with it the whole gateway description, since
    // decode_media_gateway_info gives up on the first device that fails.
    if (!type)
        return -1;
    device_info d;
    d.type = type;
    d.name = r.text(MG_NAME_SIZE);
    int count = r.u8();
    if (count > MG_MAX_FORMATS)
        count = MG_MAX_FORMATS;
    size_t at = r.offset();
    for (int i = 0; i < count; i++) {
        media_fmt f;
        // Each decoded format has proved that its 51 bytes exist, so `at` never passes the end;
        // when the data runs out early, the decoder gets too short a span and fails.
        if (decode_media_fmt(data.subspan(at), f) < 0)
            return -1;
        d.formats.push_back(std::move(f));
        at += MG_MEDIA_FMT_SIZE;
    }
    out = std::move(d);
    // A device with two formats uses 34 + 2 * 51 = 136 bytes. The caller needs this figure to find
    // the next device.
    return static_cast<int>(at);
}

int decode_media_gateway_info(std::span<const uint8_t> data, media_gateway_info &out)
{
    if (data.size() < MG_GW_INFO_HEAD_SIZE)
        return -1;
    byte_reader r(data);
    media_gateway_info g;
    g.name = r.text(MG_NAME_SIZE);
    r.skip(2);
    int count = r.u8();
    if (count > MG_MAX_DEVICES)
        count = MG_MAX_DEVICES;
    size_t at = r.offset();
    for (int i = 0; i < count; i++) {
        device_info d;
        // Devices vary in length with their number of formats, so the next one can only be found
        // from the bytes this one used.
        const int used = decode_device_info(data.subspan(at), d);
        if (used < 0)
            return -1;
        g.devices.push_back(std::move(d));
        at += static_cast<size_t>(used);
    }
    out = std::move(g);
    return static_cast<int>(at);
}

int mg_build_hello(std::span<uint8_t> out)
{
    byte_writer w(out);
    w.u8(MG_HELLO);
    return w.failed() ? -1 : static_cast<int>(w.size());
}

int mg_build_open_channel(const mg_channel &request, std::span<uint8_t> out)
{
    // Indexing a span is not checked, so room for the code byte must be proved before it is
    // written. The finished request is 34 bytes, or 85 with a format.
    if (out.size() < 1)
        return -1;
    out[0] = MG_OPEN_CHANNEL;
    const int n = encode_mg_channel(request, out.subspan(1));
    return n < 0 ? -1 : 1 + n;
}

int mg_build_set_channel_info(uint32_t channel_id, const mg_channel &channel, std::span<uint8_t> out)
{
    byte_writer w(out);
    w.u8(MG_SET_CHANNEL_INFO);
    w.le32(channel_id);
    // Tested before subspan, which needs the five bytes of code and channel id to lie inside the
    // buffer.
    if (w.failed())
        return -1;
    const int n = encode_mg_channel(channel, out.subspan(w.size()));
    return n < 0 ? -1 : static_cast<int>(w.size()) + n;
}

int mg_build_set_channel_enable(uint32_t channel_id, int mode, std::span<uint8_t> out)
{
    byte_writer w(out);
    w.u8(MG_SET_CHANNEL_ENABLE);
    w.le32(channel_id);
    w.u8(static_cast<uint32_t>(mode));
    return w.failed() ? -1 : static_cast<int>(w.size());
}

int mg_build_close_channel(uint32_t channel_id, std::span<uint8_t> out)
{
    byte_writer w(out);
    w.u8(MG_CLOSE_CHANNEL);
    w.le32(channel_id);
    return w.failed() ? -1 : static_cast<int>(w.size());
}

int mg_build_event(const mg_event &event, std::span<uint8_t> out)
{
    // Keeps the copy below inside event.data. The largest event also just fills a request buffer:
    // 8 bytes of header and 248 of data make MG_REQUEST_SIZE, 256.
    if (event.length > MG_EVENT_DATA_MAX)
        return -1;
    byte_writer w(out);
    w.u8(MG_EVENT);
    w.u8(event.type);
    w.le32(event.channel_id);
    w.le16(event.length);
    w.raw(event.data.data(), event.length);
    return w.failed() ? -1 : static_cast<int>(w.size());
}

int mg_build_set_session_attr(std::string_view name, std::string_view value, std::span<uint8_t> out)
{
    // Each length must fit its one byte, or 256 would be sent as 0. Both texts must also fit the
    // buffer together: with 256 bytes, three go to the code and the lengths, leaving 253.
    if (name.size() > 0xFF || value.size() > 0xFF)
        return -1;
    byte_writer w(out);
    w.u8(MG_SET_SESSION_ATTR);
    w.u8(static_cast<uint32_t>(name.size()));
    w.raw(name.data(), name.size());
    w.u8(static_cast<uint32_t>(value.size()));
    w.raw(value.data(), value.size());
    return w.failed() ? -1 : static_cast<int>(w.size());
}

std::optional<uint8_t> mg_reply_code(std::span<const uint8_t> reply)
{
    if (reply.empty())
        return std::nullopt;
    return reply[0];
}

std::string mg_reply_error_text(std::span<const uint8_t> reply)
{
    if (reply.size() < 2)
        return {};
    const auto *p = reinterpret_cast<const char *>(reply.data() + 1);
    // The text need not end in a NUL, so strnlen is held to the bytes after the code.
    return std::string(p, strnlen(p, reply.size() - 1));
}

void mg_print_error_reply(std::span<const uint8_t> reply)
{
    // The text comes from the peer: keep terminal control bytes out of the log.
    std::string line;
    for (const char c : mg_reply_error_text(reply)) {
        // Unsigned, so that a byte such as 0x80 prints as \x80; a negative char would widen to
        // eight hex digits and be cut off by the five-byte buffer.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            line += c;
        } else {
            char esc[5];
            snprintf(esc, sizeof esc, "\\x%02x", b);
            line += esc;
        }
    }
    line += '\n';
    fputs(line.c_str(), stderr);
}

int mg_decode_hello_reply(std::span<const uint8_t> reply, media_gateway_info &out)
{
    // An empty reply has no code, and an empty optional differs from every value, so it fails here
    // before subspan(1) could go past its end.
    if (mg_reply_code(reply) != MG_HELLO_REPLY)
        return -1;
    return decode_media_gateway_info(reply.subspan(1), out) < 0 ? -1 : 0;
}

int mg_decode_open_channel_reply(std::span<const uint8_t> reply, mg_channel &out)
{
    if (mg_reply_code(reply) != MG_OPEN_CHANNEL_REPLY)
        return -1;
    return decode_mg_channel(reply.subspan(1), out) < 0 ? -1 : 0;
}

int mg_decode_set_channel_info_reply(std::span<const uint8_t> reply, mg_channel &out)
{
    // Code, four bytes the client does not check, then the channel block.
    if (reply.size() < 5 || reply[0] != MG_SET_CHANNEL_INFO_REPLY)
        return -1;
    return decode_mg_channel(reply.subspan(5), out) < 0 ? -1 : 0;
}

std::span<const media_fmt> mg_builtin_formats() { return builtin_formats; }

device_info mg_audio_device_from_pref(int index, const char *name)
{
    device_info d;
    d.type = "audio";
    // Building a std::string from a null pointer is undefined, so a missing name becomes an empty
    // one.
    d.name = name ? name : "";
    char key[48];
    snprintf(key, sizeof key, "P%d_AUDIO_CODEC_PREFERENCE", index);
    const char *value = cfg_get(key);
    // Only a missing value selects all formats; a value that names no built-in format gives a
    // device with an empty list.
    if (!value) {
        d.formats.assign(std::begin(builtin_formats), std::end(builtin_formats));
        return d;
    }
    std::vector<bool> listed(std::size(builtin_formats), false);
    for (const std::string &token : pref_tokens(value)) {
        for (size_t i = 0; i < std::size(builtin_formats); i++) {
            // Names must match whole and in case, so g729 does not bring in g729a. The list
            // follows the preference and drops repeats and unknown names: "alaw,foo,ulaw,alaw"
            // gives alaw, ulaw.
            if (!listed[i] && token == builtin_formats[i].name) {
                listed[i] = true;
                d.formats.push_back(builtin_formats[i]);
                break;
            }
        }
    }
    return d;
}
