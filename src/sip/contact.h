// One identity of a SIP account: the dialled digits it answers to, its Digest
// login and password, and the registration state kept per identity.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"
#include "parser/sip_auth.h"
#include "parser/sip_from.h"

struct alias;
struct sip_transaction;

inline constexpr int CONTACTS_PER_ALIAS = 4;

// Kind "contact", owner its alias, kept in the alias's contact list.  Owns its
// texts, its stored challenges and credentials; the REGISTER transaction is
// the stack's.
struct contact : record_header {
    int index = 0;              // 0..3: DIAL_DIGITS, _2, _3, _4; UI notices use index + 2
    std::string user;           // the dialled digits: user part of the identity
    std::string login;          // Digest user name
    std::string password;       // Digest password; never logged
    std::string display_name;   // "" when none
    std::optional<std::string> call_id;  // Call-ID number of the identity's out-of-dialog requests
    int out_cseq = 1;           // last CSeq outside dialogs, so the first request carries 2
    int inv_cseq = 1;           // last CSeq of INVITEs and in-dialog requests
    int challenge_retries = 0;  // consecutive challenged REGISTERs
    int active_calls = 0;       // calls in progress through the identity
    int register_started = 0;   // 1 once the first REGISTER was sent
    std::string nonce;          // of the last 401 we sent for this identity, with its quotes
    std::optional<std::string> realm;      // ours, when we challenge callers of this identity
    std::vector<std::string> gw_prefixes;  // called-number prefixes that select this identity
    std::unique_ptr<sip_from> saved_from;  // From of the next REGISTER (keeps the tag)
    std::unique_ptr<sip_www_auth> www_challenge;    // last 401 to a REGISTER
    std::unique_ptr<sip_www_auth> proxy_challenge;  // last 407 to a REGISTER
    std::unique_ptr<sip_authorization> authorization;        // computed from www_challenge
    std::unique_ptr<sip_authorization> proxy_authorization;  // computed from proxy_challenge
    sip_transaction *reg_txn = nullptr;  // the pending REGISTER
};

// Clears the record: kind "contact", owner `owner`, both sequences 1.  0, -1 for none.
int contact_init(contact *c, alias *owner);
// A heap contact (marker RECORD_MARKER_CREATE), or nullptr when memory runs out.
contact *contact_create(alias *owner);
// Releases the texts, challenges and credentials, and a heap record itself.  0, -1 for none.
int contact_free(contact *c);

// Match callbacks: 0 is a match.
// The contact list's compare: users equal, else the sign of their comparison.
int contact_cmp(contact *c, contact *other);
int contact_match_reg_trans(contact *c, sip_transaction *txn);  // else 1
int contact_match_index(contact *c, int *index);                // else 1
// The identity is available (contact_unavailable is 0) and one of its gateway
// prefixes begins the number; else -1.
int contact_match_prefix_available(contact *c, const char *number);
// One of its gateway prefixes begins the number; else -1.
int contact_match_prefix(contact *c, const char *number);
// 0 when `prefix` begins `number`, else the sign of the comparison; -1 for a null argument.
int contact_prefix_cmp(const char *prefix, const char *number);
// 0 when a line of the identity's group is free (line_busy_check) and the
// account keeps no call waiting; 1 otherwise.
int contact_unavailable(contact *c);

// Holds a contact not yet handed to its alias's list.
struct contact_deleter {
    void operator()(contact *c) const { contact_free(c); }
};
using contact_ptr = std::unique_ptr<contact, contact_deleter>;
