/*
 * Checks the URI parser and printer against each other, along with the escaping rules and the
 * parameter lists they share. Small helpers turn records into plain text so that tables of cases
 * can be compared field by field, with unset and empty kept apart. Many cases parse, print and
 * parse again, because a URI that changes meaning on its second trip could add a header or a
 * contact to a message. One test turns on a switch that cannot be turned off, so the order of the
 * tests matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"
#include "parser/sip_param.h"
#include "parser/sip_uri.h"

namespace {

// Works in two ways. Without a result pointer a failed parse gives null, which callers assert on.
// With one, the code goes there and the record is returned even after a failure.
std::unique_ptr<sip_uri> parse(const std::string &text, int *result = nullptr)
{
    std::unique_ptr<sip_uri> uri;
    sip_uri_init(uri);
    int r = sip_uri_parse(*uri, text);
    if (result)
        *result = r;
    // The move has to be spelled out: inside a conditional expression the local is not moved by
    // itself, and a unique_ptr cannot be copied.
    return r == 0 || result ? std::move(uri) : nullptr;
}

std::string print(const sip_uri *uri)
{
    // Starts with old text on purpose. A failure that reads "<fail:>" then proves that the printer
    // emptied the string; otherwise it would read "<fail:stale>".
    std::string out = "stale";
    if (sip_uri_to_str(uri, out) != 0)
        return "<fail:" + out + ">";
    return out;
}

std::string opt(const std::optional<std::string> &s)
{
    return s ? *s : "<none>";
}

// Writes a list so that all its states can be told apart: [a] has no value, [a=] has an empty one,
// and [a=1] has the value 1.
std::string params(const sip_param_list &list)
{
    std::string out;
    for (const auto &p : list)
        out += "[" + p->name + (p->value ? "=" + *p->value : "") + "]";
    return out;
}

TEST(SipUri, ParseFieldsAndPrintBack)
{
    // Hosts in brackets are stored without them, and the printer puts them back. Lists stop at the
    // first bad entry and keep what came before: in "?a=1&b=&c=3" the empty b ends the list and
    // only a stays, whereas an empty value at the very end, as in "?a=1&b=", is kept.
    struct {
        const char *text;
        const char *scheme, *user, *password, *host, *port, *params, *headers;
        const char *printed; // nullptr: same as text
    } cases[] = {
        {"sip:10.0.0.1:5060;transport=udp;lr", "sip", "<none>", "<none>", "10.0.0.1", "5060",
         "[transport=udp][lr]", "", nullptr},
        {"sip:1000@10.0.0.1:5060;transport=udp;lr", "sip", "1000", "<none>", "10.0.0.1", "5060",
         "[transport=udp][lr]", "", nullptr},
        {"sip:10.0.0.1", "sip", "<none>", "<none>", "10.0.0.1", "<none>", "", "", nullptr},
        {"sip:a:b@10.0.0.1", "sip", "a", "b", "10.0.0.1", "<none>", "", "", nullptr},
        {"sip:[fe80::1]:5070", "sip", "<none>", "<none>", "fe80::1", "5070", "", "", nullptr},
        {"sip:[fe80::1]", "sip", "<none>", "<none>", "fe80::1", "<none>", "", "", nullptr},
        {"sip:h:1234567", "sip", "<none>", "<none>", "h", "1234567", "", "", nullptr},
        {"SIPS:%41b@host", "SIPS", "Ab", "<none>", "host", "<none>", "", "", "SIPS:Ab@host"},
        {"sip:u@h;a=%41;b=%42", "sip", "u", "<none>", "h", "<none>", "[a=A][b=B]", "", "sip:u@h;a=A;b=B"},
        {"sip:u@h?Subject=x%20y&Replaces=abc%40def", "sip", "u", "<none>", "h", "<none>", "",
         "[Subject=x%20y][Replaces=abc%40def]", nullptr},
        // Malformed parameter and header lists end quietly.
        {"sip:u@h;a;=x;b", "sip", "u", "<none>", "h", "<none>", "[a]", "", "sip:u@h;a"},
        {"sip:u@h;a=;b", "sip", "u", "<none>", "h", "<none>", "", "", "sip:u@h"},
        {"sip:u@h?a=1&b=&c=3", "sip", "u", "<none>", "h", "<none>", "", "[a=1]", "sip:u@h?a=1"},
        {"sip:u@h?a=1&b=", "sip", "u", "<none>", "h", "<none>", "", "[a=1][b=]", "sip:u@h?a=1&b="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto uri = parse(c.text);
        ASSERT_TRUE(uri);
        EXPECT_EQ(opt(uri->scheme), c.scheme);
        EXPECT_EQ(opt(uri->username), c.user);
        EXPECT_EQ(opt(uri->password), c.password);
        EXPECT_EQ(opt(uri->host), c.host);
        EXPECT_EQ(opt(uri->port), c.port);
        EXPECT_EQ(params(uri->parameters), c.params);
        EXPECT_EQ(params(uri->headers), c.headers);
        // The printed text differs from the input only where an escape was not needed, as with %41
        // turning into A, or where a bad tail was dropped.
        EXPECT_EQ(print(uri.get()), c.printed ? c.printed : c.text);
    }
}

TEST(SipUri, OpaqueSchemes)
{
    auto tel = parse("tel:+123");
    ASSERT_TRUE(tel);
    EXPECT_EQ(opt(tel->scheme), "tel");
    EXPECT_EQ(opt(tel->opaque), "+123");
    // For schemes outside sip and sips everything after the colon is kept as one text, so there is
    // no host to read.
    EXPECT_FALSE(tel->host);
    EXPECT_EQ(print(tel.get()), "tel:+123");
    auto other = parse("x-my+app.1:abc");
    ASSERT_TRUE(other);
    EXPECT_EQ(opt(other->scheme), "x-my+app.1");
    EXPECT_EQ(opt(other->opaque), "abc");
}

TEST(SipUri, SyntaxErrors)
{
    // Some of these sit right at a limit or an order rule. A port of eight digits is refused while
    // seven pass in the table above, an "@" needs a user before it and a host after it, and a ":"
    // after the user needs a password.
    const char *bad[] = {
        "",            "sip",          "x:abc",        "im:x",         "sip:h:12345678",
        "sip:@h",      "sip::p@h",     "sip:u:@h",     "sip:",         "sip:u@",
        "sip:h?x=1;a", "sip:fe80::1]", "sip:[]:5060", "sip:u@h:",
        // No scheme before the first ":" (a letter, then letters, digits, "+", "-", ".").
        "200@10.0.0.2:5070", "1sip:u@h",  "s p:u@h",    "-x:abcd",      "ab/c:def",
    };
    for (const char *text : bad) {
        int r = 0;
        auto uri = parse(text, &r);
        EXPECT_EQ(r, -1) << text;
    }
}

TEST(SipUri, PrintRules)
{
    sip_uri uri;
    EXPECT_EQ(print(&uri), "<fail:>");
    EXPECT_EQ(print(nullptr), "<fail:>");
    uri.opaque = "+1";
    EXPECT_EQ(print(&uri), "<fail:>"); // opaque without scheme
    // The opaque text has to go before the cases below, which print a host and a user instead.
    uri.opaque.reset();

    sip_uri_set_host(uri, "fe80::2");
    sip_uri_set_username(uri, "a b");
    sip_uri_set_password(uri, "p@ss");
    // No scheme was set, so the printer falls back to "sip". The colons in the host bring the
    // brackets, and the blank and the "@" are escaped so that the text splits at the same places
    // when parsed.
    EXPECT_EQ(print(&uri), "sip:a%20b:p%40ss@[fe80::2]");
    sip_uri_set_username(uri, "12#3");
    uri.password.reset();
    EXPECT_EQ(print(&uri), "sip:12%233@[fe80::2]");

    // URI header values print as stored, so a stored escape is not escaped again.
    sip_param_add(uri.headers, "Replaces", std::string("abc%40def"));
    EXPECT_EQ(print(&uri), "sip:12%233@[fe80::2]?Replaces=abc%40def");
    // A header needs a value to be printed, so one without fails the whole URI; a parameter such
    // as lr prints as its bare name.
    sip_param_add(uri.headers, "X", std::nullopt);
    EXPECT_EQ(print(&uri), "<fail:>");
}

TEST(SipUri, HeadersKeepTheirWireForm)
{
    using namespace std::string_literals;
    // Stored as received and unescaped only where used; printed with every
    // byte escaped that may not stand raw there; the print parses back to the
    // same values and prints the same.
    struct {
        std::string text, name, value, printed; // value: unescaped; printed: "" for the text itself
    } cases[] = {
        // A value that, printed raw, would close the address and start a
        // second Contact naming another host.
        {"sip:a@10.0.0.9?X=%3E%2C%3Csip:evil@6.6.6.6%3E", "X", ">,<sip:evil@6.6.6.6>",
         "sip:a@10.0.0.9?X=%3E%2C%3Csip:evil%406.6.6.6%3E"},
        // An attended-transfer target; raw, our own parser would refuse it.
        {"sip:bob@h?Replaces=abc%40host%3Bto-tag%3D1%3Bfrom-tag%3D2", "replaces", "abc@host;to-tag=1;from-tag=2", ""},
        {"sip:u@h?Subject=x%20y", "subject", "x y", ""},
        {"sip:u@h?X=100%25", "x", "100%", ""},
        {"sip:u@h?a=1&Subject=a%0D%0AVia:%20x", "Subject", "a\r\nVia: x", ""},
        {"sip:u@h?Y=%00%09%1F%7F~", "y", "\0\t\x1f\x7f~"s, ""},
        {"sip:u@h?a=%C3%A9", "a", "\xc3\xa9", ""},
        {"sip:u@h?%52eplaces=x", "Replaces", "x", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto uri = parse(c.text);
        ASSERT_TRUE(uri);
        // In the first case the "@" inside the header value, which came in raw, is printed as %40
        // while the ":" stays raw. The escapes already there are left alone.
        std::string printed = print(uri.get());
        EXPECT_EQ(printed, c.printed.empty() ? c.text : c.printed);
        // Holds old text so that the lookup has to replace it rather than add to it.
        std::string value = "stale";
        // Names match without regard to case and after unescaping: "replaces" finds Replaces, and
        // "Replaces" finds %52eplaces.
        ASSERT_EQ(sip_uri_header_get_value(uri.get(), c.name, value), 0);
        EXPECT_EQ(value, c.value);
        auto again = parse(printed);
        ASSERT_TRUE(again);
        ASSERT_EQ(sip_uri_header_get_value(again.get(), c.name, value), 0);
        EXPECT_EQ(value, c.value);
        // An equal count shows that no "&" or "=" from a value came out raw and split it into
        // further headers.
        EXPECT_EQ(again->headers.count(), uri->headers.count());
        EXPECT_EQ(print(again.get()), printed);
    }
    std::string value = "stale";
    EXPECT_EQ(sip_uri_header_get_value(parse("sip:u@h?a=1").get(), "b", value), -1);
    // A lookup that finds nothing also empties the output, so a caller cannot mistake an old value
    // for the header's.
    EXPECT_EQ(value, "");
    EXPECT_EQ(sip_uri_header_get_value(nullptr, "a", value), -1);
}

TEST(SipUri, HeaderValuesSetRawPrintEscapedOnce)
{
    // A "%" followed by two hex digits is taken as an escape and kept; any other "%" becomes %25.
    // So "%4" prints as %254 and "100%" as 100%25, but "%25" stays as it is. A caller who means
    // the three characters %25 literally has to store %2525.
    struct {
        const char *stored, *printed;
    } cases[] = {
        {"abc@host;to-tag=1;from-tag=2", "abc%40host%3Bto-tag%3D1%3Bfrom-tag%3D2"},
        {"abc%40host%3Bto-tag%3D1", "abc%40host%3Bto-tag%3D1"}, // set escaped: not escaped again
        {"x y", "x%20y"},
        {"100%", "100%25"},
        {"%4", "%254"},
        {"%25", "%25"},
        {"a&b=c", "a%26b%3Dc"},
        {"[]/?:+$-_.!~*'()", "[]/?:+$-_.!~*'()"},
        {"\"<>,#", "%22%3C%3E%2C%23"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        auto uri = parse("sip:bob@h");
        ASSERT_TRUE(uri);
        sip_param_add(uri->headers, "Replaces", std::string(c.stored));
        std::string printed = print(uri.get());
        EXPECT_EQ(printed, std::string("sip:bob@h?Replaces=") + c.printed);
        // The print parses back to a value that prints the same.
        auto again = parse(printed);
        ASSERT_TRUE(again);
        EXPECT_EQ(print(again.get()), printed);
    }
}

TEST(SipUri, ContactWithEscapedHeaderStaysOneContact)
{
    const std::string text = "OPTIONS sip:u@h SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\r\n"
                             "From: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n"
                             "Contact: <sip:a@10.0.0.9?X=%3E%2C%3Csip:evil@6.6.6.6%3E>\r\n\r\n";
    std::string printed;
    // The first round reads the text above, the second reads what the first one printed. Escaping
    // that is undone or doubled on the way would show in the second round.
    for (int round = 0; round < 2; round++) {
        std::unique_ptr<sip_message> m;
        sip_message_init(m);
        ASSERT_EQ(sip_message_parse(*m, round == 0 ? text : printed), 0);
        ASSERT_EQ(m->contacts.count(), 1);
        std::string out;
        ASSERT_EQ(sip_message_to_str(m.get(), out), 0);
        // The line ends on both sides make this match a complete header line, so nothing can
        // follow the ">" unnoticed.
        EXPECT_NE(out.find("\r\nContact: <sip:a@10.0.0.9?X=%3E%2C%3Csip:evil%406.6.6.6%3E>\r\n"), std::string::npos);
        // Only the second round has an earlier print to compare with.
        if (round == 1) {
            EXPECT_EQ(out, printed);
        }
        printed = out;
    }
}

// The switch belongs to no single URI and stays on for the rest of the process. Tests that expect
// "#" to print as %23, such as PrintRules, therefore have to run before this one, and this one
// cannot be repeated in the same process.
TEST(SipUri, PoundSwitchKeepsPound)
{
    EXPECT_EQ(sip_uri_escape("12#3", SIP_URI_USER_ALLOWED), "12%233");
    // Passing 0 while the switch is off changes nothing.
    sip_uri_set_pound_as_pound(0);
    EXPECT_EQ(sip_uri_escape("12#3", SIP_URI_USER_ALLOWED), "12%233");
    sip_uri_set_pound_as_pound(1);
    EXPECT_EQ(sip_uri_escape("12#3", SIP_URI_USER_ALLOWED), "12#3");
    sip_uri_set_pound_as_pound(0); // stays on
    // The "#" is kept although the allowed set given here does not name it: the switch overrides
    // the set.
    EXPECT_EQ(sip_uri_escape("#", "-."), "#");
}

TEST(SipUri, EscapeAndUnescape)
{
    // Bytes above 127 come out as exactly two hex digits. A signed char widened carelessly would
    // give FFFFFFFF here.
    EXPECT_EQ(sip_uri_escape("a-b.c d\xff", "-."), "a-b.c%20d%FF");
    // The explicit length carries the NUL into the string, and it is escaped like other bytes that
    // may not stand raw.
    EXPECT_EQ(sip_uri_escape(std::string("a\0b", 3), "-."), "a%00b");
    struct {
        // Only a "%" with two hex digits after it is decoded, in either case of letters. Cut-off
        // or wrong escapes stay as text, so unescaping never fails and never reads past the end.
        const char *in, *out;
    } cases[] = {{"%41%62", "Ab"}, {"%4", "%4"}, {"%", "%"}, {"a%zz", "a%zz"}, {"%4a%4A", "JJ"}, {"x%", "x%"}};
    for (const auto &c : cases) {
        std::string s = c.in;
        sip_uri_unescape(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(SipUri, CloneAndGetters)
{
    auto uri = parse("sip:u:p@h:5;lr?a=b");
    ASSERT_TRUE(uri);
    std::unique_ptr<sip_uri> copy;
    ASSERT_EQ(sip_uri_clone(uri.get(), copy), 0);
    EXPECT_EQ(print(copy.get()), print(uri.get()));
    EXPECT_EQ(*sip_uri_get_username(copy.get()), "u");
    EXPECT_EQ(*sip_uri_get_password(copy.get()), "p");
    EXPECT_EQ(*sip_uri_get_port(copy.get()), "5");
    EXPECT_EQ(sip_uri_get_host(nullptr), nullptr);

    sip_uri empty;
    EXPECT_EQ(sip_uri_get_username(&empty), nullptr);
    // Filled first so that the check below means something: a failed clone has to clear the
    // target, not leave the old record in it.
    copy = std::make_unique<sip_uri>();
    EXPECT_EQ(sip_uri_clone(&empty, copy), -1);
    EXPECT_FALSE(copy);
    EXPECT_EQ(sip_uri_clone(nullptr, copy), -1);
}

TEST(SipParam, FindAndListParse)
{
    // Adding trims blanks from names and values. Finding ignores case but wants the whole name, so
    // "tag" finds TAG while "ta" finds neither TAG nor tagx.
    sip_param_list list;
    sip_param_add(list, " TAG ", std::string(" x "));
    sip_param_add(list, "tagx", std::string("y"));
    sip_param *found = nullptr;
    ASSERT_EQ(sip_param_find(list, "tag", found), 0);
    EXPECT_EQ(found->name, "TAG");
    EXPECT_EQ(*sip_param_get_value(found), "x");
    EXPECT_EQ(sip_param_find(list, "ta", found), -1);
    // A failed search resets the pointer, which still held the entry found before.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(sip_param_find(list, "", found), -1);

    // An empty value is accepted at the end of the text or before a comma, and the parameter is
    // then stored without a value; before another ";" it is an error. Quotes do not protect a ";",
    // so a="x;y" becomes two parameters.
    struct {
        const char *text;
        int result;
        const char *params;
    } cases[] = {
        {";lr;tag=abc", 0, "[lr][tag=abc]"},
        {";tag=", 0, "[tag]"},
        {";tag= ", 0, "[tag]"},
        {";tag=;lr", -1, ""},
        {";lr;tag=;x", -1, "[lr]"},
        {";expires=,x", 0, "[expires]"},
        {";a=b c", 0, "[a=b c]"},
        {"; a = b ;c", 0, "[a=b][c]"},
        {";;a", -1, ""},
        {";=a", -1, ""},
        {";a;", -1, "[a]"},
        {";a=\"x;y\"", 0, "[a=\"x][y\"]"},
    };
    for (const auto &c : cases) {
        sip_param_list out;
        EXPECT_EQ(sip_param_list_parse(out, c.text), c.result) << c.text;
        // Checked after failures as well: entries read before the error stay in the list, so
        // ";lr;tag=;x" returns -1 and still leaves lr.
        EXPECT_EQ(params(out), c.params) << c.text;
    }
}

} // namespace
