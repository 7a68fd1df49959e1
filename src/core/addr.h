// Numeric "address[:port]" texts.
#pragma once
#include <netinet/in.h>

#include <cstdint>

// 0 when `text` is a dotted IPv4 address, optionally followed by a colon and a
// decimal port (5060 when absent), and `address` is filled; -1 otherwise.  The
// port is written in both cases, the family only on success.
int sockaddr_from_ip_port(const char *text, sockaddr_in *address);

// The port of an "address:port" text in network byte order, read as atoi
// reads it (leading blanks, a sign, digits up to the first other character)
// and taken modulo 65536, with the same result on 32- and 64-bit hosts.
uint16_t port_from_text(const char *text);
