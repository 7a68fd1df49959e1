// The STUN parser on arbitrary datagrams, and the check the transport makes
// before it believes one.  The parser prints its faults on standard output;
// that is silenced here so the fuzzer's own output stays readable.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "nat/stun.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::span<const uint8_t> dgram(data, size);
    stun_message msg;
    const int r = stun_parse_message(dgram, msg, (size & 1) != 0);
    if (r == 1) {
        // A well-formed message encodes again, never longer than it came.
        std::vector<uint8_t> out(size);
        if (stunEncodeMessage(msg, out, stun_string{}, false) > static_cast<int>(size))
            __builtin_trap();
    }
    stun_request_log log;
    if (size >= 20) {
        stun_id id{};
        for (size_t i = 0; i < id.size(); i++)
            id[i] = data[4 + i];
        stun_request_log_add(log, id);
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(STUN_DEFAULT_PORT);
    stun_address mapped;
    (void)stun_take_binding_response(log, dgram, server, server, mapped);
    return 0;
}
