/*
 * Takes an INVITE that belongs to no known call from its first checks to a ringing, waiting or
 * taken-over call. One job record passes through the steps: group, line and account are chosen,
 * then come forwarding, the take-over of an existing call, the busy cases and the caller checks,
 * and last the call itself. No call exists before that last step, so the earlier ones can refuse
 * by just returning a number. After it, a failure must release the call first. The transaction
 * callback sends a response only for results above 0, since 0 means handled and -1 means that
 * nothing more is sent.
 */
#include "sip/invite_process.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_fsm.h"
#include "line/line_io.h"
#include "line/line_sdp.h"
#include "line/line_text.h"
#include "parser/sdp_message.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "phone/phone_search.h"
#include "sip/alias.h"
#include "sip/call_identity.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/nonce_store.h"
#include "sip/proxy.h"
#include "sip/reinvite.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_response.h"
#include "sip/sipmsg_sdp.h"
#include "transaction/sip_dialog.h"
#include "transaction/sip_transaction.h"

namespace {

constexpr int STATUS_BAD_REQUEST = 400;
constexpr int STATUS_FORBIDDEN = 403;
constexpr int STATUS_NOT_FOUND = 404;
constexpr int STATUS_NO_DIALOG = 481;
constexpr int STATUS_BUSY_HERE = 486;
constexpr int STATUS_NOT_ACCEPTABLE_HERE = 488;
constexpr int STATUS_NOT_ACCEPTABLE = 606;

// What the steps of one INVITE decide.
struct invite_job {
    phone &ph;
    sip_transaction *txn;
    sip_message *invite;
    int store;
    std::string source;  // "a.b.c.d:port"
    std::string user;    // the called user
    group *g = nullptr;
    // May still be null after choose_line returned 0; invite_process takes that as "no line is
    // free" and goes on to the busy cases.
    line *l = nullptr;
    alias *a = nullptr;
    // Excludes `waiting`: all_lines_busy, which sets that flag, runs only when no call is being
    // replaced.
    call *replaced = nullptr;
    bool waiting = false;
};

// The group of the called user: the first with an identity of exactly that
// user, else by the gateway rules.
group *choose_group(phone &ph, const char *user)
{
    if (group *g = ph.groups.find_if<const char, group_match_contact_user>(user))
        return g;
    // Without gateway mode an unmatched user is accepted only in p2p mode, by the first group;
    // otherwise the null result becomes a 404.
    if (cmdline.gateway == 0)
        return cmdline.p2p ? ph.groups.first() : nullptr;
    // Two full passes, so a group that the first predicate accepts wins even over an earlier group
    // in the list that only the second one accepts.
    if (group *g = ph.groups.find_if<const char, group_match_prefix_available>(user))
        return g;
    if (group *g = ph.groups.find_if<const char, group_match_prefix>(user))
        return g;
    // Gateway mode 1 still falls back on the first group; in the other gateway modes the user is
    // unknown and the caller gets 404.
    return cmdline.gateway == 1 ? ph.groups.first() : nullptr;
}

// The line of the call; 0, or a status.
int choose_line(invite_job &job)
{
    group &g = *job.g;
    sip_param *port = nullptr;
    // This is the URI parameter "port", as in ";port=3", and not the port after the host. When it
    // carries a value it alone decides: if the numbered line does not pass the busy check the
    // answer is 403, and no other line is tried.
    if (sip_param_find(sip_message_get_request_uri(job.invite)->parameters, "port", port) == 0) {
        const sip_str *value = sip_param_get_value(port);
        if (!value || value->empty())
            return 0;
        // Base 0 lets the prefix choose the notation: "12" is 12, "0x10" is 16 and "010" is 8.
        int number = static_cast<int>(strtoul(std::string(*value).c_str(), nullptr, 0));
        job.l = g.lines.find_if<int, line_busy_check_port>(&number);
        return job.l ? 0 : STATUS_FORBIDDEN;
    }
    // A configured line number is only a preference: when that line does not pass the check, the
    // general search below goes on.
    if (cmdline.df_line != 0) {
        int number = cmdline.df_line;
        job.l = g.lines.find_if<int, line_busy_check_number>(&number);
        if (job.l)
            return 0;
    }
    // Returns 0 even when no line was found, so that a null line reaches the forward-on-busy and
    // call waiting steps of invite_process.
    if (cmdline.gateway == 0) {
        job.l = g.lines.find_if<void, line_busy_check>(nullptr);
        return 0;
    }
    // The search functions are called for what they leave in `best`; their return value is not
    // needed and the loops visit all lines of the group.
    line *best = nullptr;
    if (!cmdline.line_prefix) {
        for (line *l : g.lines)
            (void)line_search_idle2(l, &best);
        job.l = best;
        return 0;
    }
    g.line_prefix_cmp = job.user;
    for (line *l : g.lines)
        (void)line_search_idle3(l, &best);
    // The fallback search runs only when no line at all matches the called user by prefix. If a
    // matching line exists but none was picked, `best` stays null and the call is refused below.
    if (!best && !g.lines.find_if<const char, line_prefix_match>(job.user.c_str()))
        for (line *l : g.lines)
            (void)line_search_idle4(l, &best);
    job.l = best;
    // Unlike the searches above, finding nothing here is a refusal with the configured busy code,
    // so busy forwarding and call waiting are not reached.
    return best ? 0 : cmdline.busy_code;
}

// The dialog a Replaces header names, when it does; a text without Call-ID
// or either tag names none.
call *replaced_call(group &g, const sip_message &invite)
{
    sip_header *h = nullptr;
    if (sip_message_header_get_byname(&invite, "Replaces", 0, h) < 0 || !sip_header_get_value(h))
        return nullptr;
    std::string_view text = *sip_header_get_value(h);
    // For "abc;to-tag=1;from-tag=2" the Call-ID is "abc" and the parameter text starts at the
    // first semicolon. Without a semicolon the whole text is the Call-ID, both tags stay empty and
    // the result is null.
    const size_t semi = text.find(';');
    const std::string call_id(sip_trim_view(text.substr(0, semi)));
    std::string to_tag;
    std::string from_tag;
    sip_param_list params;
    if (semi != std::string_view::npos)
        (void)sip_param_list_parse(params, text.substr(semi));
    for (const auto &p : params) {
        if (sip_strcasecmp(p->name, "to-tag") == 0 && p->value)
            to_tag = *p->value;
        else if (sip_strcasecmp(p->name, "from-tag") == 0 && p->value)
            from_tag = *p->value;
    }
    if (call_id.empty() || to_tag.empty() || from_tag.empty())
        return nullptr;
    // Only calls of the called user's group are searched. A null result lets the INVITE go on as
    // an ordinary new call.
    return group_find_call_by_replaces(&g, call_id, to_tag, from_tag);
}

// Every line is busy: reject, wait on the line with the fewest pending
// calls, or (mode 5) ring and then busy.  0 when the call will wait.
int all_lines_busy(invite_job &job)
{
    DBG("all lines are busy!\n");
    if (operation_mode == 5) {
        DBG("operation mode 5 do not support call wait!\n");
        return INVITE_ALERT_THEN_BUSY;
    }
    // The account's own setting replaces the global one when an account was found; the two are not
    // combined.
    const bool no_waiting = job.a ? !job.a->call_waiting : !cmdline.call_waiting;
    if (no_waiting) {
        if (cmdline.gateway == 0)
            return STATUS_BUSY_HERE;
        // In gateway mode the refusal depends on the lines: the busy code if at least one passes
        // this search, 488 if none does.
        return job.g->lines.find_if<void, line_search_not_hwf2>(nullptr) ? cmdline.busy_code
                                                                          : STATUS_NOT_ACCEPTABLE_HERE;
    }
    line *best = nullptr;
    for (line *l : job.g->lines)
        (void)line_search_least_pending(l, &best);
    if (!best)
        return STATUS_BUSY_HERE;
    // The chosen line already has a call. The flag makes take_call append the new call to the
    // line's pending list instead of making it the current one.
    job.l = best;
    job.waiting = true;
    return 0;
}

// The host of an address text "host[:port]".
std::string_view host_of(std::string_view address) { return address.substr(0, address.find(':')); }

// The media session; one that cannot be made refuses the call.
int open_media(invite_job &job, call *c, const sdp_message *sdp)
{
    // `sdp` is null for an INVITE without a body, and the connection or its address can be missing
    // too; those cases open the media session in the ordinary way.
    const sdp_connection *conn = sdp ? sdp->connection.get() : nullptr;
    const bool local = conn && conn->address && job.ph.contact_addr && host_of(*job.ph.contact_addr) == *conn->address;
    int result = 0;
    if (local) {
        // A caller on our own host: its RTCP goes nowhere else.
        DBG("Is is local address\n");
        // server_addr belongs to the whole phone and is changed only while call_open_media runs.
        // The result is kept in a variable so that the old address is put back on failure as well.
        const in_addr saved = job.ph.server_addr.sin_addr;
        job.ph.server_addr.sin_addr.s_addr = htonl(INADDR_ANY);
        result = call_open_media(c);
        job.ph.server_addr.sin_addr = saved;
    } else {
        if (!conn || !conn->address)
            DBG("call opening media...\n");
        result = call_open_media(c);
    }
    return result;
}

// A response to the INVITE with the To tag of the call's dialog (or a new
// one) and the Contact of the called user's account (or the group's).
std::unique_ptr<sip_message> progress(invite_job &job, int status, const std::string &tag)
{
    std::unique_ptr<sip_message> r;
    if (build_response_msg(r, *job.invite, &job.ph, status) != 0) {
        DBG_ERR("build invite response error!\n");
        return nullptr;
    }
    (void)sipmsg_add_to_tag(*r, tag);
    // The called user's account supplies the Contact when one matches; a user known only to the
    // group, for instance through a prefix rule, gets the group's.
    alias *owner = job.g->aliases.find_if<const char, alias_match_contact_user>(job.user.c_str());
    if (owner)
        (void)sipmsg_set_contact_alias(*r, owner);
    else
        (void)sipmsg_set_contact_group(*r, job.g);
    return r;
}

// The ring cadence of an Alert-Info's first entry: the number at the start
// of what its "<" opens (from the start without one), 1 for none or 0.
int ring_cadence_of(const sip_message &invite)
{
    const sip_call_info *first = sip_list_get(invite.alert_infos, 0);
    std::string text;
    if (!first || sip_call_info_to_str(first, text) != 0)
        return 1;
    // An entry "<3>" leaves "3" and gives cadence 3. Without "<" the text is read from its start,
    // and without ">" up to its end.
    const size_t open = text.find('<');
    std::string_view inner = open == std::string::npos ? std::string_view(text) : std::string_view(text).substr(open + 1);
    inner = inner.substr(0, inner.find('>'));
    DBG("alert info: %s\n", std::string(inner).c_str());
    const int cadence = sip_atoi(inner);
    return cadence > 0 ? cadence : 1;
}

// From the call's creation on: -1 (or a status) frees it.
int take_call(invite_job &job)
{
    call *c = call_create(job.l);
    if (!c) {
        DBG_ERR("call create error!\n");
        return -1;
    }
    line *l = job.l;
    // Every failure from here on must go through this, because the caller gets only a number and
    // could not release the call itself.
    auto refuse = [&](int status) {
        phone_release_call(&job.ph, c);
        return status;
    };
    if (job.store) {
        c->received_invite = job.invite;
        c->source = job.source;
    }
    get_vos_key(job.invite, c);
    call_take_remote_party_id(job.invite, c);
    get_p_asserted_identity(job.invite, c);
    call_check_accept_dtmf_relay(job.invite, c);
    if (job.a) {
        c->alias = job.a;
        c->contact = sipmsg_find_contact(job.a, job.user.c_str());
    } else if (cmdline.p2p) {
        // In p2p mode a user without an account is served by the group's first account and that
        // account's first identity; either may be missing, so c->contact can stay null.
        c->alias = job.g->aliases.first();
        c->contact = c->alias ? c->alias->contacts.first() : nullptr;
        if (c->alias)
            l->alias = c->alias;
    }
    if (c->contact) {
        // Counted before the limit check for waiting calls further down, which therefore compares
        // a number that includes this call.
        c->contact->active_calls++;
        // Keeps the dialled number only when it differs from the identity's own user. Its presence
        // also affects early media below.
        if (cmdline.gateway != 0 && job.user != c->contact->user)
            c->forwarded_number = job.user;
    }

    std::unique_ptr<sdp_message> sdp;
    // The result has three cases: 0 for a parsed SDP, negative for a bad one, positive for none.
    // The media session is opened before the negative case is handled, so if both go wrong the
    // caller gets 606 rather than 400.
    const int sdp_result = get_sdp(job.invite, sdp);
    if (open_media(job, c, sdp.get()) != 0) {
        DBG_ERR("open media error!\n");
        return refuse(STATUS_NOT_ACCEPTABLE);
    }
    if (sdp_result < 0)
        return refuse(STATUS_BAD_REQUEST);
    if (sdp_result == 0) {
        // The caller's payload number for telephone events is adopted for the call; a negative
        // result means none was offered and leaves the call's value alone.
        const int te = sdp_get_telephone_event_pt(sdp.get(), "audio");
        if (te >= 0) {
            c->te_payload = te;
            DBG("dtmf payload type is %d\n", te);
        }
        DBG("INVITE have SDP\n");
        // The call takes ownership first, because the local SDP on the next lines is made from
        // c->remote_sdp; `sdp` is empty after the move.
        c->remote_sdp = std::move(sdp);
        c->offer_in_invite = 1;
        c->local_sdp = call_create_local_sdp(c, c->remote_sdp.get());
    } else {
        DBG("INVITE non SDP\n");
        // With no offer in the INVITE our own description has to serve as the offer, so the
        // telephone event number is read from it instead.
        c->local_sdp = line_create_sdp_with_call(l, c);
        const int te = sdp_get_telephone_event_pt(c->local_sdp.get(), "audio");
        if (te >= 0)
            c->te_payload = te;
    }
    if (!c->local_sdp) {
        DBG_ERR("create local sdp error!\n");
        return refuse(STATUS_NOT_ACCEPTABLE);
    }

    // The 100 gets a fresh To tag and the dialog is set up from this message. It must therefore be
    // built before the dialog and queued after it, since queueing moves the message away. The 180
    // or 183 then reuses the dialog's local tag.
    std::unique_ptr<sip_message> trying = progress(job, 100, sipmsg_new_random_str());
    if (!trying)
        return refuse(-1);
    if (dialog_new_as_uas(c->dialog, *job.invite, *trying) != 0) {
        DBG_ERR("dialog init error!\n");
        return refuse(-1);
    }
    (void)dialog_update_remote_target(*c->dialog, *job.invite);
    if (sipmsg_queue_on(job.txn, std::move(trying)) != 0) {
        DBG_ERR("something wrong!\n");
        return refuse(-1);
    }
    // The account's and the global setting are joined bit by bit: 0 and 2 give 2, but 1 and 2 give
    // 3. Only the exact value 2 is switched off for a call with a forwarded number; 1 and 3 keep
    // early media there.
    int early = (c->alias ? c->alias->early_media : 0) | cmdline.early_media;
    if (early == 2 && c->forwarded_number)
        early = 0;
    std::unique_ptr<sip_message> alerting = progress(job, early ? 183 : 180, c->dialog->local_tag);
    if (!alerting)
        return refuse(-1);
    // Media starts before the answer only if the SDP really went into the 183; a plain 180 carries
    // no body and starts nothing.
    if (early && sipmsg_set_sdp_body(*alerting, c->local_sdp.get()) == 0)
        (void)phone_init_media(&job.ph, c, 1, 0);
    if (sipmsg_queue_on(job.txn, std::move(alerting)) != 0) {
        DBG_ERR("something wrong!\n");
        return refuse(-1);
    }
    // Set only after both responses were queued, so a call refused in an earlier step never
    // pointed to the transaction.
    c->inv_txn = job.txn;
    // Resets what an earlier call may have left on the line; an Alert-Info header can change it
    // again for a call that rings.
    l->ring_cadence = 1;

    if (job.replaced) {
        (void)phone_bye(&job.ph, job.replaced);
        // phone_connect is given only the line, so the new call has to be its current call by
        // then. The old call has been sent its BYE just before, and the new one is connected
        // without an LNE_CALL_IN event.
        l->call = c;
        if (l->alias && c->contact)
            l->alias->default_contact = c->contact;
        (void)phone_connect(&job.ph, l);
        c->start = static_cast<int64_t>(sipmsg_time());
        (void)line_post_event(l, LNE_REFRESH);
        return 0;
    }
    if (job.waiting) {
        // The two limits count differently. With max_pending_call 3, the first refuses when the
        // identity's active calls, this one included, reach 4; the second refuses when 2 calls
        // already wait on the line, as the current call makes the third. An identity that is
        // missing is never full under the first rule.
        const bool full = cmdline.pending_lbc
                              ? c->contact && c->contact->active_calls > cmdline.max_pending_call
                              : l->pending.count() >= cmdline.max_pending_call - 1;
        // The 180 or 183 is already queued at this point, so the caller may hear ringing before
        // the 486.
        if (full)
            return refuse(STATUS_BUSY_HERE);
        c->kind = CALL_KIND_WAITING;
        l->pending.push_back(c);
        // The account number is sent counting from 0, directly followed by the remote user: index
        // 1 and user "200" give "PEND0200".
        if (cmdline.dispatch && c->alias)
            (void)line_ui_sendf(l, "PEND%d%s", c->alias->index - 1, call_remote_username(c).c_str());
        else
            (void)line_post_event(l, LNE_REFRESH);
        return 0;
    }
    if (job.invite->alert_infos.count() > 0)
        l->ring_cadence = ring_cadence_of(*job.invite);
    // Must be set before the event is posted, because line events run at once. They may also free
    // the call, so `c` is not touched after the post.
    l->call = c;
    if (l->alias && c->contact)
        l->alias->default_contact = c->contact;
    (void)line_post_event(l, LNE_CALL_IN);
    return 0;
}

}  // namespace

