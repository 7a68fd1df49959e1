#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sip_body.h"

namespace {

std::string print(const sip_body *body)
{
    std::string out;
    return sip_body_to_str(body, out) == 0 ? out : "<fail>";
}

TEST(SipBody, MimePartWithContentType)
{
    sip_body body;
    ASSERT_EQ(sip_body_parse_mime(body, "Content-Type: text/plain\r\n\r\nabc"), 0);
    ASSERT_TRUE(body.content_type);
    EXPECT_EQ(body.headers.count(), 0);
    EXPECT_EQ(body.text.value_or(""), "abc");
    EXPECT_EQ(print(&body), "content-type: text/plain\r\n\r\nabc");
}

TEST(SipBody, PartHeadersAndLineEnds)
{
    sip_body body;
    ASSERT_EQ(sip_body_parse_mime(body, "content-TYPE: a/b\r\nX-Extra: one\r\n\r\ndata\r\n"), 0);
    ASSERT_EQ(body.headers.count(), 1);
    EXPECT_EQ(print(&body), "content-type: a/b\r\nX-Extra: one\r\n\r\ndata\r\n");

    // A line ended by a lone LF loses the last character of its value.
    sip_body lf;
    ASSERT_EQ(sip_body_parse_mime(lf, "X-A: value\n\nrest"), 0);
    EXPECT_EQ(sip_list_get(lf.headers, 0)->value.value_or(""), "valu");
    EXPECT_EQ(lf.text.value_or(""), "rest");
}

TEST(SipBody, MalformedParts)
{
    const char *bad[] = {
        "X:\n\nbody",                    // lone LF right after the colon: no value at all
        "X:\r\n\r\nbody",                // empty value
        "NoColon\r\n\r\nbody",           // no ":"
        ": v\r\n\r\nbody",               // empty name
        "X: a\r\n b\r\n\r\nbody",        // folded line
        "X: a",                          // no line end
        "X: a\r\n",                      // no empty line
        "Content-Type: nonsense\r\n\r\nbody",
        "\r\nbody",                      // no header line
        "X: a\r\nY: b",
    };
    for (const char *text : bad) {
        sip_body body;
        EXPECT_EQ(sip_body_parse_mime(body, text), -1) << text;
    }
}

TEST(SipBody, PrintRules)
{
    sip_body plain;
    EXPECT_EQ(print(&plain), "<fail>");
    sip_body_set_data(plain, "");
    EXPECT_EQ(print(&plain), ""); // nothing written at all
    sip_body_set_data(plain, "v=0\r\n");
    EXPECT_EQ(print(&plain), "v=0\r\n");

    sip_body typed;
    ASSERT_EQ(sip_body_set_content_type(typed, "text/plain"), 0);
    sip_body_set_data(typed, "ab");
    EXPECT_EQ(print(&typed), "content-type: text/plain\r\n\r\nab");
    EXPECT_EQ(sip_body_set_content_type(typed, "bad"), -1);
    EXPECT_FALSE(typed.content_type);

    sip_body headers_only;
    sip_body_set_header(headers_only, "X-A", "1");
    sip_body_set_data(headers_only, "z");
    EXPECT_EQ(print(&headers_only), "X-A: 1\r\n\r\nz");
    EXPECT_EQ(print(nullptr), "<fail>");
}

TEST(SipBody, RawBytesAndClone)
{
    const unsigned char bytes[] = {0x05, 0x0a, 0x00, 0xa0};
    sip_body body;
    ASSERT_EQ(sip_body_set_data_bytes(body, bytes, 4), 0);
    ASSERT_EQ(body.text->size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>((*body.text)[3]), 0xa0);
    EXPECT_EQ(body.text->data()[4], '\0');
    // The text printer stops at the NUL, as for any C text.
    EXPECT_EQ(print(&body), std::string("\x05\x0a"));

    // The copy keeps every byte, so a cloned telephone-event payload still renders whole.
    std::unique_ptr<sip_body> copy;
    ASSERT_EQ(sip_body_clone(&body, copy), 0);
    EXPECT_EQ(*copy->text, *body.text);
    EXPECT_EQ(sip_body_clone(nullptr, copy), -1);
    EXPECT_EQ(sip_body_set_data_bytes(body, nullptr, 4), -1);
}

} // namespace
