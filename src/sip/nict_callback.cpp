/*
 * Turns the outcome of our REGISTER, SUBSCRIBE, REFER, BYE and INFO requests into account state,
 * timers and line events. The response callbacks sort by CSeq method and, for most methods, find
 * the account through the transaction pointer it still holds. A handler that has finished with a
 * transaction releases it, which clears those pointers and puts it on the phone's killed list. The
 * end of a transaction is handled in kill_transaction, which does the leftover work only for an
 * account still holding the pointer. A REGISTER is not repeated directly here; a timer of the
 * account or identity is armed for it.
 */
#include "sip/nict_callback.h"

#include <sys/time.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/ktimer.h"
#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_fsm.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"
#include "phone/call.h"
#include "phone/phone.h"
#include "phone/phone_search.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/group_notice.h"
#include "sip/ict_callback.h"
#include "sip/register.h"
#include "sip/sip_transfer.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_dialog.h"
#include "sip/sipmsg_request.h"
#include "transaction/sip_transaction.h"
#include "ui/ccp.h"
#include "ui/ui_text.h"

// One count for all accounts, raised only under pmode 2 or login_logout. It returns to 0 when the
// limit is passed, not on a successful registration.
int register_403_count = 0;

namespace {

// Returns 0 or -1 like settimeofday, which fails when the process lacks the right to set the
// clock.
int set_system_clock(time_t seconds)
{
    const timeval tv{seconds, 0};
    return settimeofday(&tv, nullptr);
}

// The clock is set through this pointer so that it can be replaced; passing null to
// nict_set_systime_setter brings the default back.
systime_set_fn systime_setter = set_system_clock;
int tz_set = 0;

ktimer *timers_of(phone &ph)
{
    app *a = app_of(&ph);
    return a ? &a->timers : nullptr;
}

// Re-arms a timer: the pending one of the same callback and argument goes first.
void rearm(phone &ph, int ms, ktimer_cb callback, void *arg)
{
    // Without an app there is no timer list, and the request is dropped silently.
    ktimer *timers = timers_of(ph);
    if (!timers)
        return;
    (void)ktimer_del(timers, callback, arg);
    if (ktimer_add(timers, ms, callback, arg) < 0)
        DBG_ERR("set timer error!");
}

void cancel(phone &ph, ktimer_cb callback, void *arg)
{
    if (ktimer *timers = timers_of(ph))
        (void)ktimer_del(timers, callback, arg);
}

int status_of(const sip_message *m) { return m ? m->status_code : 0; }

// The owner is cast without a check, so each account handled here must belong to a group.
group *group_of(alias *a) { return static_cast<group *>(a->owner); }

// In this mode the accounts of a group stand in for each other in list order; mul_svr switches it
// off whatever the other two options say.
bool backup_mode() { return (cmdline.backup_svr || cmdline.pmode == 2) && !cmdline.mul_svr; }

// The identity of the account that holds the REGISTER transaction.
contact *holder_of(alias *a, sip_transaction *txn)
{
    // Finds the identity by its reg_txn, so it must be called before that pointer is cleared;
    // afterwards it gives null.
    return a->contacts.find_if<sip_transaction, contact_match_reg_trans>(txn);
}

void clear_registration(contact *c)
{
    // Null is allowed because holder_of may find no identity.
    if (!c)
        return;
    c->reg_txn = nullptr;
    // With the counter back at 0, the next challenge is again answered without delay.
    c->challenge_retries = 0;
}

// Drops the stored challenges together with the credentials made for them, so neither is left
// without the other.
void forget_challenge(contact &c)
{
    c.www_challenge.reset();
    c.proxy_challenge.reset();
    c.authorization.reset();
    c.proxy_authorization.reset();
}

// Every line of the group lost the registration: REGISTRY-FAIL for the CCP
// UI in operation mode 2, else DISCONNECT.
void post_registration_lost(group *g)
{
    group_post(g, ui_mode == UI_MODE_CCP && operation_mode == 2 ? LNE_REGISTRY_FAIL : LNE_DISCONNECT);
}

// The first line of the group, told of a login problem.
void post_first_line(group *g, int event)
{
    if (line *l = g->lines.first())
        (void)line_post_event(l, event);
}

int registered_count(group *g)
{
    int count = 0;
    for (alias *a : g->aliases)
        (void)alias_count_registered(a, &count);
    return count;
}

// A REGISTER that ended unanswered, or last answered with a challenge.
void register_timed_out(phone &ph, alias *a, contact *c)
{
    group *g = group_of(a);
    // The account's own retry is armed first, so it is tried again later even if another account
    // takes over meanwhile.
    rearm(ph, expiry_delay_ms(cmdline.rereg_inval, 1000), alias_register_timer, a);
    if (!backup_mode()) {
        // The order of the conditions matters: the counter is raised only with roip or
        // random_port. register_ok sets it back to 0, so only failures in a row count, and
        // reaching the limit ends the whole process.
        if ((cmdline.roip || cmdline.random_port) && ++a->register_timeouts >= REGISTER_TIMEOUTS_MAX) {
            LOG_ALWAYS_ERR("%s: %d registrations failed in a row\n", a->server.c_str(), a->register_timeouts);
            exit(-1);
        }
        if (cmdline.mul_svr || cmdline.mul_num) {
            // The number is the identity's index plus 2 with mul_num, so index 0 gives "RSIP2";
            // otherwise it is the account's index.
            group_notice(g, "RSIP" + std::to_string(cmdline.mul_num ? c->index + 2 : a->index));
            a->state = ALIAS_STATE_UNREGISTERED;
        }
        // The lines hear of the loss only when no account of the group counts as registered any
        // more.
        if (registered_count(g) == 0)
            post_registration_lost(g);
        return;
    }
    DBG("register failed.  login to backup server");
    alias *next = g->aliases.next(a);
    // The last account in the list has no successor to try, so the group as a whole has lost its
    // registration.
    if (!next) {
        post_registration_lost(g);
        return;
    }
    // The next account is started at once, but only from the unregistered state; one that is
    // registered or busy with a request is left alone.
    if (next->state == ALIAS_STATE_UNREGISTERED) {
        next->requested_expiry = next->expiry;
        rearm(ph, 0, alias_register_timer, next);
    }
}

void kill_register(phone &ph, sip_transaction *txn)
{
    alias *a = phone_search_alias_by_transaction(&ph, txn);
    if (!a)
        return;
    // Looked up before anything is cleared, because the search relies on the identity still
    // holding this transaction.
    contact *c = holder_of(a, txn);
    const sip_message *last = txn->last_response.get();
    // The old state selects the case and is overwritten only at the end. An unregistration that
    // ends here counts as done, so its timer is stopped or the account would register again.
    if (a->state == ALIAS_STATE_UNREGISTERING) {
        DBG("%s unregister timedout", a->server.c_str());
        cancel(ph, alias_register_timer, a);
        group_notice(group_of(a), "LOGOUT");
    } else if (!last || last->status_code == 401 || last->status_code == 407) {
        register_timed_out(ph, a, c);
    } else {
        // Any other last response, such as a 403 or 503, retries only this identity through its
        // own timer after a fixed delay, without trying a backup account.
        rearm(ph, REGISTER_OTHER_FAILURE_MS, contact_register_timer, c);
    }
    DBG("%s register timedout", a->server.c_str());
    clear_registration(c);
    a->state = ALIAS_STATE_UNREGISTERED;
}

void mwi_rearm(phone &ph, alias *a)
{
    // Refreshes at half the lifetime: 3600 seconds at 500 ms each give 1,800,000 ms, or 30
    // minutes.
    rearm(ph, expiry_delay_ms(a->mwi_expiry, 500), alias_subscriber_timer, a);
}

void kill_subscribe(phone &ph, sip_transaction *txn)
{
    alias *a = phone_search_alias_by_sub_trans(&ph, txn);
    if (!a)
        return;
    // No response at all counts as status 0 and so takes the backoff branch.
    const int status = status_of(txn->last_response.get());
    if (status == 200) {
        a->mwi_failures = 0;
        mwi_rearm(ph, a);
    } else if (status == 405 || status == 403) {
        // With a 403 or 405 as the last response, the timer is stopped and no further attempt is
        // scheduled here.
        a->mwi_failures = 0;
        cancel(ph, alias_subscriber_timer, a);
    } else {
        int delay;
        // The wait grows by one step per failure: one step after the first, two after the second.
        // From MWI_FAILURES_MAX on the counter is held at that value and the fixed last delay is
        // used.
        if (++a->mwi_failures < MWI_FAILURES_MAX) {
            delay = a->mwi_failures * MWI_BACKOFF_STEP_MS;
        } else {
            a->mwi_failures = MWI_FAILURES_MAX;
            delay = MWI_BACKOFF_LAST_MS;
        }
        DBG("l_timeout=%d", delay);
        rearm(ph, delay, alias_subscriber_timer, a);
    }
    a->sub_txn = nullptr;
}

// The registration notice of a 200: "logout" after unregistering, else
// "SVRD%d"; the CCP UI gets its LOGIN message instead, the old UI nothing.
void register_notice(group *g, alias *a, contact *c)
{
    if (ui_mode == UI_MODE_OLD)
        return;
    if (ui_mode == UI_MODE_CCP) {
        const std::span<char> buf = ui_text_buffer();
        (void)ccp_format_register_info(buf, "LOGIN");
        group_notice(g, std::string(buf.data()));
        return;
    }
    // Reads the state, so register_ok must have updated it before calling. An identity with index
    // 0 gives "SVRD2" under mul_num, and without an identity the account's index is used.
    if (a->state == ALIAS_STATE_UNREGISTERED)
        group_notice(g, "logout");
    else
        group_notice(g, "SVRD" + std::to_string(cmdline.mul_num && c ? c->index + 2 : a->index));
}

void register_ok(phone &ph, sip_transaction *txn, sip_message *response)
{
    // Done before the account is looked up, so the clock is set even when no account holds the
    // transaction.
    if (cmdline.update_systime)
        (void)nict_update_systime(*response);
    alias *a = phone_search_alias_by_transaction(&ph, txn);
    if (!a) {
        DBG_ERR("crtical error: alias not found!");
        return;
    }
    contact *c = get_contact_from_msg(response, a);
    group *g = group_of(a);
    // The timer is cancelled because it would register the account again. The transaction itself
    // is not released in this branch; kill_transaction does that when it ends.
    if (a->state == ALIAS_STATE_UNREGISTERING) {
        a->state = ALIAS_STATE_UNREGISTERED;
        cancel(ph, alias_register_timer, a);
        clear_registration(holder_of(a, txn));
    } else {
        const int granted = get_expires_in_response(&ph, response, a->expiry);
        a->state = ALIAS_STATE_REGISTERED;
        // A lifetime below the minimum learned from a 423 is not taken over: with min_expiry 120
        // and 60 granted, the old expiry stays. A negative value, meaning none was given, is
        // ignored too.
        if (granted >= 0 && granted >= a->min_expiry)
            a->expiry = a->requested_expiry = granted;
        DBG("register_expires=%d real_expires=%d", a->requested_expiry, a->expiry);
        // Refreshes at half the lifetime, or at 30 percent with exp_mode from 300 seconds up: 3600
        // seconds then give 1,080,000 ms (18 minutes) instead of 30 minutes.
        const int per_second = cmdline.exp_mode && a->expiry >= 300 ? 300 : 500;
        rearm(ph, expiry_delay_ms(a->expiry, per_second), alias_register_timer, a);
        // Must come before the release on the next line, which clears the reg_txn that holder_of
        // searches for; the retry counter would then not be reset.
        clear_registration(holder_of(a, txn));
        phone_release_transaction(&ph, txn);
        if (backup_mode()) {
            // In backup mode an earlier account has priority, so once it is registered the later
            // ones are given up. Their timers go first, and those already unregistered or on the
            // way there are not asked again.
            for (alias *later = g->aliases.next(a); later; later = g->aliases.next(later)) {
                cancel(ph, alias_register_timer, later);
                if (later->state != ALIAS_STATE_UNREGISTERED && later->state != ALIAS_STATE_UNREGISTERING)
                    alias_unregister(later, timers_of(ph));
            }
        }
        group_post(g, LNE_CONNECT);
        // Works once: the first successful registration turns the option off for all accounts.
        cmdline.remove_all_bindings = 0;
    }
    a->register_timeouts = 0;
    register_notice(g, a, c);
}

void subscribe_ok(phone &ph, sip_transaction *txn, sip_message *response)
{
    alias *a = phone_search_alias_by_sub_trans(&ph, txn);
    if (!a)
        return;
    const int granted = get_expires_in_response(&ph, response, a->mwi_expiry);
    // Keeps the peer's To tag with the account; without a tag in the response the old one stays.
    if (const sip_str *tag = sip_from_get_tag(sip_message_get_to(response)))
        a->mwi_to_tag = *tag;
    // A negative value means that the response named no lifetime, so the previous one is kept for
    // the refresh timer.
    if (granted >= 0)
        a->mwi_expiry = granted;
    a->mwi_failures = 0;
    mwi_rearm(ph, a);
    phone_release_transaction(&ph, txn);
}

// A copy of the response's first challenge becomes the identity's, and its
// From the From of the next REGISTER.  True when a challenge was stored.
bool store_challenge(contact &c, const sip_message &response)
{
    // Clearing first ensures that at most one of the two challenges is set afterwards and that the
    // result speaks of this response only.
    forget_challenge(c);
    sip_www_auth *www = nullptr;
    sip_www_auth *proxy = nullptr;
    // A WWW-Authenticate header wins; the proxy challenge is looked at only when there is none.
    if (sip_message_get_www_authenticate(&response, 0, www) >= 0) {
        if (sip_www_auth_clone(www, c.www_challenge) == 0 && !sip_www_auth_get_realm(*c.www_challenge))
            sip_www_auth_set_realm(*c.www_challenge, "\"\"");
    } else if (sip_message_get_proxy_authenticate(&response, 0, proxy) >= 0) {
        (void)sip_www_auth_clone(proxy, c.proxy_challenge);
    }
    DBG("sip_www_authen=%p sip_proxy_authen=%p", static_cast<void *>(c.www_challenge.get()),
        static_cast<void *>(c.proxy_challenge.get()));
    (void)sip_from_clone(sip_message_get_from(&response), c.saved_from);
    return c.www_challenge || c.proxy_challenge;
}

void register_challenged(phone &ph, sip_transaction *txn, alias *a, sip_message *response)
{
    contact *c = get_contact_from_msg(response, a);
    if (!c)
        return;
    // Without a login a challenge cannot be answered, so it is not stored. The first line is told
    // with LNE_AUTH, and the account's timer tries again after AUTH_WAIT_MS, which leaves time for
    // a login to be entered.
    if ((cmdline.pmode == 2 || cmdline.login_logout) && c->login.empty()) {
        post_first_line(group_of(a), LNE_AUTH);
        rearm(ph, AUTH_WAIT_MS, alias_register_timer, a);
        phone_release_transaction(&ph, txn);
        return;
    }
    (void)store_challenge(*c, *response);
    // The first challenge is normal and answered at once. The counter outlives the release below,
    // so a challenge to the repeated REGISTER is recognised as a further one.
    if (c->challenge_retries == 0) {
        rearm(ph, 0, contact_register_timer, c);
        c->challenge_retries = 1;
    } else {
        // Further challenges wait a short fixed time up to CHALLENGE_QUICK_RETRIES, then the
        // normal re-register interval, so refused credentials do not cause a fast loop.
        const int delay = c->challenge_retries <= CHALLENGE_QUICK_RETRIES ? CHALLENGE_RETRY_MS
                                                                          : expiry_delay_ms(cmdline.rereg_inval, 1000);
        c->challenge_retries++;
        DBG("re-register expire is %d", delay);
        rearm(ph, delay, contact_register_timer, c);
    }
    // After this no identity holds the transaction, so its later end does not reach
    // register_timed_out and replace the timer armed above.
    phone_release_transaction(&ph, txn);
}

// The number of a header of the response; -1 without it or without a number.
int header_number(const sip_message *m, const char *name)
{
    sip_header *h = nullptr;
    if (sip_message_header_get_byname(m, name, 0, h) < 0)
        return -1;
    const sip_str *value = sip_header_get_value(h);
    if (!value)
        return -1;
    const std::string_view text = sip_trim_view(*value);
    // Only plain digits count: "60" gives 60, while "-5" or "60;x" gives -1, which callers take as
    // "no number".
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
    return atoi32(std::string(text).c_str());
}

void register_failed(phone &ph, sip_transaction *txn, sip_message *response)
{
    alias *a = phone_search_alias_by_transaction(&ph, txn);
    if (!a)
        return;
    switch (response->status_code) {
    case 401:
    case 407:
        register_challenged(ph, txn, a, response);
        break;
    case 423: {
        // Min-Expires is the proper header of a 423; Expires is taken as a substitute. Without a
        // number in either nothing is changed here, and the retry is left to kill_register.
        int minimum = header_number(response, "Min-Expires");
        if (minimum < 0)
            minimum = header_number(response, "Expires");
        if (minimum < 0)
            break;
        // Storing the minimum as well makes register_ok disregard a shorter lifetime later on.
        a->expiry = a->requested_expiry = a->min_expiry = minimum;
        DBG("min-expires=%d", minimum);
        rearm(ph, 0, alias_register_timer, a);
        break;
    }
    case 409:
        // When ignored, a 409 is treated like a success as far as the timer goes: the next
        // REGISTER follows after half the lifetime.
        if (cmdline.reg_409_ignore)
            rearm(ph, expiry_delay_ms(a->expiry, 500), alias_register_timer, a);
        else
            group_notice(group_of(a), "LOGOUT");
        break;
    case 403: {
        contact *c = get_contact_from_msg(response, a);
        if (!c)
            break;
        // The count is raised before the comparison, so the event comes with the first 403 beyond
        // FORBIDDEN_COUNT_MAX. It is LNE_ERRID if the identity had not been challenged before,
        // else LNE_REAUTH.
        if ((cmdline.pmode == 2 || cmdline.login_logout) && ++register_403_count > FORBIDDEN_COUNT_MAX) {
            register_403_count = 0;
            post_first_line(group_of(a), c->challenge_retries == 0 ? LNE_ERRID : LNE_REAUTH);
        }
        // The next REGISTER must not reuse credentials that were just refused. The transaction
        // keeps its holder, so kill_register arms the retry when it ends.
        forget_challenge(*c);
        break;
    }
    default:
        break;
    }
}

// The list search takes 0 as a match, hence the inverted result.
int same_transaction(sip_transaction *queued, sip_transaction *txn) { return queued == txn ? 0 : 1; }

}  // namespace

