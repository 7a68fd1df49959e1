/*
 * Drives a transfer through a table of states: ct_session_post hands an event to fsm_step, and the
 * row for the current state names the handler to run and the state that follows. Handlers report
 * an outcome with ct_session_notify before they move the calls on, to the line or to their end.
 * The two call pointers mean ownership, so a handler clears one when its call belongs elsewhere.
 * FINISHED has no way out; from there the release timer ends the calls that are left and takes the
 * session off its line.
 */
#include "phone/ct_session.h"

#include <memory>
#include <new>
#include <string>

#include "core/clock.h"
#include "core/ktimer.h"
#include "core/log.h"
#include "line/line.h"
#include "line/line_fsm.h"
#include "line/line_io.h"
#include "line/line_text.h"
#include "parser/sip_message.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_dialog.h"
#include "transaction/sip_dialog.h"

namespace {

ktimer *timers_of(ct_session *s)
{
    app *a = s ? app_of(s) : nullptr;
    return a ? &a->timers : nullptr;
}

phone *phone_of_session(ct_session *s) { return s ? phone_of(s) : nullptr; }

// The call leaves the session for good: BYE, or, when no BYE can be sent
// (no dialog yet, for one), closed and freed at once.
void end_call(phone *ph, call *c)
{
    if (!c)
        return;
    if (phone_bye(ph, c) != 0)
        phone_release_call(ph, c);
}

// Hands a call back to the line.  A line without current call takes it as
// that (with `idle_only`, only an idle line, which is rung back); otherwise
// it waits at the front of the pending calls as a held call.  True when it
// became the current call.
bool hand_back(line *l, call *c, bool idle_only)
{
    if (l->call == c)
        return true;
    // A call that is already pending is only moved to the front; without the take it would stand
    // in the list twice. It does not become current, even when the line has no current call.
    if (l->pending.take(c)) {
        l->pending.push_front(c);
        return false;
    }
    if (!l->call && (!idle_only || l->nm_state == LINE_STATE_IDLE)) {
        l->call = c;
        return true;
    }
    c->kind = CALL_KIND_HELD;
    l->pending.push_front(c);
    line_show_pending_call(l);
    return false;
}

// Transferee handlers.

int on_ct_connecting_remote_ringing(ct_session *)
{
    DBG_CHECKPOINT();
    return 0;
}

// NOTIFY goes first because it needs the dialog of first_call, which the session gives up further
// down. The busy target stays in second_call for the release timer to end.
int on_ct_connecting_remote_busy(ct_session *s)
{
    DBG_CHECKPOINT();
    if (!s->first_call) {
        DBG_ERR("first_call is null!\n");
        return -1;
    }
    if (ct_session_notify(phone_of_session(s), s, CT_SIPFRAG_BUSY) != 0)
        return -1;
    // Back on the call with the transferor; its channel stays as the
    // transfer left it.
    call *first = s->first_call;
    // Cleared before the call goes back to the line, as the release timer sends BYE on whatever
    // the session still points to.
    s->first_call = nullptr;
    (void)hand_back(ct_session_line(s), first, false);
    (void)ct_session_arm_release(s, CT_RELEASE_MS);
    return 0;
}

// The order is NOTIFY, ACK, then the change of calls. Until both messages are accepted the
// pointers stay untouched, so an early return leaves both calls with the session; after success
// only the transferor's call is left for the release timer.
int on_ct_remote_ringing_remote_answer(ct_session *s)
{
    DBG_CHECKPOINT();
    if (!s->first_call) {
        DBG_ERR("first call is null!\n");
        return -1;
    }
    if (!s->second_call) {
        DBG_ERR("second call is null!\n");
        return -1;
    }
    phone *ph = phone_of_session(s);
    if (ct_session_notify(ph, s, CT_SIPFRAG_OK) != 0)
        return -1;
    call *target = s->second_call;
    if (phone_ack(ph, target) != 0) {
        DBG_ERR("phone ack error!\n");
        return -1;
    }
    s->second_call = nullptr;
    target->inv_txn = nullptr;  // answered and acknowledged
    line *l = ct_session_line(s);
    // The target's call replaces the transferor's, which stays with the
    // session until the release timer ends it.  A line busy with yet another
    // call keeps that one and finds the target's call held.
    const bool current = !l->call || l->call == s->first_call;
    if (current)
        l->call = target;
    else
        (void)hand_back(l, target, false);
    (void)phone_init_media(ph, target, 0, l->nm_state == LINE_STATE_HELD || !current ? 1 : 0);
    (void)line_post_event(l, LNE_RETRIEVE);
    target->start = static_cast<int64_t>(sipmsg_time());
    (void)line_post_event(l, LNE_REFRESH);
    (void)ct_session_arm_release(s, CT_RELEASE_MS);
    return 0;
}

// Returns 0 whatever the wrapped handler reports, so the machine sees a handled event. If that
// handler gave up before arming the timer, ct_session_after_step arms it.
int on_ct_connecting_remote_answer(ct_session *s)
{
    (void)on_ct_remote_ringing_remote_answer(s);
    return 0;
}

int on_ct_connecting_first_call_end(ct_session *s)
{
    DBG_CHECKPOINT();
    if (!s->second_call) {
        DBG_ERR("second call is null!\n");
        return -1;
    }
    // A CANCEL that cannot go leaves the call to the release timer's BYE.
    call *target = s->second_call;
    // phone_cancel frees the call or moves it to the line's cancelled list, so the session must
    // not point to it meanwhile. Only a failure, which leaves the ownership here, puts the pointer
    // back.
    s->second_call = nullptr;
    if (phone_cancel(phone_of_session(s), target) != 0)
        s->second_call = target;
    (void)ct_session_arm_release(s, CT_RELEASE_MS);
    return 0;
}

int on_ct_remote_ringing_first_call_end(ct_session *s)
{
    (void)on_ct_connecting_first_call_end(s);
    return 0;
}

// Unlike a busy target in CONNECTING, this does not hand the transferor's call back. Both calls
// stay with the session, and the 0 ms timer ends them without the usual wait of 2000 ms.
int on_ct_remote_ringing_remote_busy(ct_session *s)
{
    DBG_CHECKPOINT();
    if (!s->first_call) {
        DBG_ERR("first_call is null!\n");
        return -1;
    }
    line *l = ct_session_line(s);
    if (s->second_call && s->second_call->dialog)
        (void)line_ui_sendf(l, "REPLACE %s", call_remote_username(s->second_call).c_str());
    if (ct_session_notify(phone_of_session(s), s, CT_SIPFRAG_BUSY) != 0)
        return -1;
    (void)ct_session_arm_release(s, 0);
    (void)line_post_event(l, LNE_REMOTE_BUSY);
    return 0;
}

// Transferor handlers.

int on_ct_waiting_refer_response_success(ct_session *)
{
    DBG_CHECKPOINT();
    return 0;
}

int on_ct_waiting_notify_success(ct_session *s)
{
    DBG_CHECKPOINT();
    if (!s->first_call) {
        DBG_ERR("no first call!\n");
        return -1;
    }
    if (phone_bye(phone_of_session(s), s->first_call) != 0) {
        DBG_ERR("phoen bye error!\n");
        return -1;
    }
    s->first_call = nullptr;  // freed with the BYE, which cleared it already
    (void)ct_session_arm_release(s, CT_RELEASE_MS);
    return 0;
}

int on_ct_waiting_notify_failed(ct_session *s)
{
    DBG_CHECKPOINT();
    if (!s->first_call) {
        DBG_ERR("no first call!\n");
        return -1;
    }
    line *l = ct_session_line(s);
    call *first = s->first_call;
    s->first_call = nullptr;
    // Decided before the second call is ended: if that one is the line's current call it still
    // counts here, so the first call goes to the pending list as held and no ring follows.
    const bool ring = hand_back(l, first, true);
    if (call *second = s->second_call) {
        s->second_call = nullptr;
        end_call(phone_of_session(s), second);
    }
    if (ring)
        (void)line_post_event(l, LNE_LOCAL_RING);
    (void)ct_session_arm_release(s, CT_RELEASE_MS);
    return 0;
}

int on_ct_waiting_refer_response_failed(ct_session *s)
{
    (void)on_ct_waiting_notify_failed(s);
    return 0;
}

int on_ct_waiting_refer_response_notify_success(ct_session *s)
{
    (void)on_ct_waiting_notify_success(s);
    return 0;
}

int on_ct_waiting_refer_response_notify_failed(ct_session *s)
{
    (void)on_ct_waiting_notify_failed(s);
    return 0;
}

int on_ct_waiting_notify_first_call_end(ct_session *s)
{
    DBG_CHECKPOINT();
    (void)ct_session_arm_release(s, CT_RELEASE_MS);
    return 0;
}

// Closes and frees the call without BYE, and arms no timer. Two rows use it: after
// CT_EV_SECOND_CALL_END the session goes on waiting for its NOTIFY, while after CT_EV_REMOTE_BUSY
// it finishes and the hook arms the timer.
int on_ct_waiting_notify_second_call_end(ct_session *s)
{
    DBG_CHECKPOINT();
    if (call *second = s->second_call) {
        s->second_call = nullptr;
        (void)call_close_media(second);
        call_free(second);
    }
    return 0;
}

template <int (*Handler)(ct_session *)>
int ct_row(void *object)
{
    // ct_session_post passes the session as a record_header pointer, so the void pointer has to
    // become that type again before the cast down to ct_session.
    return Handler(static_cast<ct_session *>(static_cast<record_header *>(object)));
}

// The null handler is what sets this row apart, as event 0 is also CT_EV_REFER_RESPONSE_SUCCESS.
constexpr fsm_row END = {0, nullptr, 0};

constexpr fsm_row connecting_rows[] = {
    {CT_EV_REMOTE_RINGING, ct_row<on_ct_connecting_remote_ringing>, CT_STATE_REMOTE_RINGING},
    {CT_EV_REMOTE_BUSY, ct_row<on_ct_connecting_remote_busy>, CT_STATE_FINISHED},
    {CT_EV_REMOTE_ANSWER, ct_row<on_ct_connecting_remote_answer>, CT_STATE_FINISHED},
    {CT_EV_FIRST_CALL_END, ct_row<on_ct_connecting_first_call_end>, CT_STATE_FINISHED},
    END,
};
constexpr fsm_row remote_ringing_rows[] = {
    {CT_EV_REMOTE_ANSWER, ct_row<on_ct_remote_ringing_remote_answer>, CT_STATE_FINISHED},
    {CT_EV_FIRST_CALL_END, ct_row<on_ct_remote_ringing_first_call_end>, CT_STATE_FINISHED},
    {CT_EV_REMOTE_BUSY, ct_row<on_ct_remote_ringing_remote_busy>, CT_STATE_FINISHED},
    END,
};
// A NOTIFY can overtake the answer to the REFER, so both NOTIFY results are accepted here already
// and finish the session without passing through WAITING_NOTIFY.
constexpr fsm_row waiting_refer_response_rows[] = {
    {CT_EV_REFER_RESPONSE_SUCCESS, ct_row<on_ct_waiting_refer_response_success>, CT_STATE_WAITING_NOTIFY},
    {CT_EV_REFER_RESPONSE_FAILED, ct_row<on_ct_waiting_refer_response_failed>, CT_STATE_FINISHED},
    {CT_EV_NOTIFY_SUCCESS, ct_row<on_ct_waiting_refer_response_notify_success>, CT_STATE_FINISHED},
    {CT_EV_NOTIFY_FAILED, ct_row<on_ct_waiting_refer_response_notify_failed>, CT_STATE_FINISHED},
    END,
};
constexpr fsm_row waiting_notify_rows[] = {
    {CT_EV_NOTIFY_SUCCESS, ct_row<on_ct_waiting_notify_success>, CT_STATE_FINISHED},
    {CT_EV_NOTIFY_FAILED, ct_row<on_ct_waiting_notify_failed>, CT_STATE_FINISHED},
    {CT_EV_FIRST_CALL_END, ct_row<on_ct_waiting_notify_first_call_end>, CT_STATE_FINISHED},
    {CT_EV_SECOND_CALL_END, ct_row<on_ct_waiting_notify_second_call_end>, CT_STATE_WAITING_NOTIFY},
    {CT_EV_REMOTE_BUSY, ct_row<on_ct_waiting_notify_second_call_end>, CT_STATE_FINISHED},
    END,
};

// CT_STATE_FINISHED is left out, so events that arrive while a session waits for its release timer
// find no row.
constexpr fsm_state ct_states[] = {
    {CT_STATE_CONNECTING, connecting_rows},
    {CT_STATE_REMOTE_RINGING, remote_ringing_rows},
    {CT_STATE_WAITING_REFER_RESPONSE, waiting_refer_response_rows},
    {CT_STATE_WAITING_NOTIFY, waiting_notify_rows},
    {0, nullptr},
};

// Every entry into FINISHED has its release timer, also where a wrapped
// handler failed or the row arms none.
void ct_session_after_step(void *object)
{
    auto *s = static_cast<ct_session *>(static_cast<record_header *>(object));
    // The flag test protects a delay the handler has chosen itself: without it the 0 ms of
    // on_ct_remote_ringing_remote_busy would become 2000 ms.
    if (s->state == CT_STATE_FINISHED && !s->release_armed)
        (void)ct_session_arm_release(s, CT_RELEASE_MS);
}

// A null transaction never matches; otherwise it would equal the cleared inv_txn of an
// acknowledged call.
int call_has_inv_txn(const call *c, const sip_transaction *txn) { return c && txn && c->inv_txn == txn; }

bool call_dialog_uac(const call *c, const sip_message *m)
{
    return c && c->dialog && m && dialog_match_as_uac(*c->dialog, *m) == 0;
}

bool call_dialog_uas(const call *c, const sip_message *m)
{
    return c && c->dialog && m && dialog_match_as_uas(*c->dialog, *m) == 0;
}

}  // namespace

