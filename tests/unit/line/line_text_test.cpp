// The texts of a line: number and name precedence and the quote rules, the
// busy table, the call record with and without identity, the identity
// notices, the pending display per mode, and network text kept on its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/line_text.h"
#include "line_ui_fixture.h"
#include "parser/sip_from.h"
#include "parser/sip_uri.h"

namespace {

// Each test gets a fresh line from line_ui_fixture, adds calls with add_call and reads what the
// line sent with texts(). The options and ui_mode are set by the tests directly, so a test that
// changes modes midway has to put them back itself.
struct LineText : ::testing::Test, line_ui_fixture {
    // A call of the line whose dialog's remote party is `display` <sip:user@h>.
    call *add_call(const char *user, const char *display, bool current, int kind = CALL_KIND_NORMAL)
    {
        // Every call made here gets the id "cid-1", the id that later shows up in the INCOMING
        // notice. A test with two calls therefore can't tell them apart by id, but by user.
        call *c = r.add_call(l, "cid-1", current);
        c->kind = kind;
        // This must come first, because the reference below dereferences remote_uri.
        EXPECT_EQ(0, sip_from_init(c->dialog->remote_uri));
        sip_from &remote = *c->dialog->remote_uri;
        // A null display leaves the display name unset, which differs from an empty text: it
        // stands for a caller who sent no name at all.
        if (display)
            sip_text_set(remote, remote.display_name, display);
        // The uri record must exist before the user is written through it, and it is made even
        // when user is null.
        remote.uri.reset(sip_record_new<sip_uri>(remote));
        if (user)
            sip_text_set(remote, remote.uri->username, user);
        return c;
    }
    // Returns the messages sent since the last call, without their final NUL. A second call starts
    // from nothing again, so each expectation covers just the steps since the one before it.
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (std::string s : sent()) {
            s.pop_back();  // the NUL
            out.push_back(s);
        }
        return out;
    }
};

// Sources are added from weakest to strongest, each new one having to win: dial_number "555", then
// the remote user "alice", then rpid_number "200", then pai_number "100".
TEST_F(LineText, NumberAndNamePrecedence)
{
    EXPECT_EQ(line_remote_number(l), "");
    l->dial_number = "555";
    EXPECT_EQ(line_remote_number(l), "555");  // no call
    EXPECT_EQ(line_remote_name(l), "");
    // The display text has a quoted part followed by a stray x; the name expected further down is
    // the quoted part alone, Alice A.
    call *c = add_call("alice", "\"Alice A\" x", true);
    EXPECT_EQ(line_remote_number(l), "alice");
    c->rpid_number = "200";
    EXPECT_EQ(line_remote_number(l), "200");
    c->pai_number = "100";
    EXPECT_EQ(line_remote_number(l), "100");
    EXPECT_EQ(line_remote_name(l), "Alice A");
    c->pai_name = "Boss";
    EXPECT_EQ(line_remote_name(l), "Boss");
    // Without the dialog even pai_number "100" and pai_name "Boss", both still set on the call, no
    // longer count: the number falls back to the dialled one and the name to empty.
    c->dialog.reset();
    EXPECT_EQ(line_remote_number(l), "555");  // a call without dialog
    EXPECT_EQ(line_remote_name(l), "");
}

