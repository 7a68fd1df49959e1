/*
 * Drops unwanted datagrams by regular expression, ends the repeating of our own responses when an
 * ACK or CANCEL arrives, and catches requests and responses the peer sends again. The two message
 * filters first purge expired records from the phone's lists, then search them with comparators
 * that return 0 for a match. A matched resend_msg leaves its list, loses its timer and is
 * destroyed, in that order, while a matched rerecv_msg stays listed to catch further repeats. The
 * spam filter passes everything until transport_spam_compile has succeeded.
 */
#include "sip/transport_filter.h"

#include <regex.h>

#include <new>

#include "core/clock.h"
#include "core/ktimer.h"
#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "parser/sdp_parse.h"
#include "parser/sip_message.h"
#include "parser/sip_message_render.h"
#include "parser/sip_util.h"
#include "phone/call.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "phone/phone_search.h"
#include "sip/send_msg.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_sdp.h"

namespace {

// Datagrams matching this are dropped with --spam.
constexpr char SPAM_PATTERN[] =
    "486 *[Dd][Oo] *[Nn][Oo][Tt] *[Dd][Ii][Ss][Tt][Uu][Rr][Bb].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2.*"
    "[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone/1.0|[Cc][Aa][Nn][Cc][Ee][Ll].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*"
    "RTC/1.2.*[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone/1.0|[Bb][Yy][Ee].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*"
    "RTC/1.2";

regex_t spam_expression;
// True only while spam_expression holds a compiled expression; regexec and regfree must not be
// called on it otherwise.
bool spam_expression_ok = false;

const sip_str *cseq_number(const sip_message *m) { return m && m->cseq ? sip_cseq_get_number(*m->cseq) : nullptr; }

// A missing text never matches, not even another missing one, so two messages that both lack a tag
// do not count as the same dialog.
bool same_text(const sip_str *a, const sip_str *b) { return a && b && *a == *b; }

// From tag, CSeq number and, when asked, To tag of both messages present and equal.
bool tags_and_cseq_match(const sip_message *a, const sip_message *b, bool to_tag)
{
    if (!a || !b)
        return false;
    // The To header is read with the From accessors, as both have the same form here. CANCEL
    // matching leaves this test out, because a CANCEL repeats the To of the INVITE, which has no
    // tag yet, while our stored response has one.
    if (to_tag && !same_text(sip_from_get_tag(sip_message_get_to(a)), sip_from_get_tag(sip_message_get_to(b))))
        return false;
    return same_text(sip_from_get_tag(sip_message_get_from(a)), sip_from_get_tag(sip_message_get_from(b))) &&
           same_text(cseq_number(a), cseq_number(b));
}

// The caller must already have taken the record off the list. The timer goes first because it
// holds the bare record pointer and would otherwise fire on freed memory.
void resend_msg_drop(app *a, resend_msg *r)
{
    (void)ktimer_del(&a->timers, transport_resend, r);
    resend_msg_destroy(r);
}

// Removes and destroys every record whose deadline has passed.
void resend_purge(app *a)
{
    // Each take_if unlinks at most one record, hence the loop; the comparator ignores its
    // argument, so null will do.
    while (resend_msg *r = a->phone.resend_list.take_if<void, resend_msg_timeout_cmp>(nullptr)) {
        DBG("transport resend timeout!");
        resend_msg_drop(a, r);
        DBG("Delete 1 resend message!");
    }
}

// These records have no timer, so unlinking and destroying them is enough.
void rerecv_purge(app *a)
{
    while (rerecv_msg *r = a->phone.rerecv_list.take_if<void, rerecv_msg_timeout_cmp>(nullptr)) {
        DBG("find rerecv timeout item!");
        rerecv_msg_destroy(r);
        DBG("Delete 1 message!");
    }
}

}  // namespace

int resend_msg_init(resend_msg *r, record_header *owner)
{
    if (!r)
        return -1;
    record_header_init(*r, "resend_msg", owner, record_free_as<resend_msg, resend_msg_destroy>);
    return 0;
}

int rerecv_msg_init(rerecv_msg *r, record_header *owner)
{
    if (!r)
        return -1;
    record_reset(*r, "rerecv_msg", owner, record_free_as<rerecv_msg, rerecv_msg_destroy>);
    return 0;
}

