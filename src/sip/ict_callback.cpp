#include "sip/ict_callback.h"

#include <memory>
#include <string>

#include "core/ktimer.h"
#include "core/log.h"
#include "line/line.h"
#include "line/line_fsm.h"
#include "line/line_sdp.h"
#include "parser/sdp_message.h"
#include "parser/sip_message.h"
#include "phone/account_lookup.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/ct_session.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "phone/phone_search.h"
#include "sip/alias.h"
#include "sip/call_identity.h"
#include "sip/digest.h"
#include "sip/group.h"
#include "sip/register.h"
#include "sip/sip_transfer.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_dialog.h"
#include "sip/sipmsg_request.h"
#include "sip/sipmsg_sdp.h"
#include "transaction/sip_dialog.h"
#include "transaction/sip_transaction.h"

namespace {

// The first line (groups and lines in order) whose current call's dialog
// the response belongs to as caller.
line *line_by_dialog(phone &ph, sip_message *response)
{
    for (group *g : ph.groups)
        if (line *l = g->lines.find_if<sip_message, line_call_dialog_match_uac>(response))
            return l;
    return nullptr;
}

// The caller dialog of the call from a response, unless it has one.  0 or -1.
int ensure_dialog(call *c, const sip_message &response)
{
    if (c->dialog)
        return 0;
    if (dialog_new_as_uac(c->dialog, response) != 0) {
        DBG_ERR("dialog init failed\n");
        return -1;
    }
    return 0;
}

// The dialog as a later response shapes it; a first Contact becomes the
// remote target when it has none.
void update_dialog(sip_dialog &dialog, const sip_message &response)
{
    (void)dialog_update_from_response(dialog, response);
    if (!dialog.remote_target)
        (void)dialog_update_remote_target(dialog, response);
}

void clear_alias_invite(phone &ph, sip_transaction *txn)
{
    if (alias *a = phone_search_alias_by_inv_transaction(&ph, txn))
        a->inv_txn = nullptr;
}

// Where a failed or challenged INVITE belongs: the line's current call whose
// INVITE it is, else the call (current or pending) whose re-INVITE it is.
struct invite_owner {
    line *l = nullptr;
    call *c = nullptr;
    bool reinvite = false;
    ct_session *session = nullptr;  // the transfer session whose call it is
};

invite_owner locate(phone &ph, sip_transaction *txn)
{
    ct_session *s = nullptr;
    if (call *c = phone_search_session_call_by_inv_trans(&ph, txn, &s)) {
        if (!call_line(c))
            DBG_ERR("can not find match line for this transaction!\n");
        return {call_line(c), c, false, s};
    }
    if (line *l = phone_search_line_by_inv_trans(&ph, txn))
        return {l, l->call, false};
    if (call *c = phone_search_call_by_reinv_trans(&ph, txn))
        return {call_line(c), c, true};
    return {};
}

// A failed INVITE or re-INVITE of a line's current call ends it: its media
// closes, the line hears of it, and the call goes (unless the line's
// handler already ended it).  A held or waiting call keeps going.
void fail_call(phone &ph, sip_transaction *txn, const invite_owner &o)
{
    if (o.session)
        ict_session_call_failed(o.session, o.c);
    else if (o.l && o.l->call == o.c) {
        (void)phone_close_media(&ph, o.c);
        (void)line_post_event(o.l, o.c->reinv_txn == txn ? LNE_REINVITE_FAIL : LNE_REMOTE_BUSY);
        if (o.l->call == o.c)
            phone_release_call(&ph, o.c);
    }
    clear_alias_invite(ph, txn);
}

// The answer of a call that must not go on (no description to talk with, a
// redirect that cannot be followed): ACK and BYE when there is a confirmed
// dialog, then the line hears that the call failed.
void end_answered(phone &ph, line *l, call *c)
{
    (void)phone_ack(&ph, c);
    (void)line_post_event(l, LNE_REMOTE_BUSY);
    if (l->call != c)
        return;
    if (phone_bye(&ph, c) != 0)
        phone_release_call(&ph, c);
}

// The re-INVITE answered: ACKed, and with a T.38 description built the
// channel is made again for T.38.
void reinvite_answered(phone &ph, call *c, sip_message *response)
{
    DBG("200 response for re-INVITE\n");
    (void)phone_ack(&ph, c);
    c->reinv_txn = nullptr;
    if (!c->t38)
        return;
    std::unique_ptr<sdp_message> sdp;
    if (get_sdp(response, sdp) != 0) {
        DBG_ERR("parse sdp message error!\n");
        return;
    }
    c->remote_sdp = std::move(sdp);
    (void)phone_close_channel(&ph, c);
    (void)phone_close_media(&ph, c);
    if (phone_open_media(&ph, c) != 0) {
        DBG_ERR("FUNCTION FAILED\n");
        return;
    }
    if (phone_set_t38_channel_info(&ph, c, 0) != 0) {
        (void)phone_close_channel(&ph, c);
        (void)phone_close_media(&ph, c);
        DBG_ERR("FUNCTION FAILED\n");
        return;
    }
    (void)phone_enable_media(&ph, c);
}

// A 200 to an INVITE we cancelled: the call is taken up only to be ended.
void cancelled_answered(phone &ph, call *c, sip_message *response)
{
    if (ensure_dialog(c, *response) != 0) {
        phone_release_call(&ph, c);
        return;
    }
    update_dialog(*c->dialog, *response);
    (void)sipmsg_dialog_update_tag_as_uac(*c->dialog, *response);
    (void)phone_ack(&ph, c);
    if (phone_bye(&ph, c) != 0)
        phone_release_call(&ph, c);
}

// The retry of a challenged INVITE or re-INVITE: 0 when it is on its way,
// -1 when the call fails, 1 when nothing more is done.
int answer_challenge(phone &ph, sip_transaction *txn, sip_message *response, const invite_owner &o)
{
    call *c = o.c;
    alias *a = phone_search_alias_by_inv_transaction(&ph, txn);
    std::unique_ptr<sip_from> to;
    if (a) {
        const sip_str *user = sip_uri_get_username(sip_from_get_url(sip_message_get_to(response)));
        (void)sip_from_init(to);
        if (sip_to_parse(*to, "<sip:" + (user ? *user : std::string()) + "@" + a->proxy + ">") != 0) {
            DBG_ERR("contact error!\n");
            return 1;
        }
    } else {
        a = phone_get_default_alias(line_group(o.l));
        if (!a) {
            DBG_ERR("No alias found!\n");
            return -1;
        }
    }
    std::unique_ptr<sip_message> request;
    if (!c->reinvite_sent) {
        const sip_from *target = to ? to.get() : sip_message_get_to(response);
        if (!target || build_invite_msg(request, ph, *o.l, *target, sip_message_get_call_id(response),
                                        sip_message_get_from(response), 0) != 0) {
            DBG_ERR("build invite msg error!\n");
            return -1;
        }
        if (txn->request)
            (void)sipmsg_copy_replaces(*txn->request, *request);
    } else if (build_reinvite_msg2(request, ph, c, a) != 0) {
        DBG_ERR("build reinvite message error!\n");
        return -1;
    }
    // A re-INVITE keeps its hold body through every challenge.
    std::unique_ptr<sdp_message> hold = c->hold_sent && c->local_sdp ? sdp_create_hold(c->local_sdp.get()) : nullptr;
    if (sipmsg_set_sdp_body(*request, c->hold_sent ? hold.get() : c->local_sdp.get()) != 0) {
        DBG_ERR("sdp message parse error!\n");
        return -1;
    }
    contact *identity = get_contact_from_msg(response, a);
    if (!identity) {
        DBG_ERR("can not get contact\n");
        return -1;
    }
    sip_www_auth *challenge = nullptr;
    if (sip_message_get_proxy_authenticate(response, 0, challenge) >= 0) {
        if (add_proxy_auth(*request, *a, c, *identity, challenge) != 0) {
            DBG_ERR("add proxy auth error!\n");
            return -1;
        }
    } else if (sip_message_get_www_authenticate(response, 0, challenge) >= 0) {
        if (add_www_auth(*request, *a, c, *identity, challenge) != 0) {
            DBG_ERR("add www auth error!\n");
            return -1;
        }
    }
    sip_message *sent = request.get();
    sip_transaction *next = nullptr;
    if (sipmsg_send_in_txn(ph, SIP_TXN_ICT, std::move(request), &next) != 0) {
        DBG_ERR("something wrong!\n");
        return -1;
    }
    DBG("old trans(%p),new trans(%p)\n", static_cast<void *>(txn), static_cast<void *>(next));
    a->inv_txn = next;
    // The re-INVITE stays one until it completes, and each of its challenges counts.
    if (c->reinvite_sent) {
        c->reinv_txn = next;
    } else {
        c->inv_txn = next;
        c->invite = sent;
    }
    c->auth_retries++;
    return 0;
}

// The 4xx, 5xx and 6xx of an INVITE or re-INVITE.
void failed(sip_transaction *txn, sip_message *response, bool client_error)
{
    DBG_CHECKPOINT();
    phone *ph = txn_phone(txn);
    if (!ph || !response)
        return;
    const invite_owner o = locate(*ph, txn);
    if (!o.l || !o.c || !sipmsg_cseq_method_is(response, "INVITE"))
        return;
    const int status = response->status_code;
    if (client_error) {
        if ((status == 401 || status == 407) && o.c->auth_retries <= CALL_AUTH_RETRIES_MAX) {
            if (answer_challenge(*ph, txn, response, o) >= 0)
                return;
        } else if (status == 488 && o.reinvite) {
            (void)line_post_event(o.l, LNE_REINVITE_488);
            return;
        } else {
            o.l->last_status = status;
        }
    }
    fail_call(*ph, txn, o);
}

}  // namespace