TEST_F(LineText, DisplayNameQuoteRulesAndControlCharacters)
{
    // An unquoted text is taken whole; otherwise the name is what follows the first quote, up to
    // the next quote or the end. So x "Bob gives Bob although the quote is never closed, and "A"
    // "B" gives just A.
    const struct {
        const char *display;
        const char *name;
    } rows[] = {
        {nullptr, ""}, {"Bob", "Bob"}, {"\"Bob Smith\"", "Bob Smith"}, {"x \"Bob", "Bob"},
        {"\"A\" \"B\"", "A"}, {"\"\"", ""},
    };
    // One call serves all rows, which is why the row without a display has to reset the name
    // instead of leaving it alone.
    call *c = add_call("u", nullptr, true);
    for (const auto &row : rows) {
        sip_from &remote = *c->dialog->remote_uri;
        if (row.display)
            sip_text_set(remote, remote.display_name, row.display);
        else
            remote.display_name.reset();
        EXPECT_EQ(line_remote_name(l), row.name) << (row.display ? row.display : "none");
        EXPECT_EQ(call_remote_display_name(c), row.name);
    }
    // "%0A" in a caller's user arrives unescaped: it must not start a line.
    sip_from &remote = *c->dialog->remote_uri;
    // The line feed is replaced by a space rather than dropped, so the forged phone-state text
    // stays part of the number.
    sip_text_set(remote, remote.uri->username, "1\nphone-state: IDLE");
    // 300 letters and a line break go in and 255 letters come out: the name is cut at 255
    // characters, well before the break.
    sip_text_set(remote, remote.display_name, std::string(300, 'n') + "\r\n");
    EXPECT_EQ(line_remote_number(l), "1 phone-state: IDLE");
    EXPECT_EQ(call_remote_username(c), "1 phone-state: IDLE");
    EXPECT_EQ(line_remote_name(l), std::string(255, 'n'));
    c->dialog->remote_uri->uri->username.reset();
    EXPECT_EQ(call_remote_username(c), "");
    EXPECT_EQ(call_remote_username(nullptr), "");
}

TEST_F(LineText, BusyReasons)
{
    // Status 0 and 503 stand for codes without a text of their own; they get the same LINE BUSY as
    // 486.
    const struct {
        int status;
        const char *text;
    } rows[] = {{404, "VACANT NUMBER"}, {408, "NO ANSWER"}, {484, "PARTIAL DIAL"}, {486, "LINE BUSY"},
                {0, "LINE BUSY"}, {503, "LINE BUSY"}};
    for (const auto &row : rows) {
        l->last_status = row.status;
        EXPECT_STREQ(line_busy_reason(l), row.text) << row.status;
    }
}

TEST_F(LineText, CallRecordAndIdentityNotices)
{
    alias *acc = r.add_alias(g, 3, {"u0", "u1"});
    call *c = add_call("alice", nullptr, true);
    // The line feed inside the name becomes a space here too, which keeps the record on one line.
    // With no identity option set, the number stands without an index.
    EXPECT_STREQ(line_format_cdr(l, "I", "100", "Al\nice", 1700000000, 12), "CDR I 100 \"Al ice\" 1700000000 12");
    line_notify_identity(l, "USED", "100");
    EXPECT_TRUE(texts().empty());  // neither --mul-svr nor --mul-num

    cmdline.mul_svr = 1;
    EXPECT_EQ(line_identity_index(l), -1);  // the line has no account yet
    // With mul_svr the index comes from the line's alias, while the notice also needs the alias of
    // the call. That is why the record below already has its index while the first notice still
    // sends nothing.
    l->alias = acc;
    EXPECT_EQ(line_identity_index(l), 2);
    // The index is written after a # directly in front of the number, so #2100 reads as index 2
    // and number 100.
    EXPECT_STREQ(line_format_cdr(l, "O", "100", "Bob", 0, 0), "CDR O #2100 \"Bob\" 0 0");
    line_notify_identity(l, "USED", "100");
    EXPECT_TRUE(texts().empty());  // the call has no account
    c->alias = acc;
    line_notify_identity(l, "USED", "100");
    // Set between the two notices: USED goes out without the call id, INCOMING with it after a
    // comma.
    cmdline.console_phone = 1;
    line_notify_identity(l, "INCOMING", "7");
    EXPECT_EQ(texts(), (std::vector<std::string>{"LINE2 USED 100", "LINE2 INCOMING 7,cid-1"}));

    // Resetting the whole struct clears mul_svr and console_phone, so the mul_num checks start
    // from defaults.
    cmdline = cmdline_options{};
    cmdline.mul_num = 1;
    EXPECT_EQ(line_identity_index(l), -1);  // the call has no identity
    // With mul_num the index follows the call's contact, not the alias: the same account that gave
    // 2 above gives 1 here.
    c->contact = acc->default_contact;
    EXPECT_EQ(line_identity_index(l), 1);
    line_notify_identity(l, "USED", "100");
    EXPECT_EQ(texts(), std::vector<std::string>{"LINE1 USED 100"});
    c->contact = nullptr;
}

