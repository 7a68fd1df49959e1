/*
 * Checks how the SIP timer settings are made from named configuration strings: defaults, ranges,
 * units, the debug line and the environment as a source. Most tests fill a shared key table, run
 * set_sip_default_value_from with a fake getter that reads it, and then look at the global
 * sip_timers the run has written. Table, record of asked keys and sip_debug are shared state too,
 * so the fixture clears them between tests. The last test has no fixture and takes real
 * environment variables through set_sip_default_value instead.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "sip/sipcfg.h"
#include "core/syscfg.h"

namespace {

// Table and record stand at namespace scope because the getter is a plain function whose only
// argument is the key.
std::map<std::string, std::string> keys;
std::vector<std::string> asked;

// Tells an absent key (null) from one that is present, whatever its text. The pointer leads into
// the map's own string, so it holds only until the test next changes keys.
const char *fake_get(const char *key)
{
    // Recorded before the lookup, so keys that are absent are counted as asked too.
    asked.emplace_back(key);
    const auto it = keys.find(key);
    return it == keys.end() ? nullptr : it->second.c_str();
}

struct SipcfgTest : ::testing::Test {
    void SetUp() override
    {
        keys.clear();
        asked.clear();
        sip_debug = 0;
    }
    // The switch is global, and the test at the end of the file runs without this fixture's SetUp;
    // a 1 left behind would reach it.
    void TearDown() override { sip_debug = 0; }
};

TEST_F(SipcfgTest, AsksTheNineKeysInOrderAndKeepsDefaultsWhenAbsent)
{
    set_sip_default_value_from(fake_get);
    const std::vector<std::string> order = {
        "RETRANSMIT_T1",   "RETRANSMIT_T2",       "NON_INVITE_TS_EXP",      "INVITE_TS_EXP",         "UNANSWER_EXP",
        "UNANSWER_FW_EXP", "CALLEE_UNANSWER_EXP", "SIP_MSG_POUND_AS_POUND", "SIP_KEEPALIVE_INTERVAL"};
    // Comparing whole vectors also catches a key that is asked twice or left out, not just a
    // changed order.
    EXPECT_EQ(order, asked);

    // Two kinds of default: the first four settings stay at -1 when their key is absent, the other
    // five have a definite value. An absent key is thus not the same as a bad one: RETRANSMIT_T1
    // gives -1 when absent but 500 when out of range.
    EXPECT_EQ(-1, sip_timers.t1_ms);
    EXPECT_EQ(-1, sip_timers.t2_ms);
    EXPECT_EQ(-1, sip_timers.non_invite_expiry_ms);
    EXPECT_EQ(-1, sip_timers.invite_expiry_ms);
    EXPECT_EQ(180000, sip_timers.unanswer_exp_ms);
    EXPECT_EQ(30000, sip_timers.unanswer_fw_exp_ms);
    EXPECT_EQ(0, sip_timers.callee_unanswer_exp_ms);
    EXPECT_EQ(10, sip_timers.keepalive_interval_s);
    EXPECT_EQ(0, sip_timers.pound_as_pound);
}

TEST_F(SipcfgTest, EachRunStartsFromTheDefaults)
{
    keys = {{"RETRANSMIT_T1", "1000"}, {"UNANSWER_EXP", "60"}, {"SIP_MSG_POUND_AS_POUND", "1"}};
    set_sip_default_value_from(fake_get);
    EXPECT_EQ(1000, sip_timers.t1_ms);
    // With the table empty, the second run must drop the 1000 ms of the first. A function that
    // only wrote the keys it found would keep it and fail here.
    keys.clear();
    set_sip_default_value_from(fake_get);
    EXPECT_EQ(sip_timer_settings{}, sip_timers);
}

// One row sets a single key and names the one setting it may change. The pointer to member lets
// the same loop check settings of different names, as long as they are int.
struct key_case {
    const char *key;
    const char *value;
    int sip_timer_settings::*field;
    int expected;
};

using S = sip_timer_settings;

// Ranges, units, fall-backs, base-0 numbers, and values whose product by 1000
// wraps a 32-bit int into a range.
const key_case key_cases[] = {
    {"RETRANSMIT_T1", "200", &S::t1_ms, 200},
    {"RETRANSMIT_T1", "2000", &S::t1_ms, 2000},
    {"RETRANSMIT_T1", "199", &S::t1_ms, 500},
    {"RETRANSMIT_T1", "2001", &S::t1_ms, 500},
    {"RETRANSMIT_T1", "0x1f4", &S::t1_ms, 500},
    {"RETRANSMIT_T1", "0310", &S::t1_ms, 200},  // octal
    {"RETRANSMIT_T1", "abc", &S::t1_ms, 500},
    {"RETRANSMIT_T1", "-300", &S::t1_ms, 500},
    {"RETRANSMIT_T1", "4294967796", &S::t1_ms, 500},  // 500 modulo 2^32
    {"RETRANSMIT_T1", "4294967496", &S::t1_ms, 500},  // 200 modulo 2^32, inside the range
    {"RETRANSMIT_T2", "-4294964296", &S::t2_ms, 4000},  // 3000 modulo 2^32
    {"RETRANSMIT_T1", "", &S::t1_ms, -1},
    {"RETRANSMIT_T2", "2000", &S::t2_ms, 2000},
    {"RETRANSMIT_T2", "8000", &S::t2_ms, 8000},
    {"RETRANSMIT_T2", "1999", &S::t2_ms, 4000},
    {"RETRANSMIT_T2", "8001", &S::t2_ms, 4000},
    {"NON_INVITE_TS_EXP", "181", &S::non_invite_expiry_ms, 32000},
    {"NON_INVITE_TS_EXP", "180", &S::non_invite_expiry_ms, 180000},
    {"NON_INVITE_TS_EXP", "2", &S::non_invite_expiry_ms, 2000},
    {"NON_INVITE_TS_EXP", "1", &S::non_invite_expiry_ms, 32000},
    {"NON_INVITE_TS_EXP", "4294970", &S::non_invite_expiry_ms, 32000},  // would wrap to 2704 ms
    {"INVITE_TS_EXP", "4", &S::invite_expiry_ms, 180000},
    {"INVITE_TS_EXP", "5", &S::invite_expiry_ms, 5000},
    {"INVITE_TS_EXP", "0x3c", &S::invite_expiry_ms, 60000},
    {"INVITE_TS_EXP", "360", &S::invite_expiry_ms, 360000},
    {"INVITE_TS_EXP", "361", &S::invite_expiry_ms, 180000},
    {"INVITE_TS_EXP", "4294975", &S::invite_expiry_ms, 180000},  // would wrap to 7704 ms
    {"INVITE_TS_EXP", "", &S::invite_expiry_ms, -1},
    {"UNANSWER_EXP", "31", &S::unanswer_exp_ms, 32000},
    {"UNANSWER_EXP", "600", &S::unanswer_exp_ms, 600000},
    {"UNANSWER_EXP", "601", &S::unanswer_exp_ms, 32000},
    {"UNANSWER_EXP", "", &S::unanswer_exp_ms, 180000},
    {"UNANSWER_FW_EXP", "4", &S::unanswer_fw_exp_ms, 30000},
    {"UNANSWER_FW_EXP", "5", &S::unanswer_fw_exp_ms, 5000},
    {"UNANSWER_FW_EXP", "600", &S::unanswer_fw_exp_ms, 600000},
    {"UNANSWER_FW_EXP", "4294975", &S::unanswer_fw_exp_ms, 30000},
    {"CALLEE_UNANSWER_EXP", "15", &S::callee_unanswer_exp_ms, 0},
    {"CALLEE_UNANSWER_EXP", "16", &S::callee_unanswer_exp_ms, 16000},
    {"CALLEE_UNANSWER_EXP", "2147483", &S::callee_unanswer_exp_ms, 2147483000},
    {"CALLEE_UNANSWER_EXP", "2147484", &S::callee_unanswer_exp_ms, 0},  // beyond INT_MAX ms
    {"CALLEE_UNANSWER_EXP", "4294984", &S::callee_unanswer_exp_ms, 0},  // would wrap to 16704 ms
    {"CALLEE_UNANSWER_EXP", "99999999999999999999", &S::callee_unanswer_exp_ms, 0},
    {"SIP_KEEPALIVE_INTERVAL", "0", &S::keepalive_interval_s, 10},
    {"SIP_KEEPALIVE_INTERVAL", "1", &S::keepalive_interval_s, 1},
    {"SIP_KEEPALIVE_INTERVAL", "600", &S::keepalive_interval_s, 600},
    {"SIP_KEEPALIVE_INTERVAL", "601", &S::keepalive_interval_s, 10},
    {"SIP_MSG_POUND_AS_POUND", "1", &S::pound_as_pound, 1},
    {"SIP_MSG_POUND_AS_POUND", "yes", &S::pound_as_pound, 0},
    {"SIP_MSG_POUND_AS_POUND", "11", &S::pound_as_pound, 0},
    {"SIP_MSG_POUND_AS_POUND", "", &S::pound_as_pound, 0},
};

// Runs each row alone against otherwise absent keys. For example "0x3c" for INVITE_TS_EXP is 60
// seconds, within 5 to 360, and becomes 60000 ms, while "361" falls back to 180000.
TEST_F(SipcfgTest, RangesUnitsAndFallBacks)
{
    for (const key_case &c : key_cases) {
        // All rows share the same two checks, so the trace is what tells which row failed.
        SCOPED_TRACE(std::string(c.key) + "=\"" + c.value + "\"");
        keys = {{c.key, c.value}};
        set_sip_default_value_from(fake_get);
        // Starts as the defaults and takes the row's one value; comparing the whole struct then
        // shows a key that spills into a neighbouring setting.
        sip_timer_settings expected;
        expected.*c.field = c.expected;
        EXPECT_EQ(c.expected, sip_timers.*c.field);
        EXPECT_EQ(expected, sip_timers) << "another setting changed";
    }
}

// The same keys are run twice, silent with sip_debug at 0 and printed with 1. The line shows
// converted values: the 20 seconds of NON_INVITE_TS_EXP appear as 20000.
TEST_F(SipcfgTest, DebugLineShowsAbsentLayerValuesAsMinusOne)
{
    keys = {{"RETRANSMIT_T1", "300"}, {"NON_INVITE_TS_EXP", "20"}};
    testing::internal::CaptureStderr();
    set_sip_default_value_from(fake_get);
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    sip_debug = 1;
    testing::internal::CaptureStderr();
    set_sip_default_value_from(fake_get);
    const std::string err = testing::internal::GetCapturedStderr();
    // Searched for rather than compared whole, so other text may stand around the line.
    EXPECT_NE(std::string::npos, err.find("\n\tt1=300 t2=-1 iv_ts=-1 non_iv_ts=20000 unanswer_exp=180000\n")) << err;
}

TEST(SipcfgSyscfg, FallsBackToTheEnvironmentWithoutAServer)
{
    // The expected values below are the environment's, so the test means something only where no
    // server can answer first.
    if (access(SYSCFG_SERVER_PATH, F_OK) == 0)
        GTEST_SKIP() << SYSCFG_SERVER_PATH << " exists: a live server would answer instead of the environment";
    syscfg_set_reply_timeout(100);
    // Variables inherited from the shell would upset the check that t1_ms stays at -1, so all nine
    // keys are removed before four are set.
    for (const char *k : {"RETRANSMIT_T1", "RETRANSMIT_T2", "NON_INVITE_TS_EXP", "INVITE_TS_EXP", "UNANSWER_EXP",
                          "UNANSWER_FW_EXP", "CALLEE_UNANSWER_EXP", "SIP_MSG_POUND_AS_POUND", "SIP_KEEPALIVE_INTERVAL"})
        unsetenv(k);
    setenv("INVITE_TS_EXP", "0x3c", 1);
    setenv("CALLEE_UNANSWER_EXP", "16", 1);
    setenv("SIP_MSG_POUND_AS_POUND", "1", 1);
    setenv("SIP_KEEPALIVE_INTERVAL", "30", 1);
    set_sip_default_value();
    EXPECT_EQ(-1, sip_timers.t1_ms);
    EXPECT_EQ(60000, sip_timers.invite_expiry_ms);
    EXPECT_EQ(16000, sip_timers.callee_unanswer_exp_ms);
    EXPECT_EQ(1, sip_timers.pound_as_pound);
    EXPECT_EQ(30, sip_timers.keepalive_interval_s);
    // The environment belongs to the whole process; the four variables would otherwise outlive
    // this test.
    for (const char *k : {"INVITE_TS_EXP", "CALLEE_UNANSWER_EXP", "SIP_MSG_POUND_AS_POUND", "SIP_KEEPALIVE_INTERVAL"})
        unsetenv(k);
}

}  // namespace
