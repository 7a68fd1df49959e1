/*
 * Reads numeric IPv4 texts with an optional port, without resolving names. The parser splits at
 * the first colon, judges each half strictly, and also stores a lenient reading of the port beside
 * the strict verdict. Ports come out in network byte order, ready for a sockaddr_in.
 */
#include "core/addr.h"

#include <arpa/inet.h>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four dotted decimal numbers 0 to 255, nothing before or after.
bool dotted_ipv4(std::string_view s, in_addr &out)
{
    uint32_t value = 0;
    for (int part = 0; part < 4; part++) {
        if (part > 0) {
            if (s.empty() || s[0] != '.')
                return false;
            s.remove_prefix(1);
        }
        size_t digits = 0;
        uint32_t v = 0;
        // Up to four digits are read so that an overlong number such as 1234 is noticed and
        // refused below, while v stays far from overflow.
        while (digits < s.size() && is_digit(s[digits]) && digits < 4)
            v = v * 10 + static_cast<uint32_t>(s[digits++] - '0');
        // A lone 0 passes, but 01 is refused for its leading zero.
        if (digits == 0 || digits > 3 || v > 255 || (digits > 1 && s[0] == '0'))
            return false;
        s.remove_prefix(digits);
        value = value << 8 | v;
    }
    if (!s.empty())
        return false;
    out.s_addr = htonl(value);
    return true;
}

// A decimal port 1 to 65535 and nothing else.
bool strict_port(std::string_view s)
{
    // Five digits keep v at 99999 or less, so the sum cannot overflow before the range check.
    if (s.empty() || s.size() > 5)
        return false;
    uint32_t v = 0;
    for (char c : s) {
        if (!is_digit(c))
            return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return v >= 1 && v <= 65535;
}

}  // namespace

ipv4_port_text ipv4_port_parse(std::string_view text, int default_port)
{
    ipv4_port_text out;
    const size_t colon = text.find(':');
    // Without a colon the length is npos, and substr then yields the whole text.
    out.addr_ok = dotted_ipv4(text.substr(0, colon), out.addr);
    if (colon == std::string_view::npos) {
        out.port = htons(static_cast<uint16_t>(default_port));
        return out;
    }
    const std::string_view port = text.substr(colon + 1);
    out.has_port = true;
    out.port_ok = strict_port(port);
    out.port = port_from_text(port);
    return out;
}

int sockaddr_from_ip_port(const char *text, sockaddr_in *address)
{
    if (!text || !address)
        return -1;
    const ipv4_port_text p = ipv4_port_parse(text, 5060);
    address->sin_port = p.port;
    if (!p.addr_ok)
        return -1;
    address->sin_family = AF_INET;
    address->sin_addr = p.addr;
    return 0;
}

uint16_t port_from_text(const char *text) { return text ? port_from_text(std::string_view(text)) : 0; }

uint16_t port_from_text(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    uint32_t v = 0;  // only the value modulo 65536 matters
    // Masking at each step prevents overflow and keeps the remainder right: 65537 gives 1.
    for (; i < text.size() && is_digit(text[i]); i++)
        v = (v * 10 + static_cast<uint32_t>(text[i] - '0')) & 0xFFFF;
    // "-1" becomes 65535; the mask brings "-0" back from 0x10000 to 0.
    if (negative)
        v = (0x10000 - v) & 0xFFFF;
    return htons(static_cast<uint16_t>(v));
}
