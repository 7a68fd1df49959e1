// The UI link's reader against a recording machine (every command's event
// and field effects, the edge cases of the prefix table, the 1023-byte cut),
// the console's reading and writing, and the sender that never blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.h"
#include "line/line_fsm.h"
#include "line/line_io.h"
#include "line_ui_fixture.h"
#include "recording_fsm.h"
#include "sip/sipmsg_request.h"
#include "ui/uitrans.h"

namespace {

struct UiTrans : ::testing::Test, line_ui_fixture {
    recording_fsm rec;
    int pair[2] = {-1, -1};
    ksock reader;

    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
        ksock_init(&reader, nullptr);
        reader.fd = pair[0];
        reader.user = line_arg(l);
        l->nm_state = LINE_STATE_IDLE;
    }
    void TearDown() override
    {
        close(pair[0]);
        close(pair[1]);
        ksock_free(&reader);
        sip_debug = 0;
        sipmsg_calling_number.reset();
    }
    // One datagram from the UI side, read by the readable handler.
    void command(const std::string &text)
    {
        ASSERT_EQ(send(pair[1], text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(ui_trans_recv(&reader), 0);
    }
    // The debug lines a command gives.
    std::string debug_of(const std::string &text)
    {
        sip_debug = 1;
        testing::internal::CaptureStderr();
        command(text);
        sip_debug = 0;
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(UiTrans, CommandsPostTheirEvents)
{
    const struct {
        const char *text;
        std::vector<int> events;
    } rows[] = {
        {"hd", {LUE_HOOK_ON}},          {"hu", {LUE_HOOK_OFF}},        {"hf", {LUE_HOOK_FLASH}},
        {"ssack", {}},                  {":hold", {LUE_HOLD}},         {":transfer", {LUE_TRANSFER}},
        {":conf", {LUE_LOCAL_CONF}},    {":logout", {LUE_LOGOUT}},     {":login", {LUE_LOGIN}},
        {":btransfer", {LUE_BTRANSFER}}, {":retrieve", {LUE_RETRIEVE}}, {"ced", {}},
        {"DISPATCH 1", {}},             {"DND", {LUE_DND}},            {"RMALT", {LUE_RMALT}},
        {"CLINE 480", {LUE_CHANGE_LINE}}, {"mdebug", {}},              {"CRST", {}},
        {"MSG hello", {}},              {"NTF 2", {}},                 {"INFO a", {}},
        {"dtmfmute", {}},               {"MGOPEN 3", {}},              {"MG3", {}},
        {"MGCLOSE", {}},                {"HWX", {}},                   {"HWINDISABLE", {}},
        {"RPID", {}},                   {"PNUM 1", {}},                {"", {}},
        {"123#", {LUE_INPUT}},          {"hello", {LUE_INPUT}},        {"\n", {LUE_INPUT}},
    };
    for (const auto &row : rows) {
        recorded_events().clear();
        command(row.text);
        EXPECT_EQ(rec.events(), row.events) << '"' << row.text << '"';
    }
    EXPECT_EQ(l->input, " ");  // a line feed alone is a blank, not an empty text
}

TEST_F(UiTrans, FieldEffects)
{
    command("hu 486");
    EXPECT_EQ(recorded_events().back().cline, 486);
    command("hu486");
    EXPECT_EQ(recorded_events().back().cline, 0);
    command("CLINE 480");
    EXPECT_EQ(recorded_events().back().cline, 480);

    command("123#");
    EXPECT_EQ(recorded_events().back().input, "123#");
    command(std::string("hd\0hu", 5));  // a NUL ends the text
    EXPECT_EQ(rec.events().back(), LUE_HOOK_ON);
    command(std::string(1500, 'a'));
    EXPECT_EQ(l->input, std::string(UI_COMMAND_MAX, 'a'));

    // "HW": the flags change with or without --hwf-mode; the events only without.
    recorded_events().clear();
    command("HWF");
    EXPECT_EQ(l->i_hwf, 1);
    l->i_disable_in = 1;
    command("HWS");
    ASSERT_EQ(rec.events(), (std::vector<int>{LUE_HWF, LUE_HWS}));
    EXPECT_EQ(recorded_events()[1].i_disable_in, 0);  // cleared before the event
    EXPECT_EQ(recorded_events()[1].i_hwf, 1);         // cleared after it
    EXPECT_EQ(l->i_hwf, 0);
    command("HWINDISABLE");
    EXPECT_EQ(l->i_disable_in, 1);
    cmdline.hwf_mode = 1;
    recorded_events().clear();
    command("HWF");
    EXPECT_EQ(l->i_hwf, 1);
    command("HWS");
    EXPECT_EQ(l->i_hwf, 0);
    EXPECT_EQ(l->i_disable_in, 0);
    EXPECT_TRUE(rec.events().empty());

    // "RPID" and "PNUM" drop the last character (the UI side's line end).
    l->rpid = "old";
    command("RPID");
    EXPECT_FALSE(l->rpid);
    command("RPID 1234\n");
    EXPECT_EQ(l->rpid, "1234");
    command("RPID x");
    EXPECT_EQ(l->rpid, "");
    command("PNUM 5551\n");
    EXPECT_EQ(sipmsg_calling_number, "5551");
    command("PNUM ");
    EXPECT_FALSE(sipmsg_calling_number);

    // "CRST" clears every line's count in the group; "SIP_DEBUG" sets the switch.
    line *other = r.add_line(g, 2);
    l->i_count = 4;
    other->i_count = 7;
    command("CRST");
    EXPECT_EQ(l->i_count + other->i_count, 0);
    command("SIP_DEBUG 1");
    EXPECT_EQ(sip_debug, 1);
    command("SIP_DEBUG 0");
    EXPECT_EQ(sip_debug, 0);

    // "ced" needs the line's T.38; "DISPATCH" needs --dispatch and 1 to 5.
    recorded_events().clear();
    l->t38 = 1;
    command("ced");
    cmdline.dispatch = 1;
    for (const char *text : {"DISPATCH 1", "DISPATCH 2", "DISPATCH 3", "DISPATCH 4", "DISPATCH 5", "DISPATCH 6",
                             "DISPATCH x"})
        command(text);
    EXPECT_EQ(rec.events(), (std::vector<int>{LUE_T38, LUE_DISPATCHING_KEEP_HOLD, LUE_DISPATCHING_KEEP_REJECT,
                                              LUE_DISPATCHING_REFRESH, LUE_DISPATCHING_DROP_ANSWER,
                                              LUE_DISPATCHING_HOLD_ANSWER}));
}

TEST_F(UiTrans, FlashAndRetrieveKeepACallIdOnlyOnAConsolePhone)
{
    const struct {
        const char *text;
        int console_phone;
        int kind;
        const char *callid;  // nullptr: none
    } rows[] = {
        {":retrieve2 abcdef", 1, 2, "abcdef"}, {":retrieve2 ab", 1, 2, nullptr}, {":retrieve2 abcdef", 0, 2, nullptr},
        {":retrieve", 1, 0, nullptr},          {"hf3 wxyz", 1, 3, "wxyz"},        {"hf5 wxyz", 1, 0, nullptr},
        {"hf", 1, 0, nullptr},                 {"hd abcd", 1, 0, "abcd"},         {"hd abc", 1, 0, nullptr},
    };
    for (const auto &row : rows) {
        cmdline.console_phone = row.console_phone;
        l->flash_callid = "stale";
        l->flash_kind = 9;
        command(row.text);
        const recorded_event &e = recorded_events().back();
        if (std::string(row.text).starts_with("hd"))
            EXPECT_EQ(l->flash_kind, 9) << row.text;  // a pick-up leaves the kind
        else
            EXPECT_EQ(e.flash_kind, row.kind) << row.text;
        EXPECT_EQ(e.flash_callid, row.callid ? std::optional<std::string>(row.callid) : std::nullopt) << row.text;
    }
    cmdline.console_phone = 0;
    l->flash_callid = "kept";
    command("hd abcd");
    EXPECT_EQ(l->flash_callid, "kept");
}

TEST_F(UiTrans, TextsOfLaterActionsAreTakenWithTheirLineFeeds)
{
    // "MSG" keeps its line feed, "INFO" gets a blank in its place.
    EXPECT_NE(debug_of("MSG a\nb").find("MSG not sent: a\nb\n"), std::string::npos);
    EXPECT_NE(debug_of("INFO a\nb").find("INFO not sent: a b\n"), std::string::npos);
    EXPECT_NE(debug_of("NTF 3").find("NTF not sent: 3\n"), std::string::npos);
    EXPECT_STREQ(ui_dtmf_value("dtmfmute"), "1");
    EXPECT_STREQ(ui_dtmf_value("dtmf mute"), "0");  // the text from 4 begins with the blank
    EXPECT_NE(debug_of("dtmfmute").find("dtmfstart=1"), std::string::npos);
    EXPECT_TRUE(rec.events().empty());
    // "MG" without a client changes nothing.
    EXPECT_NE(debug_of("MGOPEN 3").find("open mg3!"), std::string::npos);
    EXPECT_NE(debug_of("MG3").find("open mg0!"), std::string::npos);
    EXPECT_NE(debug_of("MGCLOSE").find("close!"), std::string::npos);
}

TEST_F(UiTrans, ConsoleActsOnEveryLineAndStopsAtItsEnd)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    l->ui_addr.reset();
    reader.fd = p[0];
    const std::string input = "hu 486\nhd\n" + std::string(1500, 'x') + "\nDND";
    ASSERT_EQ(write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(p[1]);
    for (int i = 0; i < 5 && reader.fd >= 0; i++)
        ASSERT_EQ(ui_trans_recv(&reader), 0);
    EXPECT_EQ(rec.events(), (std::vector<int>{LUE_HOOK_OFF, LUE_HOOK_ON, LUE_INPUT, LUE_DND}));
    EXPECT_EQ(recorded_events()[0].cline, 486);
    EXPECT_EQ(recorded_events()[2].input, std::string(UI_COMMAND_MAX, 'x'));
    EXPECT_EQ(reader.fd, -1);  // no longer watched, not closed
    EXPECT_NE(fcntl(p[0], F_GETFD), -1);
    close(p[0]);
    // Nothing to read now: the reader returns at once instead of waiting.
    ASSERT_EQ(pipe(p), 0);
    reader.fd = p[0];
    EXPECT_EQ(ui_trans_recv(&reader), 0);
    EXPECT_EQ(reader.fd, p[0]);
    close(p[1]);
    EXPECT_EQ(ui_trans_error_callback(&reader), 0);  // the hang-up reads the end
    EXPECT_EQ(reader.fd, -1);
    close(p[0]);
}

TEST_F(UiTrans, ConsoleTextsGoToStandardOutputInCyan)
{
    l->ui_addr.reset();
    testing::internal::CaptureStdout();
    EXPECT_EQ(line_ui_send(l, "SVRD2"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\033[1;36mSVRD2\n\033[m");
    EXPECT_TRUE(sent().empty());
}

TEST_F(UiTrans, SenderDropsWhatCannotLeaveWithoutWaiting)
{
    // A UI side bound at a path that never reads.
    char dir[] = "/tmp/uitrans.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/ui";
    const int ui = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(ui, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    l->ui_addr = path;
    ksock *ks = ksock_find(&r.a->registry, fd);
    int delivered = 0;
    int dropped = 0;
    for (int i = 0; i < 2000 && !dropped; i++) {
        ASSERT_EQ(line_ui_send(l, "idle"), 0);
        ASSERT_EQ(ks->send_queue.count, 1);
        (ui_trans_send(ks) == 0 ? delivered : dropped)++;
        EXPECT_EQ(ks->send_queue.count, 0);  // one text per writable event, sent or dropped
    }
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(dropped, 1);
    char buf[16];
    EXPECT_EQ(recv(ui, buf, sizeof buf, 0), 5);  // the text and its NUL
    EXPECT_EQ(std::string(buf, 5), std::string("idle", 5));
    // A full queue takes no more.
    for (int i = 0; i < LINE_UI_QUEUE_MAX; i++)
        ASSERT_EQ(line_ui_send(l, "x"), 0);
    EXPECT_EQ(line_ui_send(l, "x"), -1);
    EXPECT_EQ(ks->send_queue.count, LINE_UI_QUEUE_MAX);
    close(ui);
    unlink(path.c_str());
    rmdir(dir);
}

}  // namespace
