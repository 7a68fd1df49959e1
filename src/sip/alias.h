// A SIP account of the gateway: one account on one server with up to four
// identities (contacts), its registration and message-waiting state, and the
// callbacks with which the other units find accounts in a group's list.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/klist.h"
#include "core/record.h"
#include "parser/sdpneg.h"
#include "sip/contact.h"

struct group;
struct sip_transaction;

// alias_state
inline constexpr int ALIAS_STATE_UNREGISTERED = 0;
inline constexpr int ALIAS_STATE_REGISTERED = 1;
inline constexpr int ALIAS_STATE_UNREGISTERING = 3;

// forward_type
inline constexpr int FORWARD_NONE = 0;
inline constexpr int FORWARD_UNCONDITIONAL = 1;
inline constexpr int FORWARD_BUSY = 2;
inline constexpr int FORWARD_NO_ANSWER = 3;
inline constexpr int FORWARD_BUSY_NO_ANSWER = 4;

// Kind "alias", owner its group, kept in the group's alias list.  Owns its
// contacts, texts and codec table; the transactions are the stack's.
struct alias : record_header {
    klist_of<contact> contacts;          // in configuration order, at most four
    contact *default_contact = nullptr;  // the first identity made; user of our Contact headers
    std::string server;                  // registrar host[:port]; may be empty
    std::string proxy;                   // proxy host[:port]: host of Request-URIs without one
    std::string home_domain;             // domain of From and To
    std::string forward_number;          // target user of the 302 answer; "" when none
    std::string outbound_proxy;          // host[:port] of a loose Route; "" when none
    std::string resolved_proxy;          // the proxy as dotted address ":" port; "" when none
    std::vector<std::string> trusted_sources;  // --trunk-gw entries (alias_prefix_cmp)
    int forward_type = FORWARD_NONE;
    int index = 0;                       // k of SIP_CONTACT<k>, 0 from the command line
    int rsip_sent = 0;                   // 1 once its "RSIP%d" notice went out (--mul-svr)
    int state = ALIAS_STATE_UNREGISTERED;
    int expiry = 0;                      // configured REGISTER expiry in seconds; 0 counts as registered
    int requested_expiry = 0;            // what the next REGISTER asks for; 0 while unregistering
    int min_expiry = 0;                  // last Min-Expires received
    int mwi_expiry = 0;                  // SUBSCRIBE expiry in seconds
    int mwi_failures = 0;                // consecutive failed subscriptions
    int call_waiting = 0;                // 1: a second call may wait on a busy line
    int early_media = 0;                 // 1: incoming calls get 183 with SDP first
    int register_timeouts = 0;           // REGISTERs in a row that got no final answer
    std::optional<std::string> mwi_to_tag;    // of the subscription's 2xx
    std::optional<std::string> mwi_from_tag;  // made once with the first SUBSCRIBE
    std::unique_ptr<sdpneg_table> codecs;     // the account's own table, only with --alias-codec
    sip_transaction *sub_txn = nullptr;  // the pending message-waiting SUBSCRIBE
    sip_transaction *bye_txn = nullptr;  // the last BYE sent through the account
    sip_transaction *inv_txn = nullptr;  // the last INVITE or re-INVITE sent through it
};

// Clears the record: kind "alias", owner `owner`, empty lists and, with
// --alias-codec, an empty codec table.  0, or -1 when that table cannot be made.
int alias_init(alias *a, group *owner);
// A heap alias (marker RECORD_MARKER_CREATE); out of memory ends the process.
alias *alias_create(group *owner);
// Releases the codec table and the resolved proxy text, and a heap record
// with everything it holds.  0, -1 for none.
int alias_free(alias *a);

// Look-ups.
contact *alias_get_contact_by_index(alias *a, int *index);
// The user of the first contact, or nullptr.
const std::string *sipmsg_first_user(alias *a);
// The identity for `user`: the contact of exactly that user, else the first
// whose gateway prefix takes it while available, else the first contact
// (nullptr only without contacts).
contact *sipmsg_find_contact(alias *a, const char *user);

// Match callbacks over a group's aliases: 0 is a match.  "Exact user" means
// one of the contacts has exactly that user.
int group_alias_cmp(alias *a, const char *user);              // exact user; else 1
int alias_match_contact_user(alias *a, const char *user);     // exact user; else 1
int alias_match_registered_user(alias *a, const char *user);  // registered and exact user; else 1
// Exact user with a forward type and a forward number; else -1.
int alias_match_forward_user(alias *a, const char *user);
int alias_match_prefix_available(alias *a, const char *number);  // a contact_match_prefix_available; else 1
int alias_match_prefix(alias *a, const char *number);            // a contact_match_prefix; else 1
int alias_match_reg_trans(alias *a, sip_transaction *txn);       // a contact's REGISTER; else -1
int alias_match_inv_trans(alias *a, sip_transaction *txn);       // else 1
int alias_match_sub_trans(alias *a, sip_transaction *txn);       // else 1
int alias_match_bye_trans(alias *a, sip_transaction *txn);       // else 1
int alias_id_cmp(alias *a, int *id);                             // index equals; else 1
// Foreach callback: adds 1 to the counter for a registered account; always 0.
int alias_count_registered(alias *a, int *count);

// The trusted-source compare of an entry of trusted_sources with a source
// "a.b.c.d:port": an entry "a.b.c." (from "a.b.c.x") takes every address it
// begins, "a.b.c.d" that address on any port, "a.b.c.d:port" that address and
// port only.  0 for a match, else non-zero; -1 for a null argument.
int alias_prefix_cmp(const char *entry, const char *source);

// Fills the account's codec table from the codec preference of port `index`
// (--alias-codec), with telephone-event under --obddtmf 1, and prints it.  0.
int alias_set_codecs(alias *a);

// Holds an alias not yet handed to its group's list.
struct alias_deleter {
    void operator()(alias *a) const { alias_free(a); }
};
using alias_ptr = std::unique_ptr<alias, alias_deleter>;
