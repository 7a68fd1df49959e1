// The transfer machine, row by row: from a state with the calls it holds,
// an event gives the next state, the NOTIFY and other requests sent, the
// line events posted, where the calls went and the release delay; then the
// release timer itself and the look-ups of sessions.
#include "phone/ct_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "line/line_fsm.h"
#include "phone/call_primitives.h"
#include "phone/phone_search.h"
#include "recording_fsm.h"
#include "transfer_rig.h"

namespace {

using texts = std::vector<std::string>;

// How a row's calls are made.
enum class first_kind { none, talking, no_dialog };
// With talking the call comes ready-made from the rig; with placed it comes from
// phone_transfer_invite, so it has a real INVITE behind it that can be cancelled. placed_ringing
// adds the dialog.
enum class second_kind { none, talking, placed, placed_ringing };
// Names the call expected as the line's current one, except pending_first, which looks at the head
// of the pending list. With none the line must keep what it had: nothing, or the unrelated call of
// a line_busy row.
enum class where { none, first, second, pending_first, other };

// One row of the table: the fields down to event build the situation, those after it are compared
// once the event was posted. The rows fill it by position, so a new field has to be added to every
// row at the same place.
struct row_case {
    const char *name;
    int role;
    int state;
    first_kind first;
    second_kind second;
    bool line_busy;  // the line talks on another call (transferor rows)
    int event;
    // expected
    int result;
    int next;
    texts sent;        // methods of the requests that went out, in order
    // Compared as a whole string. A row that sends no NOTIFY leaves the collected body empty, so
    // "" also proves that none carried text.
    std::string body;  // of the NOTIFY; "" when none
    std::vector<int> line_events;
    texts ui;          // besides the call's own texts
    where current;
    // 0 is not the same as -1: the timer is armed, but due at once, as in the row "busy after
    // ringing".
    int release_ms;    // -1: none armed
};

std::string method_of(const std::string &wire) { return wire.substr(0, wire.find(' ')); }

const std::vector<row_case> &rows()
{
    using F = first_kind;
    using S = second_kind;
    // Two rules hold across the rows. A result of -1 goes with an unchanged state, nothing sent,
    // no line event and no timer. A move into FINISHED comes with a release delay, 2000 ms or, in
    // one row, 0. For example, busy while CONNECTING gives 0, FINISHED, one NOTIFY and 2000, but
    // with a first call that has no dialog it gives -1 and stays in CONNECTING.
    static const std::vector<row_case> cases = {
        // Transferee: the line talks on the first call; the second calls the target.
        {"ringing target", CT_ROLE_TRANSFEREE, CT_STATE_CONNECTING, F::talking, S::placed, false,
         CT_EV_REMOTE_RINGING, 0, CT_STATE_REMOTE_RINGING, {}, "", {}, {}, where::first, -1},
        {"busy before ringing: back on the first call", CT_ROLE_TRANSFEREE, CT_STATE_CONNECTING, F::talking,
         S::placed, false, CT_EV_REMOTE_BUSY, 0, CT_STATE_FINISHED, {"NOTIFY"}, CT_SIPFRAG_BUSY, {}, {},
         where::first, 2000},
        {"busy, NOTIFY cannot be built", CT_ROLE_TRANSFEREE, CT_STATE_CONNECTING, F::no_dialog, S::placed, false,
         CT_EV_REMOTE_BUSY, -1, CT_STATE_CONNECTING, {}, "", {}, {}, where::first, -1},
        {"busy without first call", CT_ROLE_TRANSFEREE, CT_STATE_CONNECTING, F::none, S::placed, false,
         CT_EV_REMOTE_BUSY, -1, CT_STATE_CONNECTING, {}, "", {}, {}, where::none, -1},
        {"answer before ringing", CT_ROLE_TRANSFEREE, CT_STATE_CONNECTING, F::talking, S::talking, false,
         CT_EV_REMOTE_ANSWER, 0, CT_STATE_FINISHED, {"ACK", "NOTIFY"}, CT_SIPFRAG_OK,
         {LNE_RETRIEVE, LNE_REFRESH}, {}, where::second, 2000},
        {"answer whose NOTIFY fails still finishes and is released", CT_ROLE_TRANSFEREE, CT_STATE_CONNECTING,
         F::no_dialog, S::talking, false, CT_EV_REMOTE_ANSWER, 0, CT_STATE_FINISHED, {}, "", {}, {}, where::first,
         2000},
        {"transferor hangs up before ringing", CT_ROLE_TRANSFEREE, CT_STATE_CONNECTING, F::talking, S::placed, false,
         CT_EV_FIRST_CALL_END, 0, CT_STATE_FINISHED, {"CANCEL"}, "", {}, {}, where::first, 2000},
        {"answer after ringing", CT_ROLE_TRANSFEREE, CT_STATE_REMOTE_RINGING, F::talking, S::placed_ringing, false,
         CT_EV_REMOTE_ANSWER, 0, CT_STATE_FINISHED, {"ACK", "NOTIFY"}, CT_SIPFRAG_OK,
         {LNE_RETRIEVE, LNE_REFRESH}, {}, where::second, 2000},
        {"answer without first call", CT_ROLE_TRANSFEREE, CT_STATE_REMOTE_RINGING, F::none, S::placed_ringing, false,
         CT_EV_REMOTE_ANSWER, -1, CT_STATE_REMOTE_RINGING, {}, "", {}, {}, where::none, -1},
        {"transferor hangs up while ringing", CT_ROLE_TRANSFEREE, CT_STATE_REMOTE_RINGING, F::talking,
         S::placed_ringing, false, CT_EV_FIRST_CALL_END, 0, CT_STATE_FINISHED, {"CANCEL"}, "", {}, {}, where::first,
         2000},
        {"busy after ringing", CT_ROLE_TRANSFEREE, CT_STATE_REMOTE_RINGING, F::talking, S::placed_ringing, false,
         CT_EV_REMOTE_BUSY, 0, CT_STATE_FINISHED, {"NOTIFY"}, CT_SIPFRAG_BUSY, {LNE_REMOTE_BUSY}, {"REPLACE 300"},
         where::first, 0},
        {"a second BYE in FINISHED is ignored", CT_ROLE_TRANSFEREE, CT_STATE_FINISHED, F::talking, S::placed, false,
         CT_EV_SECOND_CALL_END, -1, CT_STATE_FINISHED, {}, "", {}, {}, where::first, -1},
        {"an event without row", CT_ROLE_TRANSFEREE, CT_STATE_CONNECTING, F::talking, S::placed, false,
         CT_EV_NOTIFY_SUCCESS, -1, CT_STATE_CONNECTING, {}, "", {}, {}, where::first, -1},

        // Transferor: the first call is the one referred, held by the session only.
        {"REFER accepted", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_REFER_RESPONSE, F::talking, S::none, false,
         CT_EV_REFER_RESPONSE_SUCCESS, 0, CT_STATE_WAITING_NOTIFY, {}, "", {}, {}, where::none, -1},
        {"REFER refused rings back", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_REFER_RESPONSE, F::talking, S::none, false,
         CT_EV_REFER_RESPONSE_FAILED, 0, CT_STATE_FINISHED, {}, "", {LNE_LOCAL_RING}, {}, where::first, 2000},
        {"final NOTIFY overtakes the 2xx", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_REFER_RESPONSE, F::talking, S::none,
         false, CT_EV_NOTIFY_SUCCESS, 0, CT_STATE_FINISHED, {"BYE"}, "", {}, {}, where::none, 2000},
        {"failed NOTIFY overtakes the 2xx", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_REFER_RESPONSE, F::talking,
         S::talking, false, CT_EV_NOTIFY_FAILED, 0, CT_STATE_FINISHED, {"BYE"}, "", {LNE_LOCAL_RING}, {},
         where::first, 2000},
        {"the transfer worked", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, F::talking, S::talking, false,
         CT_EV_NOTIFY_SUCCESS, 0, CT_STATE_FINISHED, {"BYE"}, "", {}, {}, where::none, 2000},
        {"the transfer worked, no BYE can be built", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, F::no_dialog,
         S::none, false, CT_EV_NOTIFY_SUCCESS, -1, CT_STATE_WAITING_NOTIFY, {}, "", {}, {}, where::none, -1},
        {"the transfer failed: consultation ends, the port rings", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY,
         F::talking, S::talking, false, CT_EV_NOTIFY_FAILED, 0, CT_STATE_FINISHED, {"BYE"}, "", {LNE_LOCAL_RING}, {},
         where::first, 2000},
        {"the transfer failed while the line talks: the call waits held", CT_ROLE_TRANSFEROR,
         CT_STATE_WAITING_NOTIFY, F::talking, S::none, true, CT_EV_NOTIFY_FAILED, 0, CT_STATE_FINISHED, {}, "", {},
         {"SCRI 200 pending", "LED:ON"}, where::pending_first, 2000},
        {"the transfer failed without first call", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, F::none, S::talking,
         false, CT_EV_NOTIFY_FAILED, -1, CT_STATE_WAITING_NOTIFY, {}, "", {}, {}, where::none, -1},
        {"the port hangs up on the referred call", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, F::talking,
         S::none, false, CT_EV_FIRST_CALL_END, 0, CT_STATE_FINISHED, {}, "", {}, {}, where::none, 2000},
        {"the consultation call ends", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, F::talking, S::talking, false,
         CT_EV_SECOND_CALL_END, 0, CT_STATE_WAITING_NOTIFY, {}, "", {}, {}, where::none, -1},
        {"a busy report finishes with a release timer", CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, F::talking,
         S::talking, false, CT_EV_REMOTE_BUSY, 0, CT_STATE_FINISHED, {}, "", {}, {}, where::none, 2000},
    };
    return cases;
}

// A second call of the target 300 placed by the transfer's INVITE, given a
// dialog as a provisional response gives it.
void give_dialog(call *c)
{
    // The tags stand twice, as fields and inside the two URIs, and have to agree: lt is ours, rt
    // the peer's. The remote target has port 5070, the same address the test places its INVITE to.
    auto d = std::make_unique<sip_dialog>();
    d->call_id = "target@10.0.0.2";
    d->local_tag = "lt";
    d->remote_tag = "rt";
    d->local_uri = transfer_rig::name_addr("<sip:100@10.0.0.2>;tag=lt");
    d->remote_uri = transfer_rig::name_addr("<sip:300@10.0.0.9>;tag=rt");
    d->remote_target = transfer_rig::name_addr("<sip:300@10.0.0.9:5070>");
    d->local_cseq = 1;
    c->dialog = std::move(d);
}

// Each row gets a rig of its own, so no call, timer or recorded request carries over. The order
// matters: build the calls, set the state, drop what the setup recorded, post the one event, then
// compare.
TEST(CtSessionMachine, EveryRowFromItsStateWithItsCalls)
{
    for (const row_case &tc : rows()) {
        SCOPED_TRACE(tc.name);
        transfer_rig rig;
        line *l = rig.ln();
        // A transferee is still talking on its line, while a transferor has handed the first call
        // to the session and its line is free.
        l->nm_state = tc.role == CT_ROLE_TRANSFEREE ? LINE_STATE_CONNECTED : LINE_STATE_IDLE;
        call *first = tc.first == first_kind::none ? nullptr : rig.talking("200");
        // The call stays but loses its dialog, so no request can be built inside it. That is how
        // the rows force a NOTIFY or BYE to fail.
        if (first && tc.first == first_kind::no_dialog)
            first->dialog.reset();
        ct_session *s = nullptr;
        call *second = nullptr;
        if (tc.second == second_kind::placed || tc.second == second_kind::placed_ringing) {
            // phone_transfer_invite takes the line's current call as the session's first one, so
            // it must be set beforehand. It may be null, which gives the rows without a first
            // call.
            l->call = first;
            ASSERT_EQ(0, phone_transfer_invite(&rig.ph, l, "<sip:300@10.0.0.9:5070>"));
            s = l->ct_sessions.first();
            second = s->second_call;
            if (tc.second == second_kind::placed_ringing)
                give_dialog(second);
            // Set by hand only after the INVITE, since that call made the session; the row may
            // want a later state such as REMOTE_RINGING or FINISHED.
            s->state = tc.state;
            rig.turn();
        } else {
            second = tc.second == second_kind::talking ? rig.talking("300") : nullptr;
            // A transferor's first call is not put on the line: the session alone holds it, and
            // the rows check that l->call stays empty until the call is given back.
            if (tc.role == CT_ROLE_TRANSFEREE)
                l->call = first;
            s = rig.session(tc.role, tc.state, first, second);
        }
        call *other = nullptr;
        // The unrelated call takes the line's place for a current call. A failed transfer then
        // can't ring with the first call and has to leave it pending.
        if (tc.line_busy) {
            other = rig.talking("400");
            l->call = other;
            l->nm_state = LINE_STATE_CONNECTED;
        }
        // Drops the setup's traffic, above all the INVITE of a placed call. Without this the row
        // "transferor hangs up before ringing" would see more than the single CANCEL it expects.
        rig.forget();
        // Made after the setup, so it holds only line events caused by the event under test.
        recording_fsm recorder;

        EXPECT_EQ(tc.result, ct_session_post(s, tc.event));
        rig.turn();
        // Read after the turn, yet still valid even for a release delay of 0: the session goes
        // only when time is run further down.
        EXPECT_EQ(tc.next, s->state);
        texts sent;
        std::string body = "";
        for (const std::string &wire : rig.sip()) {
            sent.push_back(method_of(wire));
            // The subscription must be closed by the NOTIFY itself, since each one expected in the
            // table reports a final outcome, busy or OK.
            if (method_of(wire) == "NOTIFY") {
                body = call_rig::body(wire);
                EXPECT_EQ("refer", call_rig::header(wire, "Event"));
                EXPECT_EQ("terminated", call_rig::header(wire, "Subscription-State"));
                EXPECT_EQ("message/sipfrag", call_rig::header(wire, "Content-Type"));
            }
        }
        EXPECT_EQ(tc.sent, sent);
        EXPECT_EQ(tc.body, body);
        EXPECT_EQ(tc.line_events, recorder.events());
        EXPECT_EQ(tc.ui, rig.ui());
        EXPECT_EQ(tc.release_ms, rig.release_delay(s));
        switch (tc.current) {
        // other is null unless the row made the line busy, so this one compare covers both an idle
        // line and an untouched conversation.
        case where::none: EXPECT_EQ(other, l->call); break;
        case where::first: EXPECT_EQ(first, l->call); break;
        case where::second: EXPECT_EQ(second, l->call); break;
        case where::pending_first: EXPECT_EQ(first, l->pending.first()); break;
        case where::other: EXPECT_EQ(other, l->call); break;
        }
        // The current call is never also pending.
        if (l->call) {
            // The inner parentheses are needed: without them the macro would take the comma
            // between the template arguments as its own.
            EXPECT_EQ(nullptr, (l->pending.find_if<call, call_ptr_cmp>(l->call)));
        }
        // No timer will end these sessions, so they are destroyed here while the rig and its calls
        // still exist.
        if (tc.release_ms < 0) {
            l->ct_sessions.destroy();
            continue;
        }
        // 10 ms past the longest delay in the table, so the timers of 2000 and of 0 have both
        // fired.
        rig.run_ms(2010);
        EXPECT_FALSE(rig.has_session(s));
    }
}

// The state is set to FINISHED directly, without an event, so what happens here comes from the
// release timer alone.
TEST(CtSessionRelease, EndsEveryCallStillHeldAndLeavesNothing)
{
    transfer_rig rig;
    line *l = rig.ln();
    call *first = rig.talking("200");
    call *second = rig.talking("300");
    second->dialog.reset();  // no BYE can be built for it
    ct_session *s = rig.session(CT_ROLE_TRANSFEROR, CT_STATE_FINISHED, first, second);
    ASSERT_EQ(0, ct_session_arm_release(s, 2000));
    rig.forget();
    // 1990 and then 20 more straddle the 2000 ms: at 1990 the session must be there with nothing
    // sent, at 2010 it must be gone.
    rig.run_ms(1990);
    EXPECT_TRUE(rig.has_session(s));
    EXPECT_TRUE(rig.sip().empty());
    rig.run_ms(20);
    EXPECT_FALSE(rig.has_session(s));
    rig.turn();
    // The first call ended with BYE; the second, that could not, was closed
    // and freed all the same: both sessions of the gateway are gone.
    EXPECT_EQ(texts{"BYE"}, [&] {
        texts m;
        for (const std::string &w : rig.sip())
            m.push_back(method_of(w));
        return m;
    }());
    EXPECT_TRUE(rig.sessions().empty());
    // A freed call takes its count back from the contact, so 0 means that neither of the two was
    // left behind.
    EXPECT_EQ(0, rig.acct->default_contact->active_calls);
    EXPECT_TRUE(l->ct_sessions.empty());
}

// A timer that outlived its session would later run on freed memory, so freeing the session has to
// cancel it.
TEST(CtSessionRelease, AFreedSessionTakesItsTimerAlong)
{
    transfer_rig rig;
    ct_session *s = rig.session(CT_ROLE_TRANSFEROR, CT_STATE_FINISHED, rig.talking("200"), nullptr);
    ASSERT_EQ(0, ct_session_arm_release(s, 2000));
    EXPECT_EQ(2000, rig.release_delay(s));
    rig.ln()->ct_sessions.destroy();
    EXPECT_EQ(-1, rig.release_delay(s));
    // The delay alone could be -1 because the session is no longer found; the empty timer list
    // proves that the entry itself is gone.
    EXPECT_EQ(nullptr, rig.a.timers.items.head);
}

// The session and the line both hold plain pointers to a call. call_free has to clear each of
// them, whichever slot the call is in, or the next event would follow a dangling one.
TEST(CtSessionRelease, AFreedCallLeavesTheSessionAndTheLine)
{
    transfer_rig rig;
    line *l = rig.ln();
    call *first = rig.talking("200");
    call *second = rig.talking("300");
    l->call = first;
    ct_session *s = rig.session(CT_ROLE_TRANSFEREE, CT_STATE_CONNECTING, first, second);
    call_free(first);
    EXPECT_EQ(nullptr, s->first_call);
    EXPECT_EQ(nullptr, l->call);
    // Only the slot of the freed call is cleared; the other call stays with its session.
    EXPECT_EQ(second, s->second_call);
    (void)call_close_media(second);
    call_free(second);
    EXPECT_EQ(nullptr, s->second_call);
}

TEST(CtSessionLookup, ByTransactionDialogAndCallFirstCallBeforeSecond)
{
    transfer_rig rig(2);
    call *a = rig.talking("200", 1);
    call *b = rig.talking("300", 2);
    call *c = rig.talking("400", 2);
    ct_session *s1 = rig.session(CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, a, nullptr, 1);
    ct_session *s2 = rig.session(CT_ROLE_TRANSFEROR, CT_STATE_WAITING_NOTIFY, b, c, 2);
    EXPECT_EQ(s2, phone_search_session_by_call(&rig.ph, c));
    EXPECT_EQ(s1, phone_search_session_by_call(&rig.ph, a));
    // s1 has an empty second slot. A search for null must not take that as a match.
    EXPECT_EQ(nullptr, phone_search_session_by_call(&rig.ph, nullptr));

    // In a request from the peer our own tag is in To and the peer's in From, the reverse of a
    // response to our request. Hence the two look-ups, uas here and uac below.
    std::unique_ptr<sip_message> bye = parse_message(rig.peer_request(c, "BYE"));
    EXPECT_EQ(s2, phone_search_session_by_dialog_uas(&rig.ph, bye.get()));
    // A response to a request we sent in b's dialog.
    std::unique_ptr<sip_message> ok = parse_message(
        "SIP/2.0 202 Accepted\r\nVia: SIP/2.0/UDP 10.0.0.2\r\nFrom: <sip:100@10.0.0.2>;tag=l300\r\n"
        "To: <sip:300@10.0.0.9>;tag=r300\r\nCall-ID: 300-call@10.0.0.9\r\nCSeq: 3 REFER\r\nContent-Length: 0\r\n\r\n");
    // From carries our tag l300 and To the peer's r300, which together with the Call-ID name b's
    // dialog. c is in the same session but has another dialog.
    EXPECT_EQ(s2, phone_search_session_by_dialog_uac(&rig.ph, ok.get()));
    // A call without dialog matches nothing.
    b->dialog.reset();
    // The same response as before, so only the lost dialog can make the difference. The search has
    // to step over b and still look at c, which doesn't match.
    EXPECT_EQ(nullptr, phone_search_session_by_dialog_uac(&rig.ph, ok.get()));

    // The transferee's new call: found by its INVITE transaction.
    rig.ln(1)->call = a;
    ASSERT_EQ(0, phone_transfer_invite(&rig.ph, rig.ln(1), "<sip:500@10.0.0.9>"));
    ct_session *s3 = rig.ln(1)->ct_sessions.first();
    sip_transaction *txn = s3->second_call->inv_txn;
    ASSERT_NE(nullptr, txn);
    EXPECT_EQ(s3, phone_search_session_by_inv_trans(&rig.ph, txn));
    // The transaction still exists; only the call's link to it is cut, and that link is what the
    // search compares.
    s3->second_call->inv_txn = nullptr;
    EXPECT_EQ(nullptr, phone_search_session_by_inv_trans(&rig.ph, txn));
    // By now a is named by the line, by s1 and by s3. Two of the three are cleared, so that it is
    // reached from one place only when the rig is torn down.
    rig.ln(1)->call = nullptr;
    s1->first_call = nullptr;  // a is s3's first call too
}

}  // namespace
