#include "core/addr.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

int sockaddr_from_ip_port(const char *text, sockaddr_in *address)
{
    if (!text || !address)
        return -1;
    std::string host(text);
    const auto colon = host.find(':');
    uint16_t port = htons(5060);
    if (colon != std::string::npos) {
        port = port_from_text(host.c_str() + colon + 1);
        host.resize(colon);
    }
    address->sin_port = port;
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1)
        return -1;
    address->sin_family = AF_INET;
    address->sin_addr = a;
    return 0;
}

uint16_t port_from_text(const char *text)
{
    if (!text)
        return 0;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint32_t v = 0;  // only the value modulo 65536 matters
    for (; *p >= '0' && *p <= '9'; p++)
        v = (v * 10 + static_cast<uint32_t>(*p - '0')) & 0xFFFF;
    if (negative)
        v = (0x10000 - v) & 0xFFFF;
    return htons(static_cast<uint16_t>(v));
}
