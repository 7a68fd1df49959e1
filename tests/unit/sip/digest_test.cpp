// Digest: the RFC vectors, the hash steps against an oracle written from the
// rules alone, and the credentials built from challenges.
#include <gtest/gtest.h>

#include <string>

#include "crypt/md5.h"
#include "digest_oracle.h"
#include "phone/call.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/digest.h"
#include "sipmsg_fixture.h"
#include "test_text.h"

namespace {

// Runs the production steps in the order they depend on each other: H(A1) first, then the MD5 of
// the body, then the response, which takes both. The body is hashed whatever the qop is, so the
// rows without auth-int also show that digest_calc_response leaves that hash out where the scheme
// does not ask for it.
std::string response_of(const std::string &algorithm, const std::string &user, const std::string &realm,
                        const std::string &password, const std::string &nonce, const std::string &cnonce,
                        const std::string &nc, const std::string &qop, const std::string &method,
                        const std::string &uri, const std::string &body)
{
    digest_hex ha1;
    digest_hex hentity;
    digest_hex response;
    digest_calc_ha1(algorithm, user, realm, password, nonce, cnonce, ha1);
    md5_sum sum;
    md5_digest(body, sum);
    // md5_digest gives the raw sum, but the scheme hashes the hex text of H(entity-body), so the
    // conversion has to come before the response is calculated.
    digest_cvt_hex(sum, hentity);
    digest_calc_response(ha1, nonce, nc, cnonce, qop, method, uri, hentity, response);
    return response;
}

// The expected values come from outside the program, so these vectors also catch an error that the
// code and the oracle might share. The two passwords differ in one letter, "Circle Of Life" and
// "Circle of Life", and must not be made alike.
TEST(DigestTest, RfcVectors)
{
    // RFC 2617 section 3.5.
    EXPECT_EQ("6629fae49393a05397450978507c4ef1",
              response_of("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                          "0a4f113b", "00000001", "auth", "GET", "/dir/index.html", ""));
    // RFC 7616 section 3.9.1, MD5.
    EXPECT_EQ("8ca523f5e9506fed4657c9700eebdbec",
              response_of("MD5", "Mufasa", "http-auth@example.org", "Circle of Life",
                          "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
                          "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "00000001", "auth", "GET", "/dir/index.html",
                          ""));
}

// The session algorithm appears in three mixtures of upper and lower case, so a comparison of the
// name that minds case fails here.
TEST(DigestTest, HashStepsAgainstTheOracle)
{
    struct row {
        const char *algorithm, *qop, *body;
    };
    const row rows[] = {
        {"", "", ""},                     // RFC 2069 form without qop
        {"MD5", "", ""},
        {"MD5", "auth", ""},
        {"MD5", "auth-int", "v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=-\r\n"},
        {"MD5", "auth-int", ""},
        {"md5-sess", "auth", ""},         // H(A1) over the 16 raw bytes
        {"MD5-sess", "auth-int", "body"},
        {"MD5-SESS", "", ""},
    };
    for (const row &w : rows) {
        // *w.qop is the first character, so this asks whether qop is non-empty. cnonce and nc
        // belong to the form with qop and stay empty without it; the MD5-SESS row without qop
        // therefore runs the session hash with an empty cnonce.
        const std::string cnonce = *w.qop ? "6553f100" : "";
        const std::string nc = *w.qop ? "00000001" : "";
        EXPECT_EQ(oracle_response(w.algorithm, "alice", "example.com", "secret", "abc123", cnonce, nc, w.qop, "INVITE",
                         "sip:2000@example.com", w.body),
                  response_of(w.algorithm, "alice", "example.com", "secret", "abc123", cnonce, nc, w.qop, "INVITE",
                              "sip:2000@example.com", w.body))
            << w.algorithm << " " << w.qop;
    }
    // md5-sess really hashes twice: it differs from plain MD5 with the same values.
    EXPECT_NE(response_of("md5-sess", "a", "r", "p", "n", "c", "00000001", "auth", "GET", "/", ""),
              response_of("MD5", "a", "r", "p", "n", "c", "00000001", "auth", "GET", "/", ""));
}

TEST(DigestTest, Unquote)
{
    // The text between the first pair of quotes is wanted, and what stands outside is dropped: x"a
    // b"y gives a b. An opening quote without its partner gives the rest, and text without quotes
    // comes back unchanged.
    const std::pair<const char *, const char *> rows[] = {
        {"\"abc\"", "abc"}, {"abc", "abc"}, {"\"abc", "abc"}, {"x\"a b\"y", "a b"}, {"\"\"", ""}, {"", ""},
    };
    for (const auto &[in, out] : rows)
        EXPECT_EQ(out, sipmsg_unquote(std::string_view(in))) << in;
    // The cast picks the overload that takes a pointer, where a null pointer has to read as empty
    // text.
    EXPECT_EQ("", sipmsg_unquote(static_cast<const std::string *>(nullptr)));
}

struct CredentialsTest : sipmsg_fixture {
    // The Request-URI, From and To name three different hosts, so a digest-uri shows which of them
    // it was built from. The four body bytes match Content-Length and enter the hash only with
    // auth-int.
    std::unique_ptr<sip_message> request = parse(crlf("INVITE sip:2000@10.1.1.1 SIP/2.0\n"
                                                      "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1\n"
                                                      "From: <sip:1001@example.com>;tag=1\n"
                                                      "To: <sip:2000@example.org>\n"
                                                      "Call-ID: 9@10.0.0.2\n"
                                                      "CSeq: 2 INVITE\n"
                                                      "Content-Type: application/sdp\n"
                                                      "Content-Length: 4\n\n"
                                                      "abcd"));

    // A text that does not parse is reported, but the object is still returned, so the test goes
    // on with whatever was filled in.
    std::unique_ptr<sip_www_auth> challenge(const std::string &text)
    {
        auto w = std::make_unique<sip_www_auth>();
        EXPECT_EQ(0, sip_www_auth_parse(*w, text)) << text;
        return w;
    }
    std::string credentials(const std::string &challenge_text, digest_uri_rule rule)
    {
        std::unique_ptr<sip_authorization> out;
        // The challenge is a temporary that lives until create_auth has returned. It is gone when
        // out is printed below, so the printing must not reach back into it.
        EXPECT_EQ(0, create_auth(challenge(challenge_text).get(), *request, *a, rule, *c, out));
        std::string printed;
        EXPECT_EQ(0, sip_authorization_to_str(out.get(), printed));
        return printed;
    }
};

// The whole printed header value is compared, so the order of the parameters and their quoting are
// fixed here as well as the hash.
TEST_F(CredentialsTest, FromChallenges)
{
    struct row {
        const char *challenge;
        digest_uri_rule rule;
        const char *tail;  // what follows the response
        // What the oracle is given: the algorithm as the challenge spells it, empty if it names
        // none, the qop that should be chosen, and the digest-uri that the rule should give.
        const char *algorithm, *qop, *uri;
    };
    // The first qop in the list that is known wins: "auth,auth-int" gives auth, while
    // "AUTH-INT,auth" gives auth-int, written in lower case. A list with only an unknown word
    // falls back to the form without qop, so cnonce and nc are missing from the tail too.
    const row rows[] = {
        {"Digest realm=\"example.com\", nonce=\"n1\"", digest_uri_rule::server, "", "", "",
         "sip:registrar.example.com"},
        {"Digest realm=\"example.com\", nonce=\"n1\", algorithm=MD5, qop=\"auth\"", digest_uri_rule::to,
         ", algorithm=MD5, cnonce=\"6553f100\", qop=auth, nc=00000001", "MD5", "auth", "sip:2000@example.org"},
        {"Digest realm=\"example.com\", nonce=\"n1\", qop=\"auth-int\"", digest_uri_rule::to,
         ", cnonce=\"6553f100\", qop=auth-int, nc=00000001", "", "auth-int", "sip:2000@example.org"},
        {"Digest realm=\"example.com\", nonce=\"n1\", qop=\"auth,auth-int\"", digest_uri_rule::to,
         ", cnonce=\"6553f100\", qop=auth, nc=00000001", "", "auth", "sip:2000@example.org"},
        {"Digest realm=\"example.com\", nonce=\"n1\", qop=\"AUTH-INT,auth\"", digest_uri_rule::to,
         ", cnonce=\"6553f100\", qop=auth-int, nc=00000001", "", "auth-int", "sip:2000@example.org"},
        {"Digest realm=\"example.com\", nonce=\"n1\", qop=\"token\"", digest_uri_rule::to, "", "", "",
         "sip:2000@example.org"},
        {"Digest realm=\"example.com\", nonce=\"n1\", opaque=\"op\", algorithm=md5-sess, qop=\"auth\"",
         digest_uri_rule::server, ", algorithm=md5-sess, cnonce=\"6553f100\", opaque=\"op\", qop=auth, nc=00000001",
         "md5-sess", "auth", "sip:registrar.example.com"},
    };
    for (const row &w : rows) {
        const std::string cnonce = *w.qop ? "6553f100" : "";
        const std::string expected = oracle_response(w.algorithm, "alice", "example.com", "secret", "n1", cnonce,
                                            *w.qop ? "00000001" : "", w.qop, "INVITE", w.uri, "abcd");
        EXPECT_EQ(std::string("Digest username=\"alice\", realm=\"example.com\", nonce=\"n1\", uri=\"") + w.uri +
                      "\", response=\"" + expected + "\"" + w.tail,
                  credentials(w.challenge, w.rule))
            << w.challenge;
    }
    std::unique_ptr<sip_authorization> out;
    // Without a challenge there is no realm or nonce to answer, so the call has to fail.
    EXPECT_EQ(-1, create_auth(nullptr, *request, *a, digest_uri_rule::to, *c, out));
}

TEST_F(CredentialsTest, DigestUriFromTheTo)
{
    // A To without user names the host alone, and a challenge without
    // quotes is used as it stands.
    request = parse(crlf("BYE sip:h SIP/2.0\nVia: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1\n"
                         "From: <sip:1001@example.com>;tag=1\nTo: <sip:gw.example.org:5070>\nCall-ID: 9@h\n"
                         "CSeq: 3 BYE\nContent-Length: 0\n\n"));
    // What follows dereferences request, so a message that did not parse has to stop the test
    // here.
    ASSERT_TRUE(request);
    // The fields are set directly because a parsed header would bring its quotes along; this is
    // the case of bare values.
    auto w = std::make_unique<sip_www_auth>();
    w->scheme = "Digest";
    w->realm = "bare";
    w->nonce = "n2";
    std::unique_ptr<sip_authorization> out;
    ASSERT_EQ(0, create_auth(w.get(), *request, *a, digest_uri_rule::to, *c, out));
    // The port 5070 of the To is left out of the digest-uri. The getter returns the value with its
    // quotes, so the expected text carries them too.
    EXPECT_EQ("\"sip:gw.example.org\"", *sip_authorization_get_uri(*out));
    EXPECT_EQ("\"" + oracle_response("", "alice", "bare", "secret", "n2", "", "", "", "BYE", "sip:gw.example.org", "") +
                  "\"",
              *sip_authorization_get_response(*out));
}

TEST_F(CredentialsTest, AddOperationsAndTheirCaches)
{
    auto www = challenge("Digest realm=\"example.com\", nonce=\"n1\"");
    // REGISTER style: cached on the identity, digest-uri of the server.
    ASSERT_EQ(0, add_www_auth(*request, *a, nullptr, *c, www.get()));
    ASSERT_TRUE(c->authorization);
    EXPECT_EQ("\"sip:registrar.example.com\"", *sip_authorization_get_uri(*c->authorization));
    // A call's re-send: cached on the call, digest-uri of the To, at the head.
    call *cl = r.add_call(l, "9", true);
    ASSERT_EQ(0, add_proxy_auth(*request, *a, cl, *c, www.get()));
    // The same message and call again with another identity: the later credentials replace those
    // cached on the call, which is why bob is expected below.
    ASSERT_EQ(0, add_proxy_auth(*request, *a, cl, *c2, www.get()));
    ASSERT_TRUE(cl->proxy_authorization);
    EXPECT_EQ("\"bob\"", *sip_authorization_get_username(*cl->proxy_authorization));
    // With a call given, the identity's own cache stays untouched.
    EXPECT_FALSE(c->proxy_authorization);
    const std::string wire = text(request.get());
    EXPECT_EQ(2, count_of(wire, "Proxy-Authorization: "));
    // Both headers are on the wire and the first one found is bob's, the one added last, so a new
    // header goes in front of the older one.
    EXPECT_EQ(0u, line_of(wire, "Proxy-Authorization").find("Digest username=\"bob\""));
    // The leading line break keeps Proxy-Authorization, which ends in the same word, out of the
    // count.
    EXPECT_EQ(1, count_of(wire, "\r\nAuthorization: "));

    // The re-sends add without caching.
    c->authorization.reset();
    // The cache was emptied just before, so anything found in it afterwards would have been put
    // there by this call.
    ASSERT_EQ(0, add_www_auth2(*request, *a, *c, www.get()));
    EXPECT_FALSE(c->authorization);
    EXPECT_EQ(2, count_of(text(request.get()), "\r\nAuthorization: "));
    EXPECT_EQ(-1, add_www_auth(*request, *a, nullptr, *c, nullptr));
    EXPECT_EQ(-1, add_proxy_auth2(*request, *a, *c, nullptr));
}

}  // namespace
