#include "sip/sip_transfer.h"

#include <memory>
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_fsm.h"
#include "parser/sip_body.h"
#include "parser/sip_header.h"
#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_util.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/ct_session.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "phone/phone_search.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_dialog.h"
#include "sip/sipmsg_response.h"
#include "sip/sipmsg_sdp.h"
#include "transaction/sip_dialog.h"
#include "transaction/sip_transaction.h"

namespace {

bool dialog_uac(const call *c, const sip_message *m)
{
    return c && c->dialog && dialog_match_as_uac(*c->dialog, *m) == 0;
}

bool dialog_uas(const call *c, const sip_message *m)
{
    return c && c->dialog && dialog_match_as_uas(*c->dialog, *m) == 0;
}

int gateway_call_end() { return cmdline.gateway ? LNE_CALL_END_GW : LNE_CALL_END; }

// The caller-side dialog follows a later response; the first Contact is the
// remote target while it has none.
void update_dialog(sip_dialog &dialog, const sip_message &response)
{
    (void)dialog_update_from_response(dialog, response);
    if (!dialog.remote_target)
        (void)dialog_update_remote_target(dialog, response);
}

// The session whose second call a response to an INVITE belongs to (its
// dialog, else its INVITE transaction, which then gives it its dialog); a
// response of a session's first call is not the session's.
ct_session *session_of_second_call(phone *ph, sip_transaction *txn, sip_message *response)
{
    ct_session *s = phone_search_session_by_dialog_uac(ph, response);
    if (s && dialog_uac(s->second_call, response))
        return s;
    DBG("Can not find session by dialog uac!\n");
    s = phone_search_session_by_inv_trans(ph, txn);
    call *second = s ? s->second_call : nullptr;
    if (!second || second->inv_txn != txn)
        return nullptr;
    if (!second->dialog) {
        DBG("init dialog!\n");
        if (dialog_new_as_uac(second->dialog, *response) != 0)
            return nullptr;
    }
    return s;
}

// The call of the session whose dialog a REFER response belongs to.
call *refer_call(ct_session *s, sip_message *response)
{
    if (dialog_uac(s->first_call, response))
        return s->first_call;
    return dialog_uac(s->second_call, response) ? s->second_call : nullptr;
}

// A REFER outcome without session: the line whose current call it is.
void refer_outcome_without_session(phone *ph, sip_message *response, int event)
{
    DBG("no transfer session found for refer response!\n");
    call *c = phone_search_call_by_dialog_uac(ph, response);
    if (!c) {
        DBG("no call found for refer response!\n");
        return;
    }
    line *l = call_line(c);
    if (l && l->call == c)
        (void)line_post_event(l, event);
    else
        DBG("not current call!\n");
}

// A BYE ended a session's first call, now out of the session: the line's
// current call ends as the line ends a call the remote hung up; a pending
// call leaves the pending calls (a HOLDING line ends its held call itself,
// marked as the one whose BYE came); a call only the session held goes.
void release_ended_call(phone *ph, call *c)
{
    line *l = call_line(c);
    if (l && l->call == c) {
        (void)line_post_event(l, gateway_call_end());
        if (l->call != c)
            return;  // the line's handler released it
    } else if (l && l->pending.find_if<call, call_ptr_cmp>(c)) {
        (void)phone_close_media(ph, c);
        if (l->nm_state == LINE_STATE_HOLDING)
            c->bye_received = 1;
        else
            call_free(c);
        (void)line_post_event(l, LNE_REFRESH);
        return;
    }
    (void)phone_close_media(ph, c);
    call_free(c);
}

}  // namespace

