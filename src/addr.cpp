/*
 * Turns an IPv4 "address" or "address:port" text into a sockaddr_in, with port 5060 when there is
 * no colon; host names are refused, as inet_pton resolves nothing.
 */
#include "addr.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <string>

int sockaddr_from_ip_port(const char *text, sockaddr_in *address)
{
    if (!text || !address)
        return -1;
    std::string host(text);
    int port = 5060;
    const auto colon = host.find(':');
    if (colon != std::string::npos) {
        port = atoi(host.c_str() + colon + 1);
        host.resize(colon);
    }
    address->sin_port = htons(static_cast<uint16_t>(port));
    in_addr a{};
    if (inet_pton(AF_INET, host.c_str(), &a) != 1)
        return -1;
    address->sin_family = AF_INET;
    address->sin_addr = a;
    return 0;
}
