// Responses: the generic one with its reason phrase, the redirect of call
// forwarding, and the 401 challenge of callers and local phones.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct alias;
struct contact;
struct phone;
struct sip_message;
struct sip_transaction;

struct sip_reason_row {
    int code;
    const char *phrase;
};
// The status codes of the system and their reason phrases, looked up in order.
extern const std::array<sip_reason_row, 19> sip_reason_table;

// The phrase of the table, "Unknown" for any other code.
const char *sipmsg_reason_phrase(int status);

// The response to `request`: copies of To, From, Call-ID, CSeq, the Vias and
// Record-Routes, the phone's User-Agent, and the Route of the account that
// owns the Request-URI's user when it has an outbound proxy.  No To tag, no
// Contact, no body: the caller adds them.  0, or -1 ("sip message init error!").
int build_response_msg(std::unique_ptr<sip_message> &out, const sip_message &request, phone *ph, int status);
// The log lines of a response that cannot go.
struct sipmsg_answer_texts {
    const char *build;                       // it cannot be built
    const char *queue = "something wrong!";  // it cannot be queued
};
// Queues the response `status` to `request` on its server transaction: a new
// random To tag with `new_tag` (unless the To has one), then `edit` changes
// it.  0, or -1 after logging one of the texts (nothing is sent).
int sipmsg_respond(phone &ph, sip_transaction *txn, const sip_message &request, int status,
                   const sipmsg_answer_texts &texts, bool new_tag = false,
                   const std::function<void(sip_message &)> &edit = nullptr);
// The redirect of call forwarding: as the generic response with the Contact
// "<sip:forward number@server>" and the Route of the alias.  0 or -1.
int build_3xx_msg(std::unique_ptr<sip_message> &out, const sip_message &invite, alias &a, int status);

// A 401 with "WWW-Authenticate: Digest realm=..., nonce=..., algorithm=MD5"
// (realm and nonce as given, quotes included; ", stale=TRUE" before the
// algorithm when `stale`), with the alias's Contact and a To tag when an
// alias is given, queued on the server transaction.  0, or -1 ("build invite
// response error!").
int build_401_response(phone *ph, alias *a, const std::string &nonce, const std::string &realm,
                       sip_transaction *txn, const sip_message &request, bool stale = false);

// The realm with which we challenge callers of an identity, made once:
// "\"" User-Agent (or "ZUK") login "\"", at most 63 characters.
const std::string &sipmsg_identity_realm(contact &c, const phone *ph);
// Challenges a caller of the identity: a new nonce of the identity's realm
// from the process's nonce store (also kept as the identity's last nonce),
// then build_401_response.  `stale` when the caller's nonce had expired.
int passwd_auth_challenge(phone *ph, alias *a, contact &c, sip_transaction *txn, const sip_message &request,
                          bool stale = false);