int sipmsg_copy_replaces(const sip_message &from, sip_message &to)
{
    sip_header *replaces = nullptr;
    if (sip_message_header_get_byname(&from, "Replaces", 0, replaces) < 0 || !replaces->name)
        return -1;
    const sip_str *value = sip_header_get_value(replaces);
    return sip_message_set_header(to, *replaces->name, value ? std::optional<std::string_view>(*value) : std::nullopt);
}

void ict_status_1xx_received(int, sip_transaction *txn, sip_message *response)
{
    phone *ph = txn_phone(txn);
    if (!ph || !response || ict_session_1xx(ph, txn, response))
        return;
    line *by_txn = phone_search_line_by_inv_trans(ph, txn);
    line *by_dialog = line_by_dialog(*ph, response);
    if (!by_txn && !by_dialog) {
        DBG_ERR("something wrong!\n");
        return;
    }
    const int status = response->status_code;
    if (status == 100) {
        DBG("100 received!\n");
        return;
    }
    std::unique_ptr<sdp_message> sdp;
    const bool ringing = status == 180 && response->bodies.count() == 0;
    if (ringing) {
        DBG("180 received!\n");
    } else if (status == 183 || status == 180) {
        DBG("183 received!\n");
        if (get_sdp(response, sdp) != 0)
            return;
    } else {
        return;
    }
    line *l = by_dialog ? by_dialog : by_txn;
    call *c = l->call;
    if (!by_dialog && ensure_dialog(c, *response) != 0)
        return;
    if (!ringing)
        c->ack_cseq = c->dialog->local_cseq;
    update_dialog(*c->dialog, *response);
    if (!ringing)
        c->remote_sdp = std::move(sdp);
    (void)line_post_event(l, ringing ? LNE_REMOTE_RINGING : LNE_REMOTE_IN_PROG);
}

