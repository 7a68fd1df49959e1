// Route headers of accounts and the next hop of a message, with the strict
// route rewritten once per request.
#include <gtest/gtest.h>

#include <string>

#include "core/options.h"
#include "fake_clock.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_route.h"
#include "sipmsg_fixture.h"
#include "test_text.h"

namespace {

// The clock is part of the fixture because kept hops age by it, so time passes in a test only
// where advance_ms is called.
struct RouteTest : sipmsg_fixture {
    fake_clock clock;

    // routes holds complete header lines, each with its own newline, and is pasted between Via and
    // From; an empty string gives a request without Route. Callers pass another branch when the
    // message has to count as a new request, since Call-ID and CSeq are the same in all of them.
    static std::string request(const char *uri, const char *routes, const char *branch = "z9hG4bK1")
    {
        return crlf(std::string("INVITE ") + uri + " SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.2:5060;branch=" + branch +
                    "\n" + routes + "From: <sip:1001@example.com>;tag=1\nTo: <sip:2000@example.com>\n"
                    "Call-ID: 5@10.0.0.2\nCSeq: 2 INVITE\nContent-Length: 0\n\n");
    }
    // Walks the Route headers by position until the getter returns a negative value and joins them
    // with one space. A message without Route gives an empty string, so one comparison checks
    // number, order and content.
    static std::string routes_of(sip_message *m)
    {
        std::string all;
        sip_from *route = nullptr;
        for (int pos = 0; sip_message_get_route(m, pos, route) >= 0; pos++) {
            std::string one;
            sip_route_to_str(route, one);
            all += (pos ? " " : "") + one;
        }
        return all;
    }
    static std::string ruri(sip_message *m)
    {
        std::string out;
        sip_uri_to_str(sip_message_get_request_uri(m), out);
        return out;
    }
};

TEST_F(RouteTest, OutboundProxyOfAnAccount)
{
    auto m = parse(request("sip:2000@example.com", "Route: <sip:existing;lr>\n"));
    ASSERT_TRUE(m);
    // No account and an account without an outbound proxy are both refused with -1. The comparison
    // at the end also shows that neither call added a header, as it finds just one Route before
    // the existing one.
    EXPECT_EQ(-1, set_route_by_alias(*m, nullptr));
    EXPECT_EQ(-1, set_route_by_alias(*m, a));
    a->outbound_proxy = "obp.example.com:5080";
    EXPECT_EQ(0, set_route_by_alias(*m, a));
    // The proxy must come first, because the first Route decides the next hop. It is written with
    // lr, so the request URI is not touched when the message is sent.
    EXPECT_EQ("<sip:obp.example.com:5080;lr> <sip:existing;lr>", routes_of(m.get()));
}

TEST_F(RouteTest, RouteByUser)
{
    // A second group whose account owns "3000" has the outbound proxy.
    group *g2 = r.add_group();
    alias *other = r.add_alias(g2, 1, {"3000"});
    other->outbound_proxy = "obp2.example.com";

    auto from_owner = parse(request("sip:2000@example.com", ""));
    ASSERT_TRUE(from_owner);
    // The From user is 1001 and there is no incoming request to fall back on, so the missing proxy
    // of that account ends the search.
    EXPECT_EQ(-1, set_route(*from_owner, ph, nullptr));  // 1001's account has none
    auto incoming = parse(request("sip:3000@10.0.0.2", ""));
    ASSERT_TRUE(incoming);
    EXPECT_EQ(0, set_route(*from_owner, ph, incoming.get()));  // falls back to the request's user
    EXPECT_EQ("<sip:obp2.example.com;lr>", routes_of(from_owner.get()));

    // The From user is 3000, whose account does have a proxy. A lookup by From would therefore
    // succeed, which makes the -1 for the request to 4000 below meaningful.
    auto response = parse(crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:3000@h>;tag=1\n"
                               "To: <sip:9@h>\nCall-ID: 1@h\nCSeq: 1 BYE\nContent-Length: 0\n\n"));
    ASSERT_TRUE(response);
    // set_route2 looks at the request's user only, not the response's From.
    auto unknown = parse(request("sip:4000@10.0.0.2", ""));
    EXPECT_EQ(-1, set_route2(*response, ph, *unknown));
    EXPECT_EQ(0, set_route2(*response, ph, *incoming));
    EXPECT_EQ("<sip:obp2.example.com;lr>", routes_of(response.get()));
}

