/*
 * Registers accounts (alias) and their identities (contact) with their servers, and sends the
 * SUBSCRIBE, OPTIONS, MESSAGE and NOTIFY requests that belong to them. Starting or ending a
 * registration only sets the account's state and requested expiry and arms a timer of 0 ms; the
 * timer callback then sends one REGISTER per identity. Challenges and credentials stored in the
 * contact carry over from one REGISTER to the next. An account with an expiry of 0 is never
 * registered by the start functions but counts as registered at once, which lets the requests that
 * wait for that state go out.
 */
#include "sip/register.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/ktimer.h"
#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_fsm.h"
#include "parser/sip_message.h"
#include "phone/account_lookup.h"
#include "phone/phone.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/digest.h"
#include "sip/group.h"
#include "sip/group_notice.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_request.h"

namespace {

// nullptr for a record that leads to no app; arm then quietly does nothing.
ktimer *timers_of(record_header *record)
{
    app *a = app_of(record);
    return a ? &a->timers : nullptr;
}

// A timer that cannot be added is only logged. A callback that re-arms itself through here, such
// as alias_options_timer, then stops for good.
void arm(ktimer *timers, int ms, ktimer_cb callback, void *arg)
{
    if (timers && ktimer_add(timers, ms, callback, arg) < 0)
        DBG_ERR("set timer error!");
}

// The request of an account's identity goes out in a new non-INVITE client
// transaction; `kept` (when given) holds it.
int send_request(alias &a, std::unique_ptr<sip_message> request, sip_transaction **kept)
{
    phone *ph = phone_of(&a);
    return ph ? sipmsg_send_in_nict(*ph, std::move(request), kept) : -1;
}

// Contact and Expires while all bindings are being removed (--pmode 1): "*"
// and 0 until the server challenges, then the identity's own.
int add_remove_all_bindings(sip_message &request, alias &a, const contact &c, bool challenged)
{
    phone *ph = phone_of(&a);
    if (!ph)
        return -1;
    // Contact and Expires switch together, because SIP allows "*" only with an expiry of 0. For an
    // account expiry of 3600 the request carries "*" and 0 before a challenge, and the identity's
    // own address and 3600 after one.
    const std::string contact = challenged ? "<sip:" + c.user + "@" + sipmsg_local_addr(*ph) + ">" : "*";
    const std::string expires = challenged ? std::to_string(a.expiry) : "0";
    if (sip_message_set_contact(request, contact) != 0 || sip_message_set_header(request, "Expires", expires) != 0)
        return -1;
    return 0;
}

// The identity's credentials of its stored challenge: the cached ones when
// there are, else computed (and cached).  0, or -1 after a debug line.
int add_stored_credentials(sip_message &request, alias &a, contact &c)
{
    // A server challenge is looked at first and ends the function; the proxy challenge counts only
    // without one. With neither, the REGISTER goes out bare, which is the normal first attempt.
    if (c.www_challenge) {
        if (c.authorization)
            return sipmsg_insert_authorization_head(request, *c.authorization, false);
        if (add_www_auth(request, a, nullptr, c, c.www_challenge.get()) != 0) {
            DBG_ERR("add www authorization error!");
            return -1;
        }
        return 0;
    }
    if (c.proxy_challenge) {
        if (c.proxy_authorization)
            return sipmsg_insert_authorization_head(request, *c.proxy_authorization, true);
        if (add_proxy_auth(request, a, nullptr, c, c.proxy_challenge.get()) != 0) {
            DBG_ERR("add proxy authorization error!");
            return -1;
        }
    }
    return 0;
}

// With --auth-mode not 0: copies of the identity's cached credentials at the
// head of their lists.
void contact_add_cached_credentials(sip_message &request, const contact &c)
{
    if (cmdline.auth_mode == 0)
        return;
    // Each kind is added on its own, so a request can carry both, unlike in
    // add_stored_credentials.
    if (c.proxy_authorization)
        (void)sipmsg_insert_authorization_head(request, *c.proxy_authorization, true);
    if (c.authorization)
        (void)sipmsg_insert_authorization_head(request, *c.authorization, false);
}

// "[#D]number": the account, and the identity a selection names.  False
// when there is no account.
bool account_of_selection(line *l, std::string &number, alias *&a, contact *&c)
{
    group *g = l ? static_cast<group *>(find_owner_by_name(l, "group")) : nullptr;
    a = nullptr;
    c = nullptr;
    if (!g)
        return false;
    int selection = -1;
    // "#2555" gives selection 2 and number "555". A "#" without a digit after it stays part of the
    // number.
    if (number.size() >= 2 && number[0] == '#' && number[1] >= '0' && number[1] <= '9') {
        selection = number[1] - '0';
        // The prefix goes even when neither --mul-svr nor --mul-num style selection is on; the
        // default account is then used with the bare number.
        number.erase(0, 2);
    }
    if (selection >= 0 && cmdline.mul_svr) {
        a = phone_get_alias_by_index(g, selection - 1);
    } else if (selection >= 0 && cmdline.mul_num) {
        // Selections count from 1 and indexes from 0, so "#3" asks for index 2. When no identity
        // has that index c stays null, and the call still succeeds as long as there is an account.
        a = g->aliases.first();
        int index = selection - 1;
        c = a ? alias_get_contact_by_index(a, &index) : nullptr;
    } else {
        a = phone_get_default_alias(g);
    }
    return a != nullptr;
}

}  // namespace

