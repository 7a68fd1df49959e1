/*
 * Turns a host text into an IPv4 address by trying the cheap sources first and the blocking
 * look-up only after them, with the account's proxy as the last resort. The same two helpers check
 * the host and the proxy.
 */
#include "phone/sdp_addr.h"

#include <arpa/inet.h>

#include "core/log.h"
#include "phone/phone.h"
#include "sip/alias.h"

namespace {

bool dotted(const std::string &text, in_addr &out) { return inet_pton(AF_INET, text.c_str(), &out) == 1; }

bool cached(resolver *r, const std::string &name, in_addr &out)
{
    // An address of 0 counts as not found, which also covers a phone without a resolver.
    const uint32_t address = r ? resolver_cache_lookup(r, name.c_str()) : 0;
    if (address == 0)
        return false;
    out.s_addr = address;
    return true;
}

}  // namespace

int sdp_c_addr_resolver(phone &ph, std::string &host, sockaddr_in &out, const alias *a)
{
    host = host.substr(0, host.find(':'));
    app *owner = app_of(&ph);
    resolver *r = owner ? &owner->resolver : nullptr;
    in_addr found{};
    if (dotted(host, found) || cached(r, host, found)) {
        out.sin_addr = found;
        return 0;
    }
    uint32_t address = 0;
    if (r && resolver_instant_go(r, host.c_str(), &address, SDP_ADDR_LOOKUP_SECONDS, 0) == 0 && address != 0) {
        out.sin_addr.s_addr = address;
        return 0;
    }
    DBG_ERR("get server domain %s error!\n", host.c_str());
    if (a) {
        // The port is cut from a copy, unlike with host, so the account keeps its proxy text.
        std::string proxy = a->proxy.substr(0, a->proxy.find(':'));
        if (dotted(proxy, found) || cached(r, proxy, found)) {
            out.sin_addr = found;
            return 0;
        }
    }
    return -1;
}
