// Responses, the redirect and the challenge of callers, and the check of the
// credentials that come back.
#include <gtest/gtest.h>

#include <string>

#include "digest_oracle.h"
#include "fake_clock.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/digest.h"
#include "sip/nonce_store.h"
#include "sip/sipmsg_response.h"
#include "sipmsg_fixture.h"
#include "test_text.h"
#include "transaction/sip_transaction.h"

namespace {

// Two Vias and two Record-Routes, so that a lost or reordered header shows up in a response. The
// second Via also has a received parameter, and the To has no tag yet, which makes an added tag
// visible.
const std::string invite_text = crlf(
    "INVITE sip:1001@10.0.0.2:5060 SIP/2.0\n"
    "Via: SIP/2.0/UDP 10.0.0.7:5060;branch=z9hG4bKtop\n"
    "Via: SIP/2.0/UDP 10.0.0.8:5062;branch=z9hG4bKsecond;received=10.0.0.9\n"
    "Record-Route: <sip:rr1.example.com;lr>\n"
    "Record-Route: <sip:rr2.example.com;lr>\n"
    "From: \"Carol\" <sip:3000@example.org>;tag=abc\n"
    "To: <sip:1001@example.com>\n"
    "Call-ID: xyz@10.0.0.7\n"
    "CSeq: 7 INVITE\n"
    "Content-Length: 0\n\n");

// The Vias and Record-Routes of the INVITE, as every response carries them.
const std::string copied_vias = crlf("Via: SIP/2.0/UDP 10.0.0.7:5060;branch=z9hG4bKtop\n"
                                     "Via: SIP/2.0/UDP 10.0.0.8:5062;branch=z9hG4bKsecond;received=10.0.0.9\n"
                                     "Record-Route: <sip:rr1.example.com;lr>\n"
                                     "Record-Route: <sip:rr2.example.com;lr>\n");

// The INVITE is parsed while the test object is constructed, before SetUp runs; a failed parse
// would leave it null.
struct ResponseTest : sipmsg_fixture {
    fake_clock clock;
    std::unique_ptr<sip_message> invite = parse(invite_text);
    std::unique_ptr<sip_message> m;