void ict_status_2xx_received(int, sip_transaction *txn, sip_message *response)
{
    phone *ph = txn_phone(txn);
    if (!ph || !response)
        return;
    if (response->status_code != 200) {
        clear_alias_invite(*ph, txn);
        return;
    }
    if (ict_session_2xx(ph, txn, response))
        return;
    if (call *c = phone_search_call_by_reinv_trans(ph, txn)) {
        reinvite_answered(*ph, c, response);
        clear_alias_invite(*ph, txn);
        return;
    }
    if (call *c = phone_search_cancelled_call(ph, txn)) {
        cancelled_answered(*ph, c, response);
        clear_alias_invite(*ph, txn);
        return;
    }
    line *l = phone_search_line_by_inv_trans(ph, txn);
    if (!l) {
        DBG_ERR("something very wrong!\n");
        return;
    }
    call *c = l->call;
    if (ensure_dialog(c, *response) != 0)
        return;
    update_dialog(*c->dialog, *response);
    DBG("update tag!\n");
    (void)sipmsg_dialog_update_tag_as_uac(*c->dialog, *response);
    c->inv_txn = nullptr;
    c->invite = nullptr;
    clear_alias_invite(*ph, txn);
    std::unique_ptr<sdp_message> sdp;
    if (get_sdp(response, sdp) == 0)
        c->remote_sdp = std::move(sdp);
    else if (c->remote_sdp)
        DBG("no usable sdp in the 200: the 183's stands\n");
    if (!c->remote_sdp) {
        // An answer without a description cannot be talked with.
        DBG_ERR("no body\n");
        end_answered(*ph, l, c);
        return;
    }
    call_check_accept_dtmf_relay(response, c);
    const sdp_connection *conn = c->remote_sdp->connection.get();
    const bool held = conn && conn->address && *conn->address == "0.0.0.0";
    (void)line_post_event(l, held ? LNE_HELD : LNE_REMOTE_ANSWER);
}

