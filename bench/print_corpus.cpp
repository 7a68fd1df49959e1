// print_corpus FILE...: every message of the files through the parser and
// the printers, written to standard output for bench/compare_printer.sh,
// which builds this same source against two versions of the parser and
// compares what they write byte for byte.  A file named *.corpus holds
// messages as gen_corpus.py writes them (a decimal length, a newline, the
// bytes); any other file is one message.  For each message: the parse
// result, then the result and text of the plain rendering, of the rendering
// without Routes, of the binary-body rendering, of a clone rendered after the
// original is freed, and of the plain rendering parsed and rendered again.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"

namespace {

// The parser's error lines go to standard output; the comparison writes
// through its own stream, so they are sent away.
FILE *results = nullptr;

void put(int result, const std::string &text)
{
    std::fprintf(results, "%d %zu\n", result, text.size());
    std::fwrite(text.data(), 1, text.size(), results);
    std::fputc('\n', results);
}

void run(std::string_view text, std::size_t index)
{
    std::unique_ptr<sip_message> message;
    sip_message_init(message);
    int parsed = sip_message_parse(*message, text);
    std::fprintf(results, "#%zu %d\n", index, parsed);

    std::string plain;
    put(sip_message_to_str(message.get(), plain), plain);
    std::string no_route;
    put(sip_message_render(message.get(), no_route, 1), no_route);
    std::string binary;
    put(sip_message_render_binbody(message.get(), binary, 0), binary);

    std::unique_ptr<sip_message> copy;
    int cloned = sip_message_clone(message.get(), copy);
    sip_message_free(std::move(message));
    std::string from_copy;
    if (cloned == 0)
        copy->sip_render_state = SIP_RENDER_CHANGED;
    put(cloned == 0 ? sip_message_to_str(copy.get(), from_copy) : cloned, from_copy);

    std::unique_ptr<sip_message> again;
    sip_message_init(again);
    int reparsed = sip_message_parse(*again, plain);
    std::string second;
    put(reparsed == 0 ? sip_message_to_str(again.get(), second) : reparsed, second);
}

} // namespace

int main(int argc, char **argv)
{
    results = fdopen(dup(STDOUT_FILENO), "w");
    int null = open("/dev/null", O_WRONLY);
    if (!results || null < 0 || dup2(null, STDOUT_FILENO) < 0)
        return 2;
    std::size_t index = 0;
    for (int i = 1; i < argc; i++) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 1;
        }
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string_view name(argv[i]);
        if (!name.ends_with(".corpus")) {
            run(data, index++);
            continue;
        }
        std::size_t at = 0;
        while (at < data.size()) {
            std::size_t eol = data.find('\n', at);
            if (eol == std::string::npos)
                break;
            std::size_t length = std::strtoul(data.c_str() + at, nullptr, 10);
            at = eol + 1;
            if (length > data.size() - at) {
                std::fprintf(stderr, "%s: truncated at message %zu\n", argv[i], index);
                return 1;
            }
            run(std::string_view(data).substr(at, length), index++);
            at += length;
        }
    }
    std::fclose(results);
    return 0;
}
