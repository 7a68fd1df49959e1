/*
 * Checks parsing, printing and cloning of Digest challenges and credentials. Text goes through a
 * parser into a struct of optional strings, and a printer turns the struct back into text in a
 * fixed order of parameters. Values are kept exactly as they were written, quotes included, so
 * setters must be given the quotes too and the printer adds none. Parsers, printers and clone
 * functions return 0 on success and -1 on failure.
 */
#include <gtest/gtest.h>

#include <string>

#include "parser/sip_auth.h"

namespace {

std::string opt(const std::optional<std::string> &s)
{
    return s ? *s : "<none>";
}

// The example of RFC 2617 section 3.5, folded lines already unfolded.
constexpr const char *rfc2617_challenge =
    "Digest realm=\"testrealm@host.com\",                  qop=\"auth,auth-int\",                  "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\",                  "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";
constexpr const char *rfc2617_credentials =
    "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, nc=00000001, "
    "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

TEST(SipAuth, Rfc2617Example)
{
    sip_www_auth challenge;
    ASSERT_EQ(sip_www_auth_parse(challenge, rfc2617_challenge), 0);
    EXPECT_EQ(opt(challenge.scheme), "Digest");
    EXPECT_EQ(opt(challenge.realm), "\"testrealm@host.com\"");
    EXPECT_EQ(opt(challenge.qop), "\"auth,auth-int\"");
    EXPECT_EQ(opt(challenge.nonce), "\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"");
    EXPECT_EQ(opt(challenge.opaque), "\"5ccc069c403ebaf9f0171e9517f40e41\"");
    std::string out;
    ASSERT_EQ(sip_www_auth_to_str(&challenge, out), 0);
    // The printed order does not follow the input: qop came second in the challenge but is written
    // last, and the runs of spaces shrink to one after each comma.
    EXPECT_EQ(out, "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                   "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=\"auth,auth-int\"");

    sip_authorization cred;
    ASSERT_EQ(sip_authorization_parse(cred, rfc2617_credentials), 0);
    EXPECT_EQ(opt(cred.username), "\"Mufasa\"");
    EXPECT_EQ(opt(cred.uri), "\"/dir/index.html\"");
    EXPECT_EQ(opt(cred.qop), "auth");
    EXPECT_EQ(opt(cred.nc), "00000001");
    EXPECT_EQ(opt(cred.cnonce), "\"0a4f113b\"");
    EXPECT_EQ(opt(cred.response), "\"6629fae49393a05397450978507c4ef1\"");
    EXPECT_EQ(opt(cred.opaque), "\"5ccc069c403ebaf9f0171e9517f40e41\"");
    // The string still holds the printed challenge here. The exact match below therefore also
    // shows that the printer replaces earlier text instead of appending to it.
    ASSERT_EQ(sip_authorization_to_str(&cred, out), 0);
    EXPECT_EQ(out, "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
                   "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
                   "response=\"6629fae49393a05397450978507c4ef1\", cnonce=\"0a4f113b\", "
                   "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001");
}

TEST(SipAuth, ChallengeCases)
{
    // The rows cover order, absence and damage. Parameters may come in any order and unknown ones
    // are skipped, even with a comma inside quotes as in foo="a,b". A longer name such as nonce2
    // is not taken for nonce, and an empty quoted opaque counts as absent. An unclosed quote, a
    // lone scheme or a missing scheme refuses the whole text.
    struct {
        const char *text;
        int result;
        const char *realm, *nonce, *opaque, *algorithm;
    } cases[] = {
        {"Digest algorithm=MD5, nonce=\"n1\", realm=\"r\"", 0, "\"r\"", "\"n1\"", "<none>", "MD5"},
        {"Digest realm=\"r\", opaque=\"\", nonce=\"n\"", 0, "\"r\"", "\"n\"", "<none>", "<none>"},
        {"Digest realm=\"r\", nonce=\"n\", opaque=\"o\", x=1", 0, "\"r\"", "\"n\"", "\"o\"", "<none>"},
        {"Digest realm=\"r\", foo=\"a,b\", nonce=\"n\"", 0, "\"r\"", "\"n\"", "<none>", "<none>"},
        {"Digest realm=\"r\", foo=\"abc, nonce=n", -1, "", "", "", ""},
        {"Digest realm=\"r\", nonce2=\"x\", nonce=\"n\"", 0, "\"r\"", "\"n\"", "<none>", "<none>"},
        {"Digest realm=\"r\", nonce=\"n\", stale=FALSE, algorithm=MD5", 0, "\"r\"", "\"n\"", "<none>", "MD5"},
        {"Digest", -1, "", "", "", ""},
        {" realm=\"r\"", -1, "", "", "", ""},
        {"Digest realm=\"r", -1, "", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        sip_www_auth w;
        ASSERT_EQ(sip_www_auth_parse(w, c.text), c.result);
        // Rows that expect a failure carry empty strings as fillers, which must not be compared.
        if (c.result != 0)
            continue;
        EXPECT_EQ(opt(w.realm), c.realm);
        EXPECT_EQ(opt(w.nonce), c.nonce);
        EXPECT_EQ(opt(w.opaque), c.opaque);
        EXPECT_EQ(opt(w.algorithm), c.algorithm);
    }
}

TEST(SipAuth, CredentialCases)
{
    sip_authorization a;
    // The still-empty nonce setter meets "qop=a": five characters, not longer than its name.
    EXPECT_EQ(sip_authorization_parse(a, "Digest realm=\"x\", qop=a"), -1);

    sip_authorization b;
    ASSERT_EQ(sip_authorization_parse(b, "Digest realm=\"r\", nonce=\"n\", algorithm=MD5"), 0);
    EXPECT_EQ(opt(b.algorithm), "MD5");

    sip_authorization c;
    // A comma before the "=" of a token leaves it without value.
    EXPECT_EQ(sip_authorization_parse(c, "Digest realm=\"r\", nonce=\"n\", algorithm, x=12345"), -1);

    sip_authorization d;
    // An empty token after "=" is refused, in contrast to the empty quoted opaque in the challenge
    // table, which parses and counts as absent.
    EXPECT_EQ(sip_authorization_parse(d, "Digest realm=\"r\", nonce=\"n\", algorithm=, x=1"), -1);
}

TEST(SipAuth, PrintRulesAndClones)
{
    sip_authorization cred;
    std::string out;
    // Nothing is set yet, so printing fails. Scheme, realm and nonce, set next, are enough to make
    // it succeed.
    EXPECT_EQ(sip_authorization_to_str(&cred, out), -1);
    sip_authorization_set_auth_type(cred, "Digest");
    sip_authorization_set_realm(cred, "\"r\"");
    sip_authorization_set_nonce(cred, "\"n\"");
    ASSERT_EQ(sip_authorization_to_str(&cred, out), 0);
    EXPECT_EQ(out, "Digest, realm=\"r\", nonce=\"n\"");
    // The setters run in another order than the output: qop and nc are set before cnonce and
    // opaque, yet are printed after them.
    sip_authorization_set_username(cred, "\"u\"");
    sip_authorization_set_uri(cred, "\"sip:h\"");
    sip_authorization_set_response(cred, "\"abc\"");
    sip_authorization_set_algorithm(cred, "MD5");
    sip_authorization_set_qop(cred, "auth");
    sip_authorization_set_nc(cred, "00000001");
    sip_authorization_set_cnonce(cred, "\"c\"");
    sip_authorization_set_opaque(cred, "\"o\"");
    ASSERT_EQ(sip_authorization_to_str(&cred, out), 0);
    EXPECT_EQ(out, "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"sip:h\", response=\"abc\", "
                   "algorithm=MD5, cnonce=\"c\", opaque=\"o\", qop=auth, nc=00000001");
    EXPECT_EQ(*sip_authorization_get_username(cred), "\"u\"");
    EXPECT_EQ(*sip_authorization_get_algorithm(cred), "MD5");

    std::unique_ptr<sip_authorization> copy;
    ASSERT_EQ(sip_authorization_clone(&cred, copy), 0);
    std::string again;
    ASSERT_EQ(sip_authorization_to_str(copy.get(), again), 0);
    // Comparing the printed texts covers every field at once, since all of the printed parameters
    // were set above.
    EXPECT_EQ(again, out);
    EXPECT_EQ(sip_authorization_clone(nullptr, copy), -1);

    sip_www_auth w;
    std::unique_ptr<sip_www_auth> wcopy;
    // A challenge with no fields set cannot be cloned. Once type, realm and nonce are there, the
    // same call succeeds.
    EXPECT_EQ(sip_www_auth_clone(&w, wcopy), -1);
    sip_www_auth_set_type(w, "Digest");
    sip_www_auth_set_realm(w, "\"r\"");
    sip_www_auth_set_nonce(w, "\"n\"");
    sip_www_auth_set_algorithm(w, "MD5");
    ASSERT_EQ(sip_www_auth_clone(&w, wcopy), 0);
    ASSERT_EQ(sip_www_auth_to_str(wcopy.get(), out), 0);
    EXPECT_EQ(out, "Digest realm=\"r\", nonce=\"n\", algorithm=MD5");
    EXPECT_EQ(*sip_www_auth_get_nonce(*wcopy), "\"n\"");
    // The getter returns a pointer, which is null for a parameter that was never set, so callers
    // must test it before reading the value.
    EXPECT_EQ(sip_www_auth_get_qop(*wcopy), nullptr);
}

} // namespace
