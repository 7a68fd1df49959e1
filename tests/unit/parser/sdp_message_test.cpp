/*
 * Checks the SDP model through its free functions: sections, payloads, attributes, connections and
 * keys are added by position and read back. Position -1 means the session level, and 0 upwards the
 * media sections in the order they were added. Adders return 0 or -1, and getters return a null
 * pointer when nothing is found. two_sections() supplies the model that several tests start from.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sdp_message.h"

namespace {

// Section 0 is audio without a port count, section 1 is image with a count of 2. gtest's ASSERT
// macros need a void function, hence EXPECT here.
std::unique_ptr<sdp_message> two_sections()
{
    std::unique_ptr<sdp_message> sdp;
    EXPECT_EQ(sdp_init(sdp), 0);
    EXPECT_EQ(sdp_add_media(*sdp, "audio", "5004", std::nullopt, "RTP/AVP"), 0);
    EXPECT_EQ(sdp_add_media(*sdp, "image", "5006", "2", "udptl"), 0);
    return sdp;
}

// Turns a null pointer into visible text, so a failed lookup shows as a mismatch instead of a
// crash.
std::string text(const std::string *s)
{
    return s ? *s : "<null>";
}

TEST(SdpModel, MediaIndexWalk)
{
    auto sdp = two_sections();
    EXPECT_EQ(sdp_endof_media(sdp.get(), -1), 0);
    EXPECT_EQ(sdp_endof_media(sdp.get(), 0), 0);
    EXPECT_EQ(sdp_endof_media(sdp.get(), 1), 0);
    // With two sections the valid positions are -1, 0 and 1; 2 is the first one past the end.
    EXPECT_EQ(sdp_endof_media(sdp.get(), 2), -1);
    EXPECT_EQ(sdp_endof_media(sdp.get(), -2), -1);
    EXPECT_EQ(sdp_endof_media(nullptr, -1), -1);

    EXPECT_EQ(text(sdp_get_media_type(sdp.get(), 1)), "image");
    EXPECT_EQ(text(sdp_get_media_port(sdp.get(), 0)), "5004");
    EXPECT_EQ(*sdp_get_media(sdp.get(), 1)->port_count, "2");
    EXPECT_EQ(sdp_get_media_type(sdp.get(), 2), nullptr);
    EXPECT_EQ(sdp_get_media_type(sdp.get(), -1), nullptr);
    EXPECT_EQ(sdp_get_media_port(nullptr, 0), nullptr);
}

TEST(SdpModel, PayloadsByIndex)
{
    auto sdp = two_sections();
    EXPECT_EQ(sdp_add_payload(sdp.get(), 0, "0"), 0);
    EXPECT_EQ(sdp_add_payload(sdp.get(), 0, "101"), 0);
    // Payloads belong to a media section, so the session position -1 is refused just like section
    // 2, which does not exist.
    EXPECT_EQ(sdp_add_payload(sdp.get(), 2, "8"), -1);
    EXPECT_EQ(sdp_add_payload(sdp.get(), -1, "8"), -1);
    EXPECT_EQ(text(sdp_get_payload(sdp.get(), 0, 1)), "101");
    EXPECT_EQ(sdp_get_payload(sdp.get(), 0, 2), nullptr);
    EXPECT_EQ(sdp_get_payload(sdp.get(), 1, 0), nullptr);
}

TEST(SdpModel, AttributesSessionAndMedia)
{
    std::unique_ptr<sdp_message> one;
    sdp_init(one);
    sdp_add_media(*one, "audio", "5004", std::nullopt, "RTP/AVP");
    EXPECT_EQ(sdp_add_attribute(one.get(), 1, "ptime", "20"), -1);
    EXPECT_EQ(sdp_add_attribute(one.get(), -2, "ptime", "20"), -1);
    EXPECT_EQ(sdp_add_attribute(nullptr, -1, "ptime", "20"), -1);
    // A refused add must leave nothing behind, at session level or in the section.
    EXPECT_EQ(one->attributes.count() + sdp_get_media(one.get(), 0)->attributes.count(), 0);

    EXPECT_EQ(sdp_add_attribute(one.get(), 0, "sendonly"), 0);
    EXPECT_EQ(sdp_add_attribute(one.get(), 0, "rtpmap", "0 PCMU/8000"), 0);
    EXPECT_EQ(sdp_add_attribute(one.get(), -1, "tool", "x"), 0);
    EXPECT_EQ(text(sdp_get_attr_field(one.get(), 0, 0)), "sendonly");
    EXPECT_EQ(sdp_get_attr_value(one.get(), 0, 0), nullptr); // a flag stays valueless
    EXPECT_EQ(text(sdp_get_attr_value(one.get(), 0, 1)), "0 PCMU/8000");
    EXPECT_EQ(text(sdp_get_attr_field(one.get(), -1, 0)), "tool");
    EXPECT_EQ(sdp_get_attribute(one.get(), 0, 2), nullptr);
    EXPECT_EQ(sdp_get_attribute(one.get(), 1, 0), nullptr);
}

TEST(SdpModel, ConnectionsAndKeys)
{
    auto sdp = two_sections();
    for (int k : {-1, 0, 3})
        EXPECT_EQ(sdp_get_conn_addr(sdp.get(), -1, k), nullptr);

    EXPECT_EQ(sdp_add_connection(sdp.get(), -1, "IN", "IP4", "192.0.2.1"), 0);
    EXPECT_EQ(sdp_add_connection(sdp.get(), -1, "IN", "IP4", "192.0.2.2"), 0); // replaces
    EXPECT_EQ(sdp_add_connection(sdp.get(), 1, "IN", "IP4", "224.2.1.1", "127", "3"), 0);
    EXPECT_EQ(sdp_add_connection(sdp.get(), 1, "IN", "IP4", "224.2.1.9"), 0);
    EXPECT_EQ(sdp_add_connection(sdp.get(), 2, "IN", "IP4", "192.0.2.3"), -1);
    // The session holds a single connection, so the last index is ignored and 7 finds it. In a
    // section the index counts, and 2 finds nothing after two adds.
    EXPECT_EQ(text(sdp_get_conn_addr(sdp.get(), -1, 7)), "192.0.2.2");
    EXPECT_EQ(text(sdp_get_conn_addr(sdp.get(), 1, 1)), "224.2.1.9");
    EXPECT_EQ(*sip_list_get(sdp_get_media(sdp.get(), 1)->connections, 0)->address_count, "3");
    // The session address is not used as a fallback for a section that has none.
    EXPECT_EQ(sdp_get_conn_addr(sdp.get(), 0, 0), nullptr);
    EXPECT_EQ(sdp_get_conn_addr(sdp.get(), 1, 2), nullptr);

    EXPECT_EQ(sdp_get_key_type(sdp.get(), -1), nullptr);
    EXPECT_EQ(sdp_set_key(sdp.get(), 0, "X-ACrypt"), 0);
    EXPECT_EQ(sdp_set_key(sdp.get(), -1, "clear", "secret"), 0);
    EXPECT_EQ(sdp_set_key(sdp.get(), 5, "prompt"), -1);
    EXPECT_EQ(text(sdp_get_key_type(sdp.get(), 0)), "X-ACrypt");
    EXPECT_FALSE(sdp_get_media(sdp.get(), 0)->key->data.has_value());
    EXPECT_EQ(text(sdp_get_key_type(sdp.get(), -1)), "clear");
    // Section 1 exists but has no key, and section 2 does not exist; the caller gets null for
    // both.
    EXPECT_EQ(sdp_get_key_type(sdp.get(), 1), nullptr);
    EXPECT_EQ(sdp_get_key_type(sdp.get(), 2), nullptr);
}

TEST(SdpModel, SessionSetters)
{
    EXPECT_EQ(sdp_set_version(nullptr, "0"), -1);
    EXPECT_EQ(sdp_set_session_name(nullptr, "-"), -1);
    EXPECT_EQ(sdp_set_origin(nullptr, "a", "1", "1", "IN", "IP4", "h"), -1);
    EXPECT_EQ(sdp_add_time(nullptr, "0", "0"), -1);

    std::unique_ptr<sdp_message> sdp;
    sdp_init(sdp);
    EXPECT_FALSE(sdp->version.has_value());
    EXPECT_EQ(sdp_set_version(sdp.get(), "0"), 0);
    EXPECT_EQ(sdp_set_origin(sdp.get(), "ZUK", "100", "101", "IN", "IP4", "192.0.2.1"), 0);
    EXPECT_EQ(sdp_set_session_name(sdp.get(), "ZUK Session"), 0);
    EXPECT_EQ(sdp_add_time(sdp.get(), "0", "0"), 0);
    EXPECT_EQ(*sdp->origin_session_version, "101");
    EXPECT_EQ(*sdp->session_name, "ZUK Session");
    // Fatal, as the next line dereferences the first time entry.
    ASSERT_EQ(sdp->times.count(), 1);
    EXPECT_EQ(sip_list_get(sdp->times, 0)->repeats.count(), 0);
}

} // namespace