namespace {

// The marker is set after Init, which leaves the in-place one. Were the order reversed,
// kept_destroy would take the record for an in-place one and never delete it.
template <class R, int (*Init)(R *, record_header *)>
R *kept_new(record_header *owner)
{
    auto *r = new (std::nothrow) R;
    if (!r)
        return nullptr;
    Init(r, owner);
    r->marker = RECORD_MARKER_CREATE;
    return r;
}

template <class R>
int kept_destroy(R *r)
{
    if (!r)
        return -1;
    r->message.reset();
    // Empties the string of a resend_msg and disengages the optional of a rerecv_msg. An in-place
    // record keeps its storage, so its contents have to be released by hand here.
    r->host = {};
    if (r->marker == RECORD_MARKER_CREATE)
        delete r;
    return 0;
}

}  // namespace

resend_msg *resend_msg_new(record_header *owner) { return kept_new<resend_msg, resend_msg_init>(owner); }

rerecv_msg *rerecv_msg_new(record_header *owner) { return kept_new<rerecv_msg, rerecv_msg_init>(owner); }

int resend_msg_destroy(resend_msg *r) { return kept_destroy(r); }

int rerecv_msg_destroy(rerecv_msg *r) { return kept_destroy(r); }

bool transport_deadline_passed(int64_t deadline_us) { return deadline_us < clock_now_us(); }

int resend_msg_ack_cmp(resend_msg *r, sip_message *ack)
{
    if (!tags_and_cseq_match(r->message.get(), ack, true))
        return 1;
    DBG("tag & cseq matched!");
    return 0;
}

int resend_msg_cancel_cmp(resend_msg *r, sip_message *cancel)
{
    return tags_and_cseq_match(r->message.get(), cancel, false) ? 0 : 1;
}

int resend_msg_timeout_cmp(resend_msg *r, void *) { return transport_deadline_passed(r->deadline_us) ? 0 : 1; }

int rerecv_msg_timeout_cmp(rerecv_msg *r, void *) { return transport_deadline_passed(r->deadline_us) ? 0 : 1; }

int rerecv_msg_ack_cmp(rerecv_msg *r, sip_message *response)
{
    return sipmsg_method_begins(r->message.get(), "ACK") && tags_and_cseq_match(r->message.get(), response, true) ? 0 : 1;
}

// Both messages are printed and compared whole, so a re-INVITE with a higher CSeq number differs
// and passes as new. A message that cannot be printed counts as no match, which lets the INVITE
// through rather than losing it.
int rerecv_msg_invite_cmp(rerecv_msg *r, sip_message *invite)
{
    if (!sipmsg_method_begins(r->message.get(), "INVITE") || !invite)
        return 1;
    std::string stored;
    std::string received;
    if (sip_message_render(r->message.get(), stored, 0) != 0 || sip_message_render(invite, received, 0) != 0)
        return 1;
    return stored == received ? 0 : 1;
}

int transport_spam_compile()
{
    // A repeated call must free the previous expression first, as regcomp would overwrite it and
    // leak its memory.
    if (spam_expression_ok)
        regfree(&spam_expression);
    // Without REG_NEWLINE a ".*" also runs across line ends, so one alternative can span several
    // header lines. REG_NOSUB suits the filter, which asks only whether there is a match.
    spam_expression_ok = regcomp(&spam_expression, SPAM_PATTERN, REG_EXTENDED | REG_NOSUB) == 0;
    if (spam_expression_ok)
        return 0;
    DBG_ERR("\t\tcompile spam pattern error");
    cmdline.spam = 0;
    return -1;
}

int transport_spam_filter(const char *text)
{
    if (!cmdline.spam || !spam_expression_ok) {
        DBG("no need to check spam!");
        return 0;
    }
    if (regexec(&spam_expression, text, 0, nullptr, 0) != 0)
        return 0;
    DBG("msg match spam pattern!");
    return 1;
}

