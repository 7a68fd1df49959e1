// The requests of a call: INVITE, re-INVITE, ACK, BYE, CANCEL and REFER.
#include "phone/call_primitives.h"

#include <memory>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_sdp.h"
#include "parser/sdp_print.h"
#include "parser/sip_from.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"
#include "phone/account_lookup.h"
#include "phone/call.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "sip/alias.h"
#include "sip/call_identity.h"
#include "sip/group.h"
#include "sip/proxy.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_dialog.h"
#include "sip/sipmsg_request.h"
#include "sip/sipmsg_route.h"
#include "sip/sipmsg_sdp.h"
#include "sip/transport_filter.h"
#include "transaction/sip_transaction.h"

namespace {

// A leading "#" and digit of the dialled text: the digit's value less one
// (the account or identity chosen), both characters removed; else 0.
int take_choice(std::string &number)
{
    if (number.size() < 2 || number[0] != '#' || number[1] < '0' || number[1] > '9')
        return 0;
    // "#3555" gives 2 and leaves "555"; "#0" gives -1, which differs from the 0 of a text without
    // a choice.
    const int index = number[1] - '0' - 1;
    number.erase(0, 2);
    return index;
}

// The account of a new call and its identity, by the dialled text (which
// loses a "#" choice).  nullptr when none is usable.
alias *choose_account(group *g, std::string &number)
{
    // In active peer-to-peer mode no choice is read, so a leading "#" stays in the text and the
    // group's default account is used.
    const bool choosing = cmdline.p2p != P2P_MODE_ACTIVE;
    alias *a = nullptr;
    if (cmdline.mul_svr && choosing) {
        // "#2" gives n = 1, which phone_get_alias_by_index turns into account index 3, or 1 with
        // roip. An account that is not registered is refused rather than replaced by another.
        a = phone_get_alias_by_index(g, take_choice(number));
        if (!a || a->state != ALIAS_STATE_REGISTERED)
            return nullptr;
        // The chosen identity travels in the account's default_contact, which phone_invite reads
        // right after; the next call through this account sets it again.
        a->default_contact = a->contacts.first();
    } else if (cmdline.mul_num && choosing) {
        int index = take_choice(number);
        a = phone_get_default_alias(g);
        // An identity the account does not have places no call: there is
        // no Digest login or user to call under.
        contact *identity = a ? alias_get_contact_by_index(a, &index) : nullptr;
        if (!identity)
            return nullptr;
        a->default_contact = identity;
    } else {
        a = phone_get_default_alias(g);
        if (a)
            a->default_contact = a->contacts.first();
    }
    // An account without a contact is refused, since phone_invite dereferences default_contact.
    return a && a->default_contact ? a : nullptr;
}

// The target of a dialled text: a name-address, else "sip:" and the text;
// without user part its host becomes the user at the address of the local
// phone registered under it (proxy mode), else at the account's proxy.
std::unique_ptr<sip_from> parse_target(phone *ph, std::string_view text, const alias &a)
{
    std::unique_ptr<sip_from> target;
    (void)sip_from_init(target);
    if (sip_to_parse(*target, text) != 0) {
        // The target is made anew before the second try, so nothing of the failed parse carries
        // over.
        DBG("not a name-address, try sip:%s\n", std::string(text).c_str());
        (void)sip_from_init(target);
        if (sip_to_parse(*target, "sip:" + std::string(text)) != 0) {
            DBG_ERR("contact error!\n");
            return nullptr;
        }
    }
    const sip_uri *uri = sip_from_get_url(target.get());
    // A dialled "100" becomes "sip:100", where 100 is the host and there is no user; such targets
    // go on to be rebuilt below.
    if (sip_uri_get_username(uri))
        return target;
    DBG("no host\n");
    const sip_str *host = sip_uri_get_host(uri);
    if (!host) {
        DBG_ERR("contact error!\n");
        return nullptr;
    }
    const char *client = cmdline.proxy_mode ? proxy_get_addr_by_number(ph, *host) : nullptr;
    // With host 100 this gives "sip:100@" and the address. The string must be complete before
    // sip_from_init, because host points into the target replaced there.
    const std::string rebuilt = "sip:" + *host + "@" + (client ? std::string(client) : a.proxy);
    (void)sip_from_init(target);
    if (sip_to_parse(*target, rebuilt) != 0) {
        DBG_ERR("contact error!\n");
        return nullptr;
    }
    return target;
}

// The call's account: its own, else its line's, else the group's default.
alias *account_of(call *c)
{
    // The call's own account comes first because the line's alias changes with each number
    // dialled.
    if (c->alias)
        return c->alias;
    line *l = call_line(c);
    return l && l->alias ? l->alias : phone_get_default_alias(line_group(l));
}

}  // namespace

