// Answer datagrams for the resolver: a few look-ups wait, the first carries the
// datagram's id, so the input reaches the parser and the waiter matching.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>

#include "core/resolv.h"

namespace {

void ignore(int, uint32_t, void *) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65535)
        return 0;
    resolver r;
    resolver_init(&r, nullptr);
    r.nameservers[0].sin_family = AF_INET;
    r.nameservers[0].sin_port = htons(RESOLVER_DNS_PORT);
    r.nameservers[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const char *name : {"sip.example.com", "example.com", "a", ""})
        resolver_wait_add(&r, name, nullptr, ignore);
    resolver_tick(&r);  // no app: ids are taken, nothing is sent
    if (size >= 2)
        static_cast<wait_item *>(klist_first(&r.waits))->query_id = static_cast<uint16_t>(data[0] << 8 | data[1]);
    resolver_take_answer(&r, data, static_cast<int>(size), &r.nameservers[0]);
    resolver_destroy(&r);
    return 0;
}
