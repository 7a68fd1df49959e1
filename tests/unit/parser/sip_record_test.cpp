// Where records keep their texts and parts, and how long they live: every
// case here reads a record after what it came from is gone, so a view into
// freed memory or a record freed twice is caught by the sanitizers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"

namespace {

const char *invite = "INVITE sip:bob@10.0.0.2 SIP/2.0\r\n"
                     "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77;rport\r\n"
                     "From: \"Alice\" <sip:alice@10.0.0.1>;tag=1\r\n"
                     "To: <sip:bob@10.0.0.2>\r\n"
                     "Call-ID: c1@10.0.0.1\r\n"
                     "CSeq: 1 INVITE\r\n"
                     "Contact: <sip:alice@10.0.0.1:5060;transport=udp>\r\n"
                     "Max-Forwards: 70\r\n"
                     "Content-Type: text/plain\r\n"
                     "\r\n"
                     "hello";

std::unique_ptr<sip_message> parsed(const std::string &text)
{
    std::unique_ptr<sip_message> m;
    sip_message_init(m);
    EXPECT_EQ(sip_message_parse(*m, text), 0);
    return m;
}

std::string render(sip_message *m)
{
    std::string out;
    return sip_message_to_str(m, out) == 0 ? out : "<fail>";
}

TEST(SipRecord, ClonesOutliveTheMessageAndTheDatagram)
{
    auto text = std::make_unique<std::string>(invite);
    auto m = parsed(*text);
    text.reset(); // the message keeps its own copy of the datagram
    std::string expected = render(m.get());

    std::unique_ptr<sip_message> copy;
    std::unique_ptr<sip_from> from;
    std::unique_ptr<sip_via> via;
    std::unique_ptr<sip_uri> uri;
    std::unique_ptr<sip_call_id> call_id;
    ASSERT_EQ(sip_message_clone(m.get(), copy), 0);
    ASSERT_EQ(sip_from_clone(m->from.get(), from), 0);
    ASSERT_EQ(sip_via_clone(sip_list_get(m->vias, 0), via), 0);
    ASSERT_EQ(sip_uri_clone(m->req_uri.get(), uri), 0);
    ASSERT_EQ(sip_call_id_clone(m->call_id.get(), call_id), 0);
    m.reset();

    copy->sip_render_state = SIP_RENDER_CHANGED;
    EXPECT_EQ(render(copy.get()), expected);
    std::string out;
    ASSERT_EQ(sip_from_to_str(from.get(), out), 0);
    EXPECT_EQ(out, "\"Alice\" <sip:alice@10.0.0.1>;tag=1");
    ASSERT_EQ(sip_via_to_str(via.get(), out), 0);
    EXPECT_EQ(out, "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77;rport");
    ASSERT_EQ(sip_uri_to_str(uri.get(), out), 0);
    EXPECT_EQ(out, "sip:bob@10.0.0.2");
    EXPECT_EQ(*call_id->host, "10.0.0.1");
}

TEST(SipRecord, StandaloneRecordsHandedToAMessageGoWithIt)
{
    auto m = parsed(invite);
    std::unique_ptr<sip_via> via;
    sip_via_init(via);
    ASSERT_EQ(sip_via_parse(*via, std::string("SIP/2.0/TCP proxy.example;branch=z9hG4bK9")), 0);
    sip_via *kept = via.get();
    EXPECT_EQ(sip_list_add(m->vias, std::move(via), 0), 2);
    EXPECT_EQ(sip_list_get(m->vias, 0), kept);
    std::unique_ptr<sip_from> to;
    ASSERT_EQ(sip_from_clone(m->from.get(), to), 0);
    m->to = std::move(to);
    EXPECT_NE(render(m.get()).find("Via: SIP/2.0/TCP proxy.example;branch=z9hG4bK9\r\n"), std::string::npos);
    // Freed with the message: the leak checker would tell otherwise.
}

TEST(SipRecord, RecordsOfOneMessageAreNotMovedIntoAnother)
{
    auto a = parsed(invite);
    auto b = parsed(invite);
    std::unique_ptr<sip_from> contact(sip_list_get(a->contacts, 0)); // resident in a: deleting it does nothing
    EXPECT_EQ(sip_list_add(b->contacts, std::move(contact), -1), -1);
    EXPECT_EQ(b->contacts.count(), 1);
    // The Request-URI of a is copied into b, not shared with it.
    sip_uri *in_a = a->req_uri.get();
    sip_message_set_uri(*b, std::unique_ptr<sip_uri>(a->req_uri.release()));
    EXPECT_NE(b->req_uri.get(), in_a);
    a.reset();
    std::string out;
    ASSERT_EQ(sip_uri_to_str(b->req_uri.get(), out), 0);
    EXPECT_EQ(out, "sip:bob@10.0.0.2");
}

TEST(SipRecord, SettersAndStandaloneListsKeepCopies)
{
    sip_param_list params;
    sip_uri uri;
    {
        std::string name = " maddr ";
        std::string value = "10.0.0.9";
        std::string host = "example.com";
        sip_param_add(params, name, value);
        sip_uri_set_host(uri, host);
        sip_uri_set_username(uri, std::string("a b"));
        name.assign(20, 'x');
        value.assign(20, 'y');
        host.assign(20, 'z');
    }
    ASSERT_EQ(params.count(), 1);
    EXPECT_EQ(sip_list_get(params, 0)->name, "maddr");
    EXPECT_EQ(*sip_list_get(params, 0)->value, "10.0.0.9");
    std::string out;
    ASSERT_EQ(sip_uri_to_str(&uri, out), 0);
    EXPECT_EQ(out, "sip:a%20b@example.com");

    // A standalone entry taken back is the caller's, and is not freed twice.
    std::unique_ptr<sip_param> tag;
    sip_param_list source;
    sip_param_add(source, "tag", std::string("t1"));
    ASSERT_EQ(sip_param_clone(sip_list_get(source, 0), tag), 0);
    EXPECT_EQ(sip_list_add(params, std::move(tag), -1), 2);
    std::unique_ptr<sip_param> back = sip_list_take(params, 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->value, "t1");
    EXPECT_EQ(sip_list_remove(params, 0), 0);
}

} // namespace