const fsm_desc ct_session_fsm = {ct_states, ct_session_after_step};

int ct_session_init(ct_session *s, line *owner)
{
    if (!s)
        return -1;
    record_reset(*s, "ct_session", owner, record_free_as<ct_session, ct_session_free>);
    return 0;
}

ct_session *ct_session_new(line *owner)
{
    auto *s = new (std::nothrow) ct_session;
    if (!s)
        return nullptr;
    ct_session_init(s, owner);
    // Lets ct_session_free delete the record; a session without this marker has its calls freed
    // but not its own memory.
    s->marker = RECORD_MARKER_CREATE;
    return s;
}

int ct_session_free(ct_session *s)
{
    if (!s)
        return -1;
    if (s->release_armed) {
        if (ktimer *t = timers_of(s))
            ktimer_del(t, ct_session_release_timer, s);
        s->release_armed = false;
    }
    // Each pointer is cleared before call_free, which leads back to ct_session_forget_call. With
    // the pointer gone, that function passes over this session and does not arm a new timer on a
    // record about to be deleted.
    for (call **slot : {&s->first_call, &s->second_call}) {
        call *c = *slot;
        *slot = nullptr;
        if (c) {
            (void)call_close_media(c);
            call_free(c);
        }
    }
    if (s->marker == RECORD_MARKER_CREATE)
        delete s;
    return 0;
}

