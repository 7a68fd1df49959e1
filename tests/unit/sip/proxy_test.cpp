// The local registrar on the fake clock: REGISTER sequences and the table
// they leave, expiry, the bounds, and the challenge of local phones.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/ktimer.h"
#include "core/log.h"
#include "digest_oracle.h"
#include "fake_clock.h"
#include "phone_records.h"
#include "sip/nonce_store.h"
#include "sip/proxy.h"
#include "sipmsg_fixture.h"
#include "test_text.h"
#include "transaction/sip_event.h"
#include "transaction/sip_stack.h"
#include "transaction/sip_transaction.h"

namespace {

const char *const A = "10.0.0.7:5090";
const char *const B = "10.0.0.8:5060";

struct ProxyTest : ::testing::Test {
    fake_clock clock;
    phone_records r;
    app &a = *r.a;
    phone &ph = r.ph;
    std::vector<std::unique_ptr<sip_message>> requests;
    std::string last_answer;  // wire text of the last response queued
    int sent = 0;

    void SetUp() override
    {
        cmdline = cmdline_options{};
        cmdline.proxy_mode = 1;
        proxy_digest_realm = PROXY_DIGEST_REALM_DEFAULT;
        sip_nonce_store().clear();
        ASSERT_EQ(0, ktimer_init(&a.timers, &a));
    }
    void TearDown() override
    {
        ph.clients.destroy();
        EXPECT_EQ(0, a.timers.items.count) << "a timer outlived its entry";
        ktimer_free(&a.timers);
        sip_nonce_store().clear();
        cmdline = cmdline_options{};
        proxy_digest_realm = PROXY_DIGEST_REALM_DEFAULT;
    }