TEST_F(RouteTest, NextHopTable)
{
    struct row {
        const char *uri, *routes;
        int p2p, gateway;
        const char *host;
        int port;
    };
    const row rows[] = {
        {"sip:2000@example.com", "", 0, 0, "example.com", 5060},
        {"sip:2000@example.com:5070", "", 0, 0, "example.com", 5070},
        {"sip:2000@example.com", "Route: <sip:p1.example.com:5080;lr>\nRoute: <sip:p2>\n", 0, 0, "p1.example.com",
         5080},
        {"sip:2000@example.com", "Route: <sip:p1.example.com;LR>\n", 0, 0, "p1.example.com", 5060},
        {"sip:192.168.1.20@10.0.0.1", "", 1, 0, "192.168.1.20", 5060},
        {"sip:192.168.1.20@10.0.0.1:5062", "", 2, 0, "192.168.1.20", 5062},
        {"sip:192.168.1.20@10.0.0.1", "", 1, 1, "10.0.0.1", 5060},
        {"sip:192.168.1.20@10.0.0.1", "", 0, 0, "10.0.0.1", 5060},
        {"sip:1.2.3@10.0.0.1", "", 1, 0, "10.0.0.1", 5060},
        {"sip:2000@example.com:99999", "", 0, 0, "example.com", 5060},
        {"sip:2000@example.com", "Route: <sip:strict.example.com:5090>\n", 0, 0, "strict.example.com", 5090},
    };
    for (const row &w : rows) {
        // cmdline is global, so both switches are written for every row; otherwise a p2p row would
        // change the result of the rows after it.
        cmdline.p2p = w.p2p;
        cmdline.gateway = w.gateway;
        auto m = parse(request(w.uri, w.routes));
        ASSERT_TRUE(m) << w.uri;
        // Neither value is a valid expectation, so a call that returned 0 without filling its
        // outputs would fail the comparisons.
        std::string host = "unset";
        int port = 0;
        EXPECT_EQ(0, sipmsg_get_destination(m.get(), host, port));
        EXPECT_EQ(w.host, host) << w.uri << " " << w.routes;
        EXPECT_EQ(w.port, port) << w.uri << " " << w.routes;
    }

    // A response keeps the transaction layer's destination.
    auto response = parse(crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:1@h>;tag=1\n"
                               "To: <sip:9@h>\nCall-ID: 1@h\nCSeq: 1 BYE\nContent-Length: 0\n\n"));
    std::string host = "10.1.1.1";
    int port = 5099;
    EXPECT_EQ(0, sipmsg_get_destination(response.get(), host, port));
    EXPECT_EQ("10.1.1.1", host);
    EXPECT_EQ(5099, port);
    EXPECT_EQ(-1, sipmsg_get_destination(nullptr, host, port));
}

