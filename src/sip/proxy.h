// Proxy mode: the gateway as a small registrar for the SIP phones of the
// local network.  A phone registers its number; calls for that number go to
// the address it registered from, and calls from that address are taken.
// The table lives in the phone's client list, newest first, each entry with
// one pending expiry timer on the app's timer list.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/record.h"
#include "sip/nonce_store.h"

struct app;
struct phone;
struct sip_message;
struct sip_transaction;

inline constexpr int PROXY_CLIENT_EXPIRY_MS = 300000;  // an entry lives this long after its last REGISTER
inline constexpr int PROXY_REGISTER_EXPIRES = 180;     // the "Expires" of our 200
// Bounds against any host of the network filling our memory: numbers beyond
// the table's size are answered 503, longer numbers 400.
inline constexpr int PROXY_CLIENTS_MAX = 256;
inline constexpr std::size_t PROXY_NUMBER_MAX = 64;
// Every phone of a full table challenged at once still finds its nonce live.
static_assert(PROXY_CLIENTS_MAX <= NONCE_PROXY_KEEP);

// The realm of our challenges to local phones, with its double quotes.  Set
// once before the first REGISTER; its nonces come from the nonce store.
extern std::string proxy_digest_realm;
inline constexpr const char *PROXY_DIGEST_REALM_DEFAULT = "\"localproxy\"";

// One registered phone.  No kind name; owner the phone.
struct cli : record_header {
    std::string number;   // user of the From URI of its REGISTER
    std::string address;  // "a.b.c.d:port" the last REGISTER came from
    int expiry = 0;       // milliseconds the entry lives after its last REGISTER
};

// A new entry with copies of both texts; nullptr when a text is missing or
// memory is exhausted ("malloc fail: %m").
cli *cli_create(phone *owner, std::optional<std::string_view> number, std::optional<std::string_view> address,
                int expiry);
// Releases the entry with its pending expiry timer.  0, -1 for none.
int cli_free(cli *entry);
// Match callbacks: 0 for an exact match of the number, or of the address.
int cli_number_cmp(cli *entry, const std::string_view *number);
int cli_addr_cmp(cli *entry, const std::string_view *address);

// Records the phone of a REGISTER that was answered 200: its From user with
// the app's last source, refreshed in place or created at the head of the
// list, its expiry timer armed again.  0; -1 when the From URI has no user,
// the number is too long, or the table is full and the number new.
int handle_register(app *a, const sip_message &request);
// The address registered for the number, or nullptr.
const char *proxy_get_addr_by_number(phone *ph, std::string_view number);
// The newest entry registered from the address, or nullptr.
cli *proxy_get_cli_by_addr(phone *ph, std::string_view address);
// Whether, in proxy mode, a local phone registered from the source: such a
// caller is taken without the source and password checks of other callers.
bool proxy_is_client_source(phone *ph, const char *source);
// One-shot timer: the entry leaves its phone's list and is freed.  0, -1 for none.
int cli_expire_timer(void *entry);

// Slot 41: a REGISTER from a local phone, answered only with --proxy-mode.
// With --proxy-passwd the phone is challenged in the proxy realm (401, stale
// for a nonce that is no longer live) and refused on a wrong response (403).
// A 200 records the phone (or, for an expiry of 0, removes the binding
// of that number and address); a full table answers 503, a REGISTER without a
// usable From user 400.
void nist_register_received(int slot, sip_transaction *txn, sip_message *request);

// With --proxy-mode and no --proxy-passwd, prints once on standard error,
// whatever the debug switch, that registrations are not authenticated.
// true when it did.
bool proxy_startup_warning();