    // A REGISTER of `user` ("" for a From URI without user) from `source`:
    // its Contact `contact` ("" for the phone's own, "-" for none) and extra
    // header lines.  The status of the answer queued, 0 for none.
    int reg(const char *source, const std::string &user, const std::string &contact = "",
            const std::string &extra = "")
    {
        sent++;
        const std::string at = user.empty() ? "" : user + "@";
        std::string text = "REGISTER sip:10.0.0.2 SIP/2.0\n"
                           "Via: SIP/2.0/UDP " + std::string(source) + ";branch=z9hG4bK" + std::to_string(sent) + "\n"
                           "From: <sip:" + at + "10.0.0.2>;tag=" + std::to_string(sent) + "\n"
                           "To: <sip:" + at + "10.0.0.2>\n"
                           "Call-ID: " + std::to_string(sent) + "@phone\n"
                           "CSeq: " + std::to_string(sent) + " REGISTER\n";
        if (contact != "-")
            text += "Contact: " + (contact.empty() ? "<sip:" + at + std::string(source) + ">" : contact) + "\n";
        text += extra + "Content-Length: 0\n\n";
        std::unique_ptr<sip_message> m = sipmsg_fixture::parse(crlf(text));
        EXPECT_TRUE(m) << text;
        if (!m)
            return -1;
        sip_transaction *txn = nullptr;
        EXPECT_EQ(0, txn_init(txn, SIP_TXN_NIST, *ph.stack, *m));
        txn_set_instance(txn, &a);
        snprintf(a.last_source, sizeof a.last_source, "%s", source);
        nist_register_received(SIP_SLOT_NIST_REGISTER_RECEIVED, txn, m.get());
        requests.push_back(std::move(m));
        last_answer.clear();
        if (sip_fifo_size(txn->queue) == 0)
            return 0;
        EXPECT_EQ(1, sip_fifo_size(txn->queue));
        sip_message *answer = sip_list_get(txn->queue.list, 0)->message.get();
        last_answer = sipmsg_fixture::text(answer);
        return answer->status_code;
    }
    void advance_to(int64_t at_ms, int64_t &now_ms)
    {
        clock.advance_ms(at_ms - now_ms);
        now_ms = at_ms;
        ktimer_run(&a.timers);
    }
    // The table, newest first: "number=address ...".
    std::string table() const
    {
        std::string out;
        for (cli *c : ph.clients)
            out += (out.empty() ? "" : " ") + c->number + "=" + c->address;
        return out;
    }
    std::string line_of(const std::string &name) const { return sipmsg_fixture::line_of(last_answer, name); }
    // reg() with the debug switch on: its status, and the debug lines in `log`.
    template <typename... Args>
    int reg_logged(std::string &log, Args &&...args)
    {
        sip_debug = 1;
        ::testing::internal::CaptureStderr();
        const int status = reg(std::forward<Args>(args)...);
        log = ::testing::internal::GetCapturedStderr();
        sip_debug = 0;
        return status;
    }
};

// Steps without a user only move the clock (and run the timers).
struct step {
    int64_t at_ms;
    const char *source;
    const char *user;
    const char *contact;
    const char *extra;
    int status;
};

TEST_F(ProxyTest, RegisterSequences)
{
    const std::string long_number(PROXY_NUMBER_MAX + 1, '7');
    const struct {
        const char *name;
        std::vector<step> steps;
        const char *table;
        const char *newest_at_a;  // proxy_get_cli_by_addr(A), "-" for none
    } cases[] = {
        {"two phones one number: the second address wins",
         {{0, A, "100", "", "", 200}, {1000, B, "100", "", "", 200}},
         "100=10.0.0.8:5060", "-"},
        {"one phone two numbers: the newer is found by address",
         {{0, A, "100", "", "", 200}, {1000, A, "200", "", "", 200}, {2000, A, "100", "", "", 200}},
         "200=10.0.0.7:5090 100=10.0.0.7:5090", "200"},
        {"kept until 300 s after the last REGISTER",
         {{0, A, "100", "", "", 200}, {200000, A, "100", "", "", 200}, {499999, nullptr, nullptr, "", "", 0}},
         "100=10.0.0.7:5090", "100"},
        {"forgotten 300 s after the last REGISTER",
         {{0, A, "100", "", "", 200}, {200000, A, "100", "", "", 200}, {500001, nullptr, nullptr, "", "", 0}},
         "", "-"},
        {"one number forgotten, the other kept",
         {{0, A, "100", "", "", 200}, {100000, B, "200", "", "", 200}, {300001, nullptr, nullptr, "", "", 0}},
         "200=10.0.0.8:5060", "-"},
        {"Expires 0 removes the binding",
         {{0, A, "100", "", "", 200}, {1000, A, "100", "", "Expires: 0\n", 200}},
         "", "-"},
        {"a Contact expires=0 removes it, ahead of the header",
         {{0, A, "100", "", "", 200}, {1000, A, "100", "<sip:100@10.0.0.7:5090>;expires=0", "Expires: 3600\n", 200}},
         "", "-"},
        {"a Contact expires above 0 keeps it despite Expires 0",
         {{0, A, "100", "", "", 200}, {1000, A, "100", "<sip:100@10.0.0.7:5090>;expires=60", "Expires: 0\n", 200}},
         "100=10.0.0.7:5090", "100"},
        {"Expires 0 without Contact removes it",
         {{0, A, "100", "", "", 200}, {1000, A, "100", "-", "Expires: 0\n", 200}},
         "", "-"},
        {"Contact * removes it from any address",
         {{0, A, "100", "", "", 200}, {1000, B, "100", "*", "Expires: 0\n", 200}},
         "", "-"},
        {"the phone that lost its number leaving keeps the other's binding",
         {{0, A, "100", "", "", 200}, {1000, B, "100", "", "", 200}, {2000, A, "100", "", "Expires: 0\n", 200}},
         "100=10.0.0.8:5060", "-"},
        {"a removed number registers again",
         {{0, A, "100", "", "", 200}, {1000, A, "100", "", "Expires: 0\n", 200}, {2000, A, "100", "", "", 200},
          {301999, nullptr, nullptr, "", "", 0}},
         "100=10.0.0.7:5090", "100"},
        {"expiry 0 of an unknown number",
         {{0, A, "100", "", "Expires: 0\n", 200}},
         "", "-"},
        {"no From user: 400, nothing lost",
         {{0, A, "100", "", "", 200}, {1000, A, "", "", "", 400}},
         "100=10.0.0.7:5090", "100"},
        {"a number too long: 400",
         {{0, A, "100", "", "", 200}, {1000, B, long_number.c_str(), "", "", 400}},
         "100=10.0.0.7:5090", "100"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ph.clients.destroy();
        int64_t now_ms = 0;
        for (const step &s : c.steps) {
            advance_to(s.at_ms, now_ms);
            if (s.user) {
                EXPECT_EQ(s.status, reg(s.source, s.user, s.contact, s.extra)) << s.at_ms;
            }
        }
        EXPECT_EQ(c.table, table());
        EXPECT_EQ(ph.clients.count(), a.timers.items.count) << "one expiry timer per entry";
        const cli *newest = proxy_get_cli_by_addr(&ph, A);
        EXPECT_EQ(c.newest_at_a, newest ? newest->number : "-");
        for (cli *e : ph.clients)
            EXPECT_STREQ(e->address.c_str(), proxy_get_addr_by_number(&ph, e->number));
        EXPECT_EQ(nullptr, proxy_get_addr_by_number(&ph, "10"));  // exact, not a prefix
        EXPECT_EQ(nullptr, proxy_get_cli_by_addr(&ph, "10.0.0.7:509"));
    }
}

TEST_F(ProxyTest, TheAnswers)
{
    const struct {
        const char *name;
        const char *user;
        const char *extra;
        int status;
        const char *expires;
        const char *allow;
        const char *debug;
    } cases[] = {
        {"registered", "100", "", 200, "180", SIPMSG_ALLOW, "num=100 addr=10.0.0.7:5090 exp=300000"},
        {"unregistered", "100", "Expires: 0\n", 200, "0", SIPMSG_ALLOW, "unregister num=100 addr=10.0.0.7:5090"},
        {"no user", "", "", 400, "-", "-", "register without a usable From user!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(c.status, reg_logged(log, A, c.user, "", c.extra));
        EXPECT_EQ(1, count_of(log, c.debug)) << log;
        EXPECT_EQ(c.expires, line_of("Expires"));
        EXPECT_EQ(c.allow, line_of("Allow"));
        EXPECT_EQ("-", line_of("WWW-Authenticate"));
    }

    // Outside proxy mode a REGISTER is not answered and changes nothing.
    ph.clients.destroy();
    cmdline.proxy_mode = 0;
    EXPECT_EQ(0, reg(A, "100"));
    EXPECT_EQ("", table());
}

TEST_F(ProxyTest, TheTableIsBounded)
{
    for (int i = 0; i < PROXY_CLIENTS_MAX; i++)
        ASSERT_EQ(200, reg(B, std::to_string(1000 + i))) << i;
    // A new number finds the table full; the numbers it holds go on.
    std::string log;
    EXPECT_EQ(503, reg_logged(log, A, "9999"));
    EXPECT_EQ(1, count_of(log, "client table full: 9999 not recorded"));
    EXPECT_EQ(nullptr, proxy_get_addr_by_number(&ph, "9999"));
    EXPECT_EQ(200, reg(A, "1000"));
    EXPECT_STREQ(A, proxy_get_addr_by_number(&ph, "1000"));
    EXPECT_EQ(PROXY_CLIENTS_MAX, ph.clients.count());
    // A number that leaves makes room.
    EXPECT_EQ(200, reg(B, "1001", "", "Expires: 0\n"));
    EXPECT_EQ(200, reg(A, "9999"));
    EXPECT_EQ(503, reg(A, "9998"));
    EXPECT_EQ(PROXY_CLIENTS_MAX, a.timers.items.count);
    // handle_register keeps the bound on its own.
    EXPECT_EQ(-1, handle_register(&a, *requests.back()));
    EXPECT_EQ(PROXY_CLIENTS_MAX, ph.clients.count());

    clock.advance_ms(PROXY_CLIENT_EXPIRY_MS + 1);
    ktimer_run(&a.timers);
    EXPECT_EQ(0, ph.clients.count());
}

// The RFC 2617 section 3.5 identity, as a local phone that knows the password.
struct ProxyAuthTest : ProxyTest {
    static constexpr const char *user = "Mufasa";
    static constexpr const char *password = "Circle Of Life";
    static constexpr const char *realm = "testrealm@host.com";
    static constexpr const char *rfc_nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";

    void SetUp() override
    {
        ProxyTest::SetUp();
        cmdline.proxy_passwd = password;
        proxy_digest_realm = "\"" + std::string(realm) + "\"";
    }
    // The nonce of the last answer's challenge, without quotes; "" when none.
    std::string challenged_nonce() const
    {
        std::smatch m;
        const std::string challenge = line_of("WWW-Authenticate");
        static const std::regex form(R"re(nonce="([0-9a-f]{8})")re");
        return std::regex_search(challenge, m, form) ? m[1].str() : "";
    }
    static std::string authorization(const std::string &nonce, const std::string &known)
    {
        const std::string response =
            oracle_response("MD5", user, realm, known, nonce, "", "", "", "REGISTER", "sip:10.0.0.2", "");
        return "Authorization: Digest username=\"" + std::string(user) + "\", realm=\"" + realm + "\", nonce=\"" +
               nonce + "\", uri=\"sip:10.0.0.2\", response=\"" + response + "\", algorithm=MD5\n";
    }
};

TEST_F(ProxyAuthTest, ChallengeThenCheck)
{
    EXPECT_EQ(401, reg(A, "100"));
    const std::string nonce = challenged_nonce();
    ASSERT_EQ(8u, nonce.size()) << last_answer;
    EXPECT_EQ("Digest realm=\"testrealm@host.com\", nonce=\"" + nonce + "\", algorithm=MD5",
              line_of("WWW-Authenticate"));
    EXPECT_EQ("", table());

    EXPECT_EQ(200, reg(A, "100", "", authorization(nonce, password)));
    EXPECT_EQ("180", line_of("Expires"));
    EXPECT_EQ("100=10.0.0.7:5090", table());
    // The phone refreshes on the same nonce.
    clock.advance_ms(170000);
    EXPECT_EQ(200, reg(A, "100", "", authorization(nonce, password)));
    // Every challenge has a nonce of its own.
    EXPECT_EQ(401, reg(B, "200"));
    EXPECT_NE(nonce, challenged_nonce());
}

TEST_F(ProxyAuthTest, CredentialsOfEveryKind)
{
    const struct {
        const char *name;
        int64_t after_ms;      // from the challenge to the answer
        const char *nonce;     // nullptr: the challenged one
        const char *known;     // the phone's password
        const char *override;  // the Authorization line itself, when not computed
        int status;
        bool stale;
        bool recorded;
    } cases[] = {
        {"the right password", 0, nullptr, password, nullptr, 200, false, true},
        {"at the end of the nonce's lifetime", int64_t{NONCE_PROXY_LIFETIME_SECONDS} * 1000, nullptr, password,
         nullptr, 200, false, true},
        {"past the nonce's lifetime", int64_t{NONCE_PROXY_LIFETIME_SECONDS} * 1000 + 1, nullptr, password, nullptr,
         401, true, false},
        {"a nonce we never gave", 0, rfc_nonce, password, nullptr, 401, true, false},
        {"a wrong password", 0, nullptr, "Circle of Life", nullptr, 403, false, false},
        {"a wrong password on an unknown nonce", 0, rfc_nonce, "x", nullptr, 401, true, false},
        {"no response", 0, nullptr, password, "Authorization: Digest username=\"Mufasa\", nonce=\"%s\"\n", 403,
         false, false},
        {"no nonce", 0, nullptr, password, "Authorization: Digest username=\"Mufasa\", response=\"00\"\n", 403, false,
         false},
        {"another scheme", 0, nullptr, password, "Authorization: Basic TXVmYXNhOkNpcmNsZQ==\n", 403, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ph.clients.destroy();
        sip_nonce_store().clear();
        // A phone already registered stays whatever the others send.
        ASSERT_EQ(401, reg(B, "300"));
        ASSERT_EQ(200, reg(B, "300", "", authorization(challenged_nonce(), password)));

        ASSERT_EQ(401, reg(A, "100"));
        const std::string issued = challenged_nonce();
        clock.advance_ms(c.after_ms);
        std::string header = c.override ? c.override : authorization(c.nonce ? c.nonce : issued, c.known);
        if (const std::size_t at = header.find("%s"); at != std::string::npos)
            header.replace(at, 2, issued);
        std::string log;
        EXPECT_EQ(c.status, reg_logged(log, A, "100", "", header));
        // What happened is told, without a secret.
        EXPECT_EQ(std::string::npos, log.find(issued)) << log;
        EXPECT_EQ(std::string::npos, log.find(password)) << log;
        if (c.status == 403) {
            EXPECT_EQ(1, count_of(log, c.override ? "register credentials without nonce or response!"
                                                  : "register auth fail!"))
                << log;
        }
        EXPECT_EQ(c.stale, line_of("WWW-Authenticate").find("stale=TRUE") != std::string::npos) << last_answer;
        if (c.stale) {
            EXPECT_NE(issued, challenged_nonce());
        }
        EXPECT_EQ(c.recorded, proxy_get_addr_by_number(&ph, "100") != nullptr);
        EXPECT_STREQ(B, proxy_get_addr_by_number(&ph, "300"));
        clock.advance_ms(-c.after_ms);
    }
}

TEST_F(ProxyTest, RecordsAndTheirTimers)
{
    EXPECT_EQ(nullptr, cli_create(&ph, std::nullopt, "10.0.0.7:5090", 1));
    EXPECT_EQ(nullptr, cli_create(&ph, "100", std::nullopt, 1));
    EXPECT_EQ(-1, cli_free(nullptr));
    EXPECT_EQ(-1, cli_expire_timer(nullptr));
    // The list frees what it holds, each entry with its pending timer.
    ASSERT_EQ(200, reg(A, "100"));
    ASSERT_EQ(200, reg(A, "200"));
    EXPECT_EQ(-1, handle_register(nullptr, *requests.back()));
    EXPECT_EQ(2, a.timers.items.count);
    ph.clients.destroy();
    EXPECT_EQ(0, a.timers.items.count);
}

TEST(ProxyStartup, WarnsOnlyWhenRegistrationIsOpen)
{
    const struct {
        int proxy_mode;
        const char *password;
        bool warns;
    } cases[] = {{1, nullptr, true}, {1, "pw", false}, {0, nullptr, false}};
    for (const auto &c : cases) {
        cmdline = cmdline_options{};
        cmdline.proxy_mode = c.proxy_mode;
        if (c.password)
            cmdline.proxy_passwd = c.password;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.warns, proxy_startup_warning());
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(c.warns ? 1 : 0, count_of(err, "registrations of local phones are not authenticated"));
        EXPECT_EQ(std::string::npos, err.find("pw"));
    }
    cmdline = cmdline_options{};
}

}  // namespace
