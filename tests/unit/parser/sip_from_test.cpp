/*
 * Checks name-and-address headers (From, To, Contact) and the generic name/value header. Most
 * tests parse text with one helper and print it with another, so a table row can state the input
 * beside the normalised output. Two ways of comparing parties are covered, and they treat missing
 * tags differently. Clones are printed after the source is gone or compared by text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sip_contact.h"
#include "parser/sip_from.h"
#include "parser/sip_header.h"

namespace {

// Returns null when the text is refused, and the partly filled object is freed on the way out.
// Callers must check the pointer before using it.
std::unique_ptr<sip_from> parse(const std::string &text)
{
    std::unique_ptr<sip_from> from;
    sip_from_init(from);
    if (sip_from_parse(*from, text) != 0)
        return nullptr;
    return from;
}

std::string print(const sip_from *from)
{
    std::string out;
    if (sip_from_to_str(from, out) != 0)
        return "<fail>";
    return out;
}

TEST(SipFrom, ParseAndPrint)
{
    struct {
        const char *text;
        const char *display; // nullptr: none
        const char *uri;
        const char *printed;
    } cases[] = {
        {"\"Alice B\" <sip:10.0.0.1>;tag=9f3", "\"Alice B\"", "sip:10.0.0.1", "\"Alice B\" <sip:10.0.0.1>;tag=9f3"},
        {"Bob <sip:b@10.0.0.1>", "Bob", "sip:b@10.0.0.1", "Bob <sip:b@10.0.0.1>"},
        {"Bob<sip:b@10.0.0.1>", "Bob", "sip:b@10.0.0.1", "Bob <sip:b@10.0.0.1>"},
        {"sip:10.0.0.1;tag=1", nullptr, "sip:10.0.0.1", "<sip:10.0.0.1>;tag=1"},
        {"<sip:ab>", nullptr, "sip:ab", "<sip:ab>"},
        {"sip:ab", nullptr, "sip:ab", "<sip:ab>"},
        // A ";" in the user part of an addr-spec stays in the address.
        {"sip:a;b@h;tag=2", nullptr, "sip:a;b@h", "<sip:a;b@h>;tag=2"},
        // A "<" inside the quoted name does not start the address.
        {"\"a<b\" <sip:x@h> ;lr", "\"a<b\"", "sip:x@h", "\"a<b\" <sip:x@h>;lr"},
        {"\"esc \\\" q\" <sip:x@h>", "\"esc \\\" q\"", "sip:x@h", "\"esc \\\" q\" <sip:x@h>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto from = parse(c.text);
        ASSERT_TRUE(from);
        // An absent display name must be an empty optional, not an empty string, so it needs a
        // check of its own.
        if (c.display)
            EXPECT_EQ(from->display_name.value_or("<none>"), c.display);
        else
            EXPECT_FALSE(from->display_name);
        std::string uri;
        ASSERT_EQ(sip_uri_to_str(sip_from_get_url(from.get()), uri), 0);
        EXPECT_EQ(uri, c.uri);
        EXPECT_EQ(print(from.get()), c.printed);
    }
}

TEST(SipFrom, Refused)
{
    // One character after "sip:" is too short here, while sip:ab passes in the table above. The
    // other rows have an unclosed bracket or quote, a parameter with "=" but no value, a short
    // address of another scheme, or a trailing ";".
    const char *bad[] = {
        "sip:a",           "<sip:a>",          "<sip:abc@h",    "\"Alice <sip:a@h>",
        "<sip:a@h>;tag=;x", "<x:y>",           "<sip:ab>;",
    };
    for (const char *text : bad)
        EXPECT_FALSE(parse(text)) << text;
    EXPECT_EQ(print(nullptr), "<fail>");
    sip_from empty;
    EXPECT_EQ(print(&empty), "<fail>");
}

TEST(SipFrom, CompareParties)
{
    // A result of 0 means the same party and -1 a different one. A tag or a user part present on
    // one side only is not counted as a difference, but two differing tags are. User and host are
    // compared in exact case, and tel addresses by their text.
    struct {
        const char *a, *b;
        int want;
    } cases[] = {
        {"<sip:u@h>;tag=1", "<sip:u@h>;tag=2", -1},
        {"<sip:u@h>;tag=1", "<sip:u@h>;tag=1", 0},
        {"<sip:u@hh>", "<sip:hh>", 0},
        {"<sip:u@h>;tag=1", "<sip:u@h>", 0},
        {"<sip:u@H>", "<sip:u@h>", -1},
        {"<sip:U@h>", "<sip:u@h>", -1},
        {"<sip:u@h>;tagx=1", "<sip:u@h>;tag=2", -1}, // the first name starting with "tag" counts
        {"<sip:u@h>;TAG=1", "<sip:u@h>;tag=2", 0},   // exact case: TAG is no tag here
        {"<tel:+123>", "<tel:+123>", 0},
        {"<tel:+123>", "<tel:+124>", -1},
        {"<tel:+123>", "<sip:u@h>", -1},
    };
    for (const auto &c : cases) {
        auto a = parse(c.a);
        auto b = parse(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(sip_from_compare(a.get(), b.get()), c.want) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(sip_from_compare(nullptr, nullptr), -1);
}

TEST(SipFrom, TagMatch)
{
    // Only tags matter here, so users u and v still match. Unlike the comparison above, a tag on
    // one side only is a mismatch, and the name matches in any case: TAG=x equals tag=x. The value
    // keeps its case, and two tags without a value do not match.
    struct {
        const char *a, *b;
        int want;
    } cases[] = {
        {"<sip:u@h>", "<sip:v@h>", 0},
        {"<sip:u@h>;tag=1", "<sip:u@h>", -1},
        {"<sip:u@h>", "<sip:u@h>;tag=1", -1},
        {"<sip:u@h>;tag", "<sip:u@h>;tag", -1},
        {"<sip:u@h>;TAG=x", "<sip:u@h>;tag=x", 0},
        {"<sip:u@h>;tag=x", "<sip:u@h>;tag=X", -1},
    };
    for (const auto &c : cases) {
        auto a = parse(c.a);
        auto b = parse(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(sip_from_tag_match(a.get(), b.get()), c.want) << c.a << " vs " << c.b;
        // The To variant takes the same objects and must agree with the From variant on each row.
        EXPECT_EQ(sip_to_tag_match(a.get(), b.get()), c.want);
    }
}

TEST(SipFrom, CloneIsDeep)
{
    auto from = parse("\"A\" <sip:u@h;lr>;tag=1;x");
    ASSERT_TRUE(from);
    std::unique_ptr<sip_from> copy;
    ASSERT_EQ(sip_from_clone(from.get(), copy), 0);
    // The source is freed before the copy is printed, so a copy that shared its strings or lists
    // would be reading freed memory.
    from.reset();
    EXPECT_EQ(print(copy.get()), "\"A\" <sip:u@h;lr>;tag=1;x");
    EXPECT_EQ(sip_from_clone(nullptr, copy), -1);
    // The pointer held the earlier copy, so a failed clone also clears its output.
    EXPECT_FALSE(copy);
}

TEST(SipContact, WildcardAndEntries)
{
    sip_from star;
    ASSERT_EQ(sip_contact_parse(star, "*"), 0);
    // The wildcard has no address, so code that reads a contact's uri must allow for null.
    EXPECT_FALSE(star.uri);
    std::string out;
    ASSERT_EQ(sip_contact_to_str(&star, out), 0);
    EXPECT_EQ(out, "*");
    std::unique_ptr<sip_from> copy;
    ASSERT_EQ(sip_contact_clone(&star, copy), 0);
    ASSERT_EQ(sip_contact_to_str(copy.get(), out), 0);
    EXPECT_EQ(out, "*");

    sip_from entry;
    ASSERT_EQ(sip_contact_parse(entry, "<sip:u@h>;expires=60"), 0);
    ASSERT_EQ(sip_contact_to_str(&entry, out), 0);
    EXPECT_EQ(out, "<sip:u@h>;expires=60");
}

TEST(SipHeader, PrintAndClone)
{
    sip_header header;
    std::string out;
    EXPECT_EQ(sip_header_to_str(&header, out), -1);
    header.name = "X-Test";
    ASSERT_EQ(sip_header_to_str(&header, out), 0);
    // A header without a value still prints its colon and the space after it; only a missing name
    // makes printing fail.
    EXPECT_EQ(out, "X-Test: ");
    header.value = "v";
    ASSERT_EQ(sip_header_to_str(&header, out), 0);
    EXPECT_EQ(out, "X-Test: v");
    std::unique_ptr<sip_header> copy;
    ASSERT_EQ(sip_header_clone(&header, copy), 0);
    EXPECT_EQ(*sip_header_get_value(copy.get()), "v");
    EXPECT_EQ(sip_header_get_value(nullptr), nullptr);
}

} // namespace
