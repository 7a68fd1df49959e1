/*
 * Answers the REGISTER requests of local phones and keeps the table that maps each number to the
 * address it registered from. A request passes the credential check, then the From user check,
 * then the choice between refresh and removal; the answer is queued before the table changes, and
 * a failed answer leaves the table alone. The phone's client list holds the entries, and each has
 * a timer whose argument is the entry itself. An entry must therefore leave the list before
 * cli_free, which deletes the timer and the memory.
 */
#include "sip/proxy.h"

#include <memory>
#include <new>

#include "core/ktimer.h"
#include "core/log.h"
#include "core/options.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"
#include "phone/phone.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_response.h"
#include "transaction/sip_transaction.h"

// The quotes are part of the key under which the nonce store files nonces. Changing the realm
// later would leave the issued ones under the old key, and phones using them would be told stale.
std::string proxy_digest_realm = PROXY_DIGEST_REALM_DEFAULT;

namespace {

// What a REGISTER asks of its number's binding.
enum class register_expiry {
    // Also the result when no expiry is given. The time a phone asks for is not kept.
    refresh,
    remove_own,  // expiry 0: the binding of this source goes
    remove_all,  // Contact "*": the number's binding goes, wherever it points
};

// A number given as a decimal count: -1 when there is none.
int expiry_value(const auto *text) { return text ? sip_atoi(std::string_view(*text)) : -1; }

// A Contact's own value wins over the header: "Expires: 3600" with a single Contact of expires=0
// gives remove_own, while "Expires: 0" with a Contact of expires=60 gives refresh.
register_expiry register_expiry_of(const sip_message &request)
{
    sip_header *header = nullptr;
    const int expires = sip_message_header_get_byname(&request, "expires", 0, header) >= 0
                            ? expiry_value(sip_header_get_value(header))
                            : -1;
    if (request.contacts.count() == 0)
        return expires == 0 ? register_expiry::remove_own : register_expiry::refresh;
    // The table keeps one binding per number, so it goes only when every
    // Contact leaves (each one's own "expires" before the header's).
    for (const auto &c : request.contacts) {
        // The wildcard has no URI and shows up as a display name beginning with "*". It decides at
        // once, whatever expiry the request carries.
        if (!c->uri && c->display_name && !c->display_name->empty() && (*c->display_name)[0] == '*')
            return register_expiry::remove_all;
        sip_param *param = nullptr;
        const int own = sip_param_find(c->parameters, "expires", param) == 0 ? expiry_value(sip_param_get_value(param))
                                                                              : expires;
        // One Contact that stays is enough to keep the binding. A missing expiry is -1 and so
        // counts as staying.
        if (own != 0)
            return register_expiry::refresh;
    }
    return register_expiry::remove_own;
}

// Queues a response to the REGISTER on its transaction; a 200 carries its
// Expires and the Allow list.
int register_answer(phone &ph, sip_transaction *txn, const sip_message &request, int status, int expires = -1)
{
    std::unique_ptr<sip_message> response;
    // The default of -1 leaves both headers out, as for 400, 403 and 503. An expiry of 0 still
    // passes the test, so the 200 to a removal says "Expires: 0".
    if (build_response_msg(response, request, &ph, status) != 0 ||
        (expires >= 0 && (sip_message_set_header(*response, "Expires", std::to_string(expires)) != 0 ||
                          sip_message_set_allow(*response, SIPMSG_ALLOW) != 0))) {
        DBG_ERR("build response message.\n");
        return -1;
    }
    if (sipmsg_queue_on(txn, std::move(response)) != 0) {
        DBG_ERR("something wrong!\n");
        return -1;
    }
    return 0;
}

int register_challenge(phone &ph, sip_transaction *txn, const sip_message &request, bool stale)
{
    const std::string nonce = sip_nonce_store().issue(proxy_digest_realm, nonce_form::proxy);
    return build_401_response(&ph, nullptr, nonce, proxy_digest_realm, txn, request, stale);
}

cli *find_number(phone &ph, std::string_view number)
{
    return ph.clients.find_if<const std::string_view, cli_number_cmp>(&number);
}

void remove_binding(phone &ph, std::string_view number, std::string_view source, register_expiry how)
{
    cli *entry = find_number(ph, number);
    // A phone may only drop the binding it made itself: if number 101 has since registered from
    // another port, an expiry of 0 from the old port changes nothing. remove_all skips the address
    // test.
    if (!entry || (how == register_expiry::remove_own && entry->address != source)) {
        DBG("unregister of %.*s from %.*s: no binding of it\n", static_cast<int>(number.size()), number.data(),
            static_cast<int>(source.size()), source.data());
        return;
    }
    DBG("unregister num=%s addr=%s\n", entry->number.c_str(), entry->address.c_str());
    // The list has to let go first, or it would keep a pointer to freed memory.
    ph.clients.take(entry);
    cli_free(entry);
}

}  // namespace

