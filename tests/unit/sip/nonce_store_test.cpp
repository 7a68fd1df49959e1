// The nonces of our challenges on the fake clock: forms, how many and how
// long they stay, and stale nonces told from wrong passwords.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest_oracle.h"
#include "fake_clock.h"
#include "parser/sip_auth.h"
#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "sip/digest.h"
#include "sip/nonce_store.h"
#include "test_text.h"

namespace {

std::vector<int> draws;
std::size_t next_draw = 0;
int scripted() { return next_draw < draws.size() ? draws[next_draw++] : static_cast<int>(0x5000 + next_draw++); }

struct NonceStoreTest : ::testing::Test {
    fake_clock clock;
    nonce_store store{scripted};
    std::unique_ptr<sip_message> request;

    void SetUp() override
    {
        draws.clear();
        next_draw = 0;
        sip_message_init(request);
        ASSERT_EQ(0, sip_message_parse(*request, crlf("REGISTER sip:10.0.0.2 SIP/2.0\n"
                                                      "Via: SIP/2.0/UDP 10.0.0.50:5060;branch=z9hG4bK1\n"
                                                      "From: <sip:201@10.0.0.2>;tag=1\nTo: <sip:201@10.0.0.2>\n"
                                                      "Call-ID: 1@10.0.0.50\nCSeq: 1 REGISTER\n"
                                                      "Content-Length: 0\n\n")));
    }
    // Credentials of a phone that knows `password`, for a nonce with its quotes.
    std::unique_ptr<sip_authorization> credentials(const std::string &nonce, const std::string &password)
    {
        const std::string bare = nonce.substr(1, nonce.size() - 2);
        const std::string response = md5_hex(md5_hex("201:gwrealm:" + password) + ":" + bare + ":" +
                                             md5_hex("REGISTER:sip:10.0.0.2"));
        auto auth = std::make_unique<sip_authorization>();
        EXPECT_EQ(0, sip_authorization_parse(*auth, "Digest username=\"201\", realm=\"gwrealm\", nonce=" + nonce +
                                                        ", uri=\"sip:10.0.0.2\", response=\"" + response + "\""));
        return auth;
    }
};

TEST_F(NonceStoreTest, FormsOfTheNonce)
{
    draws = {0x0abc, 0x7fffffff, 0x0001, 0x0002, 0x1234, 0x1234, 0x99};
    EXPECT_EQ("\"abc\"", store.issue("\"r\"", nonce_form::identity));
    EXPECT_EQ("\"7fffffff\"", store.issue("\"r\"", nonce_form::identity));
    EXPECT_EQ("\"00010002\"", store.issue("\"p\"", nonce_form::proxy));
    EXPECT_EQ("\"1234\"", store.issue("\"r\"", nonce_form::identity));
    // A draw equal to a live nonce of the realm is drawn again.
    EXPECT_EQ("\"99\"", store.issue("\"r\"", nonce_form::identity));
}

TEST_F(NonceStoreTest, TheLastFewLiveForABoundedTime)
{
    // Each form keeps its own count and lifetime: a realm of local phones
    // holds many more nonces, for longer, than a realm of one identity.
    const struct {
        nonce_form form;
        int keep;
        int lifetime_s;
    } forms[] = {
        {nonce_form::identity, 8, 300},
        {nonce_form::proxy, 256, 900},
    };
    for (const auto &f : forms) {
        store.clear();
        const std::string realm = f.form == nonce_form::proxy ? "\"proxyrealm\"" : "\"gwrealm\"";
        std::vector<std::string> issued;
        for (int i = 0; i < f.keep + 1; i++) {
            issued.push_back(store.issue(realm, f.form));
            clock.advance_ms(1000);
        }
        const std::size_t newest = static_cast<std::size_t>(f.keep);
        EXPECT_FALSE(store.live(realm, issued[0])) << f.keep;
        for (std::size_t i = 1; i <= newest; i++)
            EXPECT_TRUE(store.live(realm, issued[i])) << f.keep << " " << i;
        EXPECT_TRUE(store.live(realm, issued[1].substr(1, issued[1].size() - 2)));  // quotes optional
        EXPECT_FALSE(store.live("\"other\"", issued[1]));

        // issued[1] is keep s older than the newest: it expires first.
        clock.advance_ms(int64_t{f.lifetime_s} * 1000 - (f.keep + 1) * 1000);
        EXPECT_TRUE(store.live(realm, issued[1])) << f.keep;
        clock.advance_ms(1001);
        EXPECT_FALSE(store.live(realm, issued[1])) << f.keep;
        EXPECT_TRUE(store.live(realm, issued[newest])) << f.keep;
    }
}

TEST_F(NonceStoreTest, VerdictOfCredentials)
{
    const std::string realm = "\"gwrealm\"";
    const std::string password = "pw";
    const std::string first = store.issue(realm, nonce_form::proxy);
    const std::string second = store.issue(realm, nonce_form::proxy);
    // Two phones challenged together both get through.
    auto verdict = [&](const std::string &nonce, const char *known) {
        return store.verify(credentials(nonce, known).get(), *request, realm, nullptr, password);
    };
    EXPECT_EQ(nonce_verdict::accepted, verdict(first, "pw"));
    EXPECT_EQ(nonce_verdict::accepted, verdict(second, "pw"));
    // A wrong password on a live nonce is refused; an unknown nonce is stale
    // whatever the password.
    EXPECT_EQ(nonce_verdict::refused, verdict(first, "bad"));
    EXPECT_EQ(nonce_verdict::stale, verdict("\"deadbeef\"", "pw"));
    EXPECT_EQ(nonce_verdict::refused, store.verify(nullptr, *request, realm, nullptr, password));
    clock.advance_ms(int64_t{NONCE_PROXY_LIFETIME_SECONDS} * 1000);
    EXPECT_EQ(nonce_verdict::accepted, verdict(first, "pw"));
    clock.advance_ms(1);
    EXPECT_EQ(nonce_verdict::stale, verdict(first, "pw"));
}

TEST_F(NonceStoreTest, RealmsAreBounded)
{
    const std::string oldest = store.issue("\"realm0\"", nonce_form::identity);
    for (int i = 1; i <= NONCE_REALMS_MAX; i++) {
        clock.advance_ms(1);
        store.issue("\"realm" + std::to_string(i) + "\"", nonce_form::identity);
    }
    EXPECT_FALSE(store.live("\"realm0\"", oldest));
    EXPECT_TRUE(store.live("\"realm1\"", "\"5001\""));
    store.clear();
    EXPECT_FALSE(store.live("\"realm1\"", "\"5001\""));
}

}  // namespace