int ct_session_arm_release(ct_session *s, int ms)
{
    ktimer *t = timers_of(s);
    if (!t)
        return -1;
    // Deleting first keeps one entry per session, so the latest delay counts: arming with 2000 and
    // then with 0 leaves only the 0 ms entry. If the add fails, the flag stays false.
    ktimer_del(t, ct_session_release_timer, s);
    s->release_armed = false;
    if (ktimer_add(t, ms, ct_session_release_timer, s) < 0) {
        DBG_ERR("set timer error!\n");
        return -1;
    }
    s->release_armed = true;
    return 0;
}

int ct_session_release_timer(void *arg)
{
    auto *s = static_cast<ct_session *>(arg);
    DBG_CHECKPOINT();
    s->release_armed = false;  // the list holds it no longer
    phone *ph = phone_of_session(s);
    for (call **slot : {&s->first_call, &s->second_call}) {
        call *c = *slot;
        *slot = nullptr;
        end_call(ph, c);
    }
    // Comes last, as the session may be freed when it leaves the list; nothing reads it
    // afterwards.
    if (line *l = ct_session_line(s))
        (void)l->ct_sessions.remove_if<ct_session, ct_session_ptr_cmp>(s);
    return 0;
}

int ct_session_post(ct_session *s, int event)
{
    if (!s)
        return -1;
    DBG("ct_session %p: event %d in state %d\n", static_cast<void *>(s), event, s->state);
    return fsm_step(&ct_session_fsm, event, &s->state, static_cast<record_header *>(s));
}