// Adds at most one header: stored proxy credentials take precedence over the others. Without
// auth_mode, or before a credential is stored, the request stays as it is.
void phone_add_credentials(call *c, sip_message &request)
{
    if (!cmdline.auth_mode || !c)
        return;
    if (c->proxy_authorization)
        (void)sipmsg_insert_authorization_head(request, *c->proxy_authorization, true);
    else if (c->authorization)
        (void)sipmsg_insert_authorization_head(request, *c->authorization, false);
}

// Ends a call for good: c is freed on return. The media is closed first because call_free leaves
// the session open and the session id is lost with the record.
void phone_release_call(phone *ph, call *c)
{
    if (!c)
        return;
    // Looked up while c still exists; the line is needed again after call_free.
    line *l = call_line(c);
    (void)phone_close_media(ph, c);
    // call_free takes the call off its line; it also drops the line's
    // one-shot RPID text, which belongs to the line's next call by the time
    // a cancelled call goes.
    if (!l || !l->cancelled.take(c)) {
        call_free(c);
        return;
    }
    // Moved aside because call_free resets l->rpid, then put back for the line's next call.
    std::optional<std::string> rpid = std::move(l->rpid);
    call_free(c);
    l->rpid = std::move(rpid);
}

// After phone_cancel a call is neither current nor pending, so a late answer to its INVITE is
// matched here by transaction, across the lines of all groups.
call *phone_search_cancelled_call(phone *ph, sip_transaction *txn)
{
    if (!ph || !txn)
        return nullptr;
    for (group *g : ph->groups)
        for (line *l : g->lines)
            if (call *c = l->cancelled.find_if<sip_transaction, call_search_inv_trans_cmp>(txn))
                return c;
    return nullptr;
}

// Works in a fixed order: account, target, call record, INVITE, media, offer, send. Failures
// before call_create leave no call to undo; later ones go through phone_release_call, which closes
// the media, clears l->call and gives back the identity's count. The caller's number is modified:
// the "_" mark becomes a blank and a "#" choice is removed.
int phone_invite(phone *ph, line *l, std::string &number)
{
    if (!ph || !l)
        return -1;
    if (l->call) {
        DBG_ERR("line%d already has a call\n", l->number);
        return -1;
    }
    // sdp_ptime is shared between calls and an incoming call sets it from its remote, so an
    // outgoing one starts again from the configured value.
    sdp_ptime = cmdline.ptime;
    int anonymous = 0;
    if (!number.empty() && number[0] == '_') {
        // A blank instead of an erase: "_100" becomes " 100", and the trim before parse_target
        // yields 100.
        number[0] = ' ';
        anonymous = 1;
    }
    alias *a = choose_account(line_group(l), number);
    if (!a) {
        DBG_ERR("Alias not found!\n");
        return PHONE_NO_ACCOUNT;
    }
    l->alias = a;
    std::unique_ptr<sip_from> target = parse_target(ph, sip_trim_view(number), *a);
    if (!target)
        return -1;

    call *c = call_create(l);
    if (!c) {
        DBG_ERR("call create error!\n");
        return -1;
    }
    // Placed on the line before the INVITE and the offer are made, because build_invite_msg and
    // line_create_sdp are given the line, not the call.
    l->call = c;
    c->alias = a;
    c->contact = a->default_contact;
    // Counted as soon as contact is set, so that call_free can count down whenever contact is not
    // null.
    c->contact->active_calls++;

    std::unique_ptr<sip_message> invite;
    if (build_invite_msg(invite, *ph, *l, *target, nullptr, nullptr, anonymous) != 0) {
        DBG_ERR("build invite message error!\n");
        phone_release_call(ph, c);
        return -1;
    }
    get_vos_key(invite.get(), c);
    // Opened before line_create_sdp, since an offer has to state where the media is received.
    if (phone_open_media(ph, c) != 0) {
        DBG_ERR("open media error!\n");
        phone_release_call(ph, c);
        return -1;
    }
    c->local_sdp = line_create_sdp(l);
    if (!c->local_sdp || sipmsg_set_sdp_body(*invite, c->local_sdp.get()) != 0) {
        DBG_ERR("create local sdp error!\n");
        phone_release_call(ph, c);
        return -1;
    }
    phone_add_credentials(c, *invite);
    // Taken before the move empties invite. The transaction owns the message from then on, and
    // c->invite merely points at it.
    sip_message *sent = invite.get();
    sip_transaction *txn = nullptr;
    if (sipmsg_send_in_txn(*ph, SIP_TXN_ICT, std::move(invite), &txn) != 0) {
        phone_release_call(ph, c);
        return -1;
    }
    // The account keeps its latest INVITE transaction; the call's copy is what
    // call_search_inv_trans_cmp compares to find the call again.
    a->inv_txn = txn;
    c->inv_txn = txn;
    c->invite = sent;
    return 0;
}

