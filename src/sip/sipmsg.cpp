/*
 * Supplies the pieces SIP builders share and the draft in which a message is put together. Three
 * replaceable sources (random numbers, configuration keys, clock) feed the tag, Call-ID, Via and
 * Date texts; the phone record supplies the local address and User-Agent. A builder runs draft
 * steps, which stop taking effect after the first failure, then calls take() or finish() to
 * receive the message or nothing. A finished request goes to sipmsg_send_in_txn, which opens a
 * transaction and queues the request as an event, while a response is queued on an existing
 * transaction. Code that edits a message's lists directly must mark it changed afterwards.
 */
#include "sip/sipmsg.h"

#include <arpa/inet.h>

#include <cstdio>

#include "core/log.h"
#include "core/options.h"
#include "core/syscfg.h"
#include "parser/sip_message_render.h"
#include "parser/sip_util.h"
#include "phone/phone.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/sipmsg_mask.h"
#include "transaction/sip_event.h"
#include "transaction/sip_transaction.h"

namespace {

// Process-wide and unlocked. Null selects the default, and the test is made at each use, so a
// source may be set or restored at any time.
sipmsg_random_fn random_source = nullptr;
sipcfg_key_fn key_source = nullptr;
sipmsg_time_fn time_source = nullptr;

}  // namespace

void sipmsg_set_random_source(sipmsg_random_fn fn) { random_source = fn; }
void sipmsg_set_key_source(sipcfg_key_fn fn) { key_source = fn; }
void sipmsg_set_time_source(sipmsg_time_fn fn) { time_source = fn; }

int sipmsg_random() { return random_source ? random_source() : sip_random(); }
time_t sipmsg_time() { return time_source ? time_source() : time(nullptr); }
const char *sipmsg_key(const char *key) { return key_source ? key_source(key) : syscfg_get(key); }

// The cast keeps a minus sign out of tags and branches: a random value of -1 prints as 4294967295.
std::string sipmsg_new_random_str() { return std::to_string(static_cast<unsigned>(sipmsg_random())); }

std::string sipmsg_local_addr(const phone &ph)
{
    // A configured contact address is used verbatim, with no port appended; an empty one counts as
    // unset.
    if (ph.contact_addr && !ph.contact_addr->empty())
        return *ph.contact_addr;
    // Prefilled so that the text is still a valid string should inet_ntop fail.
    char dotted[INET_ADDRSTRLEN] = "0.0.0.0";
    inet_ntop(AF_INET, &ph.local_addr.sin_addr, dotted, sizeof dotted);
    return std::string(dotted) + ":" + std::to_string(ph.local_port);
}

std::string sipmsg_callid_host(const phone &ph)
{
    std::string host = sipmsg_local_addr(ph);
    // Without a colon, find returns npos and substr keeps the whole text; "host:5060" becomes
    // "host".
    host = host.substr(0, host.find(':'));
    if (host.size() > SIPMSG_CALLID_HOST_MAX)
        host.resize(SIPMSG_CALLID_HOST_MAX);
    return host;
}

// The view points into the phone's own text or a constant, so it must not outlive the phone or a
// change of that text. A text that is set but empty is returned as it is; the fallback needs an
// absent one.
std::string_view sipmsg_user_agent(const phone *ph)
{
    if (ph && ph->user_agent)
        return *ph->user_agent;
    return SIPMSG_USER_AGENT;
}

std::string sipmsg_name_addr(std::string_view display, std::string_view user, std::string_view host)
{
    // The user part alone is escaped; display name and host go in exactly as given.
    std::string uri = "sip:" + sip_uri_escape(user, SIP_URI_USER_ALLOWED) + "@" + std::string(host);
    if (display.empty())
        return uri;
    return "\"" + std::string(display) + "\" <" + uri + ">";
}

int sipmsg_tz_offset()
{
    const char *value = sipmsg_key("TZ");
    if (!value)
        return 0;
    // Spaces are trimmed before the prefix test, so " GMT+8" is cut to "+8" and yields 8. A value
    // such as "+30" parses but falls outside the range and yields 0.
    std::string_view text = sip_trim_view(value);
    if (sip_strncasecmp(text, "GMT", 3) == 0)
        text.remove_prefix(3);
    const int hours = sip_atoi(text);
    return hours >= -24 && hours <= 24 ? hours : 0;
}