int group_start(group *g, ktimer *timers)
{
    if (!g || cmdline.p2p == P2P_MODE_ACTIVE)
        return 0;
    // With several servers each account starts on its own; otherwise only the group's first
    // account does.
    if (cmdline.mul_svr) {
        for (alias *a : g->aliases)
            alias_register_start(a, timers);
        return 0;
    }
    alias *first = g->aliases.first();
    if (!first)
        return 0;
    // Set again at each start, because alias_unregister leaves it at 0.
    first->requested_expiry = first->expiry;
    if (first->expiry != 0) {
        arm(timers, 0, alias_register_timer, first);
    } else {
        // Nothing has to be sent, so the lines get their notice and connect event right away
        // instead of after a server's answer.
        first->state = ALIAS_STATE_REGISTERED;
        group_notice(g, "SVRD");
        group_post(g, LNE_CONNECT);
    }
    // Armed whether or not the account registers; the callback itself waits until the state is
    // registered.
    if (cmdline.reg_mode != 0)
        arm(timers, OPTIONS_FIRST_MS, alias_options_timer, first);
    return 0;
}

int alias_register_start(alias *a, ktimer *timers)
{
    if (!a)
        return 0;
    group *g = static_cast<group *>(a->owner);
    if (a->expiry != 0) {
        // rsip_sent limits this notice to the first start, so later registrations of the account
        // do not repeat it.
        if (cmdline.mul_svr && !a->rsip_sent)
            group_notice(g, "RSIP" + std::to_string(a->index));
        a->rsip_sent = 1;
        a->requested_expiry = a->expiry;
        arm(timers, 0, alias_register_timer, a);
        return 0;
    }
    a->state = ALIAS_STATE_REGISTERED;
    if (cmdline.mul_svr) {
        group_notice(g, "SVRD" + std::to_string(a->index));
        group_post(g, LNE_CONNECT);
    } else if (cmdline.mul_num) {
        // Identity numbers in notices start at 2: the contact with index 0 is reported as "SVRD2".
        // The connect event follows once for the whole group, after the notices.
        for (contact *c : a->contacts)
            group_notice(g, "SVRD" + std::to_string(c->index + 2));
        group_post(g, LNE_CONNECT);
    }
    return 0;
}

