#include "sip/register.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "line/line_fsm.h"
#include "register_rig.h"
#include "sip/nict_callback.h"

namespace {

struct Register : ::testing::Test {
    register_rig rig;

    void start() { ASSERT_EQ(0, group_start(rig.g, &rig.a.timers)); }
    std::string local() const { return *rig.ph.contact_addr; }
};

TEST_F(Register, ChallengeCredentialsRefreshAndUnregister)
{
    alias *acc = rig.account(0, {"100"}, 60);
    start();
    rig.run_ms(1);
    const sent_request first = rig.last("REGISTER");
    EXPECT_EQ("10.0.0.5:5060", first.to);
    EXPECT_EQ("2 REGISTER", first.header("CSeq"));
    EXPECT_EQ("<sip:100@" + local() + ">;expires=60", first.header("Contact"));
    EXPECT_EQ("60", first.header("Expires"));
    EXPECT_EQ("", first.header("Authorization"));

    rig.reply(first, 401, "Unauthorized", WWW_CHALLENGE);
    rig.run_ms(1);
    const sent_request second = rig.last("REGISTER");
    EXPECT_EQ(first.at_ms, second.at_ms - 1);  // at once
    EXPECT_EQ("3 REGISTER", second.header("CSeq"));
    EXPECT_EQ(first.header("Call-ID"), second.header("Call-ID"));
    EXPECT_EQ(first.header("From"), second.header("From"));  // the saved From keeps its tag
    const std::string credentials = second.header("Authorization");
    EXPECT_TRUE(second.has("username=\"l100\"")) << credentials;
    EXPECT_TRUE(second.has("nonce=\"n0nce\"")) << credentials;
    EXPECT_TRUE(second.has("uri=\"sip:10.0.0.5\"")) << credentials;
    EXPECT_EQ(2u, rig.requests().size());

    rig.reply(second, 200, "OK", "Expires: 4\r\n");
    EXPECT_EQ(ALIAS_STATE_REGISTERED, acc->state);
    EXPECT_EQ(4, acc->expiry);
    EXPECT_EQ(std::vector<int>{LNE_CONNECT}, rig.events());
    EXPECT_EQ(std::vector<std::string>{"SVRD0"}, rig.ui());
    EXPECT_EQ(nullptr, acc->contacts.first()->reg_txn);
    EXPECT_EQ(0, rig.transactions(SIP_TXN_NICT));  // released at once

    const int64_t answered = rig.now_ms();
    rig.run_ms(2000);
    const sent_request refresh = rig.last("REGISTER");
    EXPECT_EQ(answered + 2000, refresh.at_ms);
    EXPECT_EQ("4 REGISTER", refresh.header("CSeq"));
    EXPECT_EQ(credentials, refresh.header("Authorization"));  // cached
    EXPECT_EQ("<sip:100@" + local() + ">;expires=4", refresh.header("Contact"));

    rig.reply(refresh, 200, "OK", "Expires: 4\r\n");
    rig.events();
    rig.ui();
    ASSERT_EQ(0, alias_unregister(acc, &rig.a.timers));
    rig.run_ms(1);
    const sent_request bye = rig.last("REGISTER");
    EXPECT_EQ("<sip:100@" + local() + ">;expires=0", bye.header("Contact"));
    EXPECT_EQ("0", bye.header("Expires"));
    rig.reply(bye, 200, "OK", "Expires: 0\r\n");
    EXPECT_EQ(ALIAS_STATE_UNREGISTERED, acc->state);
    EXPECT_EQ(std::vector<std::string>{"logout"}, rig.ui());
    EXPECT_TRUE(rig.events().empty());
    rig.run_ms(60000);
    EXPECT_EQ(4u, rig.requests("REGISTER").size());  // nothing more after the unregistration
}

// What one answer to the first REGISTER leads to.
struct outcome_case {
    const char *name;
    int status;
    std::string extra;     // "{port}" stands for the local SIP port
    int expiry = 60;
    int min_expiry = 0;
    int exp_mode = 0;
    int64_t next_ms;       // from the answer to the next REGISTER; -1 for none within 60 s
    int state;             // of the account after the answer
    std::vector<int> events;
    std::vector<std::string> texts;
};

TEST(RegisterOutcome, EachAnswerArmsTheNextRegister)
{
    const std::vector<outcome_case> cases = {
        {"200 with Expires", 200, "Expires: 4\r\n", 60, 0, 0, 2000, 1, {LNE_CONNECT}, {"SVRD0"}},
        {"200, expires of the Contact of our port", 200,
         "Contact: <sip:100@127.0.0.1:1>;expires=10\r\nContact: <sip:100@127.0.0.1:{port}>;expires=30\r\n", 60, 0,
         0, 15000, 1, {LNE_CONNECT}, {"SVRD0"}},
        {"200 without grant keeps the expiry", 200, "Contact: <sip:100@127.0.0.1:1>;expires=10\r\n", 60, 0, 0, 30000,
         1, {LNE_CONNECT}, {"SVRD0"}},
        {"200 below the minimum keeps the expiry", 200, "Expires: 20\r\n", 50, 30, 0, 25000, 1, {LNE_CONNECT},
         {"SVRD0"}},
        {"200 of 200 s with --exp-mode", 200, "", 200, 0, 1, 100000, 1, {LNE_CONNECT}, {"SVRD0"}},
        {"200 of 3600 s with --exp-mode", 200, "", 3600, 0, 1, 1080000, 1, {LNE_CONNECT}, {"SVRD0"}},
        {"--exp-mode grants no more than asked", 200, "Expires: 7200\r\n", 3600, 0, 1, 1080000, 1, {LNE_CONNECT},
         {"SVRD0"}},
        {"423 with Min-Expires", 423, "Min-Expires: 120\r\n", 60, 0, 0, 0, 0, {}, {}},
        {"423 without either header", 423, "", 60, 0, 0, 10000, 0, {}, {}},
        {"409", 409, "", 60, 0, 0, 10000, 0, {}, {"LOGOUT"}},
        {"403", 403, "", 60, 0, 0, 10000, 0, {}, {}},
        {"500", 500, "", 60, 0, 0, 10000, 0, {}, {}},
        {"604", 604, "", 60, 0, 0, 10000, 0, {}, {}},
    };
    for (const outcome_case &c : cases) {
        SCOPED_TRACE(c.name);
        register_rig fresh;
        cmdline.exp_mode = c.exp_mode;
        alias *acc = fresh.account(0, {"100"}, c.expiry);
        acc->min_expiry = c.min_expiry;
        ASSERT_EQ(0, group_start(fresh.g, &fresh.a.timers));
        fresh.run_ms(1);
        std::string extra = c.extra;
        if (const size_t at = extra.find("{port}"); at != std::string::npos)
            extra.replace(at, 6, std::to_string(fresh.ph.local_port));
        fresh.reply(fresh.last("REGISTER"), c.status, "Answer", extra);
        const int64_t answered = fresh.now_ms();
        EXPECT_EQ(c.state, acc->state);
        EXPECT_EQ(c.events, fresh.events());
        EXPECT_EQ(c.texts, fresh.ui());
        fresh.run_ms(c.next_ms < 0 ? 60000 : c.next_ms + 1);
        const std::vector<sent_request> all = fresh.requests("REGISTER");
        if (c.next_ms < 0) {
            EXPECT_EQ(1u, all.size());
        } else {
            ASSERT_EQ(2u, all.size());
            EXPECT_NEAR(answered + c.next_ms, all[1].at_ms, 1);  // the loop waits in whole milliseconds
        }
        cmdline = cmdline_options{};
    }
}

TEST(RegisterOutcome, AnExpiryFromTheNetworkNeverOverflowsTheTimer)
{
    for (const char *huge : {"Expires: 4294967296\r\n", "Expires: 2147483647\r\n", "Expires: 9999999\r\n"}) {
        SCOPED_TRACE(huge);
        register_rig fresh;
        alias *acc = fresh.account(0, {"100"}, 60);
        ASSERT_EQ(0, group_start(fresh.g, &fresh.a.timers));
        fresh.run_ms(1);
        fresh.reply(fresh.last("REGISTER"), 200, "OK", huge);
        EXPECT_EQ(ALIAS_STATE_REGISTERED, acc->state);
        const int period = fresh.period_of(alias_register_timer, acc);
        EXPECT_EQ(acc->expiry >= INT_MAX / 500 ? INT_MAX : acc->expiry * 500, period);
        EXPECT_GT(period, 0);
        fresh.run_ms(60000);
        EXPECT_EQ(1u, fresh.requests("REGISTER").size());
    }
    EXPECT_EQ(INT_MAX, expiry_delay_ms(INT_MAX, 500));
    EXPECT_EQ(0, expiry_delay_ms(-5, 500));
    EXPECT_EQ(1500, expiry_delay_ms(3, 500));
}

TEST_F(Register, ChallengesAreAnsweredAtOnceThenEveryFourSecondsThenAtTheRetryInterval)
{
    cmdline.rereg_inval = 7;
    rig.account(0, {"100"});
    start();
    rig.run_ms(1);
    std::vector<int64_t> gaps;
    for (int n = 0; n < 7; n++) {
        rig.reply(rig.last("REGISTER"), 401, "Unauthorized", WWW_CHALLENGE);
        const int64_t answered = rig.now_ms();
        const size_t before = rig.requests("REGISTER").size();
        for (int waited = 0; rig.requests("REGISTER").size() == before && waited < 20000; waited += 500)
            rig.run_ms(500);
        const sent_request next = rig.last("REGISTER");
        gaps.push_back((next.at_ms - answered + 250) / 500 * 500);
        EXPECT_TRUE(next.has("Authorization: Digest")) << n;
    }
    EXPECT_EQ((std::vector<int64_t>{0, 4000, 4000, 4000, 4000, 7000, 7000}), gaps);
    EXPECT_TRUE(rig.events().empty());  // a challenged account is not lost to the lines
}

TEST_F(Register, ProxyChallengeAndChallengeWithoutHeader)
{
    rig.account(0, {"100"});
    start();
    rig.run_ms(1);
    rig.reply(rig.last("REGISTER"), 407, "Proxy Authentication Required", PROXY_CHALLENGE);
    rig.run_ms(1);
    const sent_request answer = rig.last("REGISTER");
    EXPECT_TRUE(answer.has("Proxy-Authorization: Digest username=\"l100\"")) << answer.text;
    EXPECT_EQ("", answer.header("Authorization"));
    // A 401 without challenge: sent again without credentials, later after 4 s.
    rig.reply(answer, 401, "Unauthorized");
    rig.run_ms(4001);
    const std::vector<sent_request> all = rig.requests("REGISTER");
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ("", all[2].header("Authorization"));
    EXPECT_EQ("", all[2].header("Proxy-Authorization"));
}

TEST(RegisterLost, AnUnansweredFirstRegisterIsTriedAgainAndLosesTheLines)
{
    for (bool ccp_mode2 : {false, true}) {
        SCOPED_TRACE(ccp_mode2);
        register_rig fresh(2);
        if (ccp_mode2) {
            ui_mode = UI_MODE_CCP;
            operation_mode = 2;
        }
        fresh.account(0, {"100"});
        ASSERT_EQ(0, group_start(fresh.g, &fresh.a.timers));
        fresh.run_ms(1);
        fresh.run_ms(32000);  // timer F
        const int event = ccp_mode2 ? LNE_REGISTRY_FAIL : LNE_DISCONNECT;
        EXPECT_EQ((std::vector<int>{event, event}), fresh.events());  // both lines
        const int64_t ended = fresh.now_ms();
        fresh.run_ms(10000);
        const sent_request again = fresh.last("REGISTER");
        EXPECT_EQ(ended + 10000, again.at_ms);
        EXPECT_EQ(0, fresh.ph.killed.count());
    }
}

TEST_F(Register, AnUnansweredRefreshLeavesTheLinesAlone)
{
    alias *acc = rig.account(0, {"100"});
    start();
    rig.run_ms(1);
    rig.reply(rig.last("REGISTER"), 200, "OK", "Expires: 2\r\n");
    rig.events();
    rig.run_ms(1000 + 32100);
    EXPECT_TRUE(rig.events().empty());
    EXPECT_EQ(ALIAS_STATE_UNREGISTERED, acc->state);
}

TEST_F(Register, BackupAccountTakesOverAndLaterOnesAreUnregistered)
{
    cmdline.backup_svr = 1;
    alias *primary = rig.account(0, {"100"});
    alias *backup = rig.account(1, {"200"});
    alias *third = rig.account(2, {"300"});
    third->state = ALIAS_STATE_REGISTERED;
    start();
    rig.run_ms(1);
    ASSERT_EQ(1u, rig.requests("REGISTER").size());  // the first account only
    rig.run_ms(32000);
    const sent_request from_backup = rig.last("REGISTER");
    EXPECT_TRUE(from_backup.has("sip:200@")) << from_backup.text;
    EXPECT_EQ(ALIAS_STATE_UNREGISTERED, primary->state);
    rig.reply(from_backup, 200, "OK", "Expires: 60\r\n");
    EXPECT_EQ(ALIAS_STATE_REGISTERED, backup->state);
    EXPECT_EQ(ALIAS_STATE_UNREGISTERING, third->state);
    rig.run_ms(1);
    const sent_request bye = rig.last("REGISTER");
    EXPECT_TRUE(bye.has("sip:300@")) << bye.text;
    EXPECT_EQ("0", bye.header("Expires"));
}

TEST_F(Register, EveryIdentityRegistersOnItsOwnWithMulNum)
{
    cmdline.mul_num = 1;
    alias *acc = rig.account(0, {"100", "101"});
    start();
    rig.run_ms(1);
    EXPECT_EQ((std::vector<std::string>{"RSIP2", "RSIP3"}), rig.ui());
    const std::vector<sent_request> both = rig.requests("REGISTER");
    ASSERT_EQ(2u, both.size());
    EXPECT_NE(both[0].header("Call-ID"), both[1].header("Call-ID"));
    rig.reply(both[1], 200, "OK", "Expires: 60\r\n");
    EXPECT_EQ((std::vector<std::string>{"SVRD3"}), rig.ui());
    EXPECT_NE(nullptr, acc->contacts.first()->reg_txn);
    EXPECT_EQ(nullptr, acc->contacts.next(acc->contacts.first())->reg_txn);
    // Expiry 0: both count at once, each told, then LNE_CONNECT.
    register_rig zero;
    zero.account(0, {"100", "101"}, 0);
    ASSERT_EQ(0, alias_register_start(zero.g->aliases.first(), &zero.a.timers));
    EXPECT_EQ((std::vector<std::string>{"SVRD2", "SVRD3"}), zero.ui());
    EXPECT_EQ(std::vector<int>{LNE_CONNECT}, zero.events());
    zero.run_ms(1000);
    EXPECT_TRUE(zero.requests().empty());
}

TEST_F(Register, RemovingAllBindingsFirst)
{
    cmdline.pmode = 1;
    cmdline.remove_all_bindings = 1;
    rig.account(0, {"100"});
    start();
    rig.run_ms(1);
    const sent_request first = rig.last("REGISTER");
    EXPECT_EQ("*", first.header("Contact"));
    EXPECT_EQ("0", first.header("Expires"));
    rig.reply(first, 401, "Unauthorized", WWW_CHALLENGE);
    rig.run_ms(1);
    const sent_request second = rig.last("REGISTER");
    EXPECT_EQ("<sip:100@" + local() + ">", second.header("Contact"));
    EXPECT_EQ("60", second.header("Expires"));
    rig.reply(second, 200, "OK", "Expires: 4\r\n");
    EXPECT_EQ(0, cmdline.remove_all_bindings);
    rig.run_ms(2001);
    EXPECT_EQ("<sip:100@" + local() + ">;expires=4", rig.last("REGISTER").header("Contact"));
}

TEST_F(Register, EachChallengeAnsweredOnceWithAuthModeZero)
{
    cmdline.auth_mode = 0;
    rig.account(0, {"100"});
    start();
    rig.run_ms(1);
    rig.reply(rig.last("REGISTER"), 401, "Unauthorized", WWW_CHALLENGE);
    rig.run_ms(1);
    EXPECT_TRUE(rig.last("REGISTER").has("Authorization: Digest"));
    rig.reply(rig.last("REGISTER"), 200, "OK", "Expires: 4\r\n");
    rig.run_ms(2001);
    EXPECT_EQ("", rig.last("REGISTER").header("Authorization"));
}

TEST(RegisterOutcome, LoginProblemsAreToldToTheFirstLine)
{
    register_rig two(2);
    cmdline.pmode = 2;
    alias *acc = two.account(0, {"100"});
    acc->contacts.first()->login.clear();
    ASSERT_EQ(0, group_start(two.g, &two.a.timers));
    two.run_ms(1);
    two.reply(two.last("REGISTER"), 401, "Unauthorized", WWW_CHALLENGE);
    EXPECT_EQ(std::vector<int>{LNE_AUTH}, two.events());
    EXPECT_EQ(AUTH_WAIT_MS, two.period_of(alias_register_timer, acc));
    EXPECT_EQ(0, two.transactions(SIP_TXN_NICT));

    // Three 403s in a row: LNE_ERRID on the third.
    register_rig again(2);
    again.account(0, {"100"});
    ASSERT_EQ(0, group_start(again.g, &again.a.timers));
    again.run_ms(1);
    std::vector<std::vector<int>> told;
    for (int n = 0; n < 3; n++) {
        again.reply(again.last("REGISTER"), 403, "Forbidden");
        told.push_back(again.events());
        again.run_ms(10001);
    }
    EXPECT_EQ((std::vector<std::vector<int>>{{}, {}, {LNE_ERRID}}), told);
}

TEST(RegisterOutcome, TheTwentiethTimeoutEndsTheProcessWithRoip)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            register_rig fresh;
            cmdline.roip = 1;
            fresh.account(0, {"100"});
            (void)group_start(fresh.g, &fresh.a.timers);
            for (int n = 0; n < 19; n++)
                fresh.run_ms(42000);
            fprintf(stderr, "alive after 19\n");
            fresh.run_ms(42000);
            exit(0);
        },
        ::testing::ExitedWithCode(255), "alive after 19");
}

