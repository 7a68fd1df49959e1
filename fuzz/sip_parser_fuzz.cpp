// Message parser fuzz target: parse, print, parse the print again, clone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The parser's error lines would flood the output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<sip_message> message;
    sip_message_init(message);
    sip_message_parse(*message, text);

    std::unique_ptr<sip_message> copy;
    sip_message_clone(message.get(), copy);

    std::string first;
    if (sip_message_to_str(message.get(), first) == 0) {
        std::string cached;
        sip_message_to_str(message.get(), cached);
        // An unchanged message renders from its cache, byte for byte.
        if (cached != first)
            __builtin_trap();
        std::string without_routes;
        sip_message_render(message.get(), without_routes, 1);
        std::string binary;
        sip_message_render_binbody(message.get(), binary, 0);

        std::unique_ptr<sip_message> again;
        sip_message_init(again);
        sip_message_parse(*again, first);
        std::string second;
        sip_message_to_str(again.get(), second);
    }
    if (copy) {
        std::string from_copy;
        sip_message_to_str(copy.get(), from_copy);
    }
    return 0;
}
