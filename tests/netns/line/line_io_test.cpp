// A line's links over real sockets, with the stand-in UI side (ui-sim) and
// media gateway (mg-sim): greetings and texts per mode over a Unix path and
// UDP, commands from the UI side and from elsewhere, the local path's rights,
// no spinning on a dead UDP peer, a UI side that never reads, and the
// gateway link: codecs, dropped watch, gateway down, hung gateway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/ksock.h"
#include "core/ktimer.h"
#include "core/log.h"
#include "core/options.h"
#include "fake_clock.h"
#include "line/line_fsm.h"
#include "line/line_io.h"
#include "mg/mgcli.h"
#include "mg/mgmap.h"
#include "mg/mgtrans.h"
#include "mg_sim_runner.h"
#include "parser/sdpneg.h"
#include "phone_records.h"
#include "recording_fsm.h"
#include "test_loop.h"
#include "ui/uitrans.h"
#include "ui_sim_runner.h"

namespace {

constexpr const char *MG_PATH = "/tmp/mg0";
constexpr const char *MG_LOG = "/tmp/mg-sim.log";

int64_t wall_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct LineIo : ::testing::Test {
    phone_records r;
    group *g = r.add_group();
    recording_fsm rec;
    ui_sim_runner ui;
    mg_sim_runner mg;

    void SetUp() override
    {
        test_shared_buffer_init();
        ASSERT_EQ(klist_init(&r.a->registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp), 0);
        ASSERT_EQ(ktimer_init(&r.a->timers, r.a.get()), 0);
        mg_trans_set_timers(&r.a->timers);
        mgcli_set_timeout(0);
    }
    void TearDown() override
    {
        for (auto *ks = static_cast<ksock *>(klist_first(&r.a->registry)); ks;
             ks = static_cast<ksock *>(klist_next(&r.a->registry, ks)))
            if (ks->fd > STDERR_FILENO)
                close(ks->fd);
        for (line *l : g->lines)
            l->mgcli.reset();
        klist_destroy(&r.a->registry);
        ktimer_free(&r.a->timers);
        mg_trans_set_timers(nullptr);
        mg_trans_set_reconnect_timer(nullptr);
        mgcli_set_timeout(0);
        ui_mode = UI_MODE_PLAIN;
        cmdline = cmdline_options{};
        sip_debug = 0;
    }

    line *add_line(int number, const std::string &ui_addr, const std::string &local)
    {
        line *l = r.add_line(g, number);
        l->ui_addr = ui_addr;
        l->ui_local_path = local;
        l->mg_addr = MG_PATH;
        return l;
    }
    // Poll passes for about `ms` (the loop's wait, without the timers).
    int pump(int ms)
    {
        int passes = 0;
        for (const int64_t end = wall_ms() + ms; wall_ms() < end; passes++)
            EXPECT_EQ(ksock_poll(&r.a->registry, 20), 0);
        return passes;
    }
    // Polls until the line has recorded `n` events or 3 s passed.
    void pump_events(size_t n)
    {
        for (const int64_t end = wall_ms() + 3000; recorded_events().size() < n && wall_ms() < end;)
            ASSERT_EQ(ksock_poll(&r.a->registry, 20), 0);
    }
    ksock *watch_of(line *l)
    {
        for (auto *ks = static_cast<ksock *>(klist_first(&r.a->registry)); ks;
             ks = static_cast<ksock *>(klist_next(&r.a->registry, ks)))
            if (ks->user == line_arg(l) && ks->on_readable == mg_trans_recv && ks->fd >= 0)
                return ks;
        return nullptr;
    }
    std::vector<std::string> codecs(line *l)
    {
        std::vector<std::string> out;
        for (int i = 0; sdpneg_endof_codecs(l->sdpneg.get(), i) == 0; i++)
            out.push_back(sip_list_get(sdpneg_get_codec(l->sdpneg.get(), i)->attributes, 0)->value.value_or(""));
        return out;
    }
};

TEST_F(LineIo, GreetingsTextsAndCommandsPerModeOverAUnixPath)
{
    ASSERT_TRUE(ui.start({"/tmp/.ippui0", "/tmp/.ippui1", "/tmp/.ippui2"}));
    const struct {
        int mode;
        const char *greeting;  // nullptr: none
    } rows[] = {
        {UI_MODE_PLAIN, "RSIP"},
        {UI_MODE_OLD, nullptr},
        {UI_MODE_CCP, "STATE CCP/1.0\\nphone-state: START-IN-PROGRESS\\n"},
    };
    for (int n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        ui_mode = rows[n].mode;
        const std::string cli = "/tmp/.ippui_cli" + std::to_string(n);
        line *l = add_line(n + 1, "/tmp/.ippui" + std::to_string(n), cli);
        ASSERT_EQ(line_connect_ui(l, &r.a->registry), 0);
        struct stat st{};
        ASSERT_EQ(stat(cli.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);  // only the owner's processes may send
        if (rows[n].greeting) {
            EXPECT_EQ(ui.next(n), rows[n].greeting);  // exact, without NUL
        }
        ASSERT_EQ(line_ui_send(l, "idle"), 0);
        ASSERT_EQ(line_ui_send(l, "bz"), 0);
        pump(100);
        EXPECT_EQ(ui.next(n), "idle\\0");  // one text per datagram, in order, with its NUL
        EXPECT_EQ(ui.next(n), "bz\\0");

        // Commands from the UI side are read; from elsewhere dropped.
        recorded_events().clear();
        ASSERT_TRUE(ui.send_other(n, "hd"));
        ASSERT_TRUE(ui.send_text(n, "hu 486\\n"));
        pump_events(1);
        pump(50);
        ASSERT_EQ(rec.events(), std::vector<int>{LUE_HOOK_OFF});
        EXPECT_EQ(recorded_events()[0].number, n + 1);
        EXPECT_EQ(recorded_events()[0].cline, 486);
    }
}

TEST_F(LineIo, UdpWithAPortAndWithTheDefault)
{
    ASSERT_TRUE(ui.start({"127.0.0.1:7000", "127.0.0.2:5060"}));
    line *a = add_line(1, "127.0.0.1:7000", "");
    line *b = add_line(2, "127.0.0.2", "");
    ASSERT_EQ(line_connect_ui(a, &r.a->registry), 0);
    ASSERT_EQ(line_connect_ui(b, &r.a->registry), 0);
    EXPECT_EQ(ui.next(0), "RSIP");
    EXPECT_EQ(ui.next(1), "RSIP");
    ASSERT_EQ(line_ui_send(b, "SVRD"), 0);
    pump(100);
    EXPECT_EQ(ui.next(1), "SVRD\\0");
    // Commands come back to the line's source address.
    ASSERT_TRUE(ui.send_text(1, "DND"));
    ASSERT_TRUE(ui.send_text(0, "RMALT"));
    pump_events(2);
    ASSERT_EQ(recorded_events().size(), 2u);
    for (const recorded_event &e : recorded_events())
        EXPECT_EQ(e.event, e.number == 2 ? LUE_DND : LUE_RMALT);
}

TEST_F(LineIo, ARegularFileAtTheLocalPathIsKeptAndAStaleSocketReplaced)
{
    const std::string kept = "/tmp/.ippui_cli5";
    std::ofstream(kept) << "precious";
    line *l = add_line(1, "/tmp/.ippui5", kept);
    testing::internal::CaptureStderr();
    EXPECT_EQ(line_connect_ui(l, &r.a->registry), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(kept + " is not a socket"), std::string::npos);
    EXPECT_EQ(read_file(kept), "precious");
    EXPECT_EQ(r.a->registry.count, 0);

    // A socket left by an earlier run is removed and bound again.
    line *m = add_line(2, "/tmp/.ippui6", "/tmp/.ippui_cli6");
    ASSERT_EQ(line_connect_ui(m, &r.a->registry), 0);
    close(m->ui_fd);
    ksock_find(&r.a->registry, m->ui_fd)->fd = -1;
    ASSERT_EQ(line_connect_ui(m, &r.a->registry), 0);
}

TEST_F(LineIo, ADeadUdpPeerLeavesTheLoopAsleep)
{
    line *l = add_line(1, "127.0.0.1:7001", "");  // nobody there
    ASSERT_EQ(line_connect_ui(l, &r.a->registry), 0);
    // The greeting's port-unreachable leaves an error on the socket; once it
    // is read the loop waits in poll again: a handful of passes, not thousands.
    EXPECT_LE(pump(300), 20);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(line_ui_send(l, "idle"), 0);
        EXPECT_LE(pump(300), 20);
    }
}

TEST_F(LineIo, AUiSideThatNeverReadsStopsNeitherTheOtherLinesNorTheLoop)
{
    ASSERT_TRUE(ui.start({"/tmp/.ippui0,noread", "/tmp/.ippui1"}));
    line *stuck = add_line(1, "/tmp/.ippui0", "/tmp/.ippui_cli0");
    line *fine = add_line(2, "/tmp/.ippui1", "/tmp/.ippui_cli1");
    ASSERT_EQ(line_connect_ui(stuck, &r.a->registry), 0);
    ASSERT_EQ(line_connect_ui(fine, &r.a->registry), 0);
    const std::string big(900, 'x');
    const int64_t began = wall_ms();
    for (int i = 0; i < 300; i++) {
        (void)line_ui_send(stuck, big.c_str());
        ASSERT_EQ(line_ui_send(fine, ("n" + std::to_string(i)).c_str()), 0);
        ASSERT_EQ(ksock_poll(&r.a->registry, 0), 0);
        usleep(1000);  // the pace of a loop with other work
    }
    pump(200);
    EXPECT_LT(wall_ms() - began, 3000);
    EXPECT_EQ(ui.count(1, "n"), 300);
    EXPECT_EQ(ui.wait(1, "n299\\0"), "n299\\0");
}

TEST_F(LineIo, CodecsComeFromTheAudioDevicesByType)
{
    const struct {
        std::vector<std::string> devices;
        std::vector<std::string> codecs;
        int pt;  // a row offered, with the gateway name it takes
        const char *gw_name;
    } rows[] = {
        {{"audio:pcm:g729,g729ab,ulaw,g7231,amr"}, {"18 G729/8000", "0 PCMU/8000", "4 G723/8000"}, 4, "g7231"},
        {{"video:audio:gsm", "audio:dsp:alaw"}, {"8 PCMA/8000"}, 8, "alaw"},
    };
    for (const auto &row : rows) {
        std::vector<std::string> args;
        for (const std::string &d : row.devices)
            args.insert(args.end(), {"--device", d});
        ASSERT_TRUE(mg.start(MG_PATH, MG_LOG, args));
        line *l = add_line(1, "/tmp/.ippui0", "/tmp/.ippui_cli0");
        testing::internal::CaptureStdout();
        EXPECT_EQ(line_connect_mg_timer(line_arg(l)), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout(), "");  // the table is printed
        EXPECT_EQ(codecs(l), row.codecs);
        EXPECT_EQ(mg_map_find_by_pt(row.pt)->gw_name, row.gw_name);
        mg.stop();
    }
}

TEST_F(LineIo, ADroppedWatchBringsANewWatchAndHelloAfterASecond)
{
    fake_clock clock;
    ASSERT_TRUE(mg.start(MG_PATH, MG_LOG));
    line *l = add_line(1, "/tmp/.ippui0", "/tmp/.ippui_cli0");
    ASSERT_EQ(group_connect_mg(g, &r.a->timers), 0);
    EXPECT_EQ(ktimer_next_timeout(&r.a->timers), LINE_MG_RETRY_MS + 1);  // due just after
    clock.advance_ms(LINE_MG_RETRY_MS + 1);
    ktimer_run(&r.a->timers);
    ASSERT_NE(watch_of(l), nullptr);
    ASSERT_TRUE(l->mgcli);
    mgcli *first = l->mgcli.get();
    // A call holding a session of the first client.
    call *c = r.add_call(l, "cid", true);
    c->mg_session = mg_create_session(first, 0);
    ASSERT_EQ(c->mg_session, 0);

    mg.signal(SIGUSR1);  // the gateway drops the watch
    ASSERT_TRUE(mg.wait_for(" dropped"));
    for (int i = 0; i < 100 && watch_of(l); i++)
        pump(20);
    ASSERT_EQ(watch_of(l), nullptr);
    EXPECT_EQ(ktimer_next_timeout(&r.a->timers), MG_RECONNECT_MS + 1);  // due just after
    clock.advance_ms(MG_RECONNECT_MS + 1);
    ktimer_run(&r.a->timers);
    EXPECT_NE(watch_of(l), nullptr);
    EXPECT_EQ(mg.count(" HELLO"), 2);
    EXPECT_NE(l->mgcli.get(), nullptr);
    EXPECT_EQ(c->mg_session, -1);  // slot 0 of the new client is not this call's
    EXPECT_EQ(ktimer_next_timeout(&r.a->timers), -1);
}

TEST_F(LineIo, AGatewayThatIsDownIsTriedEverySecond)
{
    fake_clock clock;
    line *l = add_line(1, "/tmp/.ippui0", "/tmp/.ippui_cli0");
    ASSERT_EQ(line_connect_mg_cb(l, &r.a->timers), 0);
    for (int i = 0; i < 3; i++) {
        clock.advance_us(LINE_MG_RETRY_MS * 1000 + 1);  // on the timer's period
        ktimer_run(&r.a->timers);
        EXPECT_EQ(r.a->timers.items.count, 1);
        EXPECT_NEAR(ktimer_next_timeout(&r.a->timers), LINE_MG_RETRY_MS, 2);
        EXPECT_EQ(r.a->registry.count, 0);  // the failed watch is not kept
    }
    // An error reply to the hello: tried again, the watch closed.
    ASSERT_TRUE(mg.start(MG_PATH, MG_LOG, {"--error-on", "hello"}));
    clock.advance_us(LINE_MG_RETRY_MS * 1000 + 1);  // on the timer's period
    ktimer_run(&r.a->timers);
    EXPECT_NEAR(ktimer_next_timeout(&r.a->timers), LINE_MG_RETRY_MS, 2);
    EXPECT_EQ(watch_of(l), nullptr);
    mg.stop();
    ASSERT_TRUE(mg.start(MG_PATH, MG_LOG));
    clock.advance_us(LINE_MG_RETRY_MS * 1000 + 1);  // on the timer's period
    ktimer_run(&r.a->timers);
    EXPECT_TRUE(l->mgcli);
    EXPECT_EQ(ktimer_next_timeout(&r.a->timers), -1);
}

TEST_F(LineIo, AHungGatewayBacksOffEachLineAndIsForgivenOnSuccess)
{
    ASSERT_TRUE(mg.start(MG_PATH, MG_LOG, {"--silent-on", "hello"}));
    mgcli_set_timeout(200);
    line *l = add_line(1, "/tmp/.ippui0", "/tmp/.ippui_cli0");
    for (int want : {2000, 4000, 8000, 16000, 30000, 30000}) {
        const int64_t began = wall_ms();
        EXPECT_EQ(line_connect_mg_timer(line_arg(l)), 0);  // armed anew, not on the 1000 ms period
        EXPECT_LT(wall_ms() - began, 1000);  // one bounded wait per try
        EXPECT_EQ(l->mg_backoff_ms, want);
        const int next = ktimer_next_timeout(&r.a->timers);
        EXPECT_GT(next, want - 100);
        EXPECT_LE(next, want);
        EXPECT_EQ(watch_of(l), nullptr);  // the link restarted
        ktimer_del(&r.a->timers, line_connect_mg_timer, line_arg(l));
    }
    EXPECT_TRUE(mg.wait_for(" closed", 6));  // each try's watch and main connection
    mg.stop();
    ASSERT_TRUE(mg.start(MG_PATH, MG_LOG));
    EXPECT_EQ(line_connect_mg_timer(line_arg(l)), 0);
    EXPECT_TRUE(l->mgcli);
    EXPECT_EQ(l->mg_backoff_ms, 0);
    EXPECT_EQ(ktimer_next_timeout(&r.a->timers), -1);
}

TEST_F(LineIo, ARequestThatTimesOutRestartsTheLineByItsWatchNotByAStoredDescriptor)
{
    fake_clock clock;
    ASSERT_TRUE(mg.start(MG_PATH, MG_LOG, {"--silent-on", "attr"}));
    line *l = add_line(1, "/tmp/.ippui0", "/tmp/.ippui_cli0");
    ASSERT_EQ(line_connect_mg_timer(line_arg(l)), 0);
    mgcli *client = l->mgcli.get();
    const int s = mg_create_session(client, 0);
    ASSERT_EQ(s, 0);
    // mg_fd now names another live socket, as a reused descriptor would.
    const int other = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_EQ(ksock_register(&r.a->registry, other, nullptr, nullptr, nullptr, nullptr), 0);
    ksock *watch = watch_of(l);
    ASSERT_NE(watch, nullptr);
    l->mg_fd = other;
    mgcli_set_timeout(200);
    EXPECT_EQ(mg_set_session_attr(client, s, "crypt", ""), -1);
    EXPECT_EQ(watch->fd, -1);  // the line's watch was restarted
    ASSERT_NE(ksock_find(&r.a->registry, other), nullptr);  // the other socket is left alone
    EXPECT_EQ(l->mgcli.get(), client);  // nothing freed inside the request
    EXPECT_TRUE(client->lost);
    EXPECT_EQ(ktimer_next_timeout(&r.a->timers), MG_RECONNECT_MS + 1);  // due just after
    mgcli_set_timeout(0);
    clock.advance_ms(MG_RECONNECT_MS + 1);
    ktimer_run(&r.a->timers);
    EXPECT_NE(l->mgcli.get(), nullptr);
    EXPECT_FALSE(l->mgcli->lost);
}

TEST_F(LineIo, MgCommandsReachTheMainConnection)
{
    ASSERT_TRUE(mg.start(MG_PATH, MG_LOG));
    ASSERT_TRUE(ui.start({"/tmp/.ippui0"}));
    line *l = add_line(1, "/tmp/.ippui0", "/tmp/.ippui_cli0");
    ASSERT_EQ(line_connect_ui(l, &r.a->registry), 0);
    ASSERT_EQ(line_connect_mg_timer(line_arg(l)), 0);
    for (const char *text : {"MGCLOSE", "MGOPEN 3", "MGOPEN3", "MG3"})
        ASSERT_TRUE(ui.send_text(0, text));
    for (int i = 0; i < 150 && mg.count(" EVENT ") < 4; i++)
        pump(20);
    EXPECT_EQ(mg.count("EVENT type=17 id=0 len=0 data=- main"), 1);
    EXPECT_EQ(mg.count("EVENT type=19 id=3 len=0 data=- main"), 2);
    EXPECT_EQ(mg.count("EVENT type=19 id=0 len=0 data=- main"), 1);
    EXPECT_TRUE(rec.events().empty());
}

}  // namespace
