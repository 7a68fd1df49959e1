// The INVITE of a received REFER: the transferee's side of a transfer.
#include <memory>
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_sdp.h"
#include "parser/sip_from.h"
#include "parser/sip_message.h"
#include "parser/sip_uri.h"
#include "phone/account_lookup.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/ct_session.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "sip/alias.h"
#include "sip/call_identity.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_request.h"
#include "sip/sipmsg_sdp.h"

namespace {

// The Refer-To target as a name-address; one without user part becomes
// that host as the user at the phone's server, or at the account's proxy
// when the phone names no server.
std::unique_ptr<sip_from> transfer_target(const phone &ph, std::string_view text, const alias &a)
{
    std::unique_ptr<sip_from> target;
    (void)sip_from_init(target);
    if (sip_to_parse(*target, text) != 0)
        return nullptr;
    const sip_uri *uri = sip_from_get_url(target.get());
    if (sip_uri_get_username(uri)) {
        std::string replaces;
        if (sip_uri_header_get_value(uri, "replaces", replaces) == 0)
            DBG("Replaces: %s\n", replaces.c_str());
        return target;
    }
    DBG("no host\n");
    const sip_str *host = sip_uri_get_host(uri);
    const std::string &server = ph.server && !ph.server->empty() ? *ph.server : a.proxy;
    if (!host || server.empty())
        return nullptr;
    const std::string rebuilt = "sip:" + *host + "@" + server;
    (void)sip_from_init(target);
    return sip_to_parse(*target, rebuilt) == 0 ? std::move(target) : nullptr;
}

// A transfer that cannot be placed gives the call with the transferor its
// voice back (unless the transferor holds it) and leaves nothing behind.
int transfer_failed(phone *ph, line *l, call *c, ct_session *s, bool disabled)
{
    phone_release_call(ph, c);
    ct_session_free(s);
    if (disabled && l->call && l->nm_state != LINE_STATE_HELD)
        (void)phone_enable_media(ph, l->call);
    return -1;
}

}  // namespace

int phone_transfer_invite(phone *ph, line *l, std::string_view target_text)
{
    if (!ph || !l)
        return -1;
    // A fresh offer, as for every new call: not the packet time the
    // transferor's answer left behind.
    sdp_ptime = cmdline.ptime;
    alias *a = l->alias ? l->alias : phone_get_default_alias(line_group(l));
    if (!a || !a->default_contact) {
        DBG_ERR("Alias not found!\n");
        return -1;
    }
    std::unique_ptr<sip_from> target = transfer_target(*ph, target_text, *a);
    if (!target) {
        DBG_ERR("contact error!\n");
        return -1;
    }
    ct_session *s = ct_session_new(l);
    call *c = s ? call_create(l) : nullptr;
    if (!c) {
        DBG_ERR("call create error!\n");
        ct_session_free(s);
        return -1;
    }
    c->alias = a;
    c->contact = a->default_contact;
    c->contact->active_calls++;

    std::unique_ptr<sip_message> invite;
    if (build_invite_msg(invite, *ph, *l, *target, nullptr, nullptr, 0) != 0) {
        DBG_ERR("build invite message error!\n");
        return transfer_failed(ph, l, c, s, false);
    }
    get_vos_key(invite.get(), c);
    if (l->call)
        (void)phone_disable_media(ph, l->call);
    if (phone_open_media(ph, c) != 0) {
        DBG_ERR("open media error!\n");
        return transfer_failed(ph, l, c, s, true);
    }
    c->local_sdp = line_create_sdp_with_call(l, c);
    if (!c->local_sdp || sipmsg_set_sdp_body(*invite, c->local_sdp.get()) != 0) {
        DBG_ERR("create local sdp error!\n");
        return transfer_failed(ph, l, c, s, true);
    }
    phone_add_credentials(c, *invite);
    sip_message *sent = invite.get();
    sip_transaction *txn = nullptr;
    if (sipmsg_send_in_txn(*ph, SIP_TXN_ICT, std::move(invite), &txn) != 0)
        return transfer_failed(ph, l, c, s, true);
    a->inv_txn = txn;
    c->inv_txn = txn;
    c->invite = sent;
    s->role = CT_ROLE_TRANSFEREE;
    s->first_call = l->call;
    s->second_call = c;
    s->state = CT_STATE_CONNECTING;
    l->ct_sessions.push_front(s);
    return 0;
}