void ict_status_3xx_received(int, sip_transaction *txn, sip_message *response)
{
    phone *ph = txn_phone(txn);
    if (!ph || !response || response->status_code != 302 || !sipmsg_cseq_method_is(response, "INVITE"))
        return;
    call *c = phone_search_call_by_inv_trans(ph, txn);
    line *l = call_line(c);
    if (!c || !l || l->call != c)
        return;
    if (c->dialog)
        (void)phone_ack(ph, c);
    sip_from *contact = nullptr;
    std::string target;
    const bool have_target =
        sip_message_get_contact(response, 0, contact) >= 0 && sip_from_to_str(contact, target) == 0;
    const int redirects = c->redirects;
    phone_release_call(ph, c);
    if (!have_target || redirects >= CALL_REDIRECTS_MAX) {
        DBG_ERR(have_target ? "too many redirects\n" : "no contact in the redirect\n");
        (void)line_post_event(l, LNE_REMOTE_BUSY);
        return;
    }
    if (phone_invite(ph, l, target) != 0) {
        (void)line_post_event(l, LNE_REMOTE_BUSY);
        return;
    }
    l->call->redirects = redirects + 1;
}

void ict_status_4xx_received(int, sip_transaction *txn, sip_message *response) { failed(txn, response, true); }

void ict_status_err_received(int, sip_transaction *txn, sip_message *response) { failed(txn, response, false); }

namespace {

// The group's default account registers again at once (an INVITE that got
// no answer says the server may have lost us), and the next one when it is
// not registered.
void register_again(phone &ph, group *g)
{
    alias *a = phone_get_default_alias(g);
    if (!a)
        return;
    app *ap = app_of(&ph);
    if (a->expiry != 0 && ap) {
        a->state = ALIAS_STATE_UNREGISTERED;
        (void)ktimer_del(&ap->timers, alias_register_timer, a);
        (void)ktimer_add(&ap->timers, 0, alias_register_timer, a);
        alias *next = g->aliases.next(a);
        if (next && next->state == ALIAS_STATE_UNREGISTERED) {
            (void)ktimer_del(&ap->timers, alias_register_timer, next);
            (void)ktimer_add(&ap->timers, 0, alias_register_timer, next);
        }
    }
    a->inv_txn = nullptr;
}

void forget_transaction(call *c, sip_transaction *txn)
{
    if (c->inv_txn == txn) {
        DBG("remove call's inv trans!\n");
        c->inv_txn = nullptr;
        c->invite = nullptr;
        c->received_invite = nullptr;
    }
    if (c->reinv_txn == txn) {
        DBG("remove call's reinv trans!\n");
        c->reinv_txn = nullptr;
    }
}

}  // namespace

void kill_invite_transaction(phone &ph, sip_transaction *txn)
{
    line *l = phone_search_line_by_inv_trans(&ph, txn);
    if (!l)
        DBG("line not found!\n");
    if (l && l->call && !l->call->dialog) {
        (void)line_post_event(l, LNE_TIMEOUT);
        register_again(ph, line_group(l));
    }
    // The transaction is freed after this pass: no call may keep it, nor
    // the messages it owns.
    for (group *g : ph.groups)
        for (line *ln : g->lines) {
            if (ln->call)
                forget_transaction(ln->call, txn);
            for (call *c : ln->pending)
                forget_transaction(c, txn);
            for (call *c : ln->cancelled)
                if (c->inv_txn == txn)
                    phone_release_call(&ph, c);
            for (ct_session *s : ln->ct_sessions) {
                // A transfer's target that never answered has failed.
                if (s->second_call && s->second_call->inv_txn == txn)
                    ict_session_call_failed(s, s->second_call);
                for (call *c : {s->first_call, s->second_call})
                    if (c)
                        forget_transaction(c, txn);
            }
        }
}