int ip_auth(phone *ph, group *g, alias *a, const char *source, int *checked)
{
    // Source addresses are checked only in gateway mode; otherwise this step accepts every caller.
    if (cmdline.gateway == 0)
        return 0;
    DBG("recv_addr=[%s]\n", source ? source : "");
    if (!a && cmdline.p2p && g)
        a = g->aliases.first();
    if (proxy_is_client_source(ph, source))
        return 0;
    // An account with a source list is decided by that list alone: no match rejects even when bit
    // 0 of inv_auth is clear. A match sets *checked, which makes invite_process skip the password
    // step.
    if (a && !a->trusted_sources.empty()) {
        if (checked)
            *checked = 1;
        for (const std::string &entry : a->trusted_sources)
            if (alias_prefix_cmp(entry.c_str(), source) == 0)
                return 0;
        DBG_ERR("ip auth fail!\n");
        return -1;
    }
    if ((cmdline.inv_auth & 1) == 0)
        return 0;
    // With bit 0 of inv_auth set and no list, only the account's own proxy is accepted. The texts
    // must be equal as a whole, so a different port is a different source.
    if (a && source && !a->resolved_proxy.empty() && a->resolved_proxy == source)
        return 0;
    DBG_ERR("ip auth fail!\n");
    return -1;
}