int transport_resend_filter(app *a, sip_message *message)
{
    // Purging first keeps an expired record from matching this message.
    resend_purge(a);
    klist_of<resend_msg> &list = a->phone.resend_list;
    if (sipmsg_method_begins(message, "ACK")) {
        DBG("is ack!");
        int result = 0;
        // One ACK ends the 180 and the 200 of the same INVITE.
        while (resend_msg *r = list.take_if<sip_message, resend_msg_ack_cmp>(message)) {
            // Read before the drop, which frees the message. With a 180 and a 200 stored for one
            // INVITE, the loop removes both, but only the 200 hands the ACK to
            // transport_process_ack, whose result decides whether it is swallowed. A repeated ACK
            // finds no record and passes with 0.
            const int status = r->message ? r->message->status_code : 0;
            resend_msg_drop(a, r);
            if (status == 200)
                result = transport_process_ack(a, message);
        }
        return result;
    }
    if (sipmsg_method_begins(message, "CANCEL")) {
        DBG("is Cancel!");
        if (resend_msg *r = list.take_if<sip_message, resend_msg_cancel_cmp>(message))
            resend_msg_drop(a, r);
    }
    return 0;
}

int transport_rerecv_filter(app *a, sip_message *message)
{
    rerecv_purge(a);
    klist_of<rerecv_msg> &list = a->phone.rerecv_list;
    // Requests have status code 0, so this branch handles responses. An ACK carries the CSeq
    // number and tags of the response it confirms, so a stored ACK that matches shows this
    // response was already acknowledged.
    if (message->status_code != 0) {
        if (!message->cseq || !message->cseq->method || *message->cseq->method != "INVITE")
            return 0;
        DBG("is invite response");
        rerecv_msg *r = list.find_if<sip_message, rerecv_msg_ack_cmp>(message);
        if (!r)
            return 0;
        rerecv_send(r);
        return 1;
    }
    if (sipmsg_method_begins(message, "INVITE")) {
        DBG("is invite msg!");
        return list.find_if<sip_message, rerecv_msg_invite_cmp>(message) ? 1 : 0;
    }
    return 0;
}

int transport_resend(void *record)
{
    auto *r = static_cast<resend_msg *>(record);
    // Returning 0 ends the timer but leaves the record alone, since it is still linked in the
    // phone's list; resend_purge unlinks and frees it.
    if (transport_deadline_passed(r->deadline_us)) {
        DBG("timeout!");
        return 0;
    }
    if (r->message)
        (void)msg_send_message(r->app, *r->message, r->host, r->port);
    return KTIMER_REARM;
}

int rerecv_send(rerecv_msg *r)
{
    // A record that holds an INVITE has no host, so nothing is sent for it.
    if (r && r->message && r->host)
        (void)msg_send_message(r->app, *r->message, *r->host, r->port);
    return 0;
}

int transport_process_ack(app *a, sip_message *ack)
{
    DBG("transport process ack");
    phone &ph = a->phone;
    call *c = phone_search_call_by_dialog_uas(&ph, ack);
    line *l = c ? call_line(c) : nullptr;
    // True only when both the call and its line exist, so the code below may use c and l once it
    // has tested this.
    const bool current = l && l->call == c;
    // With a STUN server answering does not start the media: the ACK does.
    if (current && c->offer_in_invite && ph.stun_server && l->nm_state != LINE_STATE_HELD) {
        (void)phone_init_media(&ph, c, 1, 0);
        return 1;
    }
    // An ACK without a body has no description to apply and goes on to the transaction layer.
    if (ack->bodies.count() == 0)
        return 0;
    sip_body *body = nullptr;
    sip_message_get_body(ack, 0, body);
    if (!sipmsg_body_is_sdp(ack)) {
        DBG("no sdp in message for ack!");
        return 1;
    }
    std::unique_ptr<sdp_message> sdp;
    // The body count was checked above, so the body at position 0 exists; its text may still be
    // missing and is tested before parsing.
    if (sdp_init(sdp) != 0 || !body->text || sdp_parse(*sdp, *body->text) != 0) {
        DBG_ERR("sdp errror!");
        return 0;
    }
    if (!c) {
        DBG_ERR("can't find call!");
        return 0;
    }
    if (!current) {
        DBG_ERR("call is not current call");
        return 0;
    }
    // The offer came in the INVITE and was answered by our 200, so a description in this ACK is
    // not an answer and remote_sdp stays as it is.
    if (c->offer_in_invite)
        return 1;
    // Our 200 carried the offer: the ACK's description is the answer.
    c->remote_sdp = std::move(sdp);
    (void)phone_init_media(&ph, c, 0, 0);
    return 0;
}
