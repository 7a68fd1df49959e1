// The SDP reader on arbitrary text: parse, print, read the print again (which
// must print the same), then answer the description as a remote offer from a
// fixed codec table.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parser/sdp_parse.h"
#include "parser/sdp_print.h"
#include "parser/sdpneg.h"

namespace {

// Makes an audio section with one payload and its rtpmap, for example "0 PCMU/8000". The video
// entry of the table is made here too and so also says "audio".
std::unique_ptr<sdp_media> make_codec(const char *payload, const char *encoding)
{
    std::unique_ptr<sdp_media> m;
    sdp_media_init(m);
    m->media_type = "audio";
    m->protocol = "RTP/AVP";
    sip_list_add(m->payloads, std::make_unique<std::string>(payload), -1);
    auto a = std::make_unique<sdp_attribute>();
    a->field = "rtpmap";
    a->value = std::string(payload) + " " + encoding;
    sip_list_add(m->attributes, std::move(a), -1);
    return m;
}

const sdpneg_table &fixed_table()
{
    // Built on the first call and shared by all later inputs; it is handed out as const so that
    // one input cannot change the table for the next.
    static std::unique_ptr<sdpneg_table> table = [] {
        std::unique_ptr<sdpneg_table> t;
        sdpneg_init(t);
        const char *const codecs[][2] = {{"0", "PCMU/8000"}, {"8", "PCMA/8000"}, {"18", "G729/8000"},
                                         {"4", "G723/8000"}, {"101", "telephone-event/8000"}};
        for (const auto &c : codecs) {
            auto m = make_codec(c[0], c[1]);
            sdpneg_add_audio(t.get(), m, -1);
        }
        t->slots[SDPNEG_VIDEO_FIRST] = make_codec("96", "H264/90000");
        return t;
    }();
    return *table;
}

// Answers the offer in the order a caller would: prepare a skeleton, parse it, match the media,
// then complete the local description for each audio match.
void negotiate(const sdp_message &remote)
{
    const sdpneg_table &table = fixed_table();
    static std::vector<char> buffer(65535);
    int prepared = sdpneg_prepare_answer(&table, &remote, buffer);
    std::unique_ptr<sdp_message> local;
    sdp_init(local);
    int parsed = sdp_parse(*local, buffer.data());
    // A complete skeleton always reads back with one section per offered one.
    if (prepared == 0 && (parsed != 0 || local->media.count() != remote.media.count()))
        std::abort();
    // Reached with a parse failure only when the preparation failed as well, which is an
    // acceptable end for an odd offer.
    if (parsed != 0)
        return;
    sdpneg_matches audio, video;
    const sdp_media *t38, *application;
    // Tries n = 0, 1, 2 and so on until matching reports no more, and stops at the first n that
    // has an audio match.
    for (int n = 0; sdpneg_match_media(&table, &remote, audio, video, t38, application, n) == 0; n++) {
        // The last entry of both arrays must stay null, because the loop over the matches has no
        // other bound.
        if (audio.back() || video.back())
            std::abort();
        if (!audio[0])
            continue;
        for (std::size_t i = 0; audio[i]; i++) {
            // A refusal to complete ends this input quietly; it is not counted as a failure.
            if (sdpneg_complete_answer(&table, &remote, local.get(), audio[i], n) != 0)
                return;
        }
        break;
    }
    // Whatever the matching left in the local description, even with no audio match, it must be
    // possible to clone.
    std::unique_ptr<sdp_message> copy;
    if (sdp_clone(local.get(), copy) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Built with an explicit size, so NUL bytes inside the input are kept.
    std::string text(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<sdp_message> first;
    sdp_init(first);
    if (sdp_parse(*first, text) != 0)
        return 0;
    std::string print1;
    // Input that does not parse is simply dropped above, but from here on a failure aborts: what
    // was accepted must print.
    if (sdp_to_str(first.get(), print1) != 0)
        std::abort();
    std::unique_ptr<sdp_message> second;
    sdp_init(second);
    std::string print2;
    // The two prints are compared with each other and not with the input, since the first print
    // may already differ from the text that was read.
    if (sdp_parse(*second, print1) != 0 || sdp_to_str(second.get(), print2) != 0 || print1 != print2)
        std::abort();
    negotiate(*first);
    return 0;
}