int passwd_auth(phone *ph, group *g, alias *a, const char *source, const char *user, sip_transaction *txn,
                const sip_message &invite)
{
    // Bit value 2 turns this check on and is independent of bit value 1 used by ip_auth; inv_auth
    // 3 asks for both.
    if ((cmdline.inv_auth & 2) == 0 || proxy_is_client_source(ph, source))
        return 0;
    if (!a && cmdline.p2p && g)
        a = g->aliases.first();
    contact *c = a ? sipmsg_find_contact(a, user) : nullptr;
    // An identity without a login or a password has nothing to verify against, so the INVITE is
    // accepted here.
    if (!c || c->login.empty() || c->password.empty())
        return 0;
    sip_authorization *credentials = nullptr;
    if (sip_message_get_authorization(&invite, 0, credentials) < 0) {
        (void)passwd_auth_challenge(ph, a, *c, txn, invite);
        DBG_ERR("passwd auth fail!\n");
        // Reports that the challenge was already handed over, not a status to send: invite_process
        // turns it into 0 so that no second response follows.
        return 401;
    }
    switch (sip_nonce_store().verify(credentials, invite, sipmsg_identity_realm(*c, ph), &c->login, c->password)) {
    case nonce_verdict::accepted:
        return 0;
    case nonce_verdict::stale:
        // An old or unknown nonce is no wrong password: challenge again.
        (void)passwd_auth_challenge(ph, a, *c, txn, invite, true);
        return 401;
    case nonce_verdict::refused:
        break;
    }
    DBG_ERR("passwd auth fail!\n");
    return STATUS_FORBIDDEN;
}