// The new entry is in no list and has no timer yet; handle_register does both, and until then the
// caller must free it.
cli *cli_create(phone *owner, std::optional<std::string_view> number, std::optional<std::string_view> address,
                int expiry)
{
    if (!number || !address)
        return nullptr;
    auto *entry = new (std::nothrow) cli;
    if (!entry) {
        DBG_ERR("malloc fail: %m");
        return nullptr;
    }
    entry->owner = owner;
    entry->number = *number;
    entry->address = *address;
    entry->expiry = expiry;
    return entry;
}

int cli_free(cli *entry)
{
    if (!entry)
        return -1;
    // The timer must go while the entry still exists, since its callback would otherwise get a
    // dangling pointer. The result does not matter: an entry whose timer could not be armed has
    // none.
    if (app *a = app_of(entry))
        (void)ktimer_del(&a->timers, cli_expire_timer, entry);
    delete entry;
    return 0;
}

int cli_number_cmp(cli *entry, const std::string_view *number) { return entry->number == *number ? 0 : 1; }

int cli_addr_cmp(cli *entry, const std::string_view *address) { return entry->address == *address ? 0 : 1; }

int handle_register(app *a, const sip_message &request)
{
    const auto *user = sipmsg_from_user(&request);
    if (!a || !user || user->empty() || user->size() > PROXY_NUMBER_MAX) {
        DBG_ERR("register without a usable From user!\n");
        return -1;
    }
    const std::string_view number(*user);
    phone &ph = a->phone;
    cli *entry = find_number(ph, number);
    if (entry) {
        // A known number takes the new source at once, so a phone that changed its port is reached
        // there. The entry keeps its place in the list; only new ones go to the head.
        entry->address = a->last_source;
        entry->expiry = PROXY_CLIENT_EXPIRY_MS;
    } else {
        if (ph.clients.count() >= PROXY_CLIENTS_MAX) {
            DBG_ERR("client table full: %.*s not recorded\n", static_cast<int>(number.size()), number.data());
            return -1;
        }
        entry = cli_create(&ph, number, std::string_view(a->last_source), PROXY_CLIENT_EXPIRY_MS);
        if (!entry)
            return -1;
        ph.clients.push_front(entry);
    }
    DBG_ERR("num=%s addr=%s exp=%d\n", entry->number.c_str(), entry->address.c_str(), entry->expiry);
    (void)ktimer_del(&a->timers, cli_expire_timer, entry);
    // The earlier timer was deleted just above. Left in place it would end the binding early:
    // registered at 0 s and refreshed at 180 s, the entry would go at 300 s instead of 480 s.
    if (ktimer_add(&a->timers, entry->expiry, cli_expire_timer, entry) != 0) {
        // An entry without its timer would never be forgotten.
        DBG_ERR("cannot arm the expiry of %s\n", entry->number.c_str());
        ph.clients.take(entry);
        cli_free(entry);
        return -1;
    }
    return 0;
}

// The pointer goes into the entry's own string, so it must be used or copied before the next
// REGISTER or expiry can change or free the entry.
const char *proxy_get_addr_by_number(phone *ph, std::string_view number)
{
    cli *entry = ph ? find_number(*ph, number) : nullptr;
    return entry ? entry->address.c_str() : nullptr;
}

