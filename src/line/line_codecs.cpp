#include "line/line_codecs.h"

#include <memory>
#include <string>

#include "core/log.h"
#include "parser/sdpneg.h"

int add_media(sdpneg_table *table, int payload, const char *rtpmap)
{
    if (!table || !rtpmap)
        return -1;
    std::unique_ptr<sdp_media> media;
    if (sdp_media_init(media) != 0 || !media) {
        DBG_ERR("media init error!\n");
        return -1;
    }
    std::unique_ptr<sdp_attribute> attribute;
    if (sdp_attribute_init(attribute) != 0 || !attribute) {
        DBG_ERR("attribute init error!\n");
        return -1;
    }
    const std::string pt = std::to_string(payload);
    media->media_type = "audio";
    media->protocol = "RTP/AVP";
    sip_list_add(media->payloads, std::make_unique<std::string>(pt), -1);
    attribute->field = "rtpmap";
    attribute->value = pt + " " + rtpmap;
    sip_list_add(media->attributes, std::move(attribute), -1);
    return sdpneg_add_audio(table, media, -1) == 0 ? 0 : -1;
}