int forward_process(sip_transaction *txn, alias *a, const sip_message &invite)
{
    std::unique_ptr<sip_message> redirect;
    // Returns -1 without an account or when the 302 cannot be built, and the caller then sends
    // nothing. No call has been created at this point, so there is nothing to release.
    if (!a || build_3xx_msg(redirect, invite, *a, 302) != 0) {
        DBG_ERR("something wrong!\n");
        return -1;
    }
    (void)sipmsg_add_to_tag(*redirect, sipmsg_new_random_str());
    if (sipmsg_queue_on(txn, std::move(redirect)) != 0) {
        DBG_ERR("something wrong!\n");
        return -1;
    }
    return 0;
}

int invite_answer_status(phone &ph, sip_transaction *txn, const sip_message &invite, int status)
{
    // Made once and shared by both answers, so that a 180 and the 486 after it carry the same To
    // tag and belong to one dialog for the caller.
    const std::string tag = sipmsg_new_random_str();
    auto answer = [&](int code) {
        return sipmsg_respond(ph, txn, invite, code, {"build invite response error!"}, false,
                              [&tag](sip_message &r) { (void)sipmsg_add_to_tag(r, tag); });
    };
    if (status != INVITE_ALERT_THEN_BUSY)
        return answer(status);
    if (answer(180) != 0)
        return -1;
    return operation_mode == 5 ? answer(STATUS_BUSY_HERE) : 0;
}

