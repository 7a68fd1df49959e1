// sip_count OP FILE N: runs OP N times on the SIP message of FILE, for
// bench/count.sh, which runs it under valgrind for two values of N and takes
// the difference, so that start-up and first-use costs cancel out.
//     parse        parse the message and free it
//     parse_print  parse, print and free it (the text kept between rounds)
//     print        parse once, then print it afresh in each round
//     held         parse once and print the bytes of heap the parsed message
//                  holds (N is ignored); run it natively, not under valgrind,
//                  with the C library's thread cache off (count.sh does so)
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"

namespace {

// Kept out of line so the rounds cannot be folded together.
[[gnu::noinline]] int parse_once(const std::string &text)
{
    std::unique_ptr<sip_message> message;
    sip_message_init(message);
    int r = sip_message_parse(*message, text);
    sip_message_free(std::move(message));
    return r;
}

[[gnu::noinline]] int print_once(sip_message &message, std::string &out)
{
    message.sip_render_state = SIP_RENDER_CHANGED;
    return sip_message_to_str(&message, out);
}

[[gnu::noinline]] int parse_print_once(const std::string &text, std::string &out)
{
    std::unique_ptr<sip_message> message;
    sip_message_init(message);
    int r = sip_message_parse(*message, text);
    r |= sip_message_to_str(message.get(), out);
    sip_message_free(std::move(message));
    return r;
}

long heap_in_use()
{
    return static_cast<long>(mallinfo2().uordblks);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s parse|parse_print|print|held FILE N\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read\n", argv[2]);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int rounds = std::atoi(argv[3]);
    int failures = 0;
    if (std::strcmp(argv[1], "parse") == 0) {
        for (int i = 0; i < rounds; i++)
            failures += parse_once(text) != 0;
    } else if (std::strcmp(argv[1], "parse_print") == 0) {
        std::string out;
        for (int i = 0; i < rounds; i++)
            failures += parse_print_once(text, out) != 0;
    } else if (std::strcmp(argv[1], "print") == 0) {
        std::unique_ptr<sip_message> message;
        sip_message_init(message);
        failures += sip_message_parse(*message, text) != 0;
        std::string out;
        for (int i = 0; i < rounds; i++)
            failures += print_once(*message, out) != 0;
    } else if (std::strcmp(argv[1], "held") == 0) {
        mallopt(M_MXFAST, 0); // freed small blocks would count as in use
        parse_once(text); // first-use set-up out of the figure
        std::string copy = text;
        long before = heap_in_use();
        std::unique_ptr<sip_message> message;
        sip_message_init(message);
        failures += sip_message_parse(*message, copy) != 0;
        std::printf("%ld\n", heap_in_use() - before);
    } else {
        std::fprintf(stderr, "%s: unknown operation %s\n", argv[0], argv[1]);
        return 2;
    }
    if (failures) {
        std::fprintf(stderr, "%s: %d rounds failed\n", argv[2], failures);
        return 1;
    }
    return 0;
}