    // The nonce store is shared by the whole process and outlives a test, so it is emptied before
    // and after each one; otherwise nonces of one test would still be live in the next.
    void SetUp() override
    {
        sipmsg_fixture::SetUp();
        sip_nonce_store().clear();
    }
    void TearDown() override
    {
        sip_nonce_store().clear();
        sipmsg_fixture::TearDown();
    }
    // Each challenge gets its own server transaction, so that its queue holds that one response
    // and nothing from an earlier one.
    sip_transaction *server_txn()
    {
        sip_transaction *txn = nullptr;
        EXPECT_EQ(0, txn_init(txn, SIP_TXN_IST, *ph.stack, *invite));
        return txn;
    }
    // Gives the text of the queued response only when there is exactly one. A null transaction, an
    // empty queue or a second message gives an empty text, so the comparison fails instead of the
    // test crashing.
    static std::string queued(sip_transaction *txn)
    {
        if (!txn || sip_fifo_size(txn->queue) != 1)
            return "";
        return text(sip_list_get(txn->queue.list, 0)->message.get());
    }
};

// 183 has the same phrase as 180, and a code without an entry gives "Unknown", even a common one
// such as 500.
TEST_F(ResponseTest, ReasonPhrases)
{
    const std::pair<int, const char *> rows[] = {
        {100, "Trying"}, {180, "Ringing"}, {183, "Ringing"}, {200, "OK"}, {202, "Accepted"},
        {302, "Moved Temporarily"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
        {404, "Not Found"}, {408, "Request Timeout"}, {480, "Temporarily Unavailable"},
        {481, "Call/Transaction Does Not Exist"}, {486, "Busy Here"}, {487, "Request Terminated"},
        {488, "Not Acceptable Here"}, {503, "Service Unavailable"}, {603, "Decline"}, {606, "Not Acceptable"},
        {415, "Unknown"}, {500, "Unknown"}, {0, "Unknown"},
    };
    for (const auto &[code, phrase] : rows)
        EXPECT_STREQ(phrase, sipmsg_reason_phrase(code)) << code;
    // The rows above hold 19 codes with a phrase of their own and three unknown ones, so this
    // catches an entry added to the table without a row here.
    EXPECT_EQ(19u, sip_reason_table.size());
}

TEST_F(ResponseTest, GenericResponseCopiesTheRequest)
{
    ASSERT_TRUE(invite);
    // The To is copied as it came: the generic response adds no tag to it.
    ASSERT_EQ(0, build_response_msg(m, *invite, &ph, 183));
    EXPECT_EQ("SIP/2.0 183 Ringing\r\n" + copied_vias +
              crlf("From: \"Carol\" <sip:3000@example.org>;tag=abc\n"
                    "To: <sip:1001@example.com>\n"
                    "Call-ID: xyz@10.0.0.7\n"
                    "CSeq: 7 INVITE\n"
                    "User-Agent: ZUK SIP\n"
                    "Content-Length: 0\n\n"),
              text(m.get()));

    // The account owning the Request-URI's user routes its responses.
    a->outbound_proxy = "obp.example.com";
    ph.user_agent = "GW";
    // Shows that a code without a phrase is still sent, with "Unknown" in the status line. The
    // first response had no Route because the account had no outbound proxy then.
    ASSERT_EQ(0, build_response_msg(m, *invite, &ph, 415));
    const std::string wire = text(m.get());
    EXPECT_EQ(0u, wire.find("SIP/2.0 415 Unknown\r\n"));
    EXPECT_EQ("<sip:obp.example.com;lr>", line_of(wire, "Route"));
    EXPECT_EQ("GW", line_of(wire, "User-Agent"));

    auto no_to = parse(crlf("BYE sip:1@h SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@h>;tag=1\n"
                            "Call-ID: 1@h\nCSeq: 1 BYE\nContent-Length: 0\n\n"));
    ASSERT_TRUE(no_to);
    // The BYE has no To to copy, so the build fails and drops the response that m still held from
    // before.
    EXPECT_EQ(-1, build_response_msg(m, *no_to, &ph, 200));
    EXPECT_EQ(nullptr, m);
}

// The Contact tells the caller where to try next: the forward number 5555 at the account's server,
// not at its home domain.
TEST_F(ResponseTest, RedirectOfCallForwarding)
{
    a->forward_number = "5555";
    a->outbound_proxy = "obp.example.com";
    ASSERT_EQ(0, build_3xx_msg(m, *invite, *a, 302));
    EXPECT_EQ("SIP/2.0 302 Moved Temporarily\r\n" + copied_vias +
              crlf("Route: <sip:obp.example.com;lr>\n"
                    "From: \"Carol\" <sip:3000@example.org>;tag=abc\n"
                    "To: <sip:1001@example.com>\n"
                    "Call-ID: xyz@10.0.0.7\n"
                    "CSeq: 7 INVITE\n"
                    "Contact: <sip:5555@registrar.example.com>\n"
                    "User-Agent: ZUK SIP\n"
                    "Content-Length: 0\n\n"),
              text(m.get()));
}

TEST_F(ResponseTest, ChallengeOfACaller)
{
    sip_transaction *txn = server_txn();
    // The challenge makes the identity's realm and nonce, stores both in it and queues the 401.
    // Both texts hold their own quotation marks, so they go into the header as they are. The added
    // To tag is the first random number, 1000.
    ASSERT_EQ(0, passwd_auth_challenge(&ph, a, *c, txn, *invite));
    EXPECT_EQ("\"ZUKalice\"", *c->realm);
    EXPECT_EQ("SIP/2.0 401 Unauthorized\r\n" + copied_vias +
              crlf("From: \"Carol\" <sip:3000@example.org>;tag=abc\n"
                    "To: <sip:1001@example.com>;tag=1000\n"
                    "Call-ID: xyz@10.0.0.7\n"
                    "CSeq: 7 INVITE\n"
                    "Contact: <sip:1001@10.0.0.2:5060>\n"
                    "WWW-Authenticate: Digest realm=\"ZUKalice\", nonce=" + c->nonce + ", algorithm=MD5\n"
                    "User-Agent: ZUK SIP\n"
                    "Content-Length: 0\n\n"),
              queued(txn));

    // A second challenge of the identity: same realm, a new nonce, both live.
    const std::string first_nonce = c->nonce;
    sip_transaction *txn2 = server_txn();
    // The last argument adds stale=TRUE, which tells the caller that its nonce was out of date and
    // not its password wrong. The new nonce overwrites the one in the identity, so the first had
    // to be copied beforehand.
    ASSERT_EQ(0, passwd_auth_challenge(&ph, a, *c, txn2, *invite, true));
    EXPECT_NE(first_nonce, c->nonce);
    EXPECT_EQ("Digest realm=\"ZUKalice\", nonce=" + c->nonce + ", stale=TRUE, algorithm=MD5",
              line_of(queued(txn2), "WWW-Authenticate"));
    // The older nonce stays valid in the store, so a caller still answering the first challenge is
    // not turned away by the second.
    EXPECT_TRUE(sip_nonce_store().live(*c->realm, first_nonce));
    EXPECT_TRUE(sip_nonce_store().live(*c->realm, c->nonce));

    // A challenge without account carries neither Contact nor a To tag.
    sip_transaction *txn3 = server_txn();
    ASSERT_EQ(0, build_401_response(&ph, nullptr, "\"1a2b3c4d\"", "\"proxyrealm\"", txn3, *invite));
    const std::string bare = queued(txn3);
    EXPECT_EQ("-", line_of(bare, "Contact"));
    EXPECT_EQ("<sip:1001@example.com>", line_of(bare, "To"));
    // Without a transaction there is no queue for the response, so the call fails.
    EXPECT_EQ(-1, build_401_response(&ph, nullptr, "\"n\"", "\"r\"", nullptr, *invite));
}

// The realm joins the product name and the login. It is stored at first use, so a later change of
// user_agent leaves it as it is; callers compute their digest over it and need it to stay the
// same.
TEST_F(ResponseTest, RealmOfAnIdentity)
{
    ph.user_agent = "Gate";
    EXPECT_EQ("\"Gatealice\"", sipmsg_identity_realm(*c, &ph));
    ph.user_agent = "Other";
    EXPECT_EQ("\"Gatealice\"", sipmsg_identity_realm(*c, &ph));  // made once
    c2->login = std::string(80, 'b');
    const std::string &long_realm = sipmsg_identity_realm(*c2, &ph);
    // The limit of 63 includes both quotation marks, which leaves 61 characters between them. The
    // text is cut inside, so the closing mark is kept.
    EXPECT_EQ(63u, long_realm.size());
    EXPECT_EQ('"', long_realm.front());
    EXPECT_EQ('"', long_realm.back());
}

TEST_F(ResponseTest, CheckOfReturnedCredentials)
{
    // Nonce and realm are passed with quotation marks, as the identity stores them, but the digest
    // is computed over the bare values 4fe1 and ZUKalice.
    const std::string nonce = "\"4fe1\"";
    const std::string realm = "\"ZUKalice\"";
    const std::string password = "secret";
    // The expected response: no qop, computed apart from the code under test.
    const std::string ha1 = md5_hex("alice:ZUKalice:secret");
    // The uri is the one in the credentials, without a port, and not the INVITE's Request-URI,
    // which ends in :5060.
    const std::string ha2 = md5_hex("INVITE:sip:1001@10.0.0.2");
    const std::string good = md5_hex(ha1 + ":4fe1:" + ha2);
    // Builds credentials that differ only in the response value and in what is appended after it,
    // so each refusal below has one cause.
    auto credentials = [&](const std::string &response, const char *extra = "") {
        auto auth = std::make_unique<sip_authorization>();
        const std::string value = "Digest username=\"alice\", realm=\"ZUKalice\", nonce=\"4fe1\", "
                                  "uri=\"sip:1001@10.0.0.2\", response=\"" + response + "\"" + extra;
        EXPECT_EQ(0, sip_authorization_parse(*auth, value));
        return auth;
    };
    // A null login means that any user name is accepted as far as the name goes; the digest is
    // then computed with the one in the credentials.
    EXPECT_EQ(0, do_passwd_auth(credentials(good).get(), *invite, &nonce, &realm, nullptr, &password));
    const std::string login = "alice";
    EXPECT_EQ(0, do_passwd_auth(credentials(good).get(), *invite, &nonce, &realm, &login, &password));
    const std::string other = "mallory";
    // The digest is right, but the name is not the expected login, and that alone is enough to
    // refuse it.
    EXPECT_EQ(-1, do_passwd_auth(credentials(good).get(), *invite, &nonce, &realm, &other, &password));
    std::string wrong = good;
    // Changes the last of the 32 hex digits to one that is sure to differ, so a comparison that
    // stopped early would be noticed.
    wrong[31] = wrong[31] == '0' ? '1' : '0';
    EXPECT_EQ(-1, do_passwd_auth(credentials(wrong).get(), *invite, &nonce, &realm, nullptr, &password));
    // The first 31 digits are correct; a response that is merely the start of the right one must
    // not match.
    EXPECT_EQ(-1, do_passwd_auth(credentials(good.substr(0, 31)).get(), *invite, &nonce, &realm, nullptr, &password));
    // A caller that answered with qop auth does not match the form without qop.
    const std::string with_qop = md5_hex(ha1 + ":4fe1:00000001:0a4f113b:auth:" + ha2);
    EXPECT_EQ(-1, do_passwd_auth(credentials(with_qop, ", cnonce=\"0a4f113b\", qop=auth, nc=00000001").get(), *invite,
                                 &nonce, &realm, nullptr, &password));
    // Credentials, nonce, realm and password are each left out once, and each gives -1. The login
    // is the only one of these pointers that may be null.
    EXPECT_EQ(-1, do_passwd_auth(nullptr, *invite, &nonce, &realm, nullptr, &password));
    EXPECT_EQ(-1, do_passwd_auth(credentials(good).get(), *invite, nullptr, &realm, nullptr, &password));
    EXPECT_EQ(-1, do_passwd_auth(credentials(good).get(), *invite, &nonce, nullptr, nullptr, &password));
    EXPECT_EQ(-1, do_passwd_auth(credentials(good).get(), *invite, &nonce, &realm, nullptr, nullptr));
}

}  // namespace
