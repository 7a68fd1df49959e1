// A re-INVITE in a call's dialog, by the line's state and the offer: what is
// answered, what the line hears (and what the call's remote description is
// when it hears it), what the media gateway is asked, and what a failure
// leaves.
#include "sip/reinvite.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/options.h"
#include "line/line_fsm.h"
#include "parser/sdp_message.h"
#include "transfer_rig.h"

namespace {

using texts = std::vector<std::string>;

std::string offer(const std::string &conn, int port = 7000, const std::string &extra_media = "")
{
    return "v=0\no=peer 1 2 IN IP4 10.0.0.9\ns=-\nc=IN IP4 " + conn + "\nt=0 0\nm=audio " + std::to_string(port) +
           " RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n" + extra_media;
}
// A second section with its own port, 7002. remote_port reads section 0, so an offer with this
// appended still shows as 7000.
const std::string T38_MEDIA = "m=image 7002 udptl t38\n";

// The port of the remote description's first section; -1 for none.
int remote_port(const call *c)
{
    // A missing call, description or port all give -1, so a note can be taken at a moment when the
    // line has no current call.
    const std::string *p = c && c->remote_sdp ? sdp_get_media_port(c->remote_sdp.get(), 0) : nullptr;
    return p ? std::stoi(*p) : -1;
}

// A line machine that notes every event it is given, with the remote port
// of the line's current call at that moment, and takes it where the normal
// machine has a row for it, without moving.
struct noted {
    int event;
    int port;
};
// Handlers are plain functions with no object of their own to write to, so the notes live in one
// static list shared by all tests. It has to be emptied before each scenario, which the noting_fsm
// constructor does.
std::vector<noted> &notes()
{
    static std::vector<noted> n;
    return n;
}
bool normal_has_row(int state, int event)
{
    // Both tables are ended by a sentinel: the states by an entry with null rows, the rows by one
    // with a null handler. noting_fsm has to build its tables with the same ends.
    for (const fsm_state *s = line_fsm_normal.states; s->rows; s++)
        if (s->state == state)
            for (const fsm_row *r = s->rows; r->handler; r++)
                if (r->event == event)
                    return true;
    return false;
}
// A handler is given only the object, not the event, so the event number is baked in as a template
// argument and each event gets its own function. It returns 0 where the normal machine has a row
// for the line's state and -1 where it has none.
template <int E>
int note(void *object)
{
    line *l = line_from_arg(object);
    // The port is read inside the handler because the order matters: 7000 here means the new
    // description was already in place when the line heard the event, 6000 that the old one still
    // was.
    notes().push_back({E, remote_port(l->call)});
    return normal_has_row(l->nm_state, E) ? 0 : -1;
}
// Puts its own table in the global line_fsm for as long as it lives. Declare it after the rig and
// after the calls are set up: its constructor empties the notes, and being destroyed first it
// gives the saved machine back before the rig goes.
struct noting_fsm {
    // Indexed directly by state number, hence the + 1 for LINE_STATE_HWF itself.
    std::vector<fsm_row> rows[LINE_STATE_HWF + 1];
    std::vector<fsm_state> states;
    fsm_desc desc{};
    // Initialised before the constructor body runs, so it holds the machine that was installed
    // before this one replaced it.
    const fsm_desc *saved = line_fsm;
    noting_fsm()
    {
        notes().clear();
        // Every state from 0 to LINE_STATE_HWF gets the same four rows, each naming s again as the
        // state to go to, so an event leaves the line where the case put it.
        for (int s = 0; s <= LINE_STATE_HWF; s++) {
            // The handler is picked by comparison because a template argument must be a constant,
            // and e is a loop variable.
            for (int e : {LNE_HELD, LNE_RETRIEVE, LNE_REFRESH, LNE_RETRIEVE_FAIL})
                rows[s].push_back({e,
                                   e == LNE_HELD       ? note<LNE_HELD>
                                   : e == LNE_RETRIEVE ? note<LNE_RETRIEVE>
                                   : e == LNE_REFRESH  ? note<LNE_REFRESH>
                                                       : note<LNE_RETRIEVE_FAIL>,
                                   s});
            rows[s].push_back({0, nullptr, 0});
            // data() is taken only after the closing row is in. A later push_back could move the
            // rows and leave this pointer dangling.
            states.push_back({s, rows[s].data()});
        }
        states.push_back({0, nullptr});
        desc = {states.data(), nullptr};
        line_fsm = &desc;
    }
    ~noting_fsm() { line_fsm = saved; }
};

// One row of the table below. events and ports run in parallel: entry i of ports is what the line
// saw when it heard entry i of events. The rows are filled by position, so only the last field can
// be left to its default.
struct reinvite_case {
    const char *name;
    int state;
    bool pending;              // the call waits in the pending list (held)
    bool other_current;        // the line talks on another call
    std::string body;          // the re-INVITE's SDP; "" for none
    std::string type = "application/sdp";
    std::function<void(transfer_rig &)> setup = nullptr;
    texts answers;             // start lines sent, in order
    std::vector<int> events;   // line events with the remote port they saw
    std::vector<int> ports;
    bool current_after;        // the call is the line's current call afterwards
    int remote_after;          // remote port afterwards (-1 none)
    bool sdp_in_200 = true;
};

// Each case builds a fresh rig, puts one call where the case wants it, delivers a single
// re-INVITE, then compares the answers, the events, the place of the call and its remote port. The
// established call's remote port is 6000 and the offers use 7000, so the number alone tells
// whether the description was replaced.
TEST(Reinvite, ByStateAndOffer)
{
    const std::string ok = "SIP/2.0 200 OK";
    const std::string trying = "SIP/2.0 100 Trying";
    // The 400 and 403 rows expect no 100 Trying in front, while 606 and 488 come after one: those
    // refusals fall later, once the offer has been read and accepted for handling.
    const std::vector<reinvite_case> cases = {
        {"new media while connected", LINE_STATE_CONNECTED, false, false, offer("10.0.0.9"), "application/sdp",
         nullptr, {trying, ok}, {LNE_REFRESH}, {7000}, true, 7000},
        {"hold: the old description stays", LINE_STATE_CONNECTED, false, false, offer("0.0.0.0"), "application/sdp",
         nullptr, {trying, ok}, {LNE_HELD}, {6000}, true, 6000},
        {"no offer: ours goes in the 200", LINE_STATE_CONNECTED, false, false, "", "application/sdp", nullptr,
         {trying, ok}, {LNE_REFRESH}, {-1}, true, -1},
        {"no offer with --link-test: an empty 200", LINE_STATE_CONNECTED, false, false, "", "application/sdp",
         [](transfer_rig &) { cmdline.link_test = 1; }, {trying, ok}, {LNE_REFRESH}, {-1}, true, -1, false},
        {"an offer that does not parse", LINE_STATE_CONNECTED, false, false, "v=0\nbroken", "application/sdp",
         nullptr, {"SIP/2.0 400 Bad Request"}, {LNE_RETRIEVE_FAIL}, {6000}, true, 6000},
        {"nothing to answer with", LINE_STATE_CONNECTED, false, false,
         "v=0\no=peer 1 2 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\nm=audio 7000 RTP/AVP 18\n",
         "application/sdp", nullptr, {trying, "SIP/2.0 606 Not Acceptable"}, {LNE_RETRIEVE_FAIL}, {6000}, true, 6000},
        {"media the gateway refuses: 488, both descriptions as they were", LINE_STATE_CONNECTED, false, false,
         offer("10.0.0.9"), "application/sdp", [](transfer_rig &r) { r.mg()->fail_on = {"set_info"}; },
         {trying, "SIP/2.0 488 Not Acceptable Here"}, {}, {}, true, 6000},
        {"retrieve of a held call", LINE_STATE_HELD, false, false, offer("10.0.0.9"), "application/sdp", nullptr,
         {trying, ok}, {LNE_RETRIEVE}, {7000}, true, 7000},
        {"retrieve of an answer held while dialling: the line sees the new description", LINE_STATE_DIALING_HELD,
         false, false, offer("10.0.0.9"), "application/sdp", nullptr, {trying, ok}, {LNE_RETRIEVE}, {7000}, true,
         7000},
        {"retrieve while the answer was held during ringback: after the 200", LINE_STATE_RINGBACK_HELD, false, false,
         offer("10.0.0.9"), "application/sdp", nullptr, {trying, ok}, {LNE_RETRIEVE}, {7000}, true, 7000},
        {"retrieve of the call this line holds", LINE_STATE_HOLDING, true, false, offer("10.0.0.9"),
         "application/sdp", nullptr, {trying, ok}, {LNE_RETRIEVE}, {7000}, true, 7000},
        {"a parked call retrieved on hook", LINE_STATE_IDLE, true, false, offer("10.0.0.9"), "application/sdp",
         nullptr, {trying, ok}, {LNE_RETRIEVE}, {7000}, true, 7000},
        {"a pending call while another is current", LINE_STATE_CONNECTED, true, true, offer("10.0.0.9"),
         "application/sdp", nullptr, {"SIP/2.0 403 Forbidden"}, {}, {}, false, 6000},
        {"a held call while a transfer is set up stays held", LINE_STATE_CT_DIAL, true, false, offer("10.0.0.9"),
         "application/sdp", nullptr, {"SIP/2.0 403 Forbidden"}, {}, {}, false, 6000},
        {"a parked call whose offer does not parse waits again", LINE_STATE_IDLE, true, false, "v=0\nbroken",
         "application/sdp", nullptr, {"SIP/2.0 400 Bad Request"}, {LNE_RETRIEVE_FAIL}, {6000}, false, 6000},
        {"T.38 on a line without it is answered as audio", LINE_STATE_CONNECTED, false, false,
         offer("10.0.0.9", 7000, T38_MEDIA), "application/sdp", nullptr, {trying, ok}, {LNE_REFRESH}, {7000}, true,
         7000},
    };
    for (const reinvite_case &tc : cases) {
        SCOPED_TRACE(tc.name);
        transfer_rig rig;
        line *l = rig.ln();
        call *c = rig.talking("200", 1, true);
        l->nm_state = tc.state;
        // A held call is marked by its kind and also sits in the pending list; both are set so
        // that the two agree. The line then has no current call unless the case adds one.
        if (tc.pending) {
            c->kind = CALL_KIND_HELD;
            l->pending.push_back(c);
        } else {
            l->call = c;
        }
        if (tc.other_current)
            l->call = rig.talking("300");
        // Runs after the calls exist, so a gateway failure armed here meets the re-INVITE and not
        // the set-up of the calls.
        if (tc.setup)
            tc.setup(rig);
        // A printed copy, since the description itself may be changed or replaced while the
        // re-INVITE is handled.
        const std::string local_before = sdp_printed(c->local_sdp.get());
        rig.forget();
        noting_fsm machine;
        rig.receive(rig.peer_request(c, "INVITE", "", tc.body, tc.type));
        std::string last;
        texts answers;
        // Only the start lines are compared as a list. The last message is kept whole for the
        // checks on its body and headers.
        for (const std::string &w : rig.sip()) {
            answers.push_back(w.substr(0, w.find("\r\n")));
            last = w;
        }
        EXPECT_EQ(tc.answers, answers);
        std::vector<int> events, ports;
        for (const noted &n : notes()) {
            events.push_back(n.event);
            ports.push_back(n.port);
        }
        EXPECT_EQ(tc.events, events);
        EXPECT_EQ(tc.ports, ports);
        EXPECT_EQ(tc.current_after, l->call == c);
        // A pending call that was retrieved must have left the list, and one that was refused must
        // still be its first entry. For a call that was never pending this expects false.
        EXPECT_EQ(!tc.current_after && tc.pending, l->pending.first() == c);
        EXPECT_EQ(tc.remote_after, remote_port(c));
        if (answers.back() == ok) {
            // 40000 is our own audio port. In the --link-test case both the media line and the
            // Content-Type header have to be absent, the latter showing as "-".
            EXPECT_EQ(tc.sdp_in_200, call_rig::body(last).find("m=audio 40000 RTP/AVP") != std::string::npos);
            EXPECT_EQ(tc.sdp_in_200 ? "application/sdp" : "-", call_rig::header(last, "Content-Type"));
        } else if (answers.back() == "SIP/2.0 488 Not Acceptable Here") {
            EXPECT_EQ(local_before, sdp_printed(c->local_sdp.get()));
        }
        // The second call was made for this case alone. The pointer is cleared so that the line
        // does not keep a freed call.
        if (tc.other_current) {
            call_free(l->call);
            l->call = nullptr;
        }
        if (l->call != c && !l->pending.first())
            call_free(c);
    }
}

TEST(Reinvite, T38ReopensTheChannelAndAnswersWhereItReceives)
{
    transfer_rig rig;
    line *l = rig.ln();
    // Without this flag the same offer is answered as audio, as the last row of the table above
    // shows.
    l->t38 = 1;
    call *c = rig.talking("200", 1, true);
    l->call = c;
    l->nm_state = LINE_STATE_CONNECTED;
    rig.forget();
    noting_fsm machine;
    rig.receive(rig.peer_request(c, "INVITE", "", offer("10.0.0.9", 7000, T38_MEDIA)));
    const texts sent = rig.sip();
    // The 100 Trying and the final answer, so sent[1] is the 200.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("SIP/2.0 200 OK", sent[1].substr(0, sent[1].find("\r\n")));
    // The reopened channel received on 40002: the answer says so.
    EXPECT_NE(std::string::npos, call_rig::body(sent[1]).find("m=image 40002 udptl t38")) << sent[1];
    EXPECT_EQ(texts{"T38"}, rig.ui());
    const texts mg = rig.mg()->take();
    ASSERT_GE(mg.size(), 6u);
    // Order matters here: the old channel is disabled and closed and its session closed before a
    // new one is created, and enabling comes last, after the new channel has been set up.
    EXPECT_EQ("enable 0 1 mode=0", mg[0]);
    EXPECT_EQ("close_channel 0 1", mg[1]);
    EXPECT_EQ("close 0", mg[2]);
    EXPECT_EQ("create 0 -> 0", mg[3]);
    EXPECT_EQ("enable 0 1 mode=1", mg.back());
    EXPECT_EQ(std::vector<int>{LNE_REFRESH}, [] {
        std::vector<int> e;
        for (const noted &n : notes())
            e.push_back(n.event);
        return e;
    }());

    // The channel cannot take T.38: 403 and the line hears the re-INVITE failed.
    call *d = rig.talking("300", 1, true);
    // The line now points at d only, so nothing on it refers to c any more and the test frees c
    // itself at the end.
    l->call = d;
    rig.mg()->fail_on = {"set_info"};
    // The same machine serves both halves; without this the LNE_REFRESH of the first would be
    // counted again.
    notes().clear();
    rig.receive(rig.peer_request(d, "INVITE", "", offer("10.0.0.9", 7000, T38_MEDIA)));
    EXPECT_EQ("SIP/2.0 403 Forbidden", rig.sip_lines().back());
    ASSERT_EQ(1u, notes().size());
    EXPECT_EQ(LNE_RETRIEVE_FAIL, notes()[0].event);
    call_free(c);
}

TEST(Reinvite, ARetransmissionIsAbsorbed)
{
    transfer_rig rig;
    line *l = rig.ln();
    call *c = rig.talking("200", 1, true);
    l->call = c;
    l->nm_state = LINE_STATE_CONNECTED;
    rig.forget();
    noting_fsm machine;
    // Built once and delivered twice, so that the second copy is identical to the first, as a real
    // retransmission is.
    const std::string reinvite = rig.peer_request(c, "INVITE", "", offer("0.0.0.0"));
    rig.receive(reinvite);
    EXPECT_EQ(2u, rig.sip().size());
    // Within 10 s the same re-INVITE gets nothing, even once its transaction is gone.
    rig.run_ms(5000);
    (void)rig.sip();
    // The output of the past 5 s has just been drained, so anything found now would be a reaction
    // to this second copy.
    rig.receive(reinvite);
    EXPECT_TRUE(rig.sip().empty());
    EXPECT_EQ(1u, notes().size());
}

}  // namespace
