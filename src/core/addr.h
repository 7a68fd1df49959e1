// Numeric "address[:port]" texts.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string_view>

// An "A.B.C.D[:PORT]" text, split at its first colon: the one reading of a
// numeric IPv4 address with an optional port that every caller shares.
struct ipv4_port_text {
    // The part before the colon is four decimal numbers 0 to 255, without
    // signs, blanks or leading zeros (as inet_pton reads them).
    bool addr_ok = false;
    in_addr addr{};  // when addr_ok
    bool has_port = false;  // a colon follows the address part
    // The text after the colon is a decimal port 1 to 65535 and nothing else.
    bool port_ok = false;
    // Network order: the text after the colon as port_from_text reads it, or
    // the default port when there is no colon.
    uint16_t port = 0;
};

ipv4_port_text ipv4_port_parse(std::string_view text, int default_port);

// 0 when `text` is a dotted IPv4 address, optionally followed by a colon and a
// decimal port (5060 when absent), and `address` is filled; -1 otherwise.  The
// port is written in both cases, the family only on success.
int sockaddr_from_ip_port(const char *text, sockaddr_in *address);

// The port of an "address:port" text in network byte order, read as atoi
// reads it (leading blanks, a sign, digits up to the first other character)
// and taken modulo 65536, with the same result on 32- and 64-bit hosts.
uint16_t port_from_text(const char *text);
uint16_t port_from_text(std::string_view text);
