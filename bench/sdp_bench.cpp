// Reading, printing and answering a typical phone offer.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "parser/sdp_parse.h"
#include "parser/sdp_print.h"
#include "parser/sdpneg.h"

namespace {

// The four payload types offered, 0 8 18 101, are all in make_table's list, while that list's 4
// (G723) is not offered, so matching meets both hits and a miss.
const std::string offer =
    "v=0\r\no=- 3817295720 3817295720 IN IP4 192.0.2.10\r\ns=call\r\nc=IN IP4 192.0.2.10\r\n"
    "t=0 0\r\nm=audio 16384 RTP/AVP 0 8 18 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:18 G729/8000\r\na=fmtp:18 annexb=no\r\na=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n";

// Builds one audio sdp_media per codec, each with a single payload and its rtpmap attribute,
// instead of one section holding all the payloads. The caller owns the table.
std::unique_ptr<sdpneg_table> make_table()
{
    std::unique_ptr<sdpneg_table> table;
    sdpneg_init(table);
    const char *const codecs[][2] = {{"8", "PCMA/8000"}, {"0", "PCMU/8000"}, {"4", "G723/8000"},
                                     {"18", "G729/8000"}, {"101", "telephone-event/8000"}};
    for (const auto &c : codecs) {
        std::unique_ptr<sdp_media> m;
        sdp_media_init(m);
        m->media_type = "audio";
        m->protocol = "RTP/AVP";
        sip_list_add(m->payloads, std::make_unique<std::string>(c[0]), -1);
        auto a = std::make_unique<sdp_attribute>();
        a->field = "rtpmap";
        // An rtpmap value is the payload number, a space and the encoding: {"8", "PCMA/8000"}
        // gives "8 PCMA/8000".
        a->value = std::string(c[0]) + " " + c[1];
        sip_list_add(m->attributes, std::move(a), -1);
        sdpneg_add_audio(table.get(), m, -1);
    }
    return table;
}

void BM_ParsePrint(benchmark::State &state)
{
    // The message and the text are created and destroyed inside the loop, so their allocation and
    // release count in the time.
    for (auto _ : state) {
        std::unique_ptr<sdp_message> sdp;
        sdp_init(sdp);
        benchmark::DoNotOptimize(sdp_parse(*sdp, offer));
        std::string out;
        benchmark::DoNotOptimize(sdp_to_str(sdp.get(), out));
    }
}
BENCHMARK(BM_ParsePrint);

void BM_Answer(benchmark::State &state)
{
    // The table, the parsed offer and the buffer are set up before the loop, so only the work of
    // answering is timed.
    auto table = make_table();
    std::unique_ptr<sdp_message> remote;
    sdp_init(remote);
    if (sdp_parse(*remote, offer) != 0) {
        state.SkipWithError("offer does not parse");
        return;
    }
    std::vector<char> buffer(65535);
    for (auto _ : state) {
        (void)sdpneg_prepare_answer(table.get(), remote.get(), buffer);
        std::unique_ptr<sdp_message> local;
        sdp_init(local);
        // Parsing starts from a plain char pointer, so the skeleton ends at its terminating NUL,
        // not at the buffer's 65535 bytes.
        benchmark::DoNotOptimize(sdp_parse(*local, buffer.data()));
        sdpneg_matches audio, video;
        const sdp_media *t38, *application;
        if (sdpneg_match_media(table.get(), remote.get(), audio, video, t38, application, 0) == 0) {
            // The matches end at the first null entry, and each one before it is completed into
            // the same local description.
            for (std::size_t i = 0; audio[i]; i++)
                benchmark::DoNotOptimize(sdpneg_complete_answer(table.get(), remote.get(), local.get(), audio[i], 0));
        }
    }
}
BENCHMARK(BM_Answer);

} // namespace