int refer_process(app *a, sip_message *refer, sip_transaction *txn)
{
    DBG("Refer Method received!\n");
    phone *ph = a ? &a->phone : nullptr;
    call *c = ph && refer ? phone_search_call_by_dialog_uas(ph, refer) : nullptr;
    if (!c) {
        DBG("no call found, reject it!\n");
        return -1;
    }
    line *l = call_line(c);
    if (!l || l->call != c) {
        DBG("Bad, not for current call. reject it!\n");
        return -1;
    }
    DBG("Good, it is for current call!\n");
    sip_header *refer_to = nullptr;
    if (sip_message_header_get_byname(refer, "Refer-To", 0, refer_to) < 0 || !sip_header_get_value(refer_to)) {
        DBG("no refer-to header, reject it!\n");
        return -1;
    }
    const std::string target(*sip_header_get_value(refer_to));
    const std::string name = refer_to->name ? std::string(*refer_to->name) : std::string();
    DBG("%s:%s\n", name.c_str(), target.c_str());
    if (phone_transfer_invite(ph, l, target) != 0) {
        DBG("build transfer invite error!\n");
        return -1;
    }
    return sipmsg_respond(*ph, txn, *refer, 202, {"build refer response error!"}, true);
}

int sipfrag_status(std::string_view body)
{
    // A sipfrag may be its status line alone: the parser wants a header
    // line and the blank line that ends the header section.
    std::string text(body);
    if (!text.ends_with("\r\n"))
        text += "\r\n";
    if (text.find("\r\n") + 2 == text.size())
        text += "Content-Length: 0\r\n";
    if (text.find("\r\n\r\n") == std::string::npos)
        text += "\r\n";
    std::unique_ptr<sip_message> frag;
    if (sip_message_init(frag) != 0 || sip_message_parse(*frag, text) != 0 || frag->method)
        return -1;
    return frag->status_code > 0 ? frag->status_code : -1;
}

void notify_refer_process(phone *ph, sip_message *notify)
{
    sip_header *event = nullptr;
    if (!ph || !notify || sip_message_header_get_byname(notify, "Event", 0, event) < 0 ||
        !sip_header_get_value(event) || sip_strcasecmp(sip_trim_view(*sip_header_get_value(event)), "refer") != 0) {
        DBG("event is not refer\n");
        return;
    }
    ct_session *s = phone_search_session_by_dialog_uas(ph, notify);
    if (!s) {
        DBG("no transfer session found!\n");
        return;
    }
    DBG("NOTIFY method find ct_session!\n");
    if (s->role != CT_ROLE_TRANSFEROR || !dialog_uas(s->first_call, notify))
        return;
    DBG("NOTIFY method match dialog!\n");
    sip_body *body = nullptr;
    if (sip_message_get_body(notify, 0, body) < 0 || !body || !body->text) {
        DBG("no body!\n");
        return;
    }
    const int status = sipfrag_status(*body->text);
    if (status >= 200 && status <= 299) {
        DBG("status code is 200! transfer success!\n");
        (void)ct_session_post(s, CT_EV_NOTIFY_SUCCESS);
    } else if (status >= 300 && status <= 699) {
        DBG("status code is 4xx! transfer failed!\n");
        (void)ct_session_post(s, CT_EV_NOTIFY_FAILED);
    }
}

int ct_bye_received(phone *ph, sip_transaction *txn, sip_message *bye)
{
    ct_session *s = ph && bye ? phone_search_session_by_dialog_uas(ph, bye) : nullptr;
    if (!s)
        return 0;
    if (call *first = s->first_call; dialog_uas(first, bye)) {
        if (sipmsg_respond(*ph, txn, *bye, 200, {"build response message."}, true) != 0)
            return 1;
        // Before the REFER's answer nothing follows the referred call's end:
        // the transfer is over and lets the consultation call go.
        if (ct_session_post(s, CT_EV_FIRST_CALL_END) != 0 && s->state != CT_STATE_FINISHED) {
            s->state = CT_STATE_FINISHED;
            (void)ct_session_arm_release(s, CT_RELEASE_MS);
        }
        if (s->first_call == first)
            s->first_call = nullptr;
        release_ended_call(ph, first);
        return 1;
    }
    if (dialog_uas(s->second_call, bye)) {
        if (sipmsg_respond(*ph, txn, *bye, 200, {"build response message."}, true) == 0)
            (void)ct_session_post(s, CT_EV_SECOND_CALL_END);
        return 1;
    }
    return 0;
}

void nict_refer_2xx(phone *ph, sip_transaction *, sip_message *response)
{
    ct_session *s = ph && response ? phone_search_session_by_dialog_uac(ph, response) : nullptr;
    if (!s) {
        if (ph && response)
            refer_outcome_without_session(ph, response, LNE_REFER_OK);
        return;
    }
    if (s->role == CT_ROLE_TRANSFEROR && dialog_uac(s->first_call, response)) {
        DBG("refer successful!\n");
        (void)ct_session_post(s, CT_EV_REFER_RESPONSE_SUCCESS);
    }
}

