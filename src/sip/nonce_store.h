// The nonces of every Digest challenge the system sends: callers of an
// identity (realm of the identity) and, in proxy mode, the local phones
// (realm of proxy mode).  The last few nonces of each realm stay valid for a
// bounded time, so callers challenged together each get through, and an old
// or unknown nonce can be told from a wrong password.  How many stay, and how
// long, depends on the form of the realm's nonces.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sip_authorization;
struct sip_message;

inline constexpr int NONCE_KEEP = 8;              // per identity realm, the newest
inline constexpr int NONCE_LIFETIME_SECONDS = 300;
// The local phones of proxy mode share one realm, and each re-uses its nonce
// for the refreshes of its registration (every 180 s at most): enough stay for
// a full client table challenged at once, long enough for several refreshes.
inline constexpr int NONCE_PROXY_KEEP = 256;
inline constexpr int NONCE_PROXY_LIFETIME_SECONDS = 900;
inline constexpr int NONCE_REALMS_MAX = 256;

enum class nonce_form {
    identity,  // "\"%x\"": lower-case hex without leading zeros
    proxy,     // "\"%08x\"": eight lower-case hex digits
};

struct nonce_policy {
    int keep;              // live nonces per realm, the newest
    int lifetime_seconds;  // from issue
};
constexpr nonce_policy nonce_policy_of(nonce_form form)
{
    return form == nonce_form::proxy ? nonce_policy{NONCE_PROXY_KEEP, NONCE_PROXY_LIFETIME_SECONDS}
                                     : nonce_policy{NONCE_KEEP, NONCE_LIFETIME_SECONDS};
}

enum class nonce_verdict {
    accepted,  // a live nonce and the right response
    stale,     // the nonce is unknown or expired: challenge again with stale=TRUE
    refused,   // a live nonce and a wrong response (403), or no usable credentials
};

class nonce_store {
public:
    using random_fn = int (*)();
    // Nonces are drawn from `random` (the stack's keyed generator, sip_random,
    // when none); time is the process clock.
    explicit nonce_store(random_fn random = nullptr) : random_(random) {}

    // A new nonce of `realm`, with its double quotes, distinct from the live
    // ones.  A realm keeps the form (and so the policy) of its first nonce.
    std::string issue(std::string_view realm, nonce_form form);
    // Whether `nonce` (with or without its quotes) is a live nonce of `realm`.
    bool live(std::string_view realm, std::string_view nonce);
    // Checks credentials of a request against the live nonces of `realm`
    // (with its quotes) with do_passwd_auth (`user` nullptr: the credentials'
    // username).
    nonce_verdict verify(const sip_authorization *credentials, const sip_message &request, const std::string &realm,
                         const std::string *user, const std::string &password);
    void clear() { realms_.clear(); }

private:
    struct issued {
        std::string nonce;  // without quotes
        int64_t at_us = 0;
    };
    struct realm_nonces {
        std::string realm;  // as given, quotes included
        nonce_policy policy;
        std::vector<issued> nonces;  // oldest first
    };
    realm_nonces *find(std::string_view realm, int64_t now);
    unsigned draw();

    random_fn random_;
    std::vector<realm_nonces> realms_;
};

// The store of the process.
nonce_store &sip_nonce_store();
