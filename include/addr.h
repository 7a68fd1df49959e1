// Numeric "address[:port]" texts.
#pragma once
#include <netinet/in.h>

// 0 when `text` is a dotted IPv4 address, optionally followed by a colon and a
// decimal port (5060 when absent), and `address` is filled; -1 otherwise.  The
// port is written in both cases, the family only on success.
int sockaddr_from_ip_port(const char *text, sockaddr_in *address);