TEST(RegisterOutcome, TheServerDateSetsTheClockOnlyWhenItCanBeRepresented)
{
    static std::vector<time_t> set;
    set.clear();
    nict_set_systime_setter([](time_t t) {
        set.push_back(t);
        return 0;
    });
    // Past 2038 mktime cannot represent the time with a 32-bit time_t (the target's).
    constexpr bool wide_time = sizeof(time_t) > 4;
    const struct {
        const char *date;
        std::vector<time_t> set;
    } cases[] = {
        {"Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n", {1700000000}},
        {"Date: Fri, 01 Jan 2100 00:00:00 GMT\r\n", wide_time ? std::vector<time_t>{static_cast<time_t>(4102444800LL)}
                                                               : std::vector<time_t>{}},
        {"Date: yesterday\r\n", {}},
        {"Date: Wed, 31 Dec 1969 23:59:59 GMT\r\n", {}},  // mktime's -1
        {"", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date);
        register_rig fresh;
        cmdline.update_systime = 1;
        fresh.account(0, {"100"});
        ASSERT_EQ(0, group_start(fresh.g, &fresh.a.timers));
        fresh.run_ms(1);
        set.clear();
        fresh.reply(fresh.last("REGISTER"), 200, "OK", std::string("Expires: 60\r\n") + c.date);
        EXPECT_EQ(c.set, set);
        EXPECT_EQ(ALIAS_STATE_REGISTERED, fresh.g->aliases.first()->state);
    }
    nict_set_systime_setter(nullptr);
}

