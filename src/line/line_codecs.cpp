/*
 * Builds the codec table that a line or account offers, by walking the gateway's audio devices
 * format by format and turning each codec-map row it is offered into one audio record. Table and
 * codec map are reset together before a fill, since the map is shared state that keeps what the
 * formats gave it.
 */
#include "line/line_codecs.h"

#include <strings.h>

#include <memory>
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "mg/mgmap.h"
#include "mg/mgproto.h"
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
    // The payload number stands here and in the payload list as the same text: 101 with
    // "telephone-event/8000" gives "101 telephone-event/8000".
    attribute->value = pt + " " + rtpmap;
    sip_list_add(media->attributes, std::move(attribute), -1);
    return sdpneg_add_audio(table, media, -1) == 0 ? 0 : -1;
}

void codecs_from_devices(sdpneg_table *table, std::span<const device_info> devices, bool print_map)
{
    sdpneg_reset(table);
    mg_map_reset();
    for (const device_info &device : devices) {
        if (strcasecmp(device.type.c_str(), "audio") != 0)
            continue;
        // A format without a row is skipped, and a record that cannot be stored does not stop the
        // others.
        for (const media_fmt &f : device.formats)
            if (const mg_map_row *row = mg_map_offer(f.name))
                (void)add_media(table, row->pt, row->rtpmap);
    }
    if (cmdline.obddtmf == 1)
        (void)add_media(table, cmdline.dtmf, "telephone-event/8000");
    sdpneg_print(table);
    if (print_map)
        mg_map_print();
}
