/*
 * Hands out Digest nonces per realm and tells a live nonce from an old one when credentials come
 * back. Issuing and checking both go through find, which drops a realm's expired nonces before
 * returning it, so what is left in its list is live. The pointer find returns goes into the
 * realms_ vector and holds only until that vector changes.
 */
#include "sip/nonce_store.h"

#include <algorithm>
#include <cstdio>

#include "core/clock.h"
#include "parser/sip_auth.h"
#include "parser/sip_util.h"
#include "sip/digest.h"

unsigned nonce_store::draw() { return static_cast<unsigned>(random_ ? random_() : sip_random()); }

nonce_store::realm_nonces *nonce_store::find(std::string_view realm, int64_t now)
{
    for (realm_nonces &r : realms_)
        if (r.realm == realm) {
            // The age test is strict, so a nonce of exactly the lifetime still counts. The product
            // needs 64 bits: 900 s is 900000000 us, but an int would overflow from 2148 s on.
            const int64_t lifetime_us = int64_t{r.policy.lifetime_seconds} * 1000000;
            std::erase_if(r.nonces, [&](const issued &n) { return now - n.at_us > lifetime_us; });
            return &r;
        }
    return nullptr;
}

std::string nonce_store::issue(std::string_view realm, nonce_form form)
{
    const int64_t now = clock_now_us();
    realm_nonces *r = find(realm, now);
    if (!r) {
        if (realms_.size() >= static_cast<std::size_t>(NONCE_REALMS_MAX)) {
            // The realm challenged longest ago goes.
            auto last_issue = [](const realm_nonces &x) { return x.nonces.empty() ? 0 : x.nonces.back().at_us; };
            realms_.erase(std::min_element(realms_.begin(), realms_.end(),
                                           [&](const realm_nonces &a, const realm_nonces &b) {
                                               return last_issue(a) < last_issue(b);
                                           }));
        }
        realms_.push_back({std::string(realm), nonce_policy_of(form), {}});
        r = &realms_.back();
    }
    std::string nonce;
    do {
        char text[16];
        if (form == nonce_form::proxy) {
            // The first draw moves to the upper half and the second is mixed in: draws of 1234 and
            // abcd (hex) give 1234abcd.
            const unsigned high = draw() << 16;
            snprintf(text, sizeof text, "%08x", high ^ draw());
        } else {
            snprintf(text, sizeof text, "%x", draw());
        }
        nonce = text;
    } while (std::any_of(r->nonces.begin(), r->nonces.end(), [&](const issued &n) { return n.nonce == nonce; }));
    // One nonce leaves at most for each that comes: an identity realm with 8 live ones drops the
    // oldest to take the ninth.
    if (r->nonces.size() >= static_cast<std::size_t>(r->policy.keep))
        r->nonces.erase(r->nonces.begin());
    r->nonces.push_back({nonce, now});
    return "\"" + nonce + "\"";
}

bool nonce_store::live(std::string_view realm, std::string_view nonce)
{
    realm_nonces *r = find(realm, clock_now_us());
    if (!r)
        return false;
    const std::string bare = sipmsg_unquote(nonce);
    return std::any_of(r->nonces.begin(), r->nonces.end(), [&](const issued &n) { return n.nonce == bare; });
}

nonce_verdict nonce_store::verify(const sip_authorization *credentials, const sip_message &request,
                                  const std::string &realm, const std::string *user, const std::string &password)
{
    if (!credentials || !credentials->nonce)
        return nonce_verdict::refused;
    // Tested before the password, so a wrong password with an expired nonce gives stale, not
    // refused.
    if (!live(realm, *credentials->nonce))
        return nonce_verdict::stale;
    const std::string nonce = "\"" + sipmsg_unquote(credentials->nonce) + "\"";
    return do_passwd_auth(credentials, request, &nonce, &realm, user, &password) == 0 ? nonce_verdict::accepted
                                                                                     : nonce_verdict::refused;
}

nonce_store &sip_nonce_store()
{
    static nonce_store store;
    return store;
}
