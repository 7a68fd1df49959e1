// The rules every message the system builds shares: random texts, the local
// address of Via, Contact and Call-ID, User-Agent, the "MAC" header, the
// name-address forms, the Date of a SUBSCRIBE, and the draft through which
// every builder assembles its message.
//
// Builders (sipmsg_request.h, sipmsg_dialog.h, sipmsg_response.h) return 0
// with the new message in their out argument, or -1 after a log line.
#pragma once
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parser/sip_message.h"
#include "sip/sipcfg.h"

struct alias;
struct contact;
struct group;
struct phone;
struct sip_transaction;

inline constexpr const char *SIPMSG_USER_AGENT = "ZUK SIP";  // when the phone has no User-Agent text
inline constexpr const char *SIPMSG_ALLOW =
    "INVITE, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REFER, REGISTER, MESSAGE, INFO, SUBSCRIBE";
inline constexpr const char *SIPMSG_MAC_KEY = "MAC0%-";  // the configuration server computes its value
inline constexpr std::size_t SIPMSG_CALLID_HOST_MAX = 63;

// Seams for tests; nullptr restores the default.
using sipmsg_random_fn = int (*)();
void sipmsg_set_random_source(sipmsg_random_fn fn);  // default sip_random
void sipmsg_set_key_source(sipcfg_key_fn fn);        // "MAC" and "TZ" keys; default syscfg_get
using sipmsg_time_fn = time_t (*)();
void sipmsg_set_time_source(sipmsg_time_fn fn);      // wall-clock seconds; default time()

int sipmsg_random();
time_t sipmsg_time();
const char *sipmsg_key(const char *key);

// "%u" of a new random number: tags and Call-ID numbers.
std::string sipmsg_new_random_str();
// The local address text of Via and Contact: the phone's contact address,
// else its local IPv4 address ":" the local SIP port.
std::string sipmsg_local_addr(const phone &ph);
// The host of our Call-IDs: the local address text up to its first ":", at
// most 63 characters.
std::string sipmsg_callid_host(const phone &ph);
// The phone's User-Agent text or "ZUK SIP".
std::string_view sipmsg_user_agent(const phone *ph);
// "\"display\" <sip:user@host>" for a display name, else "sip:user@host".
std::string sipmsg_name_addr(std::string_view display, std::string_view user, std::string_view host);
// The "TZ" key as hours: "+8", "-5" or "GMT+8"; 0 outside -24..24 or unreadable.
int sipmsg_tz_offset();
// The Date of a SUBSCRIBE: now plus the time-zone offset, as UTC.
std::string sipmsg_date_text(time_t now, int tz_hours);
// 1 when the user part holds exactly three characters that are "." or "*"
// (an IPv4 address dialled in peer-to-peer mode), else 0.
int sipmsg_is_ipv4_user(std::string_view user);
// The identity's Call-ID number, made on first use and kept.
const std::string &sipmsg_contact_call_id(contact &c);

// The alias's contact whose user is the message's From user exactly; with
// --cid-fw-mode the alias's default contact when none is.  nullptr when none.
contact *get_contact_from_msg(const sip_message *message, alias *a);
// The alias's contact whose user is the request's To user exactly, or nullptr.
contact *get_contact_from_received_msg(const sip_message *request, alias *a);

// Contact "<sip:user@local address>" of the alias's default contact, or of
// the default contact of the group's first alias.  0, -1 without one.
int sipmsg_set_contact_alias(sip_message &message, alias *a);
int sipmsg_set_contact_group(sip_message &message, group *g);
// A new tag on the To, unless it already has one.  0, -1 without To.
int sipmsg_add_to_tag(sip_message &message, std::string_view tag);
// The request's method begins `prefix` (case-sensitive).
bool sipmsg_method_begins(const sip_message *request, std::string_view prefix);
// The CSeq method is exactly `method`.
bool sipmsg_cseq_method_is(const sip_message *message, std::string_view method);

// The user of a message's From URI or Request-URI; nullptr when it has none.
const sip_str *sipmsg_from_user(const sip_message *message);
const sip_str *sipmsg_request_user(const sip_message *message);

