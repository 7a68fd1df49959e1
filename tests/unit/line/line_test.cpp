// The line record and hunting: the first state, the list callbacks, each
// predicate over state, flags and --user-type, and the pickers' tie-breaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options.h"
#include "line/line.h"
#include "phone_records.h"

namespace {

// cmdline, ui_mode and operation_mode are globals, so TearDown resets all three for the tests that
// follow. r is declared before g because g is made from it.
struct LineTest : ::testing::Test {
    phone_records r;
    group *g = r.add_group();
    void SetUp() override { cmdline = cmdline_options{}; }
    void TearDown() override
    {
        cmdline = cmdline_options{};
        ui_mode = UI_MODE_PLAIN;
        operation_mode = 0;
    }
};

TEST_F(LineTest, FirstStateIsStartInProgressOnlyForTheCcpUiInMode2)
{
    struct row {
        int ui;
        int mode;
        int state;
    } rows[] = {
        {UI_MODE_CCP, 2, LINE_STATE_START_IN_PROGRESS},
        {UI_MODE_CCP, 1, LINE_STATE_IDLE_ERROR},
        {UI_MODE_PLAIN, 2, LINE_STATE_IDLE_ERROR},
        {UI_MODE_OLD, 0, LINE_STATE_IDLE_ERROR},
    };
    for (const row &rw : rows) {
        // The first state is chosen during line_create, so both globals must be set before the
        // call.
        ui_mode = rw.ui;
        operation_mode = rw.mode;
        line *l = line_create(g);
        EXPECT_EQ(rw.state, l->nm_state) << rw.ui << " " << rw.mode;
        EXPECT_EQ(RECORD_MARKER_CREATE, l->marker);
        EXPECT_EQ(g, find_owner_by_name(l, "group"));
        EXPECT_NE(nullptr, l->sdpneg);
        line_free(l);
    }
    // This record is on the stack, so line_free has to empty it without deleting it. Its marker
    // reads INIT where line_create leaves CREATE, which tells the two kinds apart.
    line in_place;
    ASSERT_EQ(0, line_init(&in_place, g));
    EXPECT_EQ(RECORD_MARKER_INIT, in_place.marker);
    r.add_call(&in_place, "a", false);
    r.add_call(&in_place, "b", false);
    EXPECT_EQ(0, line_free(&in_place));  // the pending calls go with it
    EXPECT_EQ(0, in_place.pending.count());
    EXPECT_EQ(-1, line_free(nullptr));
}

TEST_F(LineTest, ListCallbacks)
{
    line *l = r.add_line(g, 1);
    // A result of 0 is a match, and the prefix must be present in full: 0201 begins with 02, but
    // 01 is shorter than 010 and does not match.
    l->prefixes = {"010", "02"};
    EXPECT_EQ(0, line_prefix_match(l, "0201"));
    EXPECT_EQ(0, line_prefix_match(l, "0109"));
    EXPECT_EQ(-1, line_prefix_match(l, "01"));
    EXPECT_EQ(-1, line_prefix_match(r.add_line(g, 2), "0201"));  // no prefixes
    EXPECT_EQ(-1, line_prefix_compare(nullptr, "1"));
    EXPECT_EQ(1, line_prefix_compare("2", "1"));

    l->i_count = 9;
    line_clear_count_cb(l, nullptr);
    EXPECT_EQ(0, l->i_count);

    // A made-up pointer used for its value alone: the callback may compare it with inv_txn but
    // must not follow it.
    auto *txn = reinterpret_cast<sip_transaction *>(0x10);
    EXPECT_EQ(1, line_inv_trans_cmp(l, txn));  // no current call
    call *c = r.add_call(l, "id-1", true);
    c->inv_txn = txn;
    EXPECT_EQ(0, line_inv_trans_cmp(l, txn));
    EXPECT_EQ(1, line_inv_trans_cmp(l, nullptr));
    EXPECT_EQ(0, line_pending_callid_prefix_cmp(c, "id-1@h"));
    EXPECT_EQ(1, line_pending_callid_prefix_cmp(c, "id-2@h"));
}

TEST_F(LineTest, HardwareFaultFinds)
{
    // The faulty line is added first, so getting b shows that both callbacks pass over a;
    // line_hwf_cmp too finds a line without the fault.
    line *a = r.add_line(g, 1, LINE_STATE_HWF);
    line *b = r.add_line(g, 2, LINE_STATE_IDLE);
    a->i_hwf = 1;
    EXPECT_EQ(b, (g->lines.find_if<void, line_hwf_cmp>(nullptr)));
    EXPECT_EQ(b, (g->lines.find_if<void, line_search_not_hwf2>(nullptr)));
}

// Which predicate takes a line, by state, flags and --user-type.
TEST_F(LineTest, PredicatesByStateFlagsAndUserType)
{
    line *l = r.add_line(g, 4);
    // An idle line with one of the two flags still passes first fit, and with both it does not;
    // p2p and the idle pickers refuse it for either. Under user type 2 a line in DIAL counts as
    // free for first fit and idle2, but not for p2p or idle4.
    struct row {
        int state;
        int disable_in;
        int hwf;
        int user_type;
        bool busy_check;  // also --df-line and "port" hunting, for the line's own number
        bool p2p;
        bool idle2;
        bool idle4;
    } rows[] = {
        {LINE_STATE_IDLE, 0, 0, 0, true, true, true, true},
        {LINE_STATE_IDLE_UNUSED, 0, 0, 0, true, false, true, true},
        {LINE_STATE_IDLE_ERROR, 0, 0, 0, false, true, false, false},
        {LINE_STATE_CONNECTED, 0, 0, 0, false, false, false, false},
        {LINE_STATE_DIAL, 0, 0, 0, false, false, false, false},
        {LINE_STATE_DIAL, 0, 0, 2, true, false, true, false},
        {LINE_STATE_DIAL, 1, 1, 2, false, false, true, false},  // idle2 ignores the flags in DIAL
        {LINE_STATE_IDLE, 0, 1, 0, true, false, false, false},  // a fault alone: first fit still takes it
        {LINE_STATE_IDLE, 1, 0, 0, true, false, false, false},
        {LINE_STATE_IDLE, 1, 1, 0, false, false, false, false},
        {LINE_STATE_IDLE_ERROR, 0, 1, 0, false, false, false, false},
    };
    for (const row &rw : rows) {
        l->nm_state = rw.state;
        l->i_disable_in = rw.disable_in;
        l->i_hwf = rw.hwf;
        cmdline.user_type = rw.user_type;
        SCOPED_TRACE(testing::Message() << "state " << rw.state << " flags " << rw.disable_in << rw.hwf
                                        << " user-type " << rw.user_type);
        EXPECT_EQ(rw.busy_check, line_busy_check(l) == 0);
        int n = 4;
        // The number and port checks are narrower than first fit: the DIAL row that
        // line_busy_check takes under user type 2 is refused by both.
        const bool idle_number = rw.busy_check && rw.state != LINE_STATE_DIAL;
        EXPECT_EQ(idle_number, line_busy_check_number(l, &n) == 0);
        EXPECT_EQ(idle_number, line_busy_check_port(l, &n) == 0);
        n = 5;
        EXPECT_NE(0, line_busy_check_number(l, &n));
        EXPECT_NE(0, line_busy_check_port(l, &n));
        EXPECT_EQ(rw.p2p, line_not_idle_p2p(l) == 0);
        // The pickers report through best. It must be null again before each one, or the choice of
        // one picker would pass for that of the next.
        line *best = nullptr;
        line_search_idle2(l, &best);
        EXPECT_EQ(rw.idle2, best == l);
        best = nullptr;
        line_search_idle4(l, &best);
        EXPECT_EQ(rw.idle4, best == l);
        best = nullptr;
        line_search_idle3(l, &best);  // no prefixes: never
        EXPECT_EQ(nullptr, best);
    }
}

// Offers the lines to the picker in list order, with best carrying the choice so far; null comes
// back when no line suits.
line *pick(group *g, int (*picker)(line *, line **))
{
    line *best = nullptr;
    for (line *l : g->lines)
        picker(l, &best);
    return best;
}

TEST_F(LineTest, LeastUsedWinsAndTheLaterLineWinsATie)
{
    line *a = r.add_line(g, 1);
    line *b = r.add_line(g, 2);
    line *c = r.add_line(g, 3);
    // With counts 2, 1, 1 line c replaces b, as an equal count is enough to take over. State goes
    // before count: once b is connected, a wins with 2 against 3.
    a->i_count = 2;
    b->i_count = 1;
    c->i_count = 1;
    EXPECT_EQ(c, pick(g, line_search_idle2));
    c->i_count = 3;
    EXPECT_EQ(b, pick(g, line_search_idle2));
    b->nm_state = LINE_STATE_CONNECTED;
    EXPECT_EQ(a, pick(g, line_search_idle2));
    EXPECT_EQ(a, pick(g, line_search_idle4));
}

TEST_F(LineTest, LeastPendingWinsAndTheFirstLineWinsATie)
{
    line *a = r.add_line(g, 1, LINE_STATE_CONNECTED);
    line *b = r.add_line(g, 2, LINE_STATE_CONNECTED);
    line *c = r.add_line(g, 3, LINE_STATE_CONNECTED);
    a->i_hwf = b->i_hwf = c->i_hwf = 1;  // no flag is looked at
    r.add_call(a, "1", false);
    r.add_call(b, "2", false);
    r.add_call(c, "3", false);
    // With one pending call each, a stays, because a later line needs strictly fewer. After a gets
    // a second call, b and c tie at one and the earlier b wins.
    EXPECT_EQ(a, pick(g, line_search_least_pending));
    r.add_call(a, "4", false);
    EXPECT_EQ(b, pick(g, line_search_least_pending));
}

// Prefix hunting: idle3 takes only lines with a prefix of the called number
// (the least used, the later on a tie); idle4 only lines without prefixes.
TEST_F(LineTest, PrefixHunting)
{
    line *a = r.add_line(g, 1);
    line *b = r.add_line(g, 2);
    line *c = r.add_line(g, 3);
    line *d = r.add_line(g, 4);
    a->prefixes = {"0049"};
    b->prefixes = {"0033", "0049"};
    c->prefixes = {"0033"};
    // The number begins with 0049, so a and b fit, b by its second prefix. Equal counts give b, a
    // count of 1 on b gives a, and the fault on a gives b again despite its higher count.
    g->line_prefix_cmp = "00491234";
    EXPECT_EQ(b, pick(g, line_search_idle3));
    b->i_count = 1;
    EXPECT_EQ(a, pick(g, line_search_idle3));
    a->i_hwf = 1;
    EXPECT_EQ(b, pick(g, line_search_idle3));
    g->line_prefix_cmp = "0044";
    EXPECT_EQ(nullptr, pick(g, line_search_idle3));
    // d is the one line without prefixes. Once it rings idle4 finds nothing, although b and c are
    // idle, so lines with prefixes are no fallback.
    EXPECT_EQ(d, pick(g, line_search_idle4));
    d->nm_state = LINE_STATE_RINGING;
    EXPECT_EQ(nullptr, pick(g, line_search_idle4));
}

}  // namespace
