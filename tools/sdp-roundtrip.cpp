// sdp-roundtrip [--answer CODECS] FILE...: parses each SDP file, prints the
// description, parses that text again and compares the two prints.  One line
// per file on standard output: "FILE ok", "FILE refused", "FILE unprintable"
// or "FILE unstable: LINE" with the first line that differs.
//
// With --answer CODECS (NAME/RATE/PT entries separated by commas, as in
// PCMU/8000/0,PCMA/8000/8,telephone-event/8000/101) each description that
// parses is also taken as a remote offer and answered from a codec table
// holding those codecs: the answer text follows the file's line, or
// "FILE answer dropped" when the answer cannot be built.
//
// Exits 2 on a usage error, 1 when a file cannot be read, else 0.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parser/sdp_parse.h"
#include "parser/sdp_print.h"
#include "parser/sdpneg.h"

namespace {

// The first line (ended by CR LF or LF) at which a and b differ.
std::string first_difference(const std::string &a, const std::string &b)
{
    std::size_t pos = 0;
    for (;;) {
        std::size_t ea = a.find('\n', pos);
        std::size_t eb = b.find('\n', pos);
        std::string la = a.substr(pos, ea == std::string::npos ? std::string::npos : ea - pos);
        std::string lb = b.substr(pos, eb == std::string::npos ? std::string::npos : eb - pos);
        if (la != lb || ea != eb || ea == std::string::npos) {
            std::string line = la.empty() && !lb.empty() ? lb : la;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        pos = ea + 1;
    }
}

std::string check(const std::string &text, std::unique_ptr<sdp_message> &first)
{
    sdp_init(first);
    if (sdp_parse(*first, text) != 0) {
        first.reset();
        return "refused";
    }
    std::string print1;
    if (sdp_to_str(first.get(), print1) != 0)
        return "unprintable";
    std::unique_ptr<sdp_message> second;
    sdp_init(second);
    std::string print2;
    if (sdp_parse(*second, print1) != 0 || sdp_to_str(second.get(), print2) != 0)
        return "unstable: " + first_difference(print1, "");
    if (print1 != print2)
        return "unstable: " + first_difference(print1, print2);
    return "ok";
}

// One NAME/RATE/PT entry as the codec record line control builds.
std::unique_ptr<sdp_media> make_codec(std::string_view entry)
{
    std::size_t slash = entry.rfind('/');
    if (slash == std::string_view::npos || slash == 0 || entry.find('/') == slash)
        return nullptr;
    std::string_view pt = entry.substr(slash + 1);
    if (pt.empty() || pt.size() > 3 || pt.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(pt)) > 127)
        return nullptr;
    std::string payload(pt);
    std::unique_ptr<sdp_media> codec;
    sdp_media_init(codec);
    codec->media_type = "audio";
    codec->protocol = "RTP/AVP";
    sip_list_add(codec->payloads, std::make_unique<std::string>(payload), -1);
    auto rtpmap = std::make_unique<sdp_attribute>();
    rtpmap->field = "rtpmap";
    rtpmap->value = payload + " " + std::string(entry.substr(0, slash));
    sip_list_add(codec->attributes, std::move(rtpmap), -1);
    return codec;
}

bool fill_table(sdpneg_table &table, std::string_view list)
{
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::unique_ptr<sdp_media> codec = make_codec(list.substr(0, comma));
        if (!codec || sdpneg_add_audio(&table, codec, -1) != 0)
            return false;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
    return true;
}

// The answer sequence: skeleton, its parse, then the first remote m= line
// with audio matches completed with all of them.
bool answer(const sdpneg_table &table, const sdp_message &remote, std::string &out)
{
    std::vector<char> buffer(65535);
    (void)sdpneg_prepare_answer(&table, &remote, buffer);
    std::unique_ptr<sdp_message> local;
    sdp_init(local);
    if (sdp_parse(*local, buffer.data()) != 0)
        return false;
    sdpneg_matches audio, video;
    const sdp_media *t38, *application;
    for (int n = 0; sdpneg_match_media(&table, &remote, audio, video, t38, application, n) == 0; n++) {
        if (!audio[0])
            continue;
        for (const sdp_media *codec : audio) {
            if (!codec)
                break;
            if (sdpneg_complete_answer(&table, &remote, local.get(), codec, n) != 0)
                return false;
        }
        break;
    }
    return sdp_to_str(local.get(), out) == 0;
}

int usage()
{
    std::fprintf(stderr, "usage: sdp-roundtrip [--answer NAME/RATE/PT,...] FILE...\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<sdpneg_table> table;
    int i = 1;
    if (i < argc && std::strcmp(argv[i], "--answer") == 0) {
        if (i + 1 >= argc)
            return usage();
        sdpneg_init(table);
        if (!fill_table(*table, argv[i + 1])) {
            std::fprintf(stderr, "sdp-roundtrip: bad codec list \"%s\"\n", argv[i + 1]);
            return 2;
        }
        i += 2;
    }
    if (i >= argc)
        return usage();
    int status = 0;
    for (; i < argc; i++) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            status = 1;
            continue;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::unique_ptr<sdp_message> sdp;
        std::printf("%s %s\n", argv[i], check(text, sdp).c_str());
        if (table && sdp) {
            std::string out;
            if (answer(*table, *sdp, out))
                std::fwrite(out.data(), 1, out.size(), stdout);
            else
                std::printf("%s answer dropped\n", argv[i]);
        }
    }
    return status;
}
