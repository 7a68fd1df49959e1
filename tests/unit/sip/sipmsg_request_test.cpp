// Requests outside a dialog: the exact text of each builder and the rules
// they share.
#include <gtest/gtest.h>

#include <string>

#include "core/options.h"
#include "line/line.h"
#include "parser/sip_from.h"
#include "phone/call.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_request.h"
#include "sipmsg_fixture.h"
#include "test_text.h"
#include "transaction/sip_transaction.h"

namespace {

// Shared set-up for the request builders. Each builder takes m by reference and replaces what it
// holds, so a test reads the text before the next build. The fixture's random numbers count up
// from 1000, which lets the tests spell out the branch, tag and Call-ID that a request draws.
struct RequestTest : sipmsg_fixture {
    std::unique_ptr<sip_message> m;

    // A gtest ASSERT returns from a void function only, so a helper with a result has to use
    // EXPECT. A text that fails to parse marks the test as failed, but the object is still handed
    // back and the test goes on.
    std::unique_ptr<sip_from> name_addr(const char *text)
    {
        std::unique_ptr<sip_from> f;
        sip_from_init(f);
        EXPECT_EQ(0, sip_from_parse(*f, text)) << text;
        return f;
    }
    // Builds a first INVITE: the two nulls mean no Call-ID and no From to carry over, so the
    // builder makes both itself, and the 0 means not anonymous. The text is rendered at once
    // because the next build replaces m.
    std::string invite_to(const char *target)
    {
        auto t = name_addr(target);
        EXPECT_EQ(0, build_invite_msg(m, ph, *l, *t, nullptr, nullptr, 0)) << target;
        return text(m.get());
    }
};

// Pins the whole text, header order included. A new REGISTER draws the branch first (1000) and the
// From tag second (1001); the CSeq is raised before it is written, so an identity's first request
// shows 2.
TEST_F(RequestTest, RegisterOfAnIdentity)
{
    ASSERT_EQ(0, build_register_msg(m, *a, std::nullopt, std::nullopt, nullptr));
    EXPECT_EQ(crlf("REGISTER sip:registrar.example.com SIP/2.0\n"
                   "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1000\n"
                   "From: \"Alice\" <sip:1001@example.com>;tag=1001\n"
                   "To: \"Alice\" <sip:1001@example.com>\n"
                   "Call-ID: 77@10.0.0.2\n"
                   "CSeq: 2 REGISTER\n"
                   "Contact: <sip:1001@10.0.0.2:5060>;expires=300\n"
                   "Max-Forwards: 30\n"
                   "User-Agent: ZUK SIP\n"
                   "Expires: 300\n"
                   "Content-Length: 0\n\n"),
              text(m.get()));

    // The retry after a challenge keeps the From (and its tag); the
    // sequence goes on; an outbound proxy and --fast-crypt add Route and MAC.
    std::unique_ptr<sip_from> saved;
    // The clone is needed because the next build replaces m, and a From borrowed from the old
    // message would go with it.
    ASSERT_EQ(0, sip_from_clone(sip_message_get_from(m.get()), saved));
    a->outbound_proxy = "obp.example.com:5080";
    ph.user_agent = "GW-8";
    cmdline.fast_crypt = 1;
    keys[SIPMSG_MAC_KEY] = "00:11:22:33:44:55";
    // Here the two identities meet in one request: the From given is that of 1001, while "1002"
    // selects the To, the Contact, the Call-ID 88 and the counter. With a From supplied no tag is
    // drawn, so the only new random number is the branch, 1002.
    ASSERT_EQ(0, build_register_msg(m, *a, std::nullopt, "1002", saved.get()));
    EXPECT_EQ(crlf("REGISTER sip:registrar.example.com SIP/2.0\n"
                   "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1002\n"
                   "Route: <sip:obp.example.com:5080;lr>\n"
                   "From: \"Alice\" <sip:1001@example.com>;tag=1001\n"
                   "To: <sip:1002@example.com>\n"
                   "Call-ID: 88@10.0.0.2\n"
                   "CSeq: 2 REGISTER\n"
                   "Contact: <sip:1002@10.0.0.2:5060>;expires=300\n"
                   "Max-Forwards: 30\n"
                   "User-Agent: GW-8\n"
                   "Expires: 300\n"
                   "MAC: 00:11:22:33:44:55\n"
                   "Content-Length: 0\n\n"),
              text(m.get()));
    // Each identity counts its own requests. Two REGISTERs went out, one for each identity, so
    // both counters stand at 2 and neither has reached 3.
    EXPECT_EQ(2, c->out_cseq);
    EXPECT_EQ(2, c2->out_cseq);

    keys.clear();  // an unknown key gives an empty MAC
    ASSERT_EQ(0, build_register_msg(m, *a, std::nullopt, std::nullopt, nullptr));
    // line_of gives an empty text for a header that is there without a value and "-" for one that
    // is absent. As fast_crypt is still 1, the header stays in the message and just its value is
    // empty.
    EXPECT_EQ("", line_of(text(m.get()), "MAC"));
    // This is the second REGISTER of the first identity, so its counter goes from 2 to 3; the
    // request for 1002 in between did not touch it.
    EXPECT_EQ("3 REGISTER", line_of(text(m.get()), "CSeq"));
}

// Shows how the account state and two options decide the expiry, which can appear twice: as a
// parameter of the Contact and as an Expires header.
TEST_F(RequestTest, RegisterBindingByAccountState)
{
    // One case: the four inputs, then the expected values of the two headers, where "-" means that
    // the header must be absent.
    struct row {
        int state, requested, exp_mode, remove_all;
        const char *contact, *expires;
    };
    // While unregistering the expiry is 0 whatever was requested, so 300 still gives expires=0. An
    // unregistered account with a request of 0 or -5 sends a Contact without expiry and no Expires
    // header. With exp_mode 1 the Contact parameter stays and only the header is dropped.
    const row rows[] = {
        {ALIAS_STATE_REGISTERED, 300, 0, 0, "<sip:1001@10.0.0.2:5060>;expires=300", "300"},
        {ALIAS_STATE_UNREGISTERING, 0, 0, 0, "<sip:1001@10.0.0.2:5060>;expires=0", "0"},
        {ALIAS_STATE_UNREGISTERING, 300, 0, 0, "<sip:1001@10.0.0.2:5060>;expires=0", "0"},
        {ALIAS_STATE_UNREGISTERED, 0, 0, 0, "<sip:1001@10.0.0.2:5060>", "-"},
        {ALIAS_STATE_UNREGISTERED, -5, 0, 0, "<sip:1001@10.0.0.2:5060>", "-"},
        {ALIAS_STATE_REGISTERED, 300, 1, 0, "<sip:1001@10.0.0.2:5060>;expires=300", "-"},
        {ALIAS_STATE_UNREGISTERING, 0, 1, 0, "<sip:1001@10.0.0.2:5060>;expires=0", "-"},
        {ALIAS_STATE_REGISTERED, 300, 0, 1, "-", "-"},  // the registration adds "*" and Expires itself
    };
    // The account and the options live on from row to row, so every row sets all four inputs; a
    // value left out would leak in from the row before.
    for (const row &w : rows) {
        a->state = w.state;
        a->requested_expiry = w.requested;
        cmdline.exp_mode = w.exp_mode;
        cmdline.remove_all_bindings = w.remove_all;
        ASSERT_EQ(0, build_register_msg(m, *a, std::nullopt, std::nullopt, nullptr));
        const std::string wire = text(m.get());
        EXPECT_EQ(w.contact, line_of(wire, "Contact")) << w.state << " " << w.requested;
        EXPECT_EQ(w.expires, line_of(wire, "Expires")) << w.state << " " << w.requested;
    }
}

// Follows the choice of registrar, domain and identity from the most specific source to the
// fallbacks. The steps build on each other: servers emptied in one stay empty until a later one
// sets them again.
TEST_F(RequestTest, RegisterServerAndAddressChoice)
{
    // A target names the registrar and the domain.
    ASSERT_EQ(0, build_register_msg(m, *a, "<sip:x@10.9.9.9:5062>", std::nullopt, nullptr));
    std::string wire = text(m.get());
    // The target gives its host alone: port 5062 is missing from the Request-URI, and user x gives
    // way to the identity's 1001 in the To.
    EXPECT_EQ(0u, wire.find("REGISTER sip:10.9.9.9 SIP/2.0\r\n"));
    EXPECT_EQ("\"Alice\" <sip:1001@10.9.9.9>", line_of(wire, "To"));
    // A target that cannot be parsed makes the build fail; the builder does not fall back to the
    // account's server.
    EXPECT_EQ(-1, build_register_msg(m, *a, "<garbage", std::nullopt, nullptr));

    // Without an account server the phone's; without either, nothing.
    a->server.clear();
    ASSERT_EQ(0, build_register_msg(m, *a, std::nullopt, std::nullopt, nullptr));
    EXPECT_EQ(0u, text(m.get()).find("REGISTER sip:sip.example.com SIP/2.0\r\n"));
    ph.server.reset();
    // With both servers gone there is no Request-URI to write. The failed build also empties m,
    // which held the previous REGISTER, so a caller cannot send the old message by mistake.
    EXPECT_EQ(-1, build_register_msg(m, *a, std::nullopt, std::nullopt, nullptr));
    EXPECT_EQ(nullptr, m);

    // A user of no identity registers with the first identity's records.
    a->server = "registrar.example.com";
    // Compare "1002" above, which has an identity and brings its own Call-ID 88. "5555" has none,
    // so only the user part is taken from the argument; the display name "Alice" and Call-ID 77
    // are those of the first identity.
    ASSERT_EQ(0, build_register_msg(m, *a, std::nullopt, "5555", nullptr));
    wire = text(m.get());
    EXPECT_EQ("\"Alice\" <sip:5555@example.com>", line_of(wire, "To"));
    EXPECT_EQ("77@10.0.0.2", line_of(wire, "Call-ID"));

    // With --reg-mode 1 a dotted domain stays dotted (names are resolved).
    cmdline.reg_mode = 1;
    a->home_domain = "192.0.2.7";
    ASSERT_EQ(0, build_register_msg(m, *a, std::nullopt, std::nullopt, nullptr));
    EXPECT_EQ("\"Alice\" <sip:1001@192.0.2.7>", line_of(text(m.get()), "To"));

    // The first request of an identity without Call-ID makes one and keeps it.
    c->call_id.reset();
    ASSERT_EQ(0, build_register_msg(m, *a, std::nullopt, std::nullopt, nullptr));
    // The identity stores the number alone, and the host is put behind it when the message is
    // written. Keeping it lets later requests of the identity use the same Call-ID.
    ASSERT_TRUE(c->call_id);
    EXPECT_EQ(*c->call_id + "@10.0.0.2", line_of(text(m.get()), "Call-ID"));
}

TEST_F(RequestTest, InitialInvite)
{
    // An INVITE from a line without an account of its own needs a registered account; without this
    // state the build would return -1.
    a->state = ALIAS_STATE_REGISTERED;
    a->outbound_proxy = "obp.example.com";
    l->rpid = "Bob";
    cmdline.fast_crypt = 1;
    keys[SIPMSG_MAC_KEY] = "mac-value";
    // The header part of the URI is percent-encoded and has to be decoded into a Replaces header:
    // %40 is @, %3B is ; and %3D is =, so abc%40h%3Bto-tag%3D1 becomes abc@h;to-tag=1. The
    // parameters user=phone and x=y of the target reach neither the Request-URI nor the To.
    auto target = name_addr("\"Carol\" <sip:2000@192.168.1.9;user=phone?Replaces=abc%40h%3Bto-tag%3D1>;x=y");
    // An INVITE draws three random numbers in this order: branch 1000, From tag 1001, Call-ID
    // 1002. The target has no port, so the Request-URI gets 5060, while the To stays without one.
    // "Bob" appears in Remote-Party-ID alone, since cid_fw_mode is off and the From keeps the
    // identity.
    ASSERT_EQ(0, build_invite_msg(m, ph, *l, *target, nullptr, nullptr, 0));
    EXPECT_EQ(crlf("INVITE sip:2000@192.168.1.9:5060;transport=udp SIP/2.0\n"
                   "Via: SIP/2.0/UDP 10.0.0.2:5060;rport;branch=z9hG4bK1000\n"
                   "Route: <sip:obp.example.com;lr>\n"
                   "From: \"Alice\" <sip:1001@example.com:5060;user=phone>;tag=1001\n"
                   "To: <sip:2000@192.168.1.9>\n"
                   "Call-ID: 1002@10.0.0.2\n"
                   "CSeq: 2 INVITE\n"
                   "Contact: <sip:1001@10.0.0.2:5060>\n"
                   "Replaces: abc@h;to-tag=1\n"
                   "Max-Forwards: 30\n"
                   "User-Agent: ZUK SIP\n"
                   "Remote-Party-ID: \"Bob\" <sip:Bob@example.com>;party=calling;screen=no;privacy=off\n"
                   "MAC: mac-value\n"
                   "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, SUBSCRIBE\n"
                   "Content-Length: 0\n\n"),
              text(m.get()));
    // INVITEs are counted in inv_cseq, apart from the out_cseq that REGISTER advances.
    EXPECT_EQ(2, c->inv_cseq);
}

// Covers how the proxy, caller-ID forwarding, privacy and anonymous settings combine to choose the
// name, user and host of the From, and the user of the Contact.
TEST_F(RequestTest, InviteFromByMode)
{
    a->state = ALIAS_STATE_REGISTERED;
    struct row {
        int proxy_mode, cid_fw, pmode, anonymous;
        const char *rpid, *display, *from, *contact;
    };
    // Without a display name user=phone moves outside the brackets. Anonymous replaces name and
    // user, but with pmode 1 the number 1001 stays. "Bob" is used only when cid_fw is 1, and then
    // in the Contact too. In proxy mode the From takes the phone's own address instead of the
    // domain; the last row shows that anonymous has no effect there.
    const row rows[] = {
        {0, 0, 0, 0, nullptr, "Alice", "\"Alice\" <sip:1001@example.com:5062;user=phone>", "<sip:1001@10.0.0.2:5060>"},
        {0, 0, 0, 0, nullptr, "", "<sip:1001@example.com:5062>;user=phone", "<sip:1001@10.0.0.2:5060>"},
        {0, 0, 0, 1, nullptr, "Alice", "Anonymous <sip:anonymous@example.com>", "<sip:1001@10.0.0.2:5060>"},
        {0, 0, 1, 1, nullptr, "Alice", "Anonymous <sip:1001@example.com>", "<sip:1001@10.0.0.2:5060>"},
        {0, 1, 0, 0, "Bob", "Alice", "\"Bob\" <sip:Bob@example.com:5062>", "<sip:Bob@10.0.0.2:5060>"},
        {0, 0, 0, 0, "Bob", "Alice", "\"Alice\" <sip:1001@example.com:5062;user=phone>", "<sip:1001@10.0.0.2:5060>"},
        {1, 1, 0, 0, "Bob", "Alice", "\"Bob\" <sip:Bob@10.0.0.2:5060>", "<sip:Bob@10.0.0.2:5060>"},
        {1, 0, 0, 1, "Bob", "Alice", "<sip:1001@10.0.0.2:5060>", "<sip:1001@10.0.0.2:5060>"},
    };
    for (const row &w : rows) {
        cmdline.proxy_mode = w.proxy_mode;
        cmdline.cid_fw_mode = w.cid_fw;
        cmdline.pmode = w.pmode;
        // A null in the table stands for no value and has to go through reset, because a string
        // cannot be made from a null pointer.
        if (w.rpid)
            l->rpid = w.rpid;
        else
            l->rpid.reset();
        c->display_name = w.display;
        // The unusual port 5062 shows that the From copies the target's port in the rows that are
        // neither anonymous nor in proxy mode.
        auto target = name_addr("sip:2000@10.1.1.1:5062");
        ASSERT_EQ(0, build_invite_msg(m, ph, *l, *target, nullptr, nullptr, w.anonymous));
        const std::string wire = text(m.get());
        const std::string from = line_of(wire, "From");
        // The tag is the second of the three numbers an INVITE draws, so it lies two below the
        // next one. In the first row the draws are 1000, 1001 and 1002, next_random is 1003, and
        // the tag is 1001. Counting back from the end keeps this true for later rows, where the
        // numbers have moved on.
        EXPECT_EQ(std::string(w.from) + ";tag=" + std::to_string(next_random - 2), from) << wire;
        EXPECT_EQ(w.contact, line_of(wire, "Contact"));
    }
}

// Covers where an INVITE gets its target, calling number, dialog identity and account when the
// usual source is missing or overridden.
TEST_F(RequestTest, InviteTargetsAndOverrides)
{
    a->state = ALIAS_STATE_REGISTERED;
    // A target without host goes to the account's proxy.
    std::unique_ptr<sip_from> no_host;
    ASSERT_EQ(0, sip_from_init(no_host));
    // The target is put together by hand so that its URI has a user and no host.
    no_host->uri.reset(sip_record_new<sip_uri>(*no_host));
    sip_uri_set_username(*no_host->uri, "2000");
    ASSERT_EQ(0, build_invite_msg(m, ph, *l, *no_host, nullptr, nullptr, 0));
    std::string wire = text(m.get());
    // Host and port 5070 both come from the proxy and not from the registrar, and they are written
    // into the To as well as the Request-URI.
    EXPECT_EQ(0u, wire.find("INVITE sip:2000@proxy.example.com:5070;transport=udp SIP/2.0\r\n")) << wire;
    EXPECT_EQ("<sip:2000@proxy.example.com:5070>", line_of(wire, "To"));

    // The calling-number override of "PNUM" serves one INVITE.
    sipmsg_calling_number = "777";
    EXPECT_EQ("<sip:777@10.0.0.2:5060>", line_of(invite_to("sip:2000@10.1.1.1"), "Contact"));
    // The builder clears the override as it uses it. The second INVITE confirms this: its Contact
    // is back to 1001, although nothing was reset here.
    EXPECT_FALSE(sipmsg_calling_number);
    EXPECT_EQ("<sip:1001@10.0.0.2:5060>", line_of(invite_to("sip:2000@10.1.1.1"), "Contact"));

    // A re-send keeps the Call-ID and From it is given; the identity is the call's.
    call *cl = r.add_call(l, nullptr, true);
    // The call on the line names 1002 as its identity, which has to win over the account's usual
    // 1001.
    cl->contact = c2;
    sip_call_id given;
    given.number = "42";
    given.host = "10.0.0.2";
    auto from = name_addr("<sip:1002@example.com>;tag=9");
    auto target = name_addr("sip:2000@10.1.1.1");
    // A re-send must keep Call-ID and From tag, or the other side would take it for a new call. So
    // 42 and tag 9 go out unchanged, with no new values drawn for them.
    ASSERT_EQ(0, build_invite_msg(m, ph, *l, *target, &given, from.get(), 0));
    wire = text(m.get());
    EXPECT_EQ("42@10.0.0.2", line_of(wire, "Call-ID"));
    EXPECT_EQ("<sip:1002@example.com>;tag=9", line_of(wire, "From"));
    EXPECT_EQ("2 INVITE", line_of(wire, "CSeq"));
    // The counter used is that of 1002: it gives 2, although the earlier INVITEs of this test have
    // already moved the one of 1001 on.
    EXPECT_EQ(2, c2->inv_cseq);

    // No account: the line's, the registered default, or in peer-to-peer mode the first.
    a->state = ALIAS_STATE_UNREGISTERED;
    // The account is not registered and the line has none of its own, so no account is left to
    // call from; the build fails and empties m.
    EXPECT_EQ(-1, build_invite_msg(m, ph, *l, *target, nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, m);
    cmdline.p2p = 1;
    EXPECT_EQ(0, build_invite_msg(m, ph, *l, *target, nullptr, nullptr, 0));
    cmdline.p2p = 0;
    // Peer-to-peer mode is switched off first, so the success can only come from the line's
    // account. That account is used although it is still unregistered.
    l->alias = a;
    EXPECT_EQ(0, build_invite_msg(m, ph, *l, *target, nullptr, nullptr, 0));
}

// The keep-alive goes out for the identity passed in, here 1002. The Request-URI is made from the
// server and the To from the home domain, which is why the two hosts differ.
TEST_F(RequestTest, KeepAliveOptions)
{
    ASSERT_EQ(0, build_options_msg(m, *a, *c2));
    EXPECT_EQ(crlf("OPTIONS sip:1002@registrar.example.com SIP/2.0\n"
                   "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1000\n"
                   "From: <sip:1002@example.com>;tag=1001\n"
                   "To: <sip:1002@example.com>\n"
                   "Call-ID: 88@10.0.0.2\n"
                   "CSeq: 2 OPTIONS\n"
                   "Contact: <sip:1002@10.0.0.2:5060>\n"
                   "Max-Forwards: 30\n"
                   "User-Agent: ZUK SIP\n"
                   "Content-Length: 0\n\n"),
              text(m.get()));
    // Two changes are checked in one build: link_test takes the user out of the Request-URI, and
    // an empty home domain makes the To fall back to the server name.
    cmdline.link_test = 1;
    a->home_domain.clear();
    ASSERT_EQ(0, build_options_msg(m, *a, *c2));
    const std::string wire = text(m.get());
    EXPECT_EQ(0u, wire.find("OPTIONS sip:registrar.example.com SIP/2.0\r\n"));
    EXPECT_EQ("<sip:1002@registrar.example.com>", line_of(wire, "To"));
}

// A SUBSCRIBE draws its From tag (1000) before the branch (1001), the reverse of the other
// requests, because the account keeps the tag for later refreshes.
TEST_F(RequestTest, MessageWaitingSubscribe)
{
    // Shifts the Date by eight hours: the test time of 22:13:20 on 14 November becomes 06:13:20 on
    // the 15th, so the day changes as well. The text still ends in GMT.
    keys["TZ"] = "GMT+8";
    a->outbound_proxy = "obp.example.com";
    ASSERT_EQ(0, build_subscribe_msg(m, *a, "message-summary"));
    EXPECT_EQ(crlf("SUBSCRIBE sip:1001@registrar.example.com SIP/2.0\n"
                   "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1001\n"
                   "Route: <sip:obp.example.com;lr>\n"
                   "From: \"Alice\" <sip:1001@example.com>;tag=1000\n"
                   "To: \"Alice\" <sip:1001@example.com>\n"
                   "Call-ID: 77@10.0.0.2\n"
                   "CSeq: 2 SUBSCRIBE\n"
                   "Contact: <sip:1001@10.0.0.2:5060>\n"
                   "Date: Wed,  15  Nov  2023  06:13:20 GMT\n"
                   "Max-Forwards: 30\n"
                   "User-Agent: ZUK SIP\n"
                   "Event: message-summary\n"
                   "Expires: 3600\n"
                   "Accept: application/simple-message-summary\n"
                   "Content-Length: 0\n\n"),
              text(m.get()));

    // The refresh carries the subscription's tags whole, however long.
    a->mwi_to_tag = "as7b3d1e9f0a2c4b6d8e0f1a3c5e7a9b1d3f5";
    // The From tag is still 1000 although this is a new message: it is taken from the subscription
    // and not drawn again. The To tag of 37 characters must arrive uncut, or the server could not
    // match the refresh to its subscription.
    ASSERT_EQ(0, build_subscribe_msg(m, *a, "message-summary"));
    const std::string wire = text(m.get());
    EXPECT_EQ("\"Alice\" <sip:1001@example.com>;tag=1000", line_of(wire, "From"));
    EXPECT_EQ("\"Alice\" <sip:1001@example.com>;tag=as7b3d1e9f0a2c4b6d8e0f1a3c5e7a9b1d3f5", line_of(wire, "To"));
    EXPECT_EQ("3 SUBSCRIBE", line_of(wire, "CSeq"));
}

// The zone may have a GMT prefix in either case, and the plus sign may be left out. 24 hours is
// accepted, -25 is out of range and gives 0, as does a text without a number.
TEST_F(RequestTest, TimeZoneOfTheDate)
{
    const struct {
        const char *tz;
        int hours;
    } rows[] = {{"+8", 8}, {"-5", -5}, {"GMT+3", 3}, {"gmt-10", -10}, {"24", 24}, {"-25", 0}, {"EST", 0}, {"", 0}};
    for (const auto &w : rows) {
        keys["TZ"] = w.tz;
        EXPECT_EQ(w.hours, sipmsg_tz_offset()) << w.tz;
    }
    keys.clear();
    // A missing key counts the same as an empty one.
    EXPECT_EQ(0, sipmsg_tz_offset());
    // The offset is applied before the text is made: 22:13:20 less five hours is 17:13:20 on the
    // same day. Two spaces stand between the parts of the date.
    EXPECT_EQ("Tue,  14  Nov  2023  17:13:20 GMT", sipmsg_date_text(NOW, -5));
}

// Follows a subscription through a challenge: the request is built, a 407 comes in, and the answer
// is queued on a new transaction.
TEST_F(RequestTest, SubscribeAnsweringAChallenge)
{
    ASSERT_EQ(0, build_subscribe_msg(m, *a, "message-summary"));
    // Both kinds of challenge are present with different realms, so the result shows which one is
    // answered.
    auto challenge = parse(crlf("SIP/2.0 407 Proxy Authentication Required\n"
                                "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1001\n"
                                "From: <sip:1001@example.com>;tag=1000\n"
                                "To: <sip:1001@example.com>;tag=srv\n"
                                "Call-ID: 77@10.0.0.2\n"
                                "CSeq: 2 SUBSCRIBE\n"
                                "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"abc\"\n"
                                "WWW-Authenticate: Digest realm=\"other\", nonce=\"zzz\"\n"
                                "Content-Length: 0\n\n"));
    ASSERT_TRUE(challenge);
    ASSERT_EQ(0, build_subscribe_msg_with_auth(*m, *challenge, *a));
    ASSERT_NE(nullptr, a->sub_txn);
    // The builder does not give the message back; it is found in the queue of the account's
    // subscription transaction. The size is checked first because the next line reads element 0.
    ASSERT_EQ(1, sip_fifo_size(a->sub_txn->queue));
    // A plain pointer into the queue; the queue's entry goes on owning the message.
    sip_message *sent = sip_list_get(a->sub_txn->queue.list, 0)->message.get();
    const std::string wire = text(sent);
    EXPECT_EQ(0u, wire.find("SUBSCRIBE sip:1001@registrar.example.com SIP/2.0\r\n"));
    // The answer is a new request and needs a higher sequence number, so 2 becomes 3, while the
    // From tag 1000 still ties it to the same subscription.
    EXPECT_EQ("3 SUBSCRIBE", line_of(wire, "CSeq"));
    EXPECT_EQ("\"Alice\" <sip:1001@example.com>;tag=1000", line_of(wire, "From"));
    EXPECT_EQ("-", line_of(wire, "Date"));
    EXPECT_EQ("message-summary", line_of(wire, "Event"));
    const std::string credentials = line_of(wire, "Proxy-Authorization");
    // Only the part before the response value is compared. The user name is the login "alice" and
    // not the number 1001, and the digest uri has the domain example.com, whereas the Request-URI
    // names the registrar.
    EXPECT_EQ(0u, credentials.find("Digest username=\"alice\", realm=\"example.com\", nonce=\"abc\", "
                                   "uri=\"sip:1001@example.com\", response=\""))
        << credentials;
    // The WWW-Authenticate challenge of realm "other" gets no answer of its own.
    EXPECT_EQ("-", line_of(wire, "Authorization"));

    // A challenge that cannot be answered sends nothing.
    auto bare = parse(crlf("SIP/2.0 401 Unauthorized\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@h>;tag=1\n"
                           "To: <sip:a@h>\nCall-ID: 1@h\nCSeq: 2 SUBSCRIBE\nContent-Length: 0\n\n"));
    ASSERT_TRUE(bare);
    sip_transaction *before = a->sub_txn;
    // This 401 has no challenge header, so there is no realm or nonce to compute with. The
    // account's transaction must stay the same, and the stack must still hold just the one from
    // the first answer.
    EXPECT_EQ(-1, build_subscribe_msg_with_auth(*m, *bare, *a));
    EXPECT_EQ(before, a->sub_txn);
    EXPECT_EQ(1, ph.stack->nict_list.count());
}

TEST_F(RequestTest, MessageAndNotifyOutsideADialog)
{
    // The text is cut to 1023 characters, so of 1500 given the rest is dropped. Content-Length
    // gives the cut size, right-aligned in five columns, which explains the extra space before
    // 1023.
    ASSERT_EQ(0, build_message_msg(m, *a, c2, "2000", std::string(1500, 'x')));
    std::string wire = text(m.get());
    EXPECT_EQ(0u, wire.find(crlf("MESSAGE sip:2000@registrar.example.com SIP/2.0\n"
                                 "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1000\n"
                                 "From: <sip:1002@example.com>;tag=1001\n"
                                 "To: <sip:2000@example.com>\n"
                                 "Call-ID: 88@10.0.0.2\n"
                                 "CSeq: 2 MESSAGE\n"
                                 "Contact: <sip:1002@10.0.0.2:5060>\n"
                                 "Max-Forwards: 30\n"
                                 "User-Agent: ZUK SIP\n"
                                 "Content-Type: text/plain\n"
                                 "Content-Length:  1023\n\n")));
    // Adding 4 steps over the two line ends that close the headers, leaving the body alone.
    EXPECT_EQ(std::string(1023, 'x'), wire.substr(wire.find("\r\n\r\n") + 4));

    // Without an identity the account's 1001 is used, and the To names that identity while 2000
    // appears in the Request-URI only. The length counts the carriage returns: 18 for the first
    // line, 2 for the line end and 14 for the second line make 34.
    ASSERT_EQ(0, build_notify_msg2(m, *a, nullptr, "2000", "message-status", "application/simple-message-status",
                                   "Messages-Read: yes\r\nMessage-ID: 12"));
    EXPECT_EQ(crlf("NOTIFY sip:2000@registrar.example.com SIP/2.0\n"
                   "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1002\n"
                   "From: \"Alice\" <sip:1001@example.com>;tag=1003\n"
                   "To: \"Alice\" <sip:1001@example.com>\n"
                   "Call-ID: 77@10.0.0.2\n"
                   "CSeq: 2 NOTIFY\n"
                   "Contact: <sip:1001@10.0.0.2:5060>\n"
                   "Max-Forwards: 30\n"
                   "User-Agent: ZUK SIP\n"
                   "Event: message-status\n"
                   "Content-Type: application/simple-message-status\n"
                   "Content-Length:    34\n\n"
                   "Messages-Read: yes\nMessage-ID: 12"),
              text(m.get()));
    ASSERT_EQ(0, build_notify_msg2(m, *a, nullptr, "2000", "x", std::nullopt, std::nullopt));
    // Without a body there is nothing to describe, so the type header is left out.
    EXPECT_EQ("-", line_of(text(m.get()), "Content-Type"));

    ph.server.reset();
    a->server.clear();
    // The home domain is still set here, but it does not replace a server: with neither the
    // account's nor the phone's, all four builders fail.
    EXPECT_EQ(-1, build_message_msg(m, *a, nullptr, "2000", "hi"));
    EXPECT_EQ(-1, build_notify_msg2(m, *a, nullptr, "2000", "x", std::nullopt, std::nullopt));
    EXPECT_EQ(-1, build_subscribe_msg(m, *a, "message-summary"));
    EXPECT_EQ(-1, build_options_msg(m, *a, *c));
}

TEST_F(RequestTest, SharedTexts)
{
    // A dotted address can be dialled with * in place of the dots. It takes exactly four groups,
    // so three or five are refused, as is a plain number.
    EXPECT_EQ(1, sipmsg_is_ipv4_user("192.168.1.20"));
    EXPECT_EQ(1, sipmsg_is_ipv4_user("192*168*1*20"));
    EXPECT_EQ(0, sipmsg_is_ipv4_user("1.2.3"));
    EXPECT_EQ(0, sipmsg_is_ipv4_user("1.2.3.4.5"));
    EXPECT_EQ(0, sipmsg_is_ipv4_user("2000"));

    ph.contact_addr = std::string(70, 'h') + ":5060";
    // The port is dropped and the host is limited to 63 characters, so 70 become 63.
    EXPECT_EQ(std::string(63, 'h'), sipmsg_callid_host(ph));
    ph.contact_addr.reset();
    // Without a contact address the texts come from the local socket address. It is held in
    // network byte order, hence htonl: 0x0A000009 is 10.0.0.9.
    ph.local_addr.sin_addr.s_addr = htonl(0x0A000009);
    ph.local_port = 5070;
    EXPECT_EQ("10.0.0.9:5070", sipmsg_local_addr(ph));
    EXPECT_EQ("10.0.0.9", sipmsg_callid_host(ph));
    EXPECT_EQ("ZUK SIP", sipmsg_user_agent(&ph));
    // A space in the user is escaped as %20. Without a display name the URI stands bare, and with
    // one it is put in angle brackets behind the quoted name.
    EXPECT_EQ("sip:a%20b@h", sipmsg_name_addr("", "a b", "h"));
    EXPECT_EQ("\"A\" <sip:a@h>", sipmsg_name_addr("A", "a", "h"));
}

TEST_F(RequestTest, AccountContactAndIdentityOfAMessage)
{
    auto response = parse(crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:1002@h>;tag=1\n"
                               "To: <sip:9@h>\nCall-ID: 1@h\nCSeq: 1 BYE\nContent-Length: 0\n\n"));
    ASSERT_TRUE(response);
    // In a response to our own request the From is our side, so user 1002 is looked up among the
    // account's identities and the To is ignored.
    EXPECT_EQ(c2, get_contact_from_msg(response.get(), a));
    auto other = parse(crlf("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:9999@h>;tag=1\n"
                            "To: <sip:9@h>\nCall-ID: 1@h\nCSeq: 1 BYE\nContent-Length: 0\n\n"));
    EXPECT_EQ(nullptr, get_contact_from_msg(other.get(), a));
    cmdline.cid_fw_mode = 1;
    // With caller-ID forwarding the From may carry a foreign number, so an unknown user leads to
    // the first identity instead of null. Without an account the result is null even in this mode.
    EXPECT_EQ(c, get_contact_from_msg(other.get(), a));
    EXPECT_EQ(nullptr, get_contact_from_msg(other.get(), nullptr));

    // Our Contact in responses: the default identity of the account or of the group's first account.
    a->default_contact = c2;
    ASSERT_EQ(0, sipmsg_set_contact_group(*response, g));
    EXPECT_EQ("<sip:1002@10.0.0.2:5060>", line_of(text(response.get()), "Contact"));
    group *empty = r.add_group();
    // A group without accounts and a null account have no identity to offer, so both calls report
    // -1.
    EXPECT_EQ(-1, sipmsg_set_contact_group(*response, empty));
    EXPECT_EQ(-1, sipmsg_set_contact_alias(*response, nullptr));
}

}  // namespace
