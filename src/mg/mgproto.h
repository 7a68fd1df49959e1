// The media-gateway link protocol: packet framing, message codes, the request
// and reply layouts, the record blocks (media format, endpoint, channel,
// device, gateway info), the built-in media formats and the per-port codec
// preference list.
//
// Packets are a 2-byte little-endian payload length, then the payload, whose
// first byte is the message code.  Integers are little-endian except IPv4
// endpoints (address and port in network order).
#pragma once
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Message codes (mg_msg).  11 and 12 are neither sent nor expected.
inline constexpr uint8_t MG_HELLO = 1;
inline constexpr uint8_t MG_HELLO_REPLY = 2;
inline constexpr uint8_t MG_OPEN_CHANNEL = 3;
inline constexpr uint8_t MG_OPEN_CHANNEL_REPLY = 4;
inline constexpr uint8_t MG_SET_CHANNEL_INFO = 5;
inline constexpr uint8_t MG_SET_CHANNEL_INFO_REPLY = 6;
inline constexpr uint8_t MG_SET_CHANNEL_ENABLE = 7;
inline constexpr uint8_t MG_SET_CHANNEL_ENABLE_REPLY = 8;
inline constexpr uint8_t MG_CLOSE_CHANNEL = 9;
inline constexpr uint8_t MG_CLOSE_CHANNEL_REPLY = 10;
inline constexpr uint8_t MG_EVENT = 13;
inline constexpr uint8_t MG_EVENT_REPLY = 14;
inline constexpr uint8_t MG_SET_SESSION_ATTR = 15;
inline constexpr uint8_t MG_SET_SESSION_ATTR_REPLY = 16;

// Modes of set channel enable (mg_channel_mode).
inline constexpr int MG_CHAN_DISABLE = 0;
inline constexpr int MG_CHAN_ENABLE = 1;
inline constexpr int MG_CHAN_CONF = 2;  // the channel joins a conference mix

// Event types the system sends (mg_event_type).
inline constexpr uint8_t MG_EVENT_DTMF = 6;    // data: telephone-event payload type, digit
inline constexpr uint8_t MG_EVENT_CLOSE = 17;  // no data
inline constexpr uint8_t MG_EVENT_OPEN = 19;   // no data; channel id = the number the UI gave

// Device types of a device block (mg_device_type).
inline constexpr int MG_DEVICE_AUDIO = 1;
inline constexpr int MG_DEVICE_VIDEO = 2;
inline constexpr int MG_DEVICE_INPUT = 3;
inline constexpr int MG_DEVICE_DATA = 4;

inline constexpr int MG_NAME_SIZE = 32;           // every name field
inline constexpr int MG_MEDIA_FMT_SIZE = 51;
inline constexpr int MG_ENDPOINT_SIZE = 6;
inline constexpr int MG_CHANNEL_SIZE = 33;        // without a media format
inline constexpr int MG_CHANNEL_FMT_SIZE = 84;    // with one
inline constexpr int MG_DEVICE_HEAD_SIZE = 34;    // type, name, format count
inline constexpr int MG_GW_INFO_HEAD_SIZE = 35;   // name, two reserved bytes, device count
inline constexpr int MG_MAX_DEVICES = 16;
inline constexpr int MG_MAX_FORMATS = 16;
inline constexpr int MG_EVENT_DATA_MAX = 248;
inline constexpr int MG_REQUEST_SIZE = 256;       // request and reply buffers of channel, event, attribute
inline constexpr int MG_HELLO_REPLY_SIZE = 1024;  // what the client reads of a hello reply
inline constexpr int MG_CHANNEL_PARAM = 1;        // the parameter word the system always sends
inline constexpr int MG_KIND_MEDIA = 3;           // audio or T.38 channel
inline constexpr int MG_KIND_RFC2833 = 0;         // the update that only sets the telephone-event format

struct media_fmt {
    std::string name;  // at most 32 characters on the wire
    int pt = 0;        // RTP payload type, one byte on the wire
    uint32_t bit_rate = 0;
    uint32_t clock_rate = 0;  // Hz
    uint16_t frame_bytes = 0;
    uint16_t samples_per_frame = 0;
    uint16_t frames_per_packet = 0;
    uint16_t frame_ms = 0;
};

struct mg_channel {
    uint32_t id = 0;
    uint32_t param = 0;  // interpreted by the gateway
    int kind = 0;        // one byte on the wire: MG_KIND_MEDIA or MG_KIND_RFC2833
    // Absent endpoints travel as six zero bytes; only IPv4 can be encoded.
    std::optional<sockaddr_in> local_rtp;
    std::optional<sockaddr_in> local_rtcp;
    std::optional<sockaddr_in> remote_rtp;
    std::optional<sockaddr_in> remote_rtcp;
    std::optional<media_fmt> format;
};

struct device_info {
    std::string type;                // "audio", "video", "input" or "data"
    std::string name;
    std::vector<media_fmt> formats;  // at most MG_MAX_FORMATS
};