TEST_F(Register, KeepAliveOptionsOfTheFirstAccount)
{
    cmdline.reg_mode = 2;
    alias *acc = rig.account(0, {"100", "101"}, 0);  // counts as registered
    rig.account(1, {"200"}, 0);
    start();
    rig.run_ms(1000);
    EXPECT_EQ(2u, rig.requests("OPTIONS").size());  // one per identity, 1 s after the start
    rig.run_ms(90000);
    EXPECT_EQ(4u, rig.requests("OPTIONS").size());
    acc->state = ALIAS_STATE_UNREGISTERED;
    rig.run_ms(95000);
    EXPECT_EQ(4u, rig.requests("OPTIONS").size());
    EXPECT_EQ(1, rig.count_of(alias_options_timer));  // every 5 s, one timer
    EXPECT_EQ(NOT_REGISTERED_RETRY_MS, rig.period_of(alias_options_timer));
}

struct Mwi : Register {
    alias *acc = nullptr;
    void SetUp() override
    {
        rig.ph.mwi = 1;
        acc = rig.account(0, {"100"}, 0);
        acc->state = ALIAS_STATE_REGISTERED;
        ASSERT_EQ(0, group_subscriber(rig.g, &rig.a.timers));
    }
};

TEST_F(Mwi, TheWholeToTagIsKeptForTheRefresh)
{
    rig.run_ms(2000);
    ASSERT_EQ(1u, rig.requests("SUBSCRIBE").size());
    EXPECT_EQ(2000, rig.last("SUBSCRIBE").at_ms);
    const std::string tag(37, 'a');
    rig.reply(rig.last("SUBSCRIBE"), 200, "OK", "Expires: 40\r\n", tag);
    EXPECT_EQ(tag, acc->mwi_to_tag.value_or(""));
    EXPECT_EQ(nullptr, acc->sub_txn);
    rig.run_ms(20001);
    ASSERT_EQ(2u, rig.requests("SUBSCRIBE").size());
    EXPECT_TRUE(rig.last("SUBSCRIBE").header("To").ends_with(";tag=" + tag)) << rig.last("SUBSCRIBE").header("To");
}