std::string sipmsg_date_text(time_t now, int tz_hours)
{
    // The offset is added to the clock and the sum broken down as UTC: with tz_hours 8, 20:00 UTC
    // prints as 04:00 of the next day. Widening to time_t comes before the multiplication, which
    // keeps the product out of int arithmetic.
    const time_t shifted = now + static_cast<time_t>(tz_hours) * 3600;
    tm broken{};
    if (!gmtime_r(&shifted, &broken))
        return "";
    char text[64];
    const size_t n = strftime(text, sizeof text, "%a,  %d  %b  %Y  %H:%M:%S GMT", &broken);
    return std::string(text, n);
}

// Just the marks are counted, not digits or number ranges: "1*2*3*4" and "a.b.c.d" both give 1,
// "1.2.3" gives 0.
int sipmsg_is_ipv4_user(std::string_view user)
{
    int marks = 0;
    for (char ch : user)
        if (ch == '.' || ch == '*')
            marks++;
    return marks == 3 ? 1 : 0;
}

const std::string &sipmsg_contact_call_id(contact &c)
{
    // Absence triggers the creation, so later calls return the same number and messages of this
    // identity can share it. The reference is into the contact and lives no longer than its
    // call_id.
    if (!c.call_id)
        c.call_id = sipmsg_new_random_str();
    return *c.call_id;
}

const sip_str *sipmsg_from_user(const sip_message *message)
{
    return sip_uri_get_username(sip_from_get_url(sip_message_get_from(message)));
}

const sip_str *sipmsg_request_user(const sip_message *message)
{
    return sip_uri_get_username(sip_message_get_request_uri(message));
}

contact *get_contact_from_msg(const sip_message *message, alias *a)
{
    if (!a)
        return nullptr;
    // A From without a user skips the search but still reaches the fallback below. When two
    // contacts share a user, the first in the list wins.
    if (const sip_str *user = sipmsg_from_user(message))
        for (contact *c : a->contacts)
            if (c->user == *user)
                return c;
    return cmdline.cid_fw_mode ? a->default_contact : nullptr;
}

// Looks at To, since the request was addressed to us, and unlike get_contact_from_msg has no
// default contact to fall back on.
contact *get_contact_from_received_msg(const sip_message *request, alias *a)
{
    const sip_str *user = request ? sip_uri_get_username(sip_from_get_url(sip_message_get_to(request))) : nullptr;
    if (!a || !user)
        return nullptr;
    for (contact *c : a->contacts)
        if (c->user == *user)
            return c;
    return nullptr;
}

int sipmsg_set_contact_alias(sip_message &message, alias *a)
{
    phone *ph = a ? phone_of(a) : nullptr;
    // Both conditions are checked before the message is touched, so -1 leaves its Contact as it
    // was.
    if (!ph || !a->default_contact)
        return -1;
    std::string text = "<sip:" + sip_uri_escape(a->default_contact->user, SIP_URI_USER_ALLOWED) + "@" +
                       sipmsg_local_addr(*ph) + ">";
    return sip_message_set_contact(message, text);
}

int sipmsg_set_contact_group(sip_message &message, group *g)
{
    if (!g || g->aliases.empty())
        return -1;
    // The first alias decides: if it has no default contact the result is -1, and later aliases
    // are not tried.
    return sipmsg_set_contact_alias(message, g->aliases.first());
}

int sipmsg_add_to_tag(sip_message &message, std::string_view tag)
{
    sip_from *to = sip_message_get_to(&message);
    if (!to)
        return -1;
    sip_param *existing = nullptr;
    // Zero means the tag was found. Keeping it makes repeated calls harmless, and the To tag of an
    // established dialog is not replaced.
    if (sip_param_find(to->parameters, "tag", existing) == 0)
        return 0;
    sip_param_add(to->parameters, "tag", std::string(tag));
    sipmsg_mark_changed(message);
    return 0;
}

bool sipmsg_method_begins(const sip_message *request, std::string_view prefix)
{
    // A method shorter than the prefix compares unequal, so "INV" matches "INVITE" but "INVITE"
    // does not match "INV". An empty prefix matches any method that is present.
    return request && request->method && request->method->compare(0, prefix.size(), prefix) == 0;
}

