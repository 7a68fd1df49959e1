#include "sip/reinvite.h"

#include <memory>
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_fsm.h"
#include "line/line_io.h"
#include "line/line_sdp.h"
#include "parser/sdp_message.h"
#include "parser/sip_message.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "sip/call_identity.h"
#include "sip/group.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_response.h"
#include "sip/sipmsg_sdp.h"
#include "transaction/sip_transaction.h"

namespace {

constexpr int BUILD_FAILED = -2;

int queue_answer(phone *ph, line *l, call *c, sip_transaction *txn, const sip_message &reinvite, int status,
                 bool with_body)
{
    std::unique_ptr<sip_message> response;
    if (build_response_msg(response, reinvite, ph, status) != 0) {
        DBG_ERR("build invite response error!\n");
        return BUILD_FAILED;
    }
    if (status == 100 && c->alias)
        (void)sipmsg_set_contact_alias(*response, c->alias);
    else
        (void)sipmsg_set_contact_group(*response, line_group(l));
    if (with_body && l->call && l->call->local_sdp)
        (void)sipmsg_set_sdp_body(*response, l->call->local_sdp.get());
    return sipmsg_queue_on(txn, std::move(response)) == 0 ? 0 : BUILD_FAILED;
}

// The states in which the line takes back a call the remote retrieves.
bool takes_retrieve(int state)
{
    return state == LINE_STATE_IDLE || state == LINE_STATE_HOLDING || state == LINE_STATE_DIAL ||
           state == LINE_STATE_CALL_END;
}

// The re-INVITE of a call the line holds apart: it becomes the current call,
// unless the line talks on another one or is in a state that cannot take it
// back (a transfer being set up, a failed call), where it would sit as a
// current call the line does not know.
bool take_pending_call(line *l, call *c, sip_transaction *txn)
{
    if (l->call || !takes_retrieve(l->nm_state) || !l->pending.take(c)) {
        DBG_ERR("can not reinvite pending call!\n");
        return false;
    }
    l->call = c;
    c->kind = CALL_KIND_NORMAL;
    c->inv_txn = txn;
    DBG("have pending call\n");
    return true;
}

}  // namespace

int reinvite_process(call *c, sip_transaction *txn, sip_message *reinvite)
{
    line *l = call_line(c);
    phone *ph = l ? phone_of(l) : nullptr;
    if (!ph || !txn || !reinvite)
        return BUILD_FAILED;
    call_check_accept_dtmf_relay(reinvite, c);

    bool from_pending = false;
    if (l->call != c) {
        if (!take_pending_call(l, c, txn))
            return 403;
        from_pending = true;
    }
    // The error exit: the line is told the re-INVITE could not be applied; a
    // pending call that the line does not take goes back where it waited.
    const auto fail = [&](int status) {
        if (line_post_event(l, LNE_RETRIEVE_FAIL) != 0 && from_pending && l->call == c) {
            l->call = nullptr;
            c->kind = CALL_KIND_HELD;
            l->pending.push_front(c);
        }
        return status;
    };

    std::unique_ptr<sdp_message> offer;
    if (get_sdp(reinvite, offer) < 0)
        return fail(400);
    const bool had_offer = offer != nullptr;
    if (const int r = queue_answer(ph, l, c, txn, *reinvite, 100, false); r != 0)
        return r;
    get_p_asserted_identity(reinvite, c);

    // What a re-INVITE whose media cannot be applied leaves as it was.
    std::unique_ptr<sdp_message> old_local = std::move(c->local_sdp);
    std::unique_ptr<sdp_message> old_remote;
    bool t38 = false;
    std::string held;
    if (!offer) {
        c->remote_sdp.reset();
        c->offer_in_invite = 0;
        c->local_sdp = line_create_sdp_with_call(l, c);
    } else {
        t38 = call_offer_is_t38(l, offer.get()) != 0;
        const std::string *addr = sdp_get_conn_addr(offer.get(), -1, 0);
        held = addr ? *addr : "";
        DBG("%s:%s\n", ph->contact_addr ? ph->contact_addr->c_str() : "", held.c_str());
        c->local_sdp = call_create_local_sdp(c, offer.get());
    }
    if (!c->local_sdp) {
        DBG_ERR("create local sdp error!\n");
        c->local_sdp = std::move(old_local);
        return fail(606);
    }
    // The offer (or none) becomes the remote description; before the line
    // takes a retrieve, so that the retrieved call's media follows it.
    bool offer_taken = false;
    const auto take_offer = [&] {
        if (offer_taken)
            return;
        offer_taken = true;
        old_remote = std::move(c->remote_sdp);
        c->remote_sdp = std::move(offer);
    };
    const auto retrieve = [&] {
        take_offer();
        (void)line_post_event(l, LNE_RETRIEVE);
    };

    if (held == "0.0.0.0") {
        DBG("SDP has hold message\n");
        (void)line_post_event(l, LNE_HELD);
    } else if (l->nm_state == LINE_STATE_HOLDING) {
        DBG("line state is LS_HOLDING\n");
        retrieve();
    } else if (l->nm_state == LINE_STATE_HELD || l->nm_state == LINE_STATE_DIALING_HELD) {
        DBG("line state is LS_HELD_ON_DIALING\n");
        retrieve();
    } else if (l->nm_state == LINE_STATE_RINGBACK_HELD) {
        DBG("line state is LS_HELD_ON_REMOTE_RINGING\n");
    } else if (l->nm_state == LINE_STATE_IDLE) {
        DBG("line state is LS_HELD\n");
        retrieve();
    } else {
        DBG("nm_state=%d\n", l->nm_state);
        if (l->nm_state == LINE_STATE_DIAL) {
            (void)phone_enable_media(ph, c);
            retrieve();
        }
        if (l->nm_state == LINE_STATE_CALL_END) {
            retrieve();
        } else if (l->nm_state == LINE_STATE_CONNECTED) {
            take_offer();
            if (had_offer && !t38) {
                (void)phone_disable_media(ph, c);
                if (phone_init_media(ph, c, 1, 0) != 0) {
                    DBG_ERR("FUNCTION FAILED\n");
                    (void)phone_enable_media(ph, c);
                    c->local_sdp = std::move(old_local);
                    c->remote_sdp = std::move(old_remote);
                    return 488;
                }
            } else if (had_offer) {
                (void)phone_disable_media(ph, c);
                (void)phone_close_channel(ph, c);
                (void)phone_close_media(ph, c);
                if (phone_open_media(ph, c) != 0)
                    return fail(606);
                if (phone_set_t38_channel_info(ph, c, 1) != 0) {
                    (void)phone_close_channel(ph, c);
                    (void)phone_close_media(ph, c);
                    DBG_ERR("FUNCTION FAILED\n");
                    return fail(403);
                }
                // The answer names where the reopened channel receives.
                if (auto answer = call_create_t38_sdp(c))
                    c->local_sdp = std::move(answer);
                (void)line_ui_send(l, "T38");
                (void)phone_enable_media(ph, c);
            }
            (void)line_post_event(l, LNE_REFRESH);
        }
    }

    if (const int r = queue_answer(ph, l, c, txn, *reinvite, 200, !(cmdline.link_test && !had_offer)); r != 0)
        return r;
    phone_keep_received_invite(ph, l, reinvite);
    if (l->nm_state == LINE_STATE_RINGBACK_HELD) {
        DBG("line state is LS_HELD_ON_REMOTE_RINGING\n");
        take_offer();
        (void)line_post_event(l, LNE_RETRIEVE);
    }
    return 0;
}