TEST_F(RouteTest, StrictRouteIsRewrittenOncePerRequest)
{
    auto invite = parse(request("sip:2000@example.com", "Route: <sip:strict.example.com>\n"
                                                        "Route: <sip:loose.example.com;lr>\n"));
    ASSERT_TRUE(invite);
    // Rendering before the rewrite fills the cache. If the rewrite did not invalidate it, the
    // second rendering would still show the old request line.
    const std::string before = text(invite.get());  // cached rendering
    std::string host;
    int port = 0;
    ASSERT_EQ(0, sipmsg_get_destination(invite.get(), host, port));
    EXPECT_EQ("strict.example.com", host);
    EXPECT_EQ("sip:strict.example.com", ruri(invite.get()));
    EXPECT_EQ("<sip:loose.example.com;lr> <sip:2000@example.com>", routes_of(invite.get()));
    const std::string after = text(invite.get());
    EXPECT_NE(before, after);
    EXPECT_EQ(0u, after.find("INVITE sip:strict.example.com SIP/2.0\r\n"));

    // Retransmissions: the same request, the same hop, nothing moved again.
    for (int i = 0; i < 3; i++) {
        // The rewritten request now starts with the loose Route, so working out the hop from its
        // headers again would give loose.example.com. Only the hop remembered for the request
        // still gives strict.example.com.
        clock.advance_ms(500);
        ASSERT_EQ(0, sipmsg_get_destination(invite.get(), host, port));
        EXPECT_EQ("strict.example.com", host);
        EXPECT_EQ(after, text(invite.get()));
    }

    // Copies with the INVITE's top Via (the ACK of a 3xx-6xx, a CANCEL) keep its hop.
    std::unique_ptr<sip_message> cancel;
    // The clone is taken after the rewrite and so carries the changed URI and Routes along with
    // the branch. Changing the method must not make it a new request.
    ASSERT_EQ(0, sip_message_clone(invite.get(), cancel));
    sip_message_set_method(*cancel, "CANCEL");
    ASSERT_EQ(0, sipmsg_get_destination(cancel.get(), host, port));
    EXPECT_EQ("strict.example.com", host);
    EXPECT_EQ("<sip:loose.example.com;lr> <sip:2000@example.com>", routes_of(cancel.get()));

    // A new request (new branch) with a strict first Route is rewritten for itself.
    auto bye = parse(request("sip:2000@example.com", "Route: <sip:strict.example.com>\n", "z9hG4bK2"));
    ASSERT_EQ(0, sipmsg_get_destination(bye.get(), host, port));
    EXPECT_EQ("strict.example.com", host);
    // Its only Route was the strict one, so after the rewrite the old request URI is all that is
    // left in the list.
    EXPECT_EQ("<sip:2000@example.com>", routes_of(bye.get()));
}

TEST_F(RouteTest, KeptHopsAreBounded)
{
    auto invite = parse(request("sip:2000@example.com", "Route: <sip:strict.example.com>\n"
                                                        "Route: <sip:loose.example.com;lr>\n"));
    std::string host;
    int port = 0;
    ASSERT_EQ(0, sipmsg_get_destination(invite.get(), host, port));
    // Used within the keeping time, the hop stays.
    clock.advance_ms(int64_t{SIPMSG_HOP_KEEP_SECONDS} * 1000 - 1000);
    // One second before the limit the hop is still found. The next advance is longer than the
    // whole keeping time by itself, so the hop is gone then whether or not this lookup renewed it.
    ASSERT_EQ(0, sipmsg_get_destination(invite.get(), host, port));
    EXPECT_EQ("strict.example.com", host);
    // Forgotten after it, the request counts as a new one.
    clock.advance_ms(int64_t{SIPMSG_HOP_KEEP_SECONDS} * 1000 + 1000);
    ASSERT_EQ(0, sipmsg_get_destination(invite.get(), host, port));
    // With the hop forgotten, the headers decide. The first rewrite left the loose Route in front,
    // so the result is that proxy and not the strict one.
    EXPECT_EQ("loose.example.com", host);

    // The oldest hop goes once the store is full.
    auto first = parse(request("sip:1@example.com", "Route: <sip:s1>\nRoute: <sip:l1;lr>\n", "z9hG4bKfirst"));
    ASSERT_EQ(0, sipmsg_get_destination(first.get(), host, port));
    for (int i = 0; i < SIPMSG_HOP_KEEP_MAX; i++) {
        // A millisecond between the entries gives every hop its own age, so the first one is
        // clearly the oldest.
        clock.advance_ms(1);
        // The branch differs in each round, so each request takes an entry of its own. Together
        // with the first request that is one more than SIPMSG_HOP_KEEP_MAX.
        auto other = parse(request("sip:1@example.com", "Route: <sip:s2>\n", ("z9hG4bKo" + std::to_string(i)).c_str()));
        ASSERT_EQ(0, sipmsg_get_destination(other.get(), host, port));
    }
    ASSERT_EQ(0, sipmsg_get_destination(first.get(), host, port));
    // A hop still in the store would give s1. l1 is the Route left in front by the rewrite, which
    // shows that the entry was dropped.
    EXPECT_EQ("l1", host);
}

}  // namespace