bool sipmsg_cseq_method_is(const sip_message *message, std::string_view method)
{
    return message && message->cseq && message->cseq->method && *message->cseq->method == method;
}

int sipmsg_send_in_txn(phone &ph, int kind, std::unique_ptr<sip_message> request, sip_transaction **kept)
{
    sip_transaction *txn = nullptr;
    // The order of the tests matters: the request and the stack are dereferenced in the last one.
    // The transaction is initialised from the request, which is still owned here.
    if (!request || !ph.stack || txn_init(txn, kind, *ph.stack, *request) != 0) {
        DBG_ERR("transaction init error!\n");
        return -1;
    }
    txn_set_instance(txn, app_of(&ph));
    // The text is taken now because the request is handed to the event below and may not be
    // readable afterwards. With sip_debug off it stays empty, and the error line then carries no
    // message.
    std::string text;
    if (sip_debug)
        (void)sip_message_to_str(request.get(), text);
    std::unique_ptr<sip_event> event = sipevt_from_message(request);
    if (!event || txn_add_event(txn, std::move(event)) != 0) {
        DBG_ERR("Error:\n%s\n", sipmsg_mask_secrets(text).c_str());
        // Unlinked from the stack's list before it is destroyed, so the stack keeps no pointer to
        // a dead transaction.
        txn_destroy(txn_list_remove(*ph.stack, txn));
        return -1;
    }
    // Written on success alone; after -1 the caller's pointer still holds its earlier value.
    if (kept)
        *kept = txn;
    return 0;
}

int sipmsg_queue_on(sip_transaction *txn, std::unique_ptr<sip_message> message)
{
    // The event is made before the transaction is checked; whichever is missing, message and event
    // are released when this function returns.
    std::unique_ptr<sip_event> event = message ? sipevt_from_message(message) : nullptr;
    if (!txn || !event)
        return -1;
    return txn_add_event(txn, std::move(event));
}

int sipmsg_send_in_nict(phone &ph, std::unique_ptr<sip_message> request, sip_transaction **kept)
{
    return sipmsg_send_in_txn(ph, SIP_TXN_NICT, std::move(request), kept);
}

int sipmsg_copy_vias(const sip_message &request, sip_message &response)
{
    sip_via *via = nullptr;
    // Runs until the getter reports a negative position, so a request without Via copies nothing
    // and returns 0. A failure midway leaves the Vias copied so far in the response, which the
    // caller should then discard.
    for (int pos = 0; sip_message_get_via(&request, pos, via) >= 0; pos++) {
        std::string text;
        if (sip_via_to_str(via, text) != 0 || sip_message_set_via(response, text) != 0)
            return -1;
    }
    return 0;
}

int sipmsg_copy_record_routes(const sip_message &request, sip_message &response)
{
    for (const auto &record_route : request.record_routes) {
        std::string text;
        if (sip_record_route_to_str(record_route.get(), text) != 0 || sip_message_set_record_route(response, text) != 0)
            return -1;
    }
    return 0;
}

void sipmsg_mark_changed(sip_message &message) { message.sip_render_state = SIP_RENDER_CHANGED; }

// The text is parsed into a separate record first, so an unusable route leaves the message
// unchanged. Position 0 puts it ahead of the routes already there.
int sipmsg_insert_route_head(sip_message &message, std::string_view text)
{
    std::unique_ptr<sip_from> route;
    if (sip_route_init(route) != 0 || sip_route_parse(*route, text) != 0) {
        DBG_ERR("sip route init error!\n");
        return -1;
    }
    sip_list_add(message.routes, std::move(route), 0);
    sipmsg_mark_changed(message);
    return 0;
}

int sipmsg_insert_authorization_head(sip_message &message, const sip_authorization &auth, bool proxy)
{
    // The message gets its own copy; the caller keeps `auth` and may reuse it for another request.
    std::unique_ptr<sip_authorization> copy;
    if (sip_authorization_clone(&auth, copy) != 0)
        return -1;
    sip_list_add(proxy ? message.proxy_authorizations : message.authorizations, std::move(copy), 0);
    sipmsg_mark_changed(message);
    return 0;
}