void nict_refer_failure(phone *ph, sip_transaction *txn, sip_message *response, bool challenge_allowed)
{
    ct_session *s = ph && response ? phone_search_session_by_dialog_uac(ph, response) : nullptr;
    if (!s) {
        if (ph && response)
            refer_outcome_without_session(ph, response, LNE_REFER_FAIL);
        return;
    }
    const int status = response->status_code;
    if (challenge_allowed && (status == 401 || status == 407)) {
        // The REFER goes again in the dialog it was sent in, with its call's
        // sequence; a server that keeps challenging ends the transfer.
        call *c = refer_call(s, response);
        if (c && c->contact && txn && txn->request && s->refer_auth_retries < REFER_AUTH_RETRIES_MAX) {
            s->refer_auth_retries++;
            (void)build_refer_msg_with_auth(*txn->request, *response, *c->contact, *c);
            return;
        }
    }
    if (s->role == CT_ROLE_TRANSFEROR && dialog_uac(s->first_call, response)) {
        DBG(challenge_allowed ? "refer fail!\n" : "refer failed!\n");
        (void)ct_session_post(s, CT_EV_REFER_RESPONSE_FAILED);
    }
}

int ict_session_1xx(phone *ph, sip_transaction *txn, sip_message *response)
{
    if (!ph || !response || (response->status_code != 180 && response->status_code != 183))
        return 0;
    ct_session *s = session_of_second_call(ph, txn, response);
    if (!s)
        return 0;
    update_dialog(*s->second_call->dialog, *response);
    (void)ct_session_post(s, CT_EV_REMOTE_RINGING);
    return 1;
}

int ict_session_2xx(phone *ph, sip_transaction *txn, sip_message *response)
{
    if (!ph || !response || response->status_code != 200)
        return 0;
    ct_session *s = session_of_second_call(ph, txn, response);
    if (!s)
        return 0;
    call *second = s->second_call;
    update_dialog(*second->dialog, *response);
    (void)sipmsg_dialog_update_tag_as_uac(*second->dialog, *response);
    std::unique_ptr<sdp_message> sdp;
    const int got = get_sdp(response, sdp);
    if (got != 0) {
        // An answer we cannot use: the target's call is acknowledged and
        // ended, and the transfer fails as a busy target does.
        DBG_ERR(got > 0 ? "no body!\n" : "parse sdp message error!\n");
        (void)phone_ack(ph, second);
        second->inv_txn = nullptr;
        (void)ct_session_post(s, CT_EV_REMOTE_BUSY);
        if (s->second_call == second) {
            s->second_call = nullptr;
            if (phone_bye(ph, second) != 0)
                phone_release_call(ph, second);
        }
        return 1;
    }
    second->remote_sdp = std::move(sdp);
    (void)ct_session_post(s, CT_EV_REMOTE_ANSWER);
    // The session acknowledges the answer as it takes the call (and clears
    // its INVITE transaction); what it did not take is acknowledged here.
    if (s->first_call && s->first_call->inv_txn == txn)
        (void)phone_ack(ph, s->first_call);
    else if (s->second_call == second && second->inv_txn == txn)
        (void)phone_ack(ph, second);
    // Answered: the end of its transaction is no failure of the target.
    if (s->second_call == second)
        second->inv_txn = nullptr;
    return 1;
}

call *phone_search_session_call_by_inv_trans(phone *ph, sip_transaction *txn, ct_session **session)
{
    ct_session *s = phone_search_session_by_inv_trans(ph, txn);
    if (session)
        *session = s;
    if (!s)
        return nullptr;
    return s->first_call && s->first_call->inv_txn == txn ? s->first_call : s->second_call;
}

void ict_session_call_failed(ct_session *s, call *c)
{
    if (!s || !c || c != s->second_call)
        return;
    (void)ct_session_post(s, CT_EV_REMOTE_BUSY);
    if (s->second_call == c) {
        s->second_call = nullptr;
        (void)call_close_media(c);
        call_free(c);
    }
}