// Switches the media for the mode, then sends the matching description. Hold and retrieve change a
// copy and leave c->local_sdp alone; T.38 replaces it, but not until the request has been sent.
int phone_reinvite(phone *ph, line *l, int mode)
{
    call *c = l ? l->call : nullptr;
    if (!ph || !c)
        return -1;
    alias *a = l->alias ? l->alias : phone_get_default_alias(line_group(l));
    if (!a)
        return -1;
    std::unique_ptr<sip_message> reinvite;
    if (build_reinvite_msg(reinvite, *ph, *l, a) != 0) {
        DBG_ERR("build reinvite message error!\n");
        return -1;
    }
    // Cleared for each mode and set again by REINV_HOLD alone, once the media is disabled.
    c->hold_sent = 0;
    c->reinvite_sent = 1;
    // Challenges are counted per request: this re-INVITE starts afresh.
    c->auth_retries = 0;
    std::unique_ptr<sdp_message> body_sdp;  // a copy printed as the body
    std::unique_ptr<sdp_message> t38_sdp;   // replaces the local description once sent
    const sdp_message *body = c->local_sdp.get();
    // Kept so that the failure paths after line_create_t38_sdp can restore the mark; otherwise a
    // call still on audio would count as T.38.
    const int was_t38 = c->t38;  // line_create_t38_sdp marks the call
    switch (mode) {
    case REINV_HOLD:
        DBG("hold!!\n");
        if (phone_disable_media(ph, c) != 0) {
            DBG_ERR("disable media error!\n");
            return -1;
        }
        body_sdp = c->local_sdp ? sdp_create_hold(c->local_sdp.get()) : nullptr;
        body = body_sdp.get();
        c->hold_sent = 1;
        break;
    case REINV_RETRIEVE:
        DBG("retrieve!!\n");
        if (phone_enable_media(ph, c) != 0) {
            DBG_ERR("enable media error!\n");
            return -1;
        }
        // The attribute goes into the copy's first media section (index 0). If the clone fails,
        // body is null and the check after the switch returns -1.
        if (c->local_sdp && sdp_clone(c->local_sdp.get(), body_sdp) == 0)
            (void)sdp_add_attribute(body_sdp.get(), 0, "sendrecv");
        body = body_sdp.get();
        break;
    case REINV_CONF:
        DBG("conference!!\n");
        if (phone_enable_media_conf(ph, c) != 0) {
            DBG_ERR("enable media error!\n");
            return -1;
        }
        // body still points at the call's local description, which goes out unchanged.
        break;
    case REINV_T38:
        DBG("T38!!\n");
        t38_sdp = line_create_t38_sdp(l);
        // The description is made first: if that fails, the media has not been disabled and the
        // audio goes on.
        if (!t38_sdp || phone_disable_media(ph, c) != 0) {
            DBG_ERR(t38_sdp ? "disable media error!\n" : "create t38 sdp error!\n");
            c->t38 = was_t38;
            return -1;
        }
        body = t38_sdp.get();
        break;
    default:
        return -1;
    }
    // A null body means the call had no local description to send or copy.
    if (!body || sipmsg_set_sdp_body(*reinvite, body) != 0) {
        DBG_ERR("sdp message print error!\n");
        c->t38 = was_t38;
        return -1;
    }
    phone_add_credentials(c, *reinvite);
    sip_transaction *txn = nullptr;
    if (sipmsg_send_in_txn(*ph, SIP_TXN_ICT, std::move(reinvite), &txn) != 0) {
        c->t38 = was_t38;
        return -1;
    }
    a->inv_txn = txn;
    // Kept apart from inv_txn, which still names the call's first INVITE, so answers to the two
    // can be told apart.
    c->reinv_txn = txn;
    if (t38_sdp)
        c->local_sdp = std::move(t38_sdp);
    return 0;
}

// The ACK gets no transaction of its own. It goes out through a rerecv_msg, which stays on the
// phone's list with a deadline RERECV_KEEP_S seconds ahead.
int phone_ack(phone *ph, call *c)
{
    DBG_CHECKPOINT();
    if (!ph || !c)
        return -1;
    std::unique_ptr<sip_message> ack;
    if (build_ack_msg(ack, *ph, *c) != 0) {
        DBG_ERR("build ack message error!\n");
        return -1;
    }
    std::string host;
    int port = 0;
    // An ACK without a destination is dropped and still reported as 0.
    if (sipmsg_get_destination(ack.get(), host, port) != 0 || host.empty())
        return 0;
    line *l = call_line(c);
    // Owned by the line, or by the phone when the call has none; the cast gives both choices a
    // common pointer type.
    rerecv_msg *r = rerecv_msg_new(l ? static_cast<record_header *>(l) : ph);
    if (!r)
        return -1;
    r->message = std::move(ack);
    r->host = host;
    r->port = port;
    r->app = app_of(ph);
    r->deadline_us = clock_now_us() + static_cast<int64_t>(RERECV_KEEP_S) * 1000000;
    // Listed before the send, so the list holds the record whatever rerecv_send returns.
    ph->rerecv_list.push_front(r);
    return rerecv_send(r);
}