line *ct_session_line(ct_session *s) { return s ? static_cast<line *>(find_owner_by_name(s, "line")) : nullptr; }

void ct_session_forget_call(call *c)
{
    // The line is found through the call, so this has to run while the call still has its owner.
    line *l = call_line(c);
    if (!l)
        return;
    for (ct_session *s : l->ct_sessions) {
        if (s->first_call != c && s->second_call != c)
            continue;
        if (s->first_call == c)
            s->first_call = nullptr;
        if (s->second_call == c)
            s->second_call = nullptr;
        // A transfer left without calls can come to nothing more (its
        // REFER's answer and NOTIFY are found through them): it finishes.
        if (!s->first_call && !s->second_call && s->state != CT_STATE_FINISHED) {
            // A transferor without a consultation call holds only first_call, so losing it
            // finishes the session; with a second call left, the state stays as it is. The timer
            // removes the session later, because the loop is still walking the list here.
            s->state = CT_STATE_FINISHED;
            (void)ct_session_arm_release(s, CT_RELEASE_MS);
        }
    }
}

ct_session *line_session_of_call(line *l, call *c)
{
    return l && c ? l->ct_sessions.find_if<call, ct_session_call_cmp>(c) : nullptr;
}

int ct_session_ptr_cmp(ct_session *s, ct_session *key) { return s == key ? 0 : 1; }

