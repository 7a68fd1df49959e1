// Message dumps lose their credentials, nonces and MAC, and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "sip/sipmsg_mask.h"
#include "test_text.h"

namespace {

// Each row is a header line and what must be left of it. Which parameters are masked depends on
// the header: nonce="keep" under X-Nonce or response="keep" under Subject is ordinary text and
// stays.
TEST(MaskTest, HeaderLines)
{
    // Only the value is replaced. Quotes, blanks around the equals sign and the case of names stay
    // as they were. A quoted value may hold a comma ("x,y") or an escaped quote and is still one
    // value. Parameter names must match whole, so cnonce2 and xnonce are kept. MAC has no
    // parameters, and its entire value goes.
    const std::pair<const char *, const char *> rows[] = {
        {"Authorization: Digest username=\"alice\", realm=\"r\", nonce=\"n1\", uri=\"sip:h\", "
         "response=\"0123abcd\", algorithm=MD5, cnonce=\"c1\", opaque=\"o1\", qop=auth, nc=00000001",
         "Authorization: Digest username=\"alice\", realm=\"r\", nonce=\"***\", uri=\"sip:h\", "
         "response=\"***\", algorithm=MD5, cnonce=\"***\", opaque=\"***\", qop=auth, nc=00000001"},
        {"proxy-authorization:Digest response=abcd,nonce=\"x,y\",username=\"u\"",
         "proxy-authorization:Digest response=***,nonce=\"***\",username=\"u\""},
        {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", stale=TRUE, algorithm=MD5",
         "WWW-Authenticate: Digest realm=\"r\", nonce=\"***\", stale=TRUE, algorithm=MD5"},
        {"Proxy-Authenticate: Digest realm=\"r\" , nonce = \"n\" , opaque=\"o\\\"q\"",
         "Proxy-Authenticate: Digest realm=\"r\" , nonce = \"***\" , opaque=\"***\""},
        {"Authentication-Info: nextnonce=\"n2\", rspauth=\"ff\", qop=auth",
         "Authentication-Info: nextnonce=\"***\", rspauth=\"***\", qop=auth"},
        {"MAC: 00:11:22:33:44:55", "MAC: ***"},
        {"mac:secret value", "mac:***"},
        {"MAC:", "MAC:"},
        {"Authorization: Digest response=\"unterminated, nonce=x", "Authorization: Digest response=\"***"},
        {"Authorization: Digest nonce=\"a, response=\"b\"", "Authorization: Digest nonce=\"***\"b\""},
        {"Authorization: Digest cnonce2=\"keep\", xnonce=\"keep\"",
         "Authorization: Digest cnonce2=\"keep\", xnonce=\"keep\""},
        {"X-Nonce: nonce=\"keep\"", "X-Nonce: nonce=\"keep\""},
        {"Subject: response=\"keep\"", "Subject: response=\"keep\""},
        {"no colon nonce=\"keep\"", "no colon nonce=\"keep\""},
        {"Authorization:", "Authorization:"},
        {"Authorization: Digest", "Authorization: Digest"},
        {"Authorization: Digest nonce=", "Authorization: Digest nonce="},
    };
    for (const auto &[in, out] : rows)
        EXPECT_EQ(out, sipmsg_mask_secrets(in)) << in;
}

// Here the Authorization header is folded over three lines, and its secrets stand on the
// continuation lines. The masking must remember which header a line starting with a blank or tab
// belongs to.
TEST(MaskTest, WholeMessage)
{
    const std::string message = crlf("REGISTER sip:registrar.example.com SIP/2.0\n"
                                     "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1000\n"
                                     "From: <sip:1001@example.com>;tag=1001\n"
                                     "To: <sip:1001@example.com>\n"
                                     "Call-ID: 77@10.0.0.2\n"
                                     "CSeq: 3 REGISTER\n"
                                     "Authorization: Digest username=\"alice\", realm=\"example.com\",\n"
                                     "\tnonce=\"NONCE-VALUE\",\n"
                                     " uri=\"sip:registrar.example.com\", response=\"RESPONSE-VALUE\"\n"
                                     "MAC: MAC-VALUE\n"
                                     "Content-Length: 0\n\n");
    const std::string masked = sipmsg_mask_secrets(message);
    // Checked before the full comparison so that a failure names the value that is still there.
    for (const char *secret : {"NONCE-VALUE", "RESPONSE-VALUE", "MAC-VALUE"})
        EXPECT_EQ(std::string::npos, masked.find(secret)) << secret;
    std::string expected = message;
    // Works because each of these texts occurs once in the message, so the first match is the
    // value itself.
    for (const char *secret : {"NONCE-VALUE", "RESPONSE-VALUE", "MAC-VALUE"})
        expected.replace(expected.find(secret), std::string(secret).size(), "***");
    EXPECT_EQ(expected, masked);

    // Line ends of any kind and stray bytes are copied as they are.
    const std::string odd =
        std::string("MAC: k\nVia: x\r\n\r\nbody\rmore\0tail", 31) + "\nAuthorization: Digest nonce=z";
    // The lengths are given since the text holds a zero byte, at which a plain literal would end.
    // Replacing the one character k by three stars adds two, hence 33 after 31. The Authorization
    // line follows an empty line and has no line end of its own, and is masked all the same.
    EXPECT_EQ(std::string("MAC: ***\nVia: x\r\n\r\nbody\rmore\0tail", 33) + "\nAuthorization: Digest nonce=***",
              sipmsg_mask_secrets(odd));
    EXPECT_EQ("", sipmsg_mask_secrets(""));
}

}  // namespace