// On 0 the call has been freed and the caller must not touch c again; on -1 it is still in place
// with its media open.
int phone_bye(phone *ph, call *c)
{
    if (!ph || !c)
        return -1;
    std::unique_ptr<sip_message> bye;
    if (build_bye_msg(bye, *ph, c) != 0) {
        DBG_ERR("build bye msg error!\n");
        return -1;
    }
    phone_add_credentials(c, *bye);
    sip_transaction *txn = nullptr;
    if (sipmsg_send_in_nict(*ph, std::move(bye), &txn) != 0)
        return -1;
    // account_of reads the call, so this has to come before the release. The transaction is noted
    // on the account because the call will be gone when the answer arrives.
    if (alias *a = account_of(c))
        a->bye_txn = txn;
    phone_release_call(ph, c);
    return 0;
}

// On success the record normally outlives this call: the INVITE still awaits its final answer, so
// c moves to the line's cancelled list, where phone_search_cancelled_call finds it and
// phone_release_call ends it. The line is free to dial meanwhile.
int phone_cancel(phone *ph, call *c)
{
    DBG_CHECKPOINT();
    if (!ph || !c)
        return -1;
    std::unique_ptr<sip_message> cancel;
    if (build_cancel_msg(cancel, *ph, c) != 0) {
        DBG_ERR("build cancel message error!\n");
        return -1;
    }
    // Sent without phone_add_credentials, unlike the other requests: SIP does not let a server
    // challenge a CANCEL.
    if (sipmsg_send_in_nict(*ph, std::move(cancel), nullptr) != 0)
        return -1;
    line *l = call_line(c);
    // Without a line there is no cancelled list, and without an INVITE transaction no late answer
    // could be matched, so the call is freed at once.
    if (!l || !c->inv_txn) {
        phone_release_call(ph, c);
        return 0;
    }
    (void)phone_close_media(ph, c);
    if (l->call == c)
        l->call = nullptr;
    (void)l->pending.take(c);
    // What call_free would release now: the identity's count of the call
    // and the line's one-shot RPID text.
    if (c->contact) {
        c->contact->active_calls--;
        // Must be null from here on, or call_free would count the same call down a second time.
        c->contact = nullptr;
    }
    l->rpid.reset();
    l->cancelled.push_back(c);
    return 0;
}

// Asks the remote to contact target; the call itself stays up and is not released here. target is
// taken by value because a "#" choice is cut from it.
int phone_refer(phone *ph, call *c, std::string target, std::optional<std::string> replaces,
                std::optional<std::string_view> host)
{
    if (!ph || !c)
        return -1;
    std::unique_ptr<sip_from> to;
    (void)sip_from_init(to);
    if (sip_to_parse(*to, target) != 0) {
        DBG("not a name-address: %s\n", target.c_str());
        // "#2100" becomes "100". The choice has no effect here, as the call already has its
        // account.
        if ((cmdline.mul_svr || cmdline.mul_num) && target.size() >= 2 && target[0] == '#')
            target.erase(0, 2);
        (void)sip_from_init(to);
        if (sip_to_parse(*to, "sip:" + target) != 0) {
            DBG_ERR("contact error!\n");
            return -1;
        }
    }
    sip_uri *uri = sip_from_get_url(to.get());
    if (!sip_uri_get_username(uri)) {
        const sip_str *thost = sip_uri_get_host(uri);
        alias *a = account_of(c);
        if (!thost || !a) {
            DBG_ERR("contact error!\n");
            return -1;
        }
        // A full copy, since thost points into the target that sip_from_init replaces next.
        const std::string url = "sip:" + *thost + "@" + a->proxy;
        DBG("no host\n");
        DBG("url=%s\n", url.c_str());
        (void)sip_from_init(to);
        if (sip_to_parse(*to, url) != 0) {
            DBG_ERR("contact error!\n");
            return -1;
        }
        // The old uri belonged to the replaced target, so it is fetched again before Replaces is
        // added to it.
        uri = sip_from_get_url(to.get());
    }
    // Carried as a header of the target URI, so that the call the remote then places asks to take
    // over the dialog named there.
    if (replaces)
        (void)sip_param_add(uri->headers, "Replaces", std::move(*replaces));
    std::unique_ptr<sip_message> refer;
    if (build_refer_msg(refer, *ph, c, *to, host) != 0) {
        DBG_ERR("build refer message error!\n");
        return -1;
    }
    phone_add_credentials(c, *refer);
    return sipmsg_send_in_nict(*ph, std::move(refer), nullptr);
}
