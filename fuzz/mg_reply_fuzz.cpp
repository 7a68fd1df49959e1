// Replies of the media-gateway process through every decoder the client uses.
#include <cstddef>
#include <cstdint>
#include <span>

#include "mg/mgproto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> reply(data, size);
    media_gateway_info g;
    mg_channel c;
    device_info d;
    media_fmt f;
    std::optional<sockaddr_in> ep;
    (void)mg_reply_code(reply);
    (void)mg_reply_error_text(reply);
    (void)mg_decode_hello_reply(reply, g);
    (void)mg_decode_open_channel_reply(reply, c);
    (void)mg_decode_set_channel_info_reply(reply, c);
    (void)decode_media_gateway_info(reply, g);
    (void)decode_device_info(reply, d);
    (void)decode_mg_channel(reply, c);
    (void)decode_media_fmt(reply, f);
    (void)decode_endpoint(reply, ep);
    // What decodes must encode back to a block of the same size.
    if (size > 0 && decode_mg_channel(reply.subspan(1), c) > 0 && (!c.format || !c.format->name.empty())) {
        uint8_t out[MG_CHANNEL_FMT_SIZE];
        const int n = encode_mg_channel(c, out);
        if (n != (c.format ? MG_CHANNEL_FMT_SIZE : MG_CHANNEL_SIZE))
            __builtin_trap();
    }
    return 0;
}
