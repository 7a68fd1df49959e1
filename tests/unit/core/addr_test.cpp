// The one reading of "A.B.C.D[:PORT]" texts that the address parsers share.
#include "core/addr.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

TEST(Ipv4PortText, AddressAndPortParts)
{
    const struct {
        const char *text;
        const char *addr;  // nullptr: not a dotted address
        bool has_port;
        bool port_ok;
        int port;  // as read, or the default 5060
    } cases[] = {
        {"10.1.2.3", "10.1.2.3", false, false, 5060},
        {"0.0.0.0:65535", "0.0.0.0", true, true, 65535},
        {"255.255.255.255:1", "255.255.255.255", true, true, 1},
        {"10.1.2.3:0", "10.1.2.3", true, false, 0},
        {"10.1.2.3:", "10.1.2.3", true, false, 0},
        {"10.1.2.3:70000", "10.1.2.3", true, false, 70000 % 65536},  // read modulo 65536, not a port
        {"10.1.2.3:70x", "10.1.2.3", true, false, 70},
        {"10.1.2.3: 80", "10.1.2.3", true, false, 80},
        {"10.1.2.3:-1", "10.1.2.3", true, false, 65535},
        {"10.1.2.3:5060:7", "10.1.2.3", true, false, 5060},  // split at the first colon
        {"host.example:80", nullptr, true, true, 80},
        {"10.1.2", nullptr, false, false, 5060},
        {"10.1.2.3.4", nullptr, false, false, 5060},
        {"10.1.2.256", nullptr, false, false, 5060},
        {"010.1.2.3", nullptr, false, false, 5060},  // no leading zeros, as inet_pton reads it
        {"1..2.3", nullptr, false, false, 5060},
        {" 10.1.2.3", nullptr, false, false, 5060},
        {"+1.2.3.4", nullptr, false, false, 5060},
        {"", nullptr, false, false, 5060},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ipv4_port_text p = ipv4_port_parse(c.text, 5060);
        EXPECT_EQ(c.addr != nullptr, p.addr_ok);
        if (c.addr) {
            EXPECT_EQ(inet_addr(c.addr), p.addr.s_addr);
        }
        EXPECT_EQ(c.has_port, p.has_port);
        EXPECT_EQ(c.port_ok, p.port_ok);
        EXPECT_EQ(c.port, ntohs(p.port));
    }
}

}  // namespace