int invite_process(sip_transaction *txn, sip_message *invite, int store, const char *source)
{
    phone *ph = txn_phone(txn);
    app *a = ph ? app_of(ph) : nullptr;
    if (!ph || !a || !invite)
        return -1;
    // A To tag marks a request inside a dialog. The callback has already looked for such a call
    // and found none, so the INVITE cannot start a new one.
    if (sip_from_get_tag(sip_message_get_to(invite))) {
        DBG_ERR("bad invite message!\n");
        return STATUS_BAD_REQUEST;
    }
    const sip_str *called = sipmsg_request_user(invite);
    if (!called) {
        DBG_ERR("user name not found!\n");
        return STATUS_BAD_REQUEST;
    }
    // With `store` set, or without a `source`, the address comes from the app's last_source; the
    // argument counts only when `store` is 0.
    invite_job job{*ph, txn, invite, store, store || !source ? a->last_source : source, std::string(*called)};
    const char *user = job.user.c_str();
    job.g = choose_group(*ph, user);
    if (!job.g) {
        DBG_ERR("no group match the user name!\n");
        return STATUS_NOT_FOUND;
    }
    if (const int status = choose_line(job); status != 0)
        return status;
    // A registered user is looked up first; the looser prefix match is tried only in gateway mode.
    // The account may stay null, and the later steps allow for that.
    job.a = job.g->aliases.find_if<const char, alias_match_registered_user>(user);
    if (!job.a && cmdline.gateway != 0)
        job.a = job.g->aliases.find_if<const char, alias_match_prefix_available>(user);
    if (job.a && job.l)
        job.l->alias = job.a;
    // Forwarding comes before the caller checks and creates no call. An unconditional forward
    // applies whatever the lines do; a busy forward needs job.l to be null, meaning that no free
    // line was found.
    if (alias *fw = job.g->aliases.find_if<const char, alias_match_forward_user>(user)) {
        if (fw->forward_type == FORWARD_UNCONDITIONAL) {
            DBG("unconditional forward!\n");
            return forward_process(txn, fw, *invite);
        }
        if ((fw->forward_type == FORWARD_BUSY || fw->forward_type == FORWARD_BUSY_NO_ANSWER) && !job.l) {
            DBG(" busy forward!\n");
            return forward_process(txn, fw, *invite);
        }
    }
    if (call *replaced = replaced_call(*job.g, *invite)) {
        DBG("call exist!\n");
        line *owner = call_line(replaced);
        // Only a call in progress can be taken over; the INVITE must not
        // ring while the call it names waits aside.
        if (!owner || owner->call != replaced)
            return STATUS_NO_DIALOG;
        // The take-over uses the line of the existing call and overrides whatever choose_line
        // picked, even a free line.
        job.l = owner;
        job.replaced = replaced;
    }
    if (!job.replaced && !job.l) {
        // In p2p mode one more search is made with a different predicate before the busy handling,
        // so a line it finds is used as an ordinary one and not for waiting.
        if (cmdline.p2p)
            job.l = job.g->lines.find_if<void, line_not_idle_p2p>(nullptr);
        if (!job.l)
            if (const int status = all_lines_busy(job); status != 0)
                return status;
    }
    int checked = 0;
    // The address check comes first because its result in `checked` decides whether credentials
    // are asked for at all.
    if (ip_auth(ph, job.g, job.a, job.source.c_str(), &checked) < 0)
        return STATUS_FORBIDDEN;
    if (!checked) {
        const int verdict = passwd_auth(ph, job.g, job.a, job.source.c_str(), user, txn, *invite);
        if (verdict == 401)
            return 0;
        if (verdict == STATUS_FORBIDDEN)
            return STATUS_FORBIDDEN;
    }
    return take_call(job);
}

void ist_invite_received(int, sip_transaction *txn, sip_message *invite)
{
    phone *ph = txn_phone(txn);
    if (!ph || !invite)
        return;
    // In the dialog of a call: the re-INVITE of that call.
    call *c = phone_search_call_by_dialog_uas(ph, invite);
    const int result = c ? reinvite_process(c, txn, invite) : invite_process(txn, invite, 1, nullptr);
    // Drops both 0 and -1. INVITE_ALERT_THEN_BUSY is a positive number and so goes on to be
    // answered.
    if (result < 1)
        return;
    (void)invite_answer_status(*ph, txn, *invite, result);
}