int alias_register_timer(void *arg)
{
    auto *a = static_cast<alias *>(arg);
    if (!a) {
        DBG_ERR("critical:parameter is null!");
        return -1;
    }
    // A failed send for one identity does not hold up the others. The timer is not armed again
    // here.
    for (contact *c : a->contacts) {
        // register_started makes this notice a one-time one for each identity;
        // contact_register_timer sets the flag too, without a notice.
        if (cmdline.mul_num && !c->register_started)
            group_notice(static_cast<group *>(a->owner), "RSIP" + std::to_string(c->index + 2));
        c->register_started = 1;
        (void)alias_register_send(a, nullptr, c);
    }
    return 0;
}

// Registers a single identity, where alias_register_timer covers the whole account. The owner is
// tested because it supplies the account for the request.
int contact_register_timer(void *arg)
{
    auto *c = static_cast<contact *>(arg);
    if (!c || !c->owner) {
        DBG_ERR("critical:parameter is null!");
        return -1;
    }
    c->register_started = 1;
    (void)alias_register_send(static_cast<alias *>(c->owner), nullptr, c);
    return 0;
}

int alias_register_send(alias *a, const char *target, contact *c)
{
    if (!a || !c) {
        DBG_ERR("critical:parameter is null!");
        return -1;
    }
    (void)sipmsg_contact_call_id(*c);
    std::unique_ptr<sip_message> request;
    // A null target must become an empty optional, since a string_view cannot be made from a null
    // pointer.
    const std::optional<std::string_view> to = target ? std::optional<std::string_view>(target) : std::nullopt;
    if (build_register_msg(request, *a, to, c->user, c->saved_from.get()) != 0) {
        DBG_ERR("build registration message error!");
        return -1;
    }
    // The saved From serves one REGISTER only. It is dropped once the message is built, so a
    // failed build keeps it for the next attempt.
    c->saved_from.reset();
    if (add_stored_credentials(*request, *a, *c) != 0)
        return -1;
    const bool challenged = c->www_challenge || c->proxy_challenge;
    if (cmdline.remove_all_bindings && add_remove_all_bindings(*request, *a, *c, challenged) != 0) {
        DBG_ERR("build registration message error!");
        return -1;
    }
    phone *ph = phone_of(a);
    sip_transaction *txn = nullptr;
    // The request is given away here. On failure the function leaves before the cleanup below, so
    // the stored challenge is still there for another try.
    if (!ph || sipmsg_send_in_nict(*ph, std::move(request), &txn) != 0)
        return -1;
    if (cmdline.auth_mode == 0) {
        // Each challenge is answered once.
        c->www_challenge.reset();
        c->authorization.reset();
        c->proxy_challenge.reset();
        c->proxy_authorization.reset();
    }
    // Set only after a successful send, so it names the transaction of the newest REGISTER that
    // went out.
    c->reg_txn = txn;
    return 0;
}

int alias_unregister(alias *a, ktimer *timers)
{
    if (!a)
        return 0;
    // Leaving the registered state also holds back OPTIONS and SUBSCRIBE, whose timers then only
    // retry. The REGISTER itself takes the usual path, with a requested expiry of 0.
    a->state = ALIAS_STATE_UNREGISTERING;
    a->requested_expiry = 0;
    arm(timers, 0, alias_register_timer, a);
    return 0;
}

int group_subscriber(group *g, ktimer *timers)
{
    if (!g)
        return 0;
    for (alias *a : g->aliases)
        alias_subscriber_start(a, timers);
    return 0;
}

int alias_subscriber_start(alias *a, ktimer *timers)
{
    arm(timers, SUBSCRIBE_FIRST_MS, alias_subscriber_timer, a);
    return 0;
}