// Copies every Via, or every Record-Route, of the request into the response
// in order, each printed and parsed again.  0, -1 when one cannot be copied.
int sipmsg_copy_vias(const sip_message &request, sip_message &response);
int sipmsg_copy_record_routes(const sip_message &request, sip_message &response);

// Sends a request in a new client transaction of `kind` (SIP_TXN_ICT or
// SIP_TXN_NICT) owned by the app: the request goes out on the next turn of
// the main loop.  0 with *kept (when given) set to the transaction; -1
// ("transaction init error!", or "Error:" with the masked message when it
// cannot be queued) with the request freed and no transaction left behind.
int sipmsg_send_in_txn(phone &ph, int kind, std::unique_ptr<sip_message> request, sip_transaction **kept);
int sipmsg_send_in_nict(phone &ph, std::unique_ptr<sip_message> request, sip_transaction **kept);
// Queues a message (a response) on a transaction as an outgoing event; it
// leaves in the transaction's next execute pass.  0, or -1 when no event can
// be made of it or there is no transaction (the message is freed).
int sipmsg_queue_on(sip_transaction *txn, std::unique_ptr<sip_message> message);

// A message being built.  Each step hands one text (or a printed record) to
// the parser's operations; the first step that fails is remembered and the
// later ones do nothing, so a builder checks ok() once.  Texts are never
// logged: they may carry credentials.
class sipmsg_draft {
public:
    sipmsg_draft();
    bool ok() const { return message_ && failed_ == nullptr; }
    // The header of the first failure, for the builder's log line.
    const char *failed() const { return failed_ ? failed_ : ""; }
    sip_message *get() { return message_.get(); }
    // The message when every step succeeded, else nullptr (freed).
    std::unique_ptr<sip_message> take();
    // take() into `out`: 0, or -1 after logging `failure`.
    int finish(std::unique_ptr<sip_message> &out, const char *failure);

    void request(std::string_view method, std::string_view uri);
    void request(std::string_view method, const sip_uri *uri);
    void response(int status, std::string_view reason);
    void from(std::string_view text);
    void from(const sip_from *record);
    void to(std::string_view text);
    void to(const sip_from *record);
    void call_id(std::string_view text);
    void call_id(const sip_call_id *record);
    void cseq(int number, std::string_view method);
    void cseq(std::string_view number, std::string_view method);
    // "SIP/2.0/UDP <local address>[;rport];branch=z9hG4bK<random>".
    void via(const phone &ph, bool rport);
    void via(const sip_via *record);
    void contact(std::string_view text);
    void contact_user(std::string_view user, const phone &ph);  // "<sip:user@local address>"
    void route(std::string_view text);
    void route(const sip_from *record);
    void header(std::string_view name, std::string_view value);
    void max_forwards(const phone &ph);
    void user_agent(const phone *ph);
    // "MAC" with --fast-crypt: the value of the key "MAC0%-", "" when unknown.
    void mac();
    void allow(std::string_view text);
    void accept(std::string_view text);
    void content_type(std::string_view text);
    void body(std::string_view text);
    void www_authenticate(std::string_view text);
    void authorization(const sip_authorization *record, bool proxy);
    // Every Via, Record-Route or Route of another message, in order.
    void vias_of(const sip_message &other);
    void record_routes_of(const sip_message &other);
    void routes_of(const sip_message &other);
    // Marks a step the builder made itself as failed.
    void fail(const char *what);

private:
    std::unique_ptr<sip_message> message_;
    const char *failed_ = nullptr;
};

// Record edits a builder makes after the draft (Route and credentials at the
// head of their lists).  0, or -1 when the text or record cannot be used.
int sipmsg_insert_route_head(sip_message &message, std::string_view text);
int sipmsg_insert_authorization_head(sip_message &message, const sip_authorization &auth, bool proxy);
// Marks a message whose fields were edited in place, so that it is printed
// afresh instead of from its cached text.
void sipmsg_mark_changed(sip_message &message);
