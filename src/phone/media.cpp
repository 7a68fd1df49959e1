#include "phone/media.h"

#include <arpa/inet.h>

#include <optional>
#include <string>

#include "core/log.h"
#include "core/resolv.h"
#include "phone/phone.h"
#include "sip/alias.h"

inline constexpr int SDP_RESOLVE_SECONDS = 5;

// A dotted address, or an entry of the cache.
static std::optional<uint32_t> address_at_hand(resolver *res, const std::string &host)
{
    in_addr dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1)
        return dotted.s_addr;
    const uint32_t cached = res ? resolver_cache_lookup(res, host.c_str()) : 0;
    return cached ? std::optional<uint32_t>(cached) : std::nullopt;
}

static std::string host_part(const char *text)
{
    const std::string host(text);
    return host.substr(0, host.find(':'));
}

int sdp_c_addr_resolver(phone *p, const char *host, sockaddr_in *out, alias *a)
{
    if (!host || !out)
        return -1;
    app *owner = p ? app_of(p) : nullptr;
    resolver *res = owner ? &owner->resolver : nullptr;
    const std::string name = host_part(host);
    std::optional<uint32_t> address = address_at_hand(res, name);
    if (!address && res && !name.empty()) {
        uint32_t looked_up = 0;
        if (resolver_instant_go(res, name.c_str(), &looked_up, SDP_RESOLVE_SECONDS, 0) == 0)
            address = looked_up;
        else
            DBG_ERR("get server domain %s error!", name.c_str());
    }
    if (!address && a)
        address = address_at_hand(res, host_part(a->proxy.c_str()));
    if (!address)
        return -1;
    out->sin_addr.s_addr = *address;
    return 0;
}
