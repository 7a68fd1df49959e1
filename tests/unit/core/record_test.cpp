/*
 * Checks the owner lookup along a chain of record headers and the parsing of address text with an
 * optional port into a sockaddr_in, on valid and malformed text alike.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include "core/addr.h"
#include "core/record.h"

namespace {

TEST(Record, FindOwnerByNameIgnoresCaseAndIncludesItself)
{
    // Each header names its owner at init, so the search climbs from line to phone to app and
    // returns nullptr past the top.
    record_header app_rec, phone_rec, line_rec;
    record_header_init(app_rec, "app", nullptr, nullptr);
    record_header_init(phone_rec, "phone", &app_rec, nullptr);
    record_header_init(line_rec, "line", &phone_rec, nullptr);
    EXPECT_EQ(RECORD_MARKER_INIT, line_rec.marker);
    EXPECT_EQ(&line_rec, find_owner_by_name(&line_rec, "LINE"));
    EXPECT_EQ(&app_rec, find_owner_by_name(&line_rec, "app"));
    EXPECT_EQ(nullptr, find_owner_by_name(&line_rec, "group"));
    EXPECT_EQ(nullptr, find_owner_by_name(nullptr, "app"));
}

TEST(Addr, SockaddrFromIpPort)
{
    struct row {
        const char *text;
        int rc;
        int port;
        const char *ip;
    } rows[] = {
        {"192.168.1.20:5070", 0, 5070, "192.168.1.20"},
        {"10.0.0.1", 0, 5060, "10.0.0.1"},
        {"/tmp/mg0", -1, 5060, nullptr},
        {"host.example:5080", -1, 5080, nullptr},
        {"", -1, 5060, nullptr},
        {"1.2.3.4:70000", 0, 70000 % 65536, "1.2.3.4"},
        {"1.2.3.4:4294972296", 0, 5000, "1.2.3.4"},  // beyond 32 bits: same on every host
        {"1.2.3.4:", 0, 0, "1.2.3.4"},
    };
    for (const row &r : rows) {
        sockaddr_in a{};
        EXPECT_EQ(r.rc, sockaddr_from_ip_port(r.text, &a)) << r.text;
        // The port is filled in even when the address is refused; 70000 wraps to 4464 in its 16
        // bits.
        EXPECT_EQ(r.port, ntohs(a.sin_port)) << r.text;
        if (r.ip) {
            EXPECT_EQ(AF_INET, a.sin_family);
            EXPECT_EQ(inet_addr(r.ip), a.sin_addr.s_addr);
        } else {
            // A refused address leaves the family at the zero set above.
            EXPECT_EQ(0, a.sin_family) << r.text;
        }
    }
}

}  // namespace
