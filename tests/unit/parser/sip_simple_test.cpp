/*
 * Checks the small single-header parsers by turning text into a record and back into text. Most
 * cases go through one helper that names the step that failed, so a table of strings covers
 * accepted spellings, normalised output and refusals alike. The remaining checks build records
 * directly, for what a round trip cannot show: matching, cloning, and the difference between a
 * field that is unset and one that is empty.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sip_accept_encoding.h"
#include "parser/sip_call_id.h"
#include "parser/sip_call_info.h"
#include "parser/sip_content_length.h"
#include "parser/sip_content_type.h"
#include "parser/sip_cseq.h"

namespace {

// Parses text into a fresh record and prints it back; "<parse>" or "<print>"
// tell which step failed.
template <typename T, typename Parse, typename Print>
std::string round(const std::string &text, Parse parse, Print print)
{
    // A new record for each call, so nothing left by an earlier text can reach the output.
    T record;
    if (parse(record, text) != 0)
        return "<parse>";
    std::string out;
    if (print(&record, out) != 0)
        return "<print>";
    return out;
}

TEST(SipCallId, ParsePrintAndMatch)
{
    auto r = [](const std::string &t) { return round<sip_call_id>(t, sip_call_id_parse, sip_call_id_to_str); };
    // An empty host after "@" is still printed with its "@", while "abc" further down gains none.
    EXPECT_EQ(r("abc@"), "abc@");
    EXPECT_EQ(r("@host"), "<parse>");
    EXPECT_EQ(r("abc"), "abc");
    EXPECT_EQ(r("a@b@c"), "a@b@c");
    EXPECT_EQ(r(" a @ b "), "a@b");

    sip_call_id a, b, c, d;
    sip_call_id_parse(a, "1@Host");
    sip_call_id_parse(b, "1@host");
    sip_call_id_parse(c, "1");
    sip_call_id_parse(d, "1@Host");
    EXPECT_EQ(*a.host, "Host");
    // Without "@" the host is unset, not empty, and that decides the matches below.
    EXPECT_FALSE(c.host);
    // Hosts are compared with their case, so "Host" and "host" differ. A host on one side only is
    // a mismatch too; with none on either side the numbers alone decide.
    EXPECT_EQ(sip_call_id_match(&a, &b), -1);
    EXPECT_EQ(sip_call_id_match(&a, &c), -1);
    EXPECT_EQ(sip_call_id_match(&c, &c), 0);
    EXPECT_EQ(sip_call_id_match(&a, &d), 0);
    EXPECT_EQ(sip_call_id_match(&a, nullptr), -1);

    std::unique_ptr<sip_call_id> copy;
    ASSERT_EQ(sip_call_id_clone(&a, copy), 0);
    EXPECT_EQ(sip_call_id_match(&a, copy.get()), 0);
    sip_call_id none;
    // A record with nothing set cannot be cloned, unlike an empty Content-Length below.
    EXPECT_EQ(sip_call_id_clone(&none, copy), -1);
}

TEST(SipCseq, ParsePrintAndMatch)
{
    auto r = [](const std::string &t) { return round<sip_cseq>(t, sip_cseq_parse, sip_cseq_to_str); };
    EXPECT_EQ(r("1 INVITE"), "1 INVITE");
    EXPECT_EQ(r("0009    INVITE"), "0009 INVITE");
    EXPECT_EQ(r("1INVITE"), "<parse>");
    EXPECT_EQ(r(" INVITE"), "<parse>");
    sip_cseq empty_method;
    ASSERT_EQ(sip_cseq_parse(empty_method, "7 "), 0);
    EXPECT_EQ(*sip_cseq_get_number(empty_method), "7");
    // The blank after 7 is enough for the parser: the method is then set and empty. The fallback
    // text would show up if it were unset.
    EXPECT_EQ(empty_method.method.value_or("<none>"), "");

    // ACK and INVITE count as the same method in either order, since an ACK carries the number of
    // its INVITE. CANCEL matches only itself. Numbers are compared as text, so "01" is not "1",
    // and methods with their case.
    struct {
        const char *a, *b;
        int want;
    } cases[] = {
        {"1 ACK", "1 INVITE", 0},    {"1 INVITE", "1 ACK", 0},     {"1 INVITE", "1 INVITE", 0},
        {"1 CANCEL", "1 INVITE", -1}, {"1 INVITE", "1 CANCEL", -1}, {"1 CANCEL", "1 CANCEL", 0},
        {"1 BYE", "2 BYE", -1},      {"1 bye", "1 BYE", -1},       {"01 BYE", "1 BYE", -1},
        {"1 ACK", "1 ACK", 0},
    };
    for (const auto &c : cases) {
        sip_cseq a, b;
        sip_cseq_parse(a, c.a);
        sip_cseq_parse(b, c.b);
        EXPECT_EQ(sip_cseq_match(&a, &b), c.want) << c.a << " vs " << c.b;
    }
    sip_cseq unset;
    EXPECT_EQ(sip_cseq_match(&unset, &unset), -1);
}

TEST(SipContentType, ParseAndPrint)
{
    auto r = [](const std::string &t) {
        return round<sip_content_type>(t, sip_content_type_parse, sip_content_type_to_str);
    };
    EXPECT_EQ(r("application/sdp"), "application/sdp");
    EXPECT_EQ(r("multipart/mixed;boundary=xyz"), "multipart/mixed ;boundary=xyz");
    // The printer puts a blank before the first parameter only, and blanks around the type and
    // subtype are lost.
    EXPECT_EQ(r(" text / plain ; charset=utf-8;a=b"), "text/plain ;charset=utf-8;a=b");
    // A parameter without a value parses here but cannot be printed; Call-Info and Accept-Encoding
    // print theirs.
    EXPECT_EQ(r("text/plain;flag"), "<print>");
    EXPECT_EQ(r("application"), "<parse>");
    EXPECT_EQ(r("/sdp"), "<parse>");
    EXPECT_EQ(r("application/"), "<parse>");
    // The "/" has to come before the first ";"; one inside a parameter does not separate type and
    // subtype.
    EXPECT_EQ(r("text;a=b/c"), "<parse>");
    EXPECT_EQ(r("text/plain;;"), "<parse>");

    sip_content_type ct;
    ASSERT_EQ(sip_content_type_parse(ct, "a/b;x=1"), 0);
    std::unique_ptr<sip_content_type> copy;
    ASSERT_EQ(sip_content_type_clone(&ct, copy), 0);
    std::string out;
    ASSERT_EQ(sip_content_type_to_str(copy.get(), out), 0);
    EXPECT_EQ(out, "a/b ;x=1");
}

TEST(SipCallInfo, ParseAndPrint)
{
    auto r = [](const std::string &t) { return round<sip_call_info>(t, sip_call_info_parse, sip_call_info_to_str); };
    // The ";" inside the angle brackets belongs to the URI; parameters start only after ">".
    EXPECT_EQ(r("<http://x/y;z>;purpose=icon;flag"), "<http://x/y;z>;purpose=icon;flag");
    EXPECT_EQ(r(" <sip:a@b> "), "<sip:a@b>");
    EXPECT_EQ(r("http://x"), "<parse>");
    EXPECT_EQ(r("<http://x"), "<parse>");
    EXPECT_EQ(r("<x>;=1"), "<parse>");
}

TEST(SipAcceptEncoding, ParseAndPrint)
{
    auto r = [](const std::string &t) {
        return round<sip_accept_encoding>(t, sip_accept_encoding_parse, sip_accept_encoding_to_str);
    };
    EXPECT_EQ(r("gzip"), "gzip");
    EXPECT_EQ(r("da ;q=0.8;level"), "da;q=0.8;level");
    EXPECT_EQ(r(" ;q=1"), "<parse>");
}

TEST(SipContentLength, ParsePrintClone)
{
    auto r = [](const std::string &t) {
        return round<sip_content_length>(t, sip_content_length_parse, sip_content_length_to_str);
    };
    EXPECT_EQ(r("150"), "150");
    EXPECT_EQ(r(""), "<parse>");
    sip_content_length cl;
    std::unique_ptr<sip_content_length> copy;
    // Cloning an unset length succeeds and leaves the copy unset; only a null source fails.
    ASSERT_EQ(sip_content_length_clone(&cl, copy), 0);
    EXPECT_FALSE(copy->value);
    EXPECT_EQ(sip_content_length_clone(nullptr, copy), -1);
}

} // namespace