cli *proxy_get_cli_by_addr(phone *ph, std::string_view address)
{
    return ph ? ph->clients.find_if<const std::string_view, cli_addr_cmp>(&address) : nullptr;
}

bool proxy_is_client_source(phone *ph, const char *source)
{
    // The null test has to precede the lookup, because a string_view cannot be made from a null
    // pointer.
    return cmdline.proxy_mode && source && proxy_get_cli_by_addr(ph, source);
}

int cli_expire_timer(void *arg)
{
    auto *entry = static_cast<cli *>(arg);
    if (!entry)
        return -1;
    phone *ph = phone_of(entry);
    DBG("client expired: num=%s addr=%s\n", entry->number.c_str(), entry->address.c_str());
    // Freed only when the list really held it, so an entry already taken out is not released here.
    if (ph && ph->clients.take(entry))
        cli_free(entry);
    return 0;
}

void nist_register_received(int, sip_transaction *txn, sip_message *request)
{
    if (!cmdline.proxy_mode || !txn || !request)
        return;
    phone *owner = txn_phone(txn);
    app *a = owner ? app_of(owner) : nullptr;
    if (!a)
        return;
    phone &ph = a->phone;
    int status = 200;
    if (cmdline.proxy_passwd) {
        sip_authorization *credentials = nullptr;
        // A first REGISTER usually has no credentials. The challenge ends this request, and the
        // phone comes back with a new one.
        if (sip_message_get_authorization(request, 0, credentials) < 0) {
            (void)register_challenge(ph, txn, *request, false);
            return;
        }
        switch (sip_nonce_store().verify(credentials, *request, proxy_digest_realm, nullptr, *cmdline.proxy_passwd)) {
        case nonce_verdict::accepted:
            break;
        case nonce_verdict::stale:
            // A phone refreshing with an old nonce, or one from before a
            // restart: a new challenge, not a refusal.
            DBG("register with a nonce no longer live\n");
            (void)register_challenge(ph, txn, *request, true);
            return;
        // Missing fields and a wrong response differ only in the log line; both get 403.
        case nonce_verdict::refused:
            if (!credentials->nonce || !credentials->response)
                DBG_ERR("register credentials without nonce or response!\n");
            else
                DBG_ERR("register auth fail!\n");
            status = 403;
            break;
        }
    }
    DBG("register received!\n");
    if (status != 200) {
        (void)register_answer(ph, txn, *request, status);
        return;
    }
    const auto *user = sipmsg_from_user(request);
    if (!user || user->empty() || user->size() > PROXY_NUMBER_MAX) {
        DBG_ERR("register without a usable From user!\n");
        (void)register_answer(ph, txn, *request, 400);
        return;
    }
    const std::string_view number(*user);
    const register_expiry how = register_expiry_of(*request);
    if (how != register_expiry::refresh) {
        // The binding goes only after the 200 is queued, so the table never drops a number whose
        // phone was not answered.
        if (register_answer(ph, txn, *request, 200, 0) == 0)
            remove_binding(ph, number, a->last_source, how);
        return;
    }
    // Only a new number meets the limit: with 256 entries a known phone still refreshes and the
    // 257th number gets 503. The test comes before the 200, because handle_register would find the
    // table full only after success had been announced.
    if (!find_number(ph, number) && ph.clients.count() >= PROXY_CLIENTS_MAX) {
        DBG_ERR("client table full: %.*s not recorded\n", static_cast<int>(number.size()), number.data());
        (void)register_answer(ph, txn, *request, 503);
        return;
    }
    // The phone is told 180 s while its entry lives 300 s, which leaves 120 s for a late refresh.
    if (register_answer(ph, txn, *request, 200, PROXY_REGISTER_EXPIRES) == 0)
        (void)handle_register(a, *request);
}

// It remembers nothing between calls, so each call under these options prints the line again.
bool proxy_startup_warning()
{
    if (!cmdline.proxy_mode || cmdline.proxy_passwd)
        return false;
    LOG_ALWAYS_ERR("proxy mode without --proxy-passwd: registrations of local phones are not authenticated\n");
    return true;
}