// The draft.

sipmsg_draft::sipmsg_draft()
{
    // If initialisation fails the draft is not ok() from the start, yet failed() is "" because no
    // step has failed.
    if (sip_message_init(message_) != 0)
        message_.reset();
}

std::unique_ptr<sip_message> sipmsg_draft::take()
{
    // A partly built message is dropped here. Taking also empties the draft, so ok() is false
    // afterwards and further steps do nothing: a draft yields one message.
    if (!ok())
        message_.reset();
    return std::move(message_);
}

int sipmsg_draft::finish(std::unique_ptr<sip_message> &out, const char *failure)
{
    // `out` is replaced in either case; on failure a message it held before is freed and it
    // becomes null.
    out = take();
    if (out)
        return 0;
    DBG_ERR("%s\n", failure);
    return -1;
}

void sipmsg_draft::fail(const char *what)
{
    if (!failed_) {
        // The pointer is stored, not the text, so `what` must outlive the draft; the callers here
        // pass string literals.
        failed_ = what;
        DBG_ERR("cannot set %s\n", what);
    }
}

void sipmsg_draft::request(std::string_view method, std::string_view uri)
{
    if (!ok())
        return;
    std::unique_ptr<sip_uri> parsed;
    if (sip_uri_init(parsed) != 0 || sip_uri_parse(*parsed, uri) != 0)
        return fail("Request-URI");
    request(method, parsed.get());
}

void sipmsg_draft::request(std::string_view method, const sip_uri *uri)
{
    if (!ok())
        return;
    // The message owns a clone, which lets the text overload pass its temporary URI and lets other
    // callers keep theirs.
    std::unique_ptr<sip_uri> copy;
    if (sip_uri_clone(uri, copy) != 0)
        return fail("Request-URI");
    sip_message_set_method(*message_, std::string(method));
    sip_message_set_version(*message_, "SIP/2.0");
    sip_message_set_uri(*message_, std::move(copy));
}

void sipmsg_draft::response(int status, std::string_view reason)
{
    if (!ok())
        return;
    sip_message_set_version(*message_, "SIP/2.0");
    sip_message_set_status_code(*message_, status);
    sip_message_set_reason_phrase(*message_, std::string(reason));
}

void sipmsg_draft::from(std::string_view text)
{
    // An empty text counts as a failure, so a value the builder could not obtain stops the message
    // instead of producing an empty header. To, Call-ID, Contact, Route and WWW-Authenticate
    // follow the same rule.
    if (ok() && (text.empty() || sip_message_set_from(*message_, text) != 0))
        fail("From");
}

void sipmsg_draft::to(std::string_view text)
{
    if (ok() && (text.empty() || sip_message_set_to(*message_, text) != 0))
        fail("To");
}

void sipmsg_draft::from(const sip_from *record)
{
    std::string text;
    // On a draft that has already failed nothing is printed and the empty text goes on to
    // from(text), whose own ok() test ignores it; the first failure stays the one reported.
    if (ok() && sip_from_to_str(record, text) != 0)
        return fail("From");
    from(text);
}

void sipmsg_draft::to(const sip_from *record)
{
    std::string text;
    if (ok() && sip_to_to_str(record, text) != 0)
        return fail("To");
    to(text);
}

void sipmsg_draft::call_id(std::string_view text)
{
    if (ok() && (text.empty() || sip_message_set_call_id(*message_, text) != 0))
        fail("Call-ID");
}

void sipmsg_draft::call_id(const sip_call_id *record)
{
    std::string text;
    if (ok() && sip_call_id_to_str(record, text) != 0)
        return fail("Call-ID");
    call_id(text);
}

void sipmsg_draft::cseq(int number, std::string_view method) { cseq(std::to_string(number), method); }

void sipmsg_draft::cseq(std::string_view number, std::string_view method)
{
    std::string text = std::string(number) + " " + std::string(method);
    if (ok() && sip_message_set_cseq(*message_, text) != 0)
        fail("CSeq");
}