TEST_F(Mwi, FailuresBackOffAndForbiddenStops)
{
    rig.run_ms(2000);
    // 202 is a failure: the next one 10 s after the transaction ends (timer K).
    rig.reply(rig.last("SUBSCRIBE"), 202, "Accepted");
    const int64_t answered = rig.now_ms();
    rig.run_ms(15001);
    ASSERT_EQ(2u, rig.requests("SUBSCRIBE").size());
    EXPECT_NEAR(answered + 15000, rig.last("SUBSCRIBE").at_ms, 1);
    // A challenge is answered at once with credentials.
    rig.reply(rig.last("SUBSCRIBE"), 401, "Unauthorized", WWW_CHALLENGE);
    rig.run_ms(1);
    ASSERT_EQ(3u, rig.requests("SUBSCRIBE").size());
    EXPECT_TRUE(rig.last("SUBSCRIBE").has("Authorization: Digest"));
    rig.reply(rig.last("SUBSCRIBE"), 403, "Forbidden");
    rig.run_ms(200000);
    EXPECT_EQ(3u, rig.requests("SUBSCRIBE").size());
    EXPECT_EQ(0, rig.count_of(alias_subscriber_timer));
}

TEST_F(Register, MessageAndNotifyFromTheUi)
{
    cmdline.mul_num = 1;
    alias *acc = rig.account(0, {"100", "101"}, 0);
    acc->state = ALIAS_STATE_REGISTERED;
    contact *second = acc->contacts.next(acc->contacts.first());
    const std::string cached = "Digest username=\"l101\", realm=\"example.com\", nonce=\"n0nce\", "
                               "uri=\"sip:10.0.0.5\", response=\"0123456789abcdef0123456789abcdef\"";
    ASSERT_EQ(0, sip_authorization_init(second->authorization));
    ASSERT_EQ(0, sip_authorization_parse(*second->authorization, cached));
    line *l = rig.lines[0];
    EXPECT_EQ(0, alias_message(l, "555\nhello\nthere"));
    EXPECT_EQ(0, alias_message(l, "#2555\nhi"));
    EXPECT_EQ(-1, alias_message(l, "555 without line feed"));
    const std::string longest = "555 " + std::string(NOTIFY_ID_MAX, 'i');
    const std::string too_long = longest + "i";
    EXPECT_EQ(0, alias_notify(l, longest.c_str()));
    EXPECT_EQ(-1, alias_notify(l, too_long.c_str()));
    EXPECT_EQ(-1, alias_notify(l, "555"));
    rig.run_ms(1);
    const std::vector<sent_request> messages = rig.requests("MESSAGE");
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(0u, messages[0].text.find("MESSAGE sip:555@10.0.0.5 SIP/2.0\r\n"));
    EXPECT_TRUE(messages[0].text.ends_with("\r\n\r\nhello\nthere")) << messages[0].text;
    EXPECT_EQ("", messages[0].header("Authorization"));
    EXPECT_TRUE(messages[1].has("sip:101@")) << messages[1].text;  // identity 2
    EXPECT_EQ(cached, messages[1].header("Authorization"));
    const sent_request notify = rig.last("NOTIFY");
    EXPECT_EQ("message-status", notify.header("Event"));
    EXPECT_TRUE(notify.text.ends_with("Messages-Read: yes\r\nMessage-ID: " + std::string(35, 'i')));
    EXPECT_EQ(1u, rig.requests("NOTIFY").size());
    // Without a registered account nothing goes.
    acc->state = ALIAS_STATE_UNREGISTERED;
    EXPECT_EQ(-1, alias_message(l, "555\nhello"));
}

TEST_F(Register, AReleasedTransactionIsQueuedOnceAndHeldNowhere)
{
    alias *acc = rig.account(0, {"100"});
    start();
    rig.run_ms(1);
    contact *c = acc->contacts.first();
    sip_transaction *txn = c->reg_txn;
    ASSERT_NE(nullptr, txn);
    acc->sub_txn = txn;
    phone_release_transaction(&rig.ph, txn);
    phone_release_transaction(&rig.ph, txn);
    kill_transaction(SIP_TXN_NICT, txn);
    EXPECT_EQ(1, rig.ph.killed.count());
    EXPECT_EQ(nullptr, c->reg_txn);
    EXPECT_EQ(nullptr, acc->sub_txn);
    rig.step();
    EXPECT_EQ(0, rig.ph.killed.count());
    EXPECT_EQ(0, rig.transactions(SIP_TXN_NICT));
}

}  // namespace
