// The answers of an incoming call on its INVITE server transaction.
#include <memory>

#include "core/clock.h"
#include "core/log.h"
#include "line/line.h"
#include "line/line_sdp.h"
#include "parser/sip_message.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "sip/group.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_response.h"
#include "sip/sipmsg_sdp.h"
#include "sip/transport_filter.h"
#include "transaction/sip_transaction.h"

namespace {

// The response `status` to the INVITE of the line's current call, with the
// dialog's To tag and the Contact of the line's account (or group).
std::unique_ptr<sip_message> call_response(phone &ph, line &l, call &c, int status)
{
    const sip_message *invite = c.inv_txn ? c.inv_txn->request.get() : nullptr;
    std::unique_ptr<sip_message> out;
    if (!invite) {
        DBG_ERR("no INVITE to answer\n");
        return nullptr;
    }
    if (build_response_msg(out, *invite, &ph, status) != 0)
        return nullptr;
    if (c.dialog)
        (void)sipmsg_add_to_tag(*out, c.dialog->local_tag);
    if (l.alias)
        (void)sipmsg_set_contact_alias(*out, l.alias);
    else
        (void)sipmsg_set_contact_group(*out, line_group(&l));
    return out;
}

int queue_response(sip_transaction *txn, std::unique_ptr<sip_message> response)
{
    if (sipmsg_queue_on(txn, std::move(response)) != 0) {
        DBG_ERR("something wrong!\n");
        return -1;
    }
    return 0;
}

// The local description as the body: sdp_set_acrypt_key first (the remote's
// key line); a description that does not print leaves the response without
// body.  True when a body was attached.
bool attach_local_sdp(sip_message &response, call &c)
{
    if (!c.local_sdp)
        return false;
    sdp_set_acrypt_key(c.local_sdp.get(), c.remote_sdp.get());
    return sipmsg_set_sdp_body(response, c.local_sdp.get()) == 0;
}

}  // namespace

int phone_connect(phone *ph, line *l)
{
    call *c = l ? l->call : nullptr;
    if (!ph || !c || !c->inv_txn)
        return -1;
    if (c->offer_in_invite && !ph->stun_server) {
        if (c->t38)
            (void)phone_init_t38_media(ph, c, 1, 0);
        else
            (void)phone_init_media(ph, c, 1, 0);
    }
    std::unique_ptr<sip_message> ok = call_response(*ph, *l, *c, 200);
    if (!ok)
        return -1;
    (void)attach_local_sdp(*ok, *c);
    sip_transaction *txn = c->inv_txn;
    if (queue_response(txn, std::move(ok)) != 0)
        return -1;
    // The INVITE's retransmissions are swallowed for 10 s: the answered
    // transaction is about to end and would not absorb them.
    phone_keep_received_invite(ph, l, txn->request.get());
    return 0;
}

void phone_keep_received_invite(phone *ph, line *l, const sip_message *invite)
{
    rerecv_msg *r = ph && invite ? rerecv_msg_new(l ? static_cast<record_header *>(l) : ph) : nullptr;
    if (r && sip_message_clone(invite, r->message) == 0) {
        r->app = app_of(ph);
        r->deadline_us = clock_now_us() + static_cast<int64_t>(RERECV_KEEP_S) * 1000000;
        ph->rerecv_list.push_front(r);
    } else {
        rerecv_msg_destroy(r);
    }
}

int phone_183(phone *ph, line *l)
{
    call *c = l ? l->call : nullptr;
    if (!ph || !c)
        return -1;
    std::unique_ptr<sip_message> progress = call_response(*ph, *l, *c, 183);
    if (!progress)
        return -1;
    if (attach_local_sdp(*progress, *c))
        (void)phone_init_media(ph, c, 1, 0);
    return queue_response(c->inv_txn, std::move(progress));
}

int phone_respond(phone *ph, line *l, int status)
{
    call *c = l ? l->call : nullptr;
    if (!ph || !c)
        return -1;
    std::unique_ptr<sip_message> response = call_response(*ph, *l, *c, status);
    if (!response)
        return -1;
    return queue_response(c->inv_txn, std::move(response));
}