void sipmsg_draft::via(const phone &ph, bool rport)
{
    // A new random number is drawn on each call, giving each request its own branch; the z9hG4bK
    // prefix marks the branch as unique in the RFC 3261 sense.
    std::string text = "SIP/2.0/UDP " + sipmsg_local_addr(ph) + (rport ? ";rport" : "") + ";branch=z9hG4bK" +
                       sipmsg_new_random_str();
    if (ok() && sip_message_set_via(*message_, text) != 0)
        fail("Via");
}

void sipmsg_draft::via(const sip_via *record)
{
    std::string text;
    if (ok() && (sip_via_to_str(record, text) != 0 || sip_message_set_via(*message_, text) != 0))
        fail("Via");
}

void sipmsg_draft::contact(std::string_view text)
{
    if (ok() && (text.empty() || sip_message_set_contact(*message_, text) != 0))
        fail("Contact");
}

void sipmsg_draft::contact_user(std::string_view user, const phone &ph)
{
    contact("<sip:" + sip_uri_escape(user, SIP_URI_USER_ALLOWED) + "@" + sipmsg_local_addr(ph) + ">");
}

void sipmsg_draft::route(std::string_view text)
{
    if (ok() && (text.empty() || sip_message_set_route(*message_, text) != 0))
        fail("Route");
}

void sipmsg_draft::route(const sip_from *record)
{
    std::string text;
    if (ok() && sip_route_to_str(record, text) != 0)
        return fail("Route");
    route(text);
}

void sipmsg_draft::header(std::string_view name, std::string_view value)
{
    if (ok() && sip_message_set_header(*message_, name, value) != 0)
        fail("header");
}

void sipmsg_draft::max_forwards(const phone &ph) { header("Max-Forwards", std::to_string(ph.max_forwards)); }

void sipmsg_draft::user_agent(const phone *ph) { header("User-Agent", sipmsg_user_agent(ph)); }

void sipmsg_draft::mac()
{
    if (!cmdline.fast_crypt)
        return;
    const char *value = sipmsg_key(SIPMSG_MAC_KEY);
    // A null value becomes "" because a string_view must not be built from a null pointer. The
    // header is then still present, with an empty value.
    header("MAC", value ? value : "");
}

void sipmsg_draft::allow(std::string_view text)
{
    if (ok() && sip_message_set_allow(*message_, text) != 0)
        fail("Allow");
}

void sipmsg_draft::accept(std::string_view text)
{
    if (ok() && sip_message_set_accept(*message_, text) != 0)
        fail("Accept");
}

void sipmsg_draft::content_type(std::string_view text)
{
    if (ok() && sip_message_set_content_type(*message_, text) != 0)
        fail("Content-Type");
}

void sipmsg_draft::body(std::string_view text)
{
    if (ok() && sip_message_set_body(*message_, text) != 0)
        fail("body");
}

void sipmsg_draft::www_authenticate(std::string_view text)
{
    if (ok() && (text.empty() || sip_message_set_www_authenticate(*message_, text) != 0))
        fail("WWW-Authenticate");
}

void sipmsg_draft::authorization(const sip_authorization *record, bool proxy)
{
    if (!ok())
        return;
    std::unique_ptr<sip_authorization> copy;
    // A missing record fails the step just as a failed clone does, so a builder must not call this
    // when it has no credentials.
    if (!record || sip_authorization_clone(record, copy) != 0)
        return fail(proxy ? "Proxy-Authorization" : "Authorization");
    sip_list_add(proxy ? message_->proxy_authorizations : message_->authorizations, std::move(copy), -1);
    // The list was edited directly, not through a message setter, so the change has to be flagged
    // here.
    sipmsg_mark_changed(*message_);
}

void sipmsg_draft::vias_of(const sip_message &other)
{
    if (ok() && sipmsg_copy_vias(other, *message_) != 0)
        fail("Via");
}

void sipmsg_draft::record_routes_of(const sip_message &other)
{
    if (ok() && sipmsg_copy_record_routes(other, *message_) != 0)
        fail("Record-Route");
}

void sipmsg_draft::routes_of(const sip_message &other)
{
    sip_from *entry = nullptr;
    // ok() is tested again on each round because route() can fail the draft, which ends the copy.
    // A message without routes adds none and is no failure.
    for (int pos = 0; ok() && sip_message_get_route(&other, pos, entry) >= 0; pos++)
        route(entry);
}