int ct_session_inv_trans_cmp(ct_session *s, sip_transaction *txn)
{
    return call_has_inv_txn(s->first_call, txn) || call_has_inv_txn(s->second_call, txn) ? 0 : 1;
}

int ct_session_cmp_dialog_uac(ct_session *s, sip_message *response)
{
    return call_dialog_uac(s->first_call, response) || call_dialog_uac(s->second_call, response) ? 0 : 1;
}

int ct_session_cmp_dialog_uas(ct_session *s, sip_message *request)
{
    DBG("try to match uas in first call\n");
    if (call_dialog_uas(s->first_call, request))
        return 0;
    DBG("try to match uas in second call\n");
    return call_dialog_uas(s->second_call, request) ? 0 : 1;
}

int ct_session_call_cmp(ct_session *s, call *c) { return c && (s->first_call == c || s->second_call == c) ? 0 : 1; }

// The body is the final report, since "terminated" ends the subscription the REFER created;
// ringing is therefore not reported. The result is -1 once first_call has been cleared, so callers
// send this before they hand that call over.
int ct_session_notify(phone *ph, ct_session *s, const char *body)
{
    std::unique_ptr<sip_message> notify;
    if (!ph || !s || !s->first_call ||
        build_notify_msg(notify, *ph, *s->first_call, "refer", "terminated", std::string_view(body)) != 0) {
        DBG_ERR("build notify message error!\n");
        return -1;
    }
    return sipmsg_send_in_nict(*ph, std::move(notify), nullptr);
}