int expiry_delay_ms(int64_t seconds, int ms_per_second)
{
    // The product is made in 64 bits: 3,000,000 seconds at 1000 ms are 3,000,000,000, more than an
    // int holds, and are cut to INT_MAX. A negative time gives 0.
    const int64_t ms = seconds * ms_per_second;
    if (ms < 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int get_expires_in_response(phone *ph, const sip_message *response, int requested)
{
    int granted = -1;
    sip_header *expires = nullptr;
    // An Expires header decides alone, and the Contact entries are then not read. A header without
    // a value counts as 0.
    if (sip_message_header_get_byname(response, "Expires", 0, expires) >= 0) {
        const sip_str *value = sip_header_get_value(expires);
        granted = value ? atoi32(std::string(*value).c_str()) : 0;
    } else {
        std::string local_port = "5060";
        if (ph->contact_addr) {
            const size_t colon = ph->contact_addr->find(':');
            if (colon != std::string::npos)
                local_port = ph->contact_addr->substr(colon + 1);
        }
        sip_from *contact = nullptr;
        // The response can list several bindings; ours is recognised by its port alone. A Contact
        // without a port counts as 5060, as does our own address without one.
        for (int pos = 0; sip_message_get_contact(response, pos, contact) >= 0; pos++) {
            const sip_str *port = sip_uri_get_port(sip_from_get_url(contact));
            if ((port ? *port : std::string("5060")) != local_port)
                continue;
            sip_param *param = nullptr;
            if (sip_param_find(contact->parameters, "expires", param) == 0) {
                const sip_str *value = sip_param_get_value(param);
                granted = value ? atoi32(std::string(*value).c_str()) : -1;
            }
            // The first entry with our port ends the search even if it has no "expires", and the
            // result is then -1.
            break;
        }
    }
    // exp_mode never lets the registrar extend the lifetime: 3600 requested and 7200 granted give
    // 3600.
    if (cmdline.exp_mode && granted > requested)
        granted = requested;
    return granted;
}

void tz_set_gmt_once()
{
    if (tz_set)
        return;
    // Changes the time zone of the whole process. It is needed because mktime reads its input as
    // local time while a SIP Date header is in GMT.
    tz_set = 1;
    setenv("TZ", "GMT+0", 1);
    tzset();
}

void nict_set_systime_setter(systime_set_fn fn) { systime_setter = fn ? fn : set_system_clock; }

int nict_update_systime(const sip_message &response)
{
    sip_header *date = nullptr;
    if (sip_message_header_get_byname(&response, "Date", 0, date) < 0 || !sip_header_get_value(date))
        return -1;
    // Must happen before mktime below, or the result would be off by the local zone's offset.
    tz_set_gmt_once();
    const std::string &text = *sip_header_get_value(date);
    DBG("date: %s", text.c_str());
    tm broken{};
    // The pattern ends after the seconds, so the zone name that follows in the header is not read.
    if (!strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &broken))
        return -1;
    const time_t seconds = mktime(&broken);
    // -1 is also what mktime gives for a time it cannot represent (past 2038
    // with a 32-bit time_t): the clock stays as it is.
    if (seconds == static_cast<time_t>(-1))
        return -1;
    return systime_setter(seconds) == 0 ? 0 : -1;
}

void phone_release_transaction(phone *ph, sip_transaction *txn)
{
    if (!ph || !txn)
        return;
    // All accounts are searched, since a transaction on the killed list must not stay reachable
    // through any of these pointers.
    for (group *g : ph->groups)
        for (alias *a : g->aliases) {
            for (contact *c : a->contacts)
                if (c->reg_txn == txn)
                    c->reg_txn = nullptr;
            if (a->sub_txn == txn)
                a->sub_txn = nullptr;
            if (a->bye_txn == txn)
                a->bye_txn = nullptr;
            if (a->inv_txn == txn)
                a->inv_txn = nullptr;
        }
    // A transaction can be released twice, first by a response handler and again by
    // kill_transaction; it must be listed only once.
    if (!ph->killed.find_if<sip_transaction, same_transaction>(txn))
        ph->killed.push_back(txn);
}

void kill_transaction(int kind, sip_transaction *txn)
{
    DBG("transaction killed!state = %d,type = %d,transaction = %p", txn ? txn->state : -1, kind,
        static_cast<void *>(txn));
    phone *ph = txn ? txn_phone(txn) : nullptr;
    if (!ph) {
        DBG_ERR("your intance is NULL.");
        return;
    }
    // The kind of work follows from our own request and not from a response, because a transaction
    // can end without one.
    const sip_message *request = txn->request.get();
    if (sipmsg_method_begins(request, "REGISTER"))
        kill_register(*ph, txn);
    else if (sipmsg_method_begins(request, "INVITE"))
        kill_invite_transaction(*ph, txn);
    else if (sipmsg_method_begins(request, "SUBSCRIBE") && ph->mwi)
        kill_subscribe(*ph, txn);
    // Comes last because the handlers above find their account through the pointers that this call
    // clears.
    phone_release_transaction(ph, txn);
}

void nict_status_2xx_received(int, sip_transaction *txn, sip_message *response)
{
    phone *ph = txn_phone(txn);
    if (!ph || !response)
        return;
    // Only an exact 200 completes a REGISTER; another 2xx changes nothing here and is dealt with
    // when the transaction ends.
    if (sipmsg_cseq_method_is(response, "REGISTER") && response->status_code == 200)
        register_ok(*ph, txn, response);
    else if (sipmsg_cseq_method_is(response, "REFER"))
        nict_refer_2xx(ph, txn, response);
    else if (sipmsg_cseq_method_is(response, "SUBSCRIBE") && response->status_code == 200 && ph->mwi)
        subscribe_ok(*ph, txn, response);
    else if (sipmsg_cseq_method_is(response, "BYE"))
        if (alias *a = phone_search_alias_by_bye_transaction(ph, txn))
            a->bye_txn = nullptr;
}

void nict_status_4xx_received(int, sip_transaction *txn, sip_message *response)
{
    phone *ph = txn_phone(txn);
    if (!ph || !response)
        return;
    if (sipmsg_cseq_method_is(response, "REGISTER")) {
        register_failed(*ph, txn, response);
    } else if (sipmsg_cseq_method_is(response, "REFER")) {
        nict_refer_failure(ph, txn, response, true);
    } else if (sipmsg_cseq_method_is(response, "SUBSCRIBE") && ph->mwi) {
        alias *a = phone_search_alias_by_sub_trans(ph, txn);
        if (!a)
            return;
        // Taken over before the request is repeated below, so the account already holds the new
        // tag when the next SUBSCRIBE is built.
        if (const sip_str *tag = sip_from_get_tag(sip_message_get_to(response)))
            a->mwi_to_tag = *tag;
        // The request with credentials is built from the one that was refused, so the transaction
        // must still have it; without it no retry is made.
        if ((response->status_code == 401 || response->status_code == 407) && txn->request)
            (void)build_subscribe_msg_with_auth(*txn->request, *response, *a);
    } else if (sipmsg_cseq_method_is(response, "BYE")) {
        alias *a = phone_search_alias_by_bye_transaction(ph, txn);
        // Only a challenge is answered; any other 4xx to a BYE changes nothing here, and bye_txn
        // is cleared when the transaction is released.
        if (a && (response->status_code == 401 || response->status_code == 407) && txn->request)
            (void)build_bye_msg_with_auth(*txn->request, *response, *a);
    } else if (sipmsg_cseq_method_is(response, "INFO") && cmdline.roip && response->status_code == 481) {
        // The peer no longer knows the call the INFO was sent in.
        if (line *l = call_line(phone_search_call_by_dialog_uac(ph, response)))
            (void)line_post_event(l, LNE_CALL_END);
    }
}

void nict_status_err_received(int, sip_transaction *txn, sip_message *response)
{
    // A 5xx or 6xx matters only to a REFER, whose transfer session takes it;
    // the other requests end through the kill callback.
    if (!txn_phone(txn) || !sipmsg_cseq_method_is(response, "REFER"))
        return;
    nict_refer_failure(txn_phone(txn), txn, response, false);
}
