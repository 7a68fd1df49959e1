/*
 * Builds messages with the setters, renders them and compares the text, in places byte for byte.
 * request supplies the start line and add_dialog_headers the From and To, so a test adds only what
 * it is about. Rendering keeps its result in the message as cached_text with a state beside it,
 * and the cache tests pin down which changes make the next rendering start afresh. Other tests
 * send a message through the parser or a clone first, to check that nothing is lost or decoded on
 * the way back to text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"

namespace {

// Returns a message with a start line and no headers. The caller owns it and adds the headers
// before rendering.
std::unique_ptr<sip_message> request(const char *method, const char *uri_text)
{
    std::unique_ptr<sip_message> m;
    sip_message_init(m);
    sip_message_set_method(*m, method);
    auto uri = std::make_unique<sip_uri>();
    // EXPECT rather than ASSERT, because the gtest ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_EQ(sip_uri_parse(*uri, uri_text), 0);
    sip_message_set_uri(*m, std::move(uri));
    sip_message_set_version(*m, "SIP/2.0");
    return m;
}

void add_dialog_headers(sip_message &m)
{
    sip_message_set_from(m, "<sip:a@10.0.0.2>;tag=1");
    sip_message_set_to(m, "<sip:b@10.0.0.5>");
}

std::string render(sip_message *m, int no_route = 0)
{
    // Starts out filled so that a failing renderer has to empty it: the tests expect "<fail:>",
    // and text left in place would give "<fail:stale>".
    std::string out = "stale";
    if (sip_message_render(m, out, no_route) != 0)
        return "<fail:" + out + ">";
    return out;
}

TEST(SipPrinter, ExampleInviteByteForByte)
{
    auto m = request("INVITE", "sip:10.0.0.5:5060;transport=udp");
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=ZUK\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
                            "m=audio 10000 RTP/AVP 0 8 18 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                            "a=rtpmap:18 G729/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
                            "a=ptime:20\r\na=maxptime:1000\r\n";
    // Pins the size, because the expected text below spells out 245 by hand. An edit to the SDP
    // has to change both.
    ASSERT_EQ(sdp.size(), 245u);
    // Attached out of order on purpose: the record decides the order.
    sip_message_set_header(*m, "Max-Forwards", "70");
    ASSERT_EQ(sip_message_set_content_type(*m, "application/sdp"), 0);
    ASSERT_EQ(sip_message_set_contact(*m, "<sip:1000@10.0.0.2:5060>"), 0);
    ASSERT_EQ(sip_message_set_cseq(*m, "1 INVITE"), 0);
    ASSERT_EQ(sip_message_set_to(*m, "<sip:2000@10.0.0.5>"), 0);
    ASSERT_EQ(sip_message_set_via(*m, "SIP/2.0/UDP 10.0.0.2:5060;rport;branch=z9hG4bK1804289383"), 0);
    ASSERT_EQ(sip_message_set_from(*m, "\"Alice\" <sip:1000@10.0.0.2>;tag=846930886"), 0);
    ASSERT_EQ(sip_message_set_call_id(*m, "1681692777@10.0.0.2"), 0);
    sip_message_set_header(*m, "User-Agent", "ZUK SIP");
    ASSERT_EQ(sip_message_set_allow(*m, "INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, "
                                        "SUBSCRIBE"),
              0);
    ASSERT_EQ(sip_message_set_body(*m, sdp), 0);
    // Max-Forwards was attached first but prints after Contact, among the extension headers, which
    // come before Allow. No Content-Length was set: the renderer counts the body and right-aligns
    // the number in five characters, so 245 gets two spaces of padding after the usual one.
    const std::string want = "INVITE sip:10.0.0.5:5060;transport=udp SIP/2.0\r\n"
                             "Via: SIP/2.0/UDP 10.0.0.2:5060;rport;branch=z9hG4bK1804289383\r\n"
                             "From: \"Alice\" <sip:1000@10.0.0.2>;tag=846930886\r\n"
                             "To: <sip:2000@10.0.0.5>\r\n"
                             "Call-ID: 1681692777@10.0.0.2\r\n"
                             "CSeq: 1 INVITE\r\n"
                             "Contact: <sip:1000@10.0.0.2:5060>\r\n"
                             "Max-Forwards: 70\r\n"
                             "User-Agent: ZUK SIP\r\n"
                             "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, "
                             "SUBSCRIBE\r\n"
                             "Content-Type: application/sdp\r\n"
                             "Content-Length:   245\r\n"
                             "\r\n" +
                             sdp;
    EXPECT_EQ(render(m.get()), want);

    // Parsed back and printed again, the text is the same apart from the
    // extension header names, which the parser lower-cases.
    std::unique_ptr<sip_message> again;
    sip_message_init(again);
    // The parser has to undo the padding of Content-Length and split Allow at its commas for the
    // second rendering to match.
    ASSERT_EQ(sip_message_parse(*again, want), 0);
    std::string lowered = want;
    // 12 and 10 are the lengths of the two names. Only the case changes, so every other byte keeps
    // its place.
    lowered.replace(lowered.find("Max-Forwards"), 12, "max-forwards");
    lowered.replace(lowered.find("User-Agent"), 10, "user-agent");
    EXPECT_EQ(render(again.get()), lowered);
}

TEST(SipPrinter, HeaderOrder)
{
    // The setters run in an order far from the printed one, so a renderer that followed the calls
    // would fail. Where one kind of header is set several times, the calls do decide the order
    // within it.
    auto m = request("REGISTER", "sip:reg.example.com");
    sip_message_set_accept_language(*m, "en");
    sip_message_set_accept_encoding(*m, "gzip");
    sip_message_set_accept(*m, "application/sdp");
    sip_message_set_accept(*m, "text/plain");
    sip_message_set_error_info(*m, "<sip:e@h>");
    sip_message_set_alert_info(*m, "<http://a/b>");
    sip_message_set_call_info(*m, "<http://c/d>;purpose=icon");
    sip_message_set_mime_version(*m, "1.0");
    sip_message_set_content_encoding(*m, "gzip");
    sip_message_set_content_encoding(*m, "x-z");
    sip_message_set_content_type(*m, "text/plain;charset=utf-8");
    sip_message_set_allow(*m, "INVITE");
    sip_message_set_allow(*m, "BYE");
    sip_message_set_header(*m, "Z-First", "1");
    sip_message_set_proxy_authorization(*m, "Digest username=\"u\", realm=\"r\", nonce=\"n\"");
    sip_message_set_proxy_authenticate(*m, "Digest realm=\"r\", nonce=\"n\"");
    sip_message_set_www_authenticate(*m, "Digest realm=\"w\", nonce=\"n\"");
    sip_message_set_authorization(*m, "Digest username=\"u\", realm=\"w\", nonce=\"n\"");
    sip_message_set_contact(*m, "<sip:c1@h>");
    sip_message_set_contact(*m, "*");
    sip_message_set_contact(*m, "<sip:c3@h>;expires=60");
    // A header without a value still prints its name, colon and blank.
    sip_message_set_header(*m, "A-Second", std::nullopt);
    sip_message_set_cseq(*m, "2 REGISTER");
    sip_message_set_call_id(*m, "x");
    add_dialog_headers(*m);
    sip_message_set_route(*m, "<sip:p1@h;lr>");
    sip_message_set_record_route(*m, "<sip:rr@h;lr>");
    sip_message_set_via(*m, "SIP/2.0/UDP h;branch=z9hG4bK1");
    // Repeated Allow, Accept and Content-Encoding values are joined on one line with ", ", while
    // each Contact gets its own line. Z-First stays ahead of A-Second because extension headers
    // keep the order they were attached in. With no body the length is a plain "0" without
    // padding.
    EXPECT_EQ(render(m.get()), "REGISTER sip:reg.example.com SIP/2.0\r\n"
                               "Via: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                               "Record-Route: <sip:rr@h;lr>\r\n"
                               "Route: <sip:p1@h;lr>\r\n"
                               "From: <sip:a@10.0.0.2>;tag=1\r\n"
                               "To: <sip:b@10.0.0.5>\r\n"
                               "Call-ID: x\r\n"
                               "CSeq: 2 REGISTER\r\n"
                               "Contact: <sip:c1@h>\r\n"
                               "Contact: *\r\n"
                               "Contact: <sip:c3@h>;expires=60\r\n"
                               "Authorization: Digest username=\"u\", realm=\"w\", nonce=\"n\"\r\n"
                               "WWW-Authenticate: Digest realm=\"w\", nonce=\"n\"\r\n"
                               "Proxy-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"
                               "Proxy-Authorization: Digest username=\"u\", realm=\"r\", nonce=\"n\"\r\n"
                               "Z-First: 1\r\n"
                               "A-Second: \r\n"
                               "Allow: INVITE, BYE\r\n"
                               "Content-Type: text/plain ;charset=utf-8\r\n"
                               "Content-Encoding: gzip, x-z\r\n"
                               "Mime-Version: 1.0\r\n"
                               "Call-Info: <http://c/d>;purpose=icon\r\n"
                               "Alert-Info: <http://a/b>\r\n"
                               "Error-Info: <sip:e@h>\r\n"
                               "Accept: application/sdp, text/plain\r\n"
                               "Accept-Encoding: gzip\r\n"
                               "Accept-Language: en\r\n"
                               "Content-Length: 0\r\n"
                               "\r\n");
}

TEST(SipPrinter, StatusLines)
{
    // The printer accepts 100 to 699, a narrower range than the parser, which takes 999. An empty
    // reason is allowed and leaves a blank before CR LF, but a reason that was not set is refused.
    struct {
        int code;
        const char *reason;
        const char *want; // nullptr: refused
    } cases[] = {
        {180, "Ringing", "SIP/2.0 180 Ringing\r\n"}, {99, "Low", nullptr},  {700, "High", nullptr},
        {100, "", "SIP/2.0 100 \r\n"},                {699, "x", "SIP/2.0 699 x\r\n"}, {200, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        std::unique_ptr<sip_message> m;
        sip_message_init(m);
        sip_message_set_status_code(*m, c.code);
        // For a null reason the setter is skipped, which leaves the field unset rather than empty.
        if (c.reason)
            sip_message_set_reason_phrase(*m, c.reason);
        add_dialog_headers(*m);
        std::string text = render(m.get());
        if (c.want)
            EXPECT_EQ(text.substr(0, text.find("\r\n") + 2), c.want) << c.code;
        else
            EXPECT_EQ(text, "<fail:>") << c.code;
    }
    // With neither a method nor a status code there is no start line to print.
    std::unique_ptr<sip_message> neither;
    sip_message_init(neither);
    add_dialog_headers(*neither);
    EXPECT_EQ(render(neither.get()), "<fail:>");
    auto bad_uri = request("INVITE", "sip:h1");
    // Swaps the parsed URI for an empty one. Method and version stay valid, so the URI alone
    // causes the refusal.
    bad_uri->req_uri = std::make_unique<sip_uri>();
    add_dialog_headers(*bad_uri);
    EXPECT_EQ(render(bad_uri.get()), "<fail:>");
    // A null message is refused like the others, with the output emptied.
    EXPECT_EQ(render(nullptr), "<fail:>");
}

TEST(SipPrinter, ContentLengthField)
{
    auto m = request("MESSAGE", "sip:h1");
    add_dialog_headers(*m);
    sip_message_set_body(*m, "1234567");
    std::string text = render(m.get());
    // One digit in the five-character field: the usual blank plus four of padding, then the blank
    // line and the body.
    EXPECT_NE(text.find("\r\nContent-Length:     7\r\n\r\n1234567"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), "1234567");

    auto big = request("MESSAGE", "sip:h1");
    add_dialog_headers(*big);
    // 99999 is the largest number that fills the five characters exactly, so no padding is left.
    sip_message_set_body(*big, std::string(99999, 'b'));
    EXPECT_NE(render(big.get()).find("Content-Length: 99999\r\n"), std::string::npos);
    // Setting a body adds to those already attached. The total reaches at least 100000, six
    // digits, which the field cannot hold.
    sip_message_set_body(*big, "x");
    EXPECT_EQ(render(big.get()), "<fail:>");
    // The failed rendering leaves the message marked as changed and without cached text, so the
    // text of the earlier success cannot be handed out by the next call.
    EXPECT_EQ(big->sip_render_state, SIP_RENDER_CHANGED);
    EXPECT_FALSE(big->cached_text);
}

TEST(SipPrinter, MimeMarkers)
{
    auto m = request("MESSAGE", "sip:h1");
    add_dialog_headers(*m);
    sip_message_set_mime_version(*m, "1.0");
    sip_message_set_content_type(*m, "multipart/mixed;boundary=unused");
    // This body brings its own headers, which print inside its section with the name in lower
    // case. The second body has none, so its text follows the delimiter line directly.
    ASSERT_EQ(sip_message_set_body_mime(*m, "Content-Type: text/plain\r\n\r\nHello\r\n"), 0);
    ASSERT_EQ(sip_message_set_body(*m, "plain\r\n"), 0);
    std::string text = render(m.get());
    const std::string section = "--++\r\ncontent-type: text/plain\r\n\r\nHello\r\n--++\r\nplain\r\n--++--\r\n";
    EXPECT_EQ(text.substr(text.size() - section.size()), section);
    // The count runs from the first delimiter through the closing one: 6 + 26 + 2 + 7 + 6 + 7 + 8
    // = 62 bytes. Two digits leave three spaces of padding after the usual one.
    EXPECT_NE(text.find("Content-Length:    " + std::to_string(section.size()) + "\r\n"), std::string::npos);
}

TEST(SipPrinter, RenderCache)
{
    auto m = request("INVITE", "sip:h1");
    add_dialog_headers(*m);
    sip_message_set_route(*m, "<sip:p1@h;lr>");
    sip_message_set_route(*m, "<sip:p2@h;lr>");
    std::string with_routes = render(m.get());
    EXPECT_NE(with_routes.find("Route: <sip:p2@h;lr>\r\n"), std::string::npos);
    EXPECT_EQ(render(m.get()), with_routes);

    // The no-route rendering bypasses the cache but refreshes it.
    std::string without = render(m.get(), 1);
    EXPECT_EQ(without.find("Route:"), std::string::npos);
    // This call asks for routes again but gets the text without them, because nothing changed the
    // message in between. To get the Route lines back the message has to be marked as changed
    // first.
    EXPECT_EQ(render(m.get()), without);
}

TEST(SipPrinter, CacheRules)
{
    auto m = request("OPTIONS", "sip:h1");
    add_dialog_headers(*m);
    sip_message_set_via(*m, "SIP/2.0/UDP 10.0.0.2;branch=z9hG4bK1");
    std::string first = render(m.get());
    // Edits the Via itself, not the message, so the message does not learn of it and the next
    // rendering still returns the cached text with the old host.
    sip_via_set_host(*sip_list_get(m->vias, 0), "192.0.2.9");
    EXPECT_EQ(render(m.get()), first);
    // Setting the status code does not mark the message as changed either.
    sip_message_set_status_code(*m, 200);
    EXPECT_EQ(render(m.get()), first);
    // Attaching a header does mark it. The next rendering is built from the fields again and so
    // picks up the earlier host edit along with Expires.
    sip_message_set_header(*m, "Expires", "60");
    std::string second = render(m.get());
    EXPECT_NE(second.find("Via: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bK1\r\n"), std::string::npos);
    EXPECT_NE(second.find("Expires: 60\r\n"), std::string::npos);
    EXPECT_EQ(render(m.get()), second);
    EXPECT_EQ(*m->cached_text, second);
}

TEST(SipPrinter, EchoedUriHeaderStaysOnItsLine)
{
    // A peer's Contact carrying an escaped line break in a URI header, taken
    // as the Request-URI and the To of the next request of the dialog.
    const char *received = "SIP/2.0 200 OK\r\n"
                           "From: <sip:a@10.0.0.2>;tag=1\r\n"
                           "To: <sip:b@10.0.0.5>;tag=2\r\n"
                           "Contact: <sip:b@10.0.0.5?Subject=hi%0D%0AX-Injected:%20yes&Priority=urgent>\r\n"
                           "\r\n";
    std::unique_ptr<sip_message> in;
    sip_message_init(in);
    ASSERT_EQ(sip_message_parse(*in, received), 0);
    const sip_from *contact = sip_list_get(in->contacts, 0);
    ASSERT_TRUE(contact);

    auto m = request("BYE", "sip:h1");
    std::unique_ptr<sip_uri> target;
    // The contact belongs to the received message, so the new request needs a copy of its own to
    // take over.
    ASSERT_EQ(sip_uri_clone(contact->uri.get(), target), 0);
    sip_message_set_uri(*m, std::move(target));
    sip_message_set_from(*m, "<sip:a@10.0.0.2>;tag=1");
    std::unique_ptr<sip_from> to;
    ASSERT_EQ(sip_from_clone(contact, to), 0);
    // Assigned straight to the field, past the setter. Nothing has been rendered yet, so there is
    // no cached text that could go out of date.
    m->to = std::move(to);
    std::string out = render(m.get());
    // Had the escapes been decoded on output, %0D%0A would start a new line and %20 would become
    // the blank searched for here.
    EXPECT_EQ(out.find("X-Injected: yes\r\n"), std::string::npos) << out;
    // The URI must come out with its escapes exactly as received, here in the start line and below
    // inside the brackets of To.
    EXPECT_NE(out.find("BYE sip:b@10.0.0.5?Subject=hi%0D%0AX-Injected:%20yes&Priority=urgent SIP/2.0\r\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("To: <sip:b@10.0.0.5?Subject=hi%0D%0AX-Injected:%20yes&Priority=urgent>\r\n"),
              std::string::npos)
        << out;
}

TEST(SipPrinter, BinaryBody)
{
    auto m = request("INFO", "sip:h1");
    add_dialog_headers(*m);
    std::string out;
    EXPECT_EQ(sip_message_render_binbody(m.get(), out, 0), -1); // no body
    // Holds a line feed and a NUL. Code that treated the body as a C string would stop after two
    // of the four bytes.
    const unsigned char event[] = {0x01, 0x0a, 0x00, 0xa0};
    sip_message_set_body_bytes(*m, event, 4);
    // The text renderer supplies Content-Length by itself, but this one needs the header to be set
    // beforehand.
    EXPECT_EQ(sip_message_render_binbody(m.get(), out, 0), -1); // no Content-Length slot
    sip_message_set_content_length(*m, "4");
    sip_message_set_content_type(*m, "audio/telephone-event");
    sip_message_set_route(*m, "<sip:p1@h;lr>");
    // Asks for no routes, so the Route set just above must be missing from the output.
    ASSERT_EQ(sip_message_render_binbody(m.get(), out, 1), 0);
    // The body is appended with an explicit size of 4 to carry the NUL. The length set as "4"
    // prints padded to five characters, as in the text rendering.
    const std::string tail = std::string("Content-Type: audio/telephone-event\r\nContent-Length:     4\r\n\r\n") +
                             std::string(reinterpret_cast<const char *>(event), 4);
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(out.find("Route:"), std::string::npos);
    EXPECT_EQ(out.c_str()[out.size()], '\0');
    EXPECT_EQ(m->sip_render_state, SIP_RENDER_RENDERED);
    // The binary rendering fills the same cache as the text one, NUL included, even when routes
    // are left out.
    EXPECT_EQ(*m->cached_text, out);

    // A copy of the message still carries all four bytes.
    std::unique_ptr<sip_message> copy;
    ASSERT_EQ(sip_message_clone(m.get(), copy), 0);
    std::string again;
    ASSERT_EQ(sip_message_to_str_binbody(copy.get(), again), 0);
    // Compares only the last four bytes, the body, which would come up short if the clone had
    // copied it up to the NUL.
    EXPECT_EQ(again.substr(again.size() - 4), tail.substr(tail.size() - 4));

    auto short_body = request("INFO", "sip:h1");
    add_dialog_headers(*short_body);
    // Takes the first two bytes only. Body and declared length agree at 2, so the refusal below
    // does not come from a mismatch between them.
    sip_message_set_body_bytes(*short_body, event, 2);
    sip_message_set_content_length(*short_body, "2");
    EXPECT_EQ(sip_message_render_binbody(short_body.get(), out, 0), -1);
}

} // namespace
