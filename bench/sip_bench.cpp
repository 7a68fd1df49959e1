// sip_bench FILE...: for each SIP message file, parse/NAME (parse and free)
// and parse_print/NAME (parse, print, free).
//     sip_bench --benchmark_format=json ../shared/testdata/bench/*.sip
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"

namespace {

// Frees the message explicitly within the timed loop, so a round covers the whole life of one
// message. The result is kept from the optimizer but not checked, so a file that does not parse is
// still timed.
void parse_only(benchmark::State &state, const std::string &text)
{
    for (auto _ : state) {
        std::unique_ptr<sip_message> message;
        sip_message_init(message);
        int r = sip_message_parse(*message, text);
        benchmark::DoNotOptimize(r);
        sip_message_free(std::move(message));
    }
    // The throughput counts input bytes only: 1000 rounds over a 500-byte message report 500000
    // bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void parse_print(benchmark::State &state, const std::string &text)
{
    // Declared outside the loop so that the string's storage can be reused from round to round;
    // moving it inside would add its allocation to each round.
    std::string out;
    for (auto _ : state) {
        std::unique_ptr<sip_message> message;
        sip_message_init(message);
        int r = sip_message_parse(*message, text);
        // Printing runs even when parsing failed, and a nonzero result of either call stays in r.
        r |= sip_message_to_str(message.get(), out);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(out.data());
        sip_message_free(std::move(message));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Turns a path into a benchmark name: "bench/invite.sip" gives "invite" and "a.b.sip" gives "a.b".
// A name whose only dot comes first, such as ".sip", is kept whole. Without a slash, npos + 1
// wraps to 0 and the whole path is taken.
std::string stem(const std::string &path)
{
    std::string name = path.substr(path.find_last_of('/') + 1);
    std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before the loop: it takes the benchmark options it knows out of argv, and what
    // remains is read as file names.
    benchmark::Initialize(&argc, argv);
    int files = 0;
    for (int i = 1; i < argc; i++) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 1;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string name = stem(argv[i]);
        // The registered benchmark keeps its own copy of text, which it needs because the loop's
        // string is gone before the benchmarks run.
        benchmark::RegisterBenchmark(("parse/" + name).c_str(), parse_only, text);
        benchmark::RegisterBenchmark(("parse_print/" + name).c_str(), parse_print, text);
        files++;
    }
    if (files == 0) {
        std::fprintf(stderr, "usage: %s [benchmark options] FILE...\n", argv[0]);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
