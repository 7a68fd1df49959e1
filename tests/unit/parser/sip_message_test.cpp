/*
 * Checks the header lookup table and the message object it fills. A header name is looked up to
 * get a row number, and calling that row hands the value to a handler, which fills a single slot
 * or appends to a list. Names without a row go into a generic header list instead. A render state
 * records whether the message is new, changed or rendered, and cloning carries that state along.
 * The tests start from a message that has a method and a request address but cannot be rendered
 * until To and From are set.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "parser/sip_header_table.h"
#include "parser/sip_message.h"
#include "parser/sip_message_render.h"

namespace {

std::unique_ptr<sip_message> minimal()
{
    std::unique_ptr<sip_message> m;
    sip_message_init(m);
    sip_message_set_method(*m, "OPTIONS");
    auto uri = std::make_unique<sip_uri>();
    sip_uri_parse(*uri, "sip:10.0.0.5");
    sip_message_set_uri(*m, std::move(uri));
    return m;
}

// Takes a non-const message because a successful rendering also moves its render state to
// rendered.
std::string render(sip_message *m)
{
    std::string out;
    return sip_message_to_str(m, out) == 0 ? out : "<fail>";
}

TEST(SipHeaderTable, EveryNameFindsItsRow)
{
    EXPECT_EQ(sip_header_table_init(), 0);
    for (int row = 0; row < SIP_HEADER_TABLE_ROWS; row++) {
        std::string name(sip_header_table_row(row)->name);
        EXPECT_EQ(sip_header_table_find(name), row) << name;
        std::string upper = name;
        // The cast to unsigned char is needed because toupper has undefined behaviour for negative
        // values other than EOF.
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(sip_header_table_find(upper), row) << upper;
        EXPECT_EQ(sip_header_table_find(name + "x"), -1);
        // A name cut by one letter may itself belong to another row, so the check only demands
        // that it does not find this one.
        EXPECT_EQ(sip_header_table_find(name.substr(0, name.size() - 1)) == row, false);
    }
    // The long and the short form have rows of their own, 29 for via and 28 for v, and letter case
    // makes no difference.
    EXPECT_EQ(sip_header_table_find("Via"), 29);
    EXPECT_EQ(sip_header_table_find("VIA"), 29);
    EXPECT_EQ(sip_header_table_find("v"), 28);
    EXPECT_EQ(sip_header_table_find("viax"), -1);
    // No row exists for this name, so the clone test below adds it through the generic header
    // setter.
    EXPECT_EQ(sip_header_table_find("Max-Forwards"), -1);
    EXPECT_EQ(sip_header_table_find(""), -1);
    EXPECT_EQ(sip_header_table_find("s"), -1);
    EXPECT_EQ(sip_header_table_row(31), nullptr);
}

TEST(SipHeaderTable, DispatchReachesTheSlot)
{
    auto m = minimal();
    EXPECT_EQ(sip_header_table_call(sip_header_table_find("i"), *m, "abc@h"), 0);
    ASSERT_TRUE(m->call_id);
    // The long name leads to the slot that "i" has just filled, so the second value is refused.
    EXPECT_EQ(sip_header_table_call(sip_header_table_find("call-id"), *m, "x"), -1);
    EXPECT_EQ(sip_header_table_call(sip_header_table_find("m"), *m, "<sip:u@h>"), 0);
    EXPECT_EQ(m->contacts.count(), 1);
    // A failed lookup gives -1, and passing that straight on is refused, so callers may chain the
    // two calls.
    EXPECT_EQ(sip_header_table_call(-1, *m, "x"), -1);
}

TEST(SipMessage, HandlersSlotsAndLists)
{
    auto m = minimal();
    EXPECT_EQ(m->sip_render_state, SIP_RENDER_NEW);
    // Empty values store nothing and change nothing.
    EXPECT_EQ(sip_message_set_from(*m, ""), 0);
    EXPECT_EQ(sip_message_set_via(*m, ""), 0);
    EXPECT_EQ(sip_message_set_cseq(*m, ""), 0);
    EXPECT_EQ(m->sip_render_state, SIP_RENDER_NEW);

    EXPECT_EQ(sip_message_set_from(*m, "<sip:a@h>;tag=1"), 0);
    EXPECT_EQ(m->sip_render_state, SIP_RENDER_CHANGED);
    EXPECT_EQ(sip_message_set_from(*m, "<sip:b@h>"), -1);
    // A refused value leaves the slot empty, which is why the valid To two lines further down is
    // still accepted.
    EXPECT_EQ(sip_message_set_to(*m, "sip:a"), -1);
    EXPECT_FALSE(m->to);
    EXPECT_EQ(sip_message_set_to(*m, "<sip:b@h>"), 0);
    EXPECT_EQ(sip_message_set_to(*m, "<sip:c@h>"), -1);

    // Each of these headers may appear once. The second value is refused because the slot is
    // filled, whatever it says: mime-version fails even when 1.0 is repeated.
    struct {
        int (*handler)(sip_message &, std::string_view);
        const char *first, *second;
    } slots[] = {
        {sip_message_set_call_id, "a@b", "c@d"},
        {sip_message_set_cseq, "1 INVITE", "2 INVITE"},
        {sip_message_set_content_length, "0", "1"},
        {sip_message_set_mime_version, "1.0", "1.0"},
        {sip_message_set_content_type, "application/sdp", "text/plain"},
    };
    for (const auto &s : slots) {
        EXPECT_EQ(s.handler(*m, s.first), 0) << s.first;
        EXPECT_EQ(s.handler(*m, s.second), -1) << s.second;
    }
    // An empty call-id returns 0 even though the slot is filled. Content-Type behaves differently,
    // as the next test shows.
    EXPECT_EQ(sip_message_set_call_id(*m, ""), 0);

    EXPECT_EQ(sip_message_set_cseq(*m, "nospace"), -1);
    EXPECT_EQ(sip_message_set_via(*m, "SIP/2.0/UDP h;branch=1"), 0);
    EXPECT_EQ(sip_message_set_via(*m, "SIP/2.0/UDP g;branch=2"), 0);
    EXPECT_EQ(sip_message_set_via(*m, "garbage"), -1);
    sip_via *via = nullptr;
    // On success the getter returns the position it read, here 1, so callers must test for a
    // negative result and not for zero. Past the end it returns -1 and clears the pointer.
    EXPECT_EQ(sip_message_get_via(m.get(), 1, via), 1);
    EXPECT_EQ(*via->host, "g");
    EXPECT_EQ(sip_message_get_via(m.get(), 2, via), -1);
    EXPECT_EQ(via, nullptr);
    EXPECT_EQ(sip_message_get_via(nullptr, 0, via), -1);

    EXPECT_EQ(sip_message_set_allow(*m, "INVITE, ACK"), 0);
    // The comma does not split the value: "INVITE, ACK" is stored as one entry.
    EXPECT_EQ(m->allows.count(), 1);
    EXPECT_EQ(sip_message_set_alert_info(*m, "no-brackets"), -1);
    EXPECT_EQ(sip_message_set_content_encoding(*m, ""), 0);
    EXPECT_EQ(m->content_encodings.count(), 0);
    EXPECT_EQ(sip_message_set_accept(*m, "application/simple-message-summary"), 0);
    sip_content_type *accept = nullptr;
    EXPECT_EQ(sip_message_get_accept(m.get(), 0, accept), 0);
    EXPECT_EQ(sip_message_set_www_authenticate(*m, "Digest realm=\"r\", nonce=\"n\""), 0);
    EXPECT_EQ(sip_message_set_proxy_authorization(*m, "Digest"), -1);
    EXPECT_EQ(sip_message_set_route(*m, "<sip:p1@h;lr>"), 0);
    EXPECT_EQ(sip_message_set_route(*m, "<x>"), -1);
    // The refused route was not appended, so a failed parse leaves the list as it was.
    EXPECT_EQ(m->routes.count(), 1);
}

TEST(SipMessage, UnreadableContentTypeIsDropped)
{
    auto m = minimal();
    // Content-Type reports success for a value it cannot read but stores nothing, so a result of 0
    // does not prove that the slot is filled.
    EXPECT_EQ(sip_message_set_content_type(*m, "noslash"), 0);
    EXPECT_FALSE(m->content_type);
    EXPECT_EQ(sip_message_set_content_type(*m, "a/b"), 0);
    EXPECT_EQ(sip_message_set_content_type(*m, ""), -1); // refused once the slot is filled
}

TEST(SipMessage, ExtensionHeaders)
{
    auto m = minimal();
    // Spaces around both name and value are trimmed before storing, as the lookups below show. A
    // header may also have no value, and a name may occur more than once.
    EXPECT_EQ(sip_message_set_header(*m, " User-Agent ", " ZUK SIP "), 0);
    EXPECT_EQ(sip_message_set_header(*m, "Expires", std::nullopt), 0);
    EXPECT_EQ(sip_message_set_header(*m, "user-agent", "second"), 0);
    sip_header *h = nullptr;
    EXPECT_EQ(sip_message_header_get_byname(m.get(), "USER-AGENT", 0, h), 0);
    EXPECT_EQ(*h->name, "User-Agent");
    EXPECT_EQ(*h->value, "ZUK SIP");
    // The search starts at the given position and returns where it found the name. The list holds
    // User-Agent, Expires and user-agent at 0, 1 and 2, so starting at 1 yields 2 and starting at
    // 3 finds nothing.
    EXPECT_EQ(sip_message_header_get_byname(m.get(), "user-agent", 1, h), 2);
    EXPECT_EQ(sip_message_header_get_byname(m.get(), "user-agent", 3, h), -1);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(sip_message_header_get_byname(m.get(), "Expires", 0, h), 1);
    EXPECT_FALSE(h->value);
    // Headers with a slot of their own are not extension headers.
    sip_message_set_call_id(*m, "x@y");
    EXPECT_EQ(sip_message_header_get_byname(m.get(), "Call-ID", 0, h), -1);
}

TEST(SipMessage, RenderStateAndClone)
{
    auto m = minimal();
    EXPECT_EQ(render(m.get()), "<fail>"); // no To, no From
    sip_message_set_to(*m, "<sip:b@h>");
    EXPECT_EQ(render(m.get()), "<fail>");
    sip_message_set_from(*m, "<sip:a@h>;tag=1");
    std::string first = render(m.get());
    ASSERT_NE(first, "<fail>");
    EXPECT_EQ(sip_message_get_render_state(m.get()), SIP_RENDER_RENDERED);
    sip_message_set_status_code(*m, 200);
    // Setting the status code leaves the state at rendered, whereas storing a From value moved it
    // to changed in an earlier test.
    EXPECT_EQ(sip_message_get_render_state(m.get()), SIP_RENDER_RENDERED);
    EXPECT_EQ(sip_message_get_render_state(nullptr), -1);

    std::unique_ptr<sip_message> copy;
    ASSERT_EQ(sip_message_clone(m.get(), copy), 0);
    EXPECT_EQ(copy->sip_render_state, SIP_RENDER_RENDERED);
    EXPECT_EQ(render(copy.get()), first);
    // The copy is deep: changing it leaves the original alone.
    sip_message_set_header(*copy, "X", "1");
    EXPECT_NE(render(copy.get()), first);
    EXPECT_EQ(render(m.get()), first);
    EXPECT_EQ(sip_message_clone(nullptr, copy), -1);
    // The pointer still held the first copy, so a failed clone empties it.
    EXPECT_FALSE(copy);
}

TEST(SipMessage, CloneCopiesEveryPart)
{
    auto m = minimal();
    // Pairs of header name and value, sent through the same lookup and dispatch as above. A header
    // type added to the message needs a row here, or this test will not notice that cloning drops
    // it.
    const char *values[][2] = {
        {"via", "SIP/2.0/UDP h;branch=z9hG4bK1"}, {"from", "\"A\" <sip:a@h>;tag=1"}, {"to", "<sip:b@h>"},
        {"call-id", "c@h"}, {"cseq", "1 OPTIONS"}, {"contact", "<sip:a@h>"}, {"record-route", "<sip:r@h;lr>"},
        {"route", "<sip:p@h;lr>"}, {"authorization", "Digest realm=\"r\", nonce=\"n\""},
        {"www-authenticate", "Digest realm=\"r\", nonce=\"n\""},
        {"proxy-authenticate", "Digest realm=\"r\", nonce=\"n\""},
        {"proxy-authorization", "Digest realm=\"r\", nonce=\"n\""}, {"allow", "INVITE"},
        {"content-type", "text/plain"}, {"content-encoding", "gzip"}, {"mime-version", "1.0"},
        {"call-info", "<http://x>;purpose=icon"}, {"alert-info", "<http://y>"}, {"error-info", "<sip:e@h>"},
        {"accept", "application/sdp"}, {"accept-encoding", "gzip;q=1"}, {"accept-language", "en"},
    };
    for (const auto &v : values)
        ASSERT_EQ(sip_header_table_call(sip_header_table_find(v[0]), *m, v[1]), 0) << v[0];
    sip_message_set_header(*m, "Max-Forwards", "70");
    sip_message_set_body(*m, "hello");
    std::string original = render(m.get());
    ASSERT_NE(original, "<fail>");
    std::unique_ptr<sip_message> copy;
    ASSERT_EQ(sip_message_clone(m.get(), copy), 0);
    // The original goes away before the copy is rendered, so a part that was shared and not copied
    // would be read after it was freed.
    m.reset();
    // The clone starts out as rendered, and its text could then come from the earlier rendering
    // without touching the cloned parts.
    copy->sip_render_state = SIP_RENDER_CHANGED; // force a fresh rendering of the copy
    EXPECT_EQ(render(copy.get()), original);
}

} // namespace