TEST_F(LineText, PendingDisplayPerMode)
{
    // With nothing pending, plain mode clears the display with a bare SCRI and LED:OFF, CCP mode
    // writes an empty pending line into ccp_info and sends nothing, and mul_num adds LINEX NOPEND
    // in the plain and old modes.
    const struct {
        int ui;
        int mul_num;
        std::vector<std::string> texts;
        const char *ccp;
    } empty_rows[] = {
        {UI_MODE_PLAIN, 0, {"SCRI", "LED:OFF"}, ""},
        {UI_MODE_PLAIN, 1, {"SCRI", "LED:OFF", "LINEX NOPEND"}, ""},
        {UI_MODE_CCP, 0, {}, "pending: \n"},
        {UI_MODE_OLD, 1, {"LINEX NOPEND"}, ""},
    };
    for (const auto &row : empty_rows) {
        ui_mode = row.ui;
        cmdline.mul_num = row.mul_num;
        // line_show_pending_call appends to ccp_info, so text from the previous row would
        // otherwise stay in front.
        memset(l->ccp_info, 0, sizeof l->ccp_info);
        line_show_pending_call(l);
        EXPECT_EQ(texts(), row.texts) << row.ui;
        EXPECT_STREQ(l->ccp_info, row.ccp);
    }
    cmdline = cmdline_options{};
    // Two calls are pending, but the rows below expect just 200 to be shown; 300 appears in none
    // of them.
    add_call("200", nullptr, false, CALL_KIND_HELD);
    add_call("300", nullptr, false, CALL_KIND_WAITING);
    const struct {
        int ui;
        std::vector<std::string> texts;
        const char *ccp;
    } rows[] = {
        {UI_MODE_PLAIN, {"SCRI 200 pending", "LED:ON"}, ""},
        {UI_MODE_CCP, {}, "number: 1\npending: 200\n"},
        {UI_MODE_OLD, {}, ""},
    };
    for (const auto &row : rows) {
        ui_mode = row.ui;
        memset(l->ccp_info, 0, sizeof l->ccp_info);
        if (row.ui == UI_MODE_CCP)
            line_ccp_set(l, "number: %s\n", "1");  // appended after what a handler wrote
        line_show_pending_call(l);
        EXPECT_EQ(texts(), row.texts) << row.ui;
        EXPECT_STREQ(l->ccp_info, row.ccp);
    }
    // Every pending call with --pending-lbc, shown in peer-to-peer mode.
    ui_mode = UI_MODE_PLAIN;
    // With pending_lbc the SCRI and LED texts give way to NOPEND followed by one notice for each
    // of the two calls. In peer-to-peer mode the notices say P2P, and neither 200 nor 300 appears.
    cmdline.pending_lbc = 1;
    cmdline.p2p = 1;
    line_show_pending_call(l);
    EXPECT_EQ(texts(), (std::vector<std::string>{"LINEX NOPEND", "LINE1 PENDING P2P", "LINE1 INCOMING P2P"}));
    // Appending stops at the buffer's end.
    memset(l->ccp_info, 'x', sizeof l->ccp_info - 1);
    // The buffer is now full: 511 characters and the NUL. The call below has no room for its
    // pending line and must leave the text as it is.
    l->ccp_info[sizeof l->ccp_info - 1] = '\0';
    ui_mode = UI_MODE_CCP;
    cmdline.pending_lbc = 0;
    line_show_pending_call(l);
    EXPECT_EQ(std::string(l->ccp_info), std::string(511, 'x'));
}

}  // namespace