int alias_subscriber_timer(void *arg)
{
    auto *a = static_cast<alias *>(arg);
    if (!a) {
        DBG_ERR("critical:parameter is null!");
        return -1;
    }
    // Until the account is registered the timer keeps coming back at the retry interval. Once the
    // SUBSCRIBE has been built and sent, it is not armed again here.
    if (a->state != ALIAS_STATE_REGISTERED) {
        DBG_ERR("Alias not registered! state=%d", a->state);
        arm(timers_of(a), NOT_REGISTERED_RETRY_MS, alias_subscriber_timer, a);
        return -1;
    }
    std::unique_ptr<sip_message> request;
    if (build_subscribe_msg(request, *a, "message-summary") != 0) {
        DBG_ERR("build subcriber message error!");
        return -1;
    }
    return send_request(*a, std::move(request), &a->sub_txn) == 0 ? 0 : -1;
}

int alias_options_timer(void *arg)
{
    auto *a = static_cast<alias *>(arg);
    ktimer *timers = a ? timers_of(a) : nullptr;
    if (!timers)
        return 0;
    (void)ktimer_del(timers, alias_options_timer, a);
    // Any pending timer of this account was deleted just above, so an extra call restarts the
    // cycle instead of running a second one beside it. Both branches arm it again, at different
    // intervals.
    if (a->state == ALIAS_STATE_REGISTERED) {
        for (contact *c : a->contacts)
            (void)alias_options_send(a, c);
        arm(timers, OPTIONS_PERIOD_MS, alias_options_timer, a);
    } else {
        DBG_ERR("Alias not registered! state=%d", a->state);
        arm(timers, NOT_REGISTERED_RETRY_MS, alias_options_timer, a);
    }
    return 0;
}

int alias_options_send(alias *a, contact *c)
{
    if (!a || !c) {
        DBG_ERR("critical:parameter is null!");
        return -1;
    }
    std::unique_ptr<sip_message> request;
    if (build_options_msg(request, *a, *c) != 0) {
        DBG_ERR("build registration message error!");
        return -1;
    }
    // No transaction pointer is kept, so nothing in the account refers to this request afterwards.
    return send_request(*a, std::move(request), nullptr);
}

// Only the first line feed separates number and text: "#1555" followed by "hello" and "bye" on
// lines of their own goes to "555" with both lines as the text. Input without a line feed is
// rejected.
int alias_message(line *l, const char *text)
{
    const char *lf = text ? strchr(text, '\n') : nullptr;
    if (!lf)
        return -1;
    std::string number(text, lf);
    alias *a = nullptr;
    contact *c = nullptr;
    if (!account_of_selection(l, number, a, c))
        return -1;
    std::unique_ptr<sip_message> request;
    if (build_message_msg(request, *a, c, number, lf + 1) != 0) {
        DBG_ERR("build message message error!");
        return -1;
    }
    // An identity is set only when the selection named one; without it the MESSAGE goes out with
    // no cached credentials.
    if (c)
        contact_add_cached_credentials(*request, *c);
    return send_request(*a, std::move(request), nullptr);
}

int alias_notify(line *l, const char *text)
{
    const char *blank = text ? strchr(text, ' ') : nullptr;
    if (!blank)
        return -1;
    // Everything after the first blank is the id, further blanks included: "5551 42" reports
    // message 42 to 5551. An id of exactly NOTIFY_ID_MAX characters still passes.
    const std::string_view id(blank + 1);
    if (id.size() > NOTIFY_ID_MAX) {
        DBG_ERR("message id too long: %zu characters", id.size());
        return -1;
    }
    std::string number(text, blank);
    alias *a = nullptr;
    contact *c = nullptr;
    if (!account_of_selection(l, number, a, c))
        return -1;
    const std::string body = "Messages-Read: yes\r\nMessage-ID: " + std::string(id);
    std::unique_ptr<sip_message> request;
    if (build_notify_msg2(request, *a, c, number, "message-status", "application/simple-message-status", body) != 0) {
        DBG_ERR("build message message error!");
        return -1;
    }
    return send_request(*a, std::move(request), nullptr);
}
