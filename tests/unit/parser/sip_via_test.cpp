/*
 * Parses Via header values, checks the fields they fill and prints them back, and lists texts that
 * parsing must refuse. The parse helper returns the header together with the result code, so a
 * test checks the code before it relies on the fields. opt and print turn an absent value or a
 * failed print into marker texts, which lets plain string comparisons cover those cases too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sip_via.h"

namespace {

struct parsed {
    int result;
    std::unique_ptr<sip_via> via;
};

parsed parse(const std::string &text)
{
    parsed p;
    // This has to come first, because it creates the object that the next line dereferences.
    sip_via_init(p.via);
    p.result = sip_via_parse(*p.via, text);
    return p;
}

std::string opt(const std::optional<std::string> &s)
{
    return s ? *s : "<none>";
}

std::string print(const sip_via *via)
{
    std::string out;
    return sip_via_to_str(via, out) == 0 ? out : "<fail>";
}

TEST(SipVia, ParseAndPrint)
{
    // A bracketed IPv6 host is stored without its brackets, and printing puts them back. Blanks
    // around separators are not kept, so those rows name their own printed text.
    struct {
        const char *text;
        const char *version, *transport, *host, *port, *comment;
        int params;
        const char *printed; // nullptr: same as text
    } cases[] = {
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77;rport", "2.0", "UDP", "10.0.0.1", "5060", "<none>", 2, nullptr},
        {"SIP/2.0/UDP [fe80::1]:5060;branch=z9hG4bK1", "2.0", "UDP", "fe80::1", "5060", "<none>", 1, nullptr},
        {"SIP/2.0/UDP [fe80::1]", "2.0", "UDP", "fe80::1", "<none>", "<none>", 0, nullptr},
        {"SIP/2.0/TCP 10.0.0.2", "2.0", "TCP", "10.0.0.2", "<none>", "<none>", 0, nullptr},
        {"SIP/2.0/TCP 10.0.0.2;branch=z9 (a comment)", "2.0", "TCP", "10.0.0.2", "<none>", "a comment", 1, nullptr},
        {"SIP/2.0/ UDP 10.0.0.1", "2.0", "UDP", "10.0.0.1", "<none>", "<none>", 0, "SIP/2.0/UDP 10.0.0.1"},
        {"SIP / 2.0 /UDP  h : 5 ; branch = x", "2.0", "UDP", "h", "5", "<none>", 1, "SIP/2.0/UDP h:5;branch=x"},
        // Malformed parameters end the list but keep the Via.
        {"SIP/2.0/UDP h;a;;b", "2.0", "UDP", "h", "<none>", "<none>", 1, "SIP/2.0/UDP h;a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        parsed p = parse(c.text);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(opt(p.via->version), c.version);
        EXPECT_EQ(opt(p.via->transport), c.transport);
        EXPECT_EQ(opt(p.via->host), c.host);
        EXPECT_EQ(opt(p.via->port), c.port);
        EXPECT_EQ(opt(p.via->comment), c.comment);
        EXPECT_EQ(p.via->parameters.count(), c.params);
        EXPECT_EQ(print(p.via.get()), c.printed ? c.printed : c.text);
    }
    parsed rport = parse("SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77;rport");
    EXPECT_EQ(sip_list_get(rport.via->parameters, 0)->value.value_or(""), "z9hG4bK77");
    // A parameter without "=" is in the list but has no value.
    EXPECT_FALSE(sip_list_get(rport.via->parameters, 1)->value);
}

TEST(SipVia, Refused)
{
    // These lack a version, transport, host or port, leave a bracket or parenthesis open, or have
    // nothing between the two.
    const char *bad[] = {
        "SIP/2.0",          "SIP/2.0/UDP",       "SIP//UDP h",     "SIP/2.0/ U",      "SIP/2.0/  ",
        "SIP/2.0/UDP h (c", "SIP/2.0/UDP h ()", "SIP/2.0/UDP [h", "SIP/2.0/UDP []", "SIP/2.0/UDP h:",
        "SIP/2.0/UDP :5",   "SIP/2.0/UDP (c)",
    };
    for (const char *text : bad)
        EXPECT_EQ(parse(text).result, -1) << text;
}

TEST(SipVia, CompareCloneAndAccessors)
{
    parsed a = parse("SIP/2.0/UDP h:5;branch=z9hG4bK1");
    parsed b = parse("SIP/2.0/udp h:5;branch=z9hG4bK1");
    parsed c = parse("SIP/2.0/UDP  h:5 ;branch=z9hG4bK1");
    // The transport is compared with case. The third header differs only in blanks, which parsing
    // has already dropped.
    EXPECT_EQ(sip_via_compare(a.via.get(), b.via.get()), -1);
    EXPECT_EQ(sip_via_compare(a.via.get(), c.via.get()), 0);
    EXPECT_EQ(sip_via_compare(a.via.get(), nullptr), -1);

    std::unique_ptr<sip_via> copy;
    ASSERT_EQ(sip_via_clone(a.via.get(), copy), 0);
    EXPECT_EQ(sip_via_compare(a.via.get(), copy.get()), 0);
    EXPECT_EQ(*sip_via_get_protocol(copy.get()), "UDP");
    sip_via_set_host(*copy, "192.0.2.1");
    sip_via_set_port(*copy, "5070");
    EXPECT_EQ(*sip_via_get_host(copy.get()), "192.0.2.1");
    EXPECT_EQ(print(copy.get()), "SIP/2.0/UDP 192.0.2.1:5070;branch=z9hG4bK1");
    EXPECT_EQ(sip_via_get_port(nullptr), nullptr);

    // With nothing but a version set, cloning fails and also clears the target, which still held
    // the earlier copy. Printing refuses it as well.
    sip_via partial;
    partial.version = "2.0";
    EXPECT_EQ(sip_via_clone(&partial, copy), -1);
    EXPECT_FALSE(copy);
    EXPECT_EQ(print(&partial), "<fail>");
}

} // namespace