struct media_gateway_info {
    std::string name;
    std::vector<device_info> devices;  // at most MG_MAX_DEVICES
};

struct mg_event {
    uint8_t type = 0;
    int session_id = 0;  // chooses the session connection
    uint32_t channel_id = 0;
    uint16_t length = 0;  // bytes of data used, at most MG_EVENT_DATA_MAX
    std::array<uint8_t, MG_EVENT_DATA_MAX> data{};
};

// Packet framing.  Both wait at most the link time-out (mgcli_set_timeout); a
// wait that runs out gives -1 with errno ETIMEDOUT, after which the stream is
// out of step and its connection must be closed.  Sends never raise SIGPIPE.
//
// The number of payload bytes sent, or -1.
[[nodiscard]] int mgcli_send_packet(int fd, std::span<const uint8_t> payload);
// Reads one packet.  A payload longer than `buffer` is still read whole and
// only its first buffer.size() bytes kept.  The bytes kept, or -1 (error,
// time-out, or the peer closed before the packet was complete).
[[nodiscard]] int mgcli_recv_packet(int fd, std::span<uint8_t> buffer);
// The bound of every wait for the media gateway, in milliseconds (default 3000).
void mgcli_set_timeout(int ms);
int mgcli_timeout_ms();

// Record blocks.  Encoders give the bytes written or -1; decoders the bytes
// used or -1, and never read outside `data`.
[[nodiscard]] int encode_media_fmt(const media_fmt &fmt, std::span<uint8_t> out);
[[nodiscard]] int decode_media_fmt(std::span<const uint8_t> data, media_fmt &out);
[[nodiscard]] int encode_endpoint(const std::optional<sockaddr_in> &ep, std::span<uint8_t> out);
[[nodiscard]] int decode_endpoint(std::span<const uint8_t> data, std::optional<sockaddr_in> &out);
// 33 bytes, or 84 when the channel has a format.
[[nodiscard]] int encode_mg_channel(const mg_channel &channel, std::span<uint8_t> out);
// Exactly 33 bytes give a channel without format (33); 84 or more decode the
// format at offset 33 and give data.size(); anything else fails.
[[nodiscard]] int decode_mg_channel(std::span<const uint8_t> data, mg_channel &out);
[[nodiscard]] int decode_device_info(std::span<const uint8_t> data, device_info &out);
[[nodiscard]] int decode_media_gateway_info(std::span<const uint8_t> data, media_gateway_info &out);

// The device-type text of a type number, nullptr for an unknown one.
const char *mg_device_type_name(int type);

// Requests: each writes its payload into `out` and gives its length, or -1
// when it does not fit or an argument cannot be encoded.
[[nodiscard]] int mg_build_hello(std::span<uint8_t> out);
[[nodiscard]] int mg_build_open_channel(const mg_channel &request, std::span<uint8_t> out);
[[nodiscard]] int mg_build_set_channel_info(uint32_t channel_id, const mg_channel &channel, std::span<uint8_t> out);
[[nodiscard]] int mg_build_set_channel_enable(uint32_t channel_id, int mode, std::span<uint8_t> out);
[[nodiscard]] int mg_build_close_channel(uint32_t channel_id, std::span<uint8_t> out);
[[nodiscard]] int mg_build_event(const mg_event &event, std::span<uint8_t> out);
// Name and value travel with a one-byte length each, without terminators.
[[nodiscard]] int mg_build_set_session_attr(std::string_view name, std::string_view value, std::span<uint8_t> out);

// Replies.  The code of an empty reply is none.
std::optional<uint8_t> mg_reply_code(std::span<const uint8_t> reply);
// The error text of a reply with an unexpected code: its bytes from offset 1
// up to the end or the first NUL.
std::string mg_reply_error_text(std::span<const uint8_t> reply);
// Writes that text and a newline on standard error, whatever the debug
// switch; bytes that are not printable ASCII are written as \xHH.
void mg_print_error_reply(std::span<const uint8_t> reply);
// Decoders of whole replies whose code was checked to be the expected one:
// 0, or -1 when the reply is too short or a block does not fit.
[[nodiscard]] int mg_decode_hello_reply(std::span<const uint8_t> reply, media_gateway_info &out);
[[nodiscard]] int mg_decode_open_channel_reply(std::span<const uint8_t> reply, mg_channel &out);
[[nodiscard]] int mg_decode_set_channel_info_reply(std::span<const uint8_t> reply, mg_channel &out);

// The built-in media formats, in table order: ulaw, alaw, g7231, g729, g729a,
// g729ab, gsm.  Only their names and order matter to the system.
std::span<const media_fmt> mg_builtin_formats();

// The audio codec preference of port `index`: the built-in formats named by
// the configuration key "P<index>_AUDIO_CODEC_PREFERENCE" (read with cfg_get),
// or all of them in table order when the key gives no value.  The device's
// type is "audio" and its name `name`.
device_info mg_audio_device_from_pref(int index, const char *name);
