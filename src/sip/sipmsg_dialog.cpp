/*
 * Builds the requests sent for a call that is already under way, and rebuilds REFER and BYE after
 * a challenge. A builder first checks the call, dialog or alias it depends on, then fills a
 * sipmsg_draft header by header and takes the result from finish. A step that fails only marks the
 * draft, so the code runs on and the outcome is read once, at finish. URIs, tags, route set and
 * sequence numbers come from the sip_dialog, whose counters, with those of the identity, are
 * shared between requests and may move before finish reports success. set_route and the
 * credentials work on the finished message, so they come after finish.
 */
#include "sip/sipmsg_dialog.h"

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"
#include "phone/account_lookup.h"
#include "phone/call.h"
#include "phone/phone.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/digest.h"
#include "sip/group.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_request.h"
#include "sip/sipmsg_route.h"
#include "transaction/sip_dialog.h"
#include "transaction/sip_transaction.h"

namespace {

// The result points into the dialog, which keeps ownership. It is null when the dialog has neither
// a remote target nor a remote URI.
const sip_from *target_of(const sip_dialog &dialog)
{
    return dialog.remote_target ? dialog.remote_target.get() : dialog.remote_uri.get();
}

int dialog_request_uri(const alias *a, const sip_dialog &dialog, std::unique_ptr<sip_uri> &out)
{
    const sip_uri *target = sip_from_get_url(target_of(dialog));
    if (cmdline.ignore_contact && a) {
        const sip_str *user = sip_uri_get_username(target);
        std::string text = "sip:" + sip_uri_escape(user ? user->view() : "", SIP_URI_USER_ALLOWED) + "@" + a->proxy;
        DBG("Request-url:%s\n", text.c_str());
        // When the rewritten text does not parse, the function ends in the error below; a clone of
        // the target is not tried as a second choice.
        if (sip_uri_init(out) == 0 && sip_uri_parse(*out, text) == 0)
            return 0;
    } else if (sip_uri_clone(target, out) == 0) {
        return 0;
    }
    DBG_ERR("clone uri error!\n");
    // Leaves no half-built URI behind, because build_reinvite takes a null pointer as the sign of
    // failure.
    out.reset();
    return -1;
}

// Start line, To, From and Call-ID of a request in the dialog.
void dialog_head(sipmsg_draft &d, std::string_view method, const alias *a, const sip_dialog &dialog)
{
    std::unique_ptr<sip_uri> uri;
    // After a failure none of the headers below are set; the marked draft makes the caller's
    // finish report the error.
    if (dialog_request_uri(a, dialog, uri) != 0)
        return d.fail("Request-URI");
    d.request(method, uri.get());
    // The To tag travels inside remote_uri, not in dialog.remote_tag, so both have to hold the
    // same tag.
    d.to(dialog.remote_uri.get());
    d.from(dialog.local_uri.get());
    d.call_id(dialog.call_id);
}

// The user of our own side, the From URI.
std::string local_user(const sip_dialog &dialog)
{
    const sip_str *user = sip_uri_get_username(sip_from_get_url(dialog.local_uri.get()));
    return user ? std::string(*user) : "";
}

void routes_from_dialog(sipmsg_draft &d, const sip_dialog &dialog)
{
    // The draft's message is dereferenced here, so ok() has to be tested first. An earlier failure
    // is kept and no second one is added.
    if (d.ok() && request_fill_route_from_dialog(*d.get(), dialog) != 0)
        d.fail("Route");
}

// The account of a call's line, else the default account of its group.
alias *call_alias(call &c)
{
    // The owner comes back without its type; the name passed in is what makes the cast valid, so
    // name and cast must be changed together.
    line *l = static_cast<line *>(find_owner_by_name(&c, "line"));
    if (l && l->alias)
        return l->alias;
    return phone_get_default_alias(static_cast<group *>(find_owner_by_name(&c, "group")));
}

// Shared by both re-INVITE builders; with_rpid is the line whose Remote-Party-ID is to be sent, or
// null for none. It does not use dialog_head, since the transport parameter has to be in the URI
// before the start line is set.
int build_reinvite(std::unique_ptr<sip_message> &out, phone &ph, call *c, alias *a, const line *with_rpid)
{
    out.reset();
    if (!c) {
        DBG_ERR("current call is empty!\n");
        return -1;
    }
    if (!c->dialog) {
        DBG_ERR("dialog is empty\n");
        return -1;
    }
    if (!a) {
        DBG_ERR("alias not found!\n");
        return -1;
    }
    // An alias without contacts leaves identity null. The request is still built then, with an
    // empty user in its Contact, and the sequence rule falls back to the dialog's own counters.
    contact *identity = c->contact ? c->contact : a->contacts.first();
    sip_dialog &dialog = *c->dialog;
    std::unique_ptr<sip_uri> uri;
    sip_param *transport = nullptr;
    // A nonzero result of the search means the parameter is absent: "sip:bob@host" becomes
    // "sip:bob@host;transport=udp", while an existing transport=tcp stays. The change is made on
    // the clone, so the dialog's stored target keeps its form.
    if (dialog_request_uri(nullptr, dialog, uri) == 0 && sip_param_find(uri->parameters, "transport", transport) != 0)
        sip_param_add(uri->parameters, "transport", "udp");
    sipmsg_draft d;
    if (uri)
        d.request("INVITE", uri.get());
    else
        d.fail("Request-URI");
    d.to(dialog.remote_uri.get());
    d.from(dialog.local_uri.get());
    d.call_id(dialog.call_id);
    d.cseq(sipmsg_cseq_rule_a(dialog, identity), "INVITE");
    d.max_forwards(ph);
    d.via(ph, false);
    d.user_agent(&ph);
    const std::string user = identity ? identity->user : "";
    if (with_rpid && with_rpid->rpid) {
        std::string rpid = "\"" + *with_rpid->rpid + "\"<sip:" + sip_uri_escape(user, SIP_URI_USER_ALLOWED) + "@" +
                           a->home_domain + ">;party=calling;screen=no;privacy=off";
        // A longer value is cut to SIPMSG_RPID_MAX characters; the request is not refused for it.
        d.header("Remote-Party-ID", rpid.substr(0, SIPMSG_RPID_MAX));
    }
    d.contact("<sip:" + sip_uri_escape(user, SIP_URI_USER_ALLOWED) + "@" + sipmsg_local_addr(ph) + "; transport=udp>");
    d.mac();
    routes_from_dialog(d, dialog);
    return d.finish(out, "sip message init error!");
}

}  // namespace

// The request is touched only once the new URI is complete, so a failure leaves its old
// Request-URI in place.
int request_fill_request_uri_from_dialog(const alias *a, sip_message &request, const sip_dialog &dialog)
{
    std::unique_ptr<sip_uri> uri;
    if (dialog_request_uri(a, dialog, uri) != 0)
        return -1;
    sip_message_set_uri(request, std::move(uri));
    sipmsg_mark_changed(request);
    return 0;
}

// With a route set p1, p2, p3 the caller side ends with p3, p2, p1, since each entry goes in front
// of the one before; the callee side keeps p1, p2, p3. Routes already in the request are not
// removed, so a second call on the same request would double them. A failure part way leaves the
// entries added so far, and the caller has to discard the request.
int request_fill_route_from_dialog(sip_message &request, const sip_dialog &dialog)
{
    for (const auto &entry : dialog.route_set) {
        std::string text;
        int rc = sip_route_to_str(entry.get(), text);
        if (rc == 0)
            rc = dialog.type == SIP_DIALOG_CALLER ? sipmsg_insert_route_head(request, text)
                                                  : sip_message_set_route(request, text);
        if (rc != 0) {
            DBG_ERR("clone route error!\n");
            return -1;
        }
    }
    return 0;
}

// A response without a To tag is logged but still returns 0, and the dialog keeps its old tag. The
// return value therefore does not tell whether a tag was taken over.
int sipmsg_dialog_update_tag_as_uac(sip_dialog &dialog, const sip_message &response)
{
    sip_param *tag = nullptr;
    const sip_from *to = sip_message_get_to(&response);
    if (!to || sip_param_find(to->parameters, "tag", tag) != 0 || !sip_param_get_value(tag)) {
        DBG_ERR("no tag in msg!\n");
        return 0;
    }
    const std::string value = *sip_param_get_value(tag);
    dialog.remote_tag = value;
    if (!dialog.remote_uri)
        return 0;
    // The tag inside remote_uri has to follow remote_tag, because later requests build their To
    // from remote_uri. An existing tag is overwritten and the search stops there, so that a second
    // tag parameter is not added.
    for (const auto &param : dialog.remote_uri->parameters)
        if (param->name == "tag") {
            sip_text_set(*dialog.remote_uri, param->value, value);
            return 0;
        }
    DBG("tag not found! insert one\n");
    sip_param_add(dialog.remote_uri->parameters, "tag", value);
    return 0;
}

// Every call uses up a number, so call it once per request. With local_cseq 5 and inv_cseq 9 the
// result is 6 and both counters become 6. With local_cseq -1 and inv_cseq 9 the result is 10, and
// local_cseq stays -1, so the next request takes this path again.
int sipmsg_cseq_rule_a(sip_dialog &dialog, contact *identity)
{
    if (dialog.local_cseq == -1)
        return identity ? ++identity->inv_cseq : ++dialog.remote_cseq;
    const int n = ++dialog.local_cseq;
    if (identity)
        identity->inv_cseq = n;
    return n;
}

// Gives the same numbers as rule A, the fallback to remote_cseq included.
int sipmsg_cseq_rule_b(sip_dialog &dialog, contact *identity) { return sipmsg_cseq_rule_a(dialog, identity); }

// Unlike rule A it does not bring the identity's counter into line: with local_cseq 5 and inv_cseq
// 9 the request gets 6 and inv_cseq becomes 10.
int sipmsg_cseq_rule_c(sip_dialog &dialog, contact *identity)
{
    if (dialog.local_cseq == -1)
        return sipmsg_cseq_rule_b(dialog, identity);
    if (identity)
        identity->inv_cseq++;
    return ++dialog.local_cseq;
}

int build_reinvite_msg(std::unique_ptr<sip_message> &out, phone &ph, line &l, alias *a)
{
    return build_reinvite(out, ph, l.call, a, &l);
}

int build_reinvite_msg2(std::unique_ptr<sip_message> &out, phone &ph, call *c, alias *a)
{
    return build_reinvite(out, ph, c, a, nullptr);
}

int build_refer_msg(std::unique_ptr<sip_message> &out, phone &ph, call *c, const sip_from &refer_to,
                    std::optional<std::string_view> host)
{
    out.reset();
    if (!c) {
        DBG_ERR("call is empty!\n");
        return -1;
    }
    if (!c->dialog) {
        DBG_ERR("dialog is empty\n");
        return -1;
    }
    sip_dialog &dialog = *c->dialog;
    sipmsg_draft d;
    if (host) {
        d.request("REFER", "sip:" + std::string(*host));
        std::string domain = ph.home_domain && !ph.home_domain->empty() ? *ph.home_domain : std::string(*host);
        sip_param *tag = nullptr;
        std::string to = "sip:" + domain;
        // The dialog's remote tag has to be carried over by hand here, as the other side finds the
        // dialog by Call-ID and tags. The URI stands without angle brackets, so ";tag=" counts as
        // a parameter of the To header and not of the URI.
        if (dialog.remote_uri && sip_param_find(dialog.remote_uri->parameters, "tag", tag) == 0 &&
            sip_param_get_value(tag))
            to += ";tag=" + *sip_param_get_value(tag);
        d.to(to);
        d.from(dialog.local_uri.get());
        d.call_id(dialog.call_id);
    } else {
        dialog_head(d, "REFER", nullptr, dialog);
    }
    d.cseq(sipmsg_cseq_rule_c(dialog, c->contact), "REFER");
    d.max_forwards(ph);
    d.via(ph, false);
    d.user_agent(&ph);
    routes_from_dialog(d, dialog);
    d.contact_user(local_user(dialog), ph);
    std::string refer_text;
    if (sip_from_to_str(&refer_to, refer_text) != 0)
        d.fail("Refer-to");
    d.header("Refer-to", refer_text);
    std::string referred_by;
    // Reads back the From of the draft itself, so it must come after the From has been set, in
    // either branch above. The ok() test guards the access to the draft's message.
    if (d.ok() && sip_uri_to_str(sip_from_get_url(sip_message_get_from(d.get())), referred_by) != 0)
        d.fail("Referred-by");
    d.header("Referred-by", referred_by);
    if (d.finish(out, "refer message init error!") != 0)
        return -1;
    (void)set_route(*out, ph, nullptr);
    return 0;
}

// From, To, Call-ID and Request-URI are taken from the refused REFER, so the new one stays in the
// same dialog, while Via and CSeq are new. The call must still have its dialog, as the number
// comes from there.
int build_refer_msg_with_auth(const sip_message &refer, const sip_message &response, contact &credentials,
                              call &c)
{
    phone *ph = phone_of(&c);
    alias *a = c.alias ? c.alias : call_alias(c);
    if (!c.dialog) {
        DBG_ERR("dialog is empty\n");
        return -1;
    }
    if (!ph || !a) {
        DBG_ERR("refer message init error!\n");
        return -1;
    }
    sipmsg_draft d;
    d.request("REFER", sip_message_get_request_uri(&refer));
    d.to(sip_message_get_to(&refer));
    d.from(sip_message_get_from(&refer));
    d.call_id(sip_message_get_call_id(&refer));
    d.cseq(sipmsg_cseq_rule_c(*c.dialog, c.contact), "REFER");
    const sip_str *from_user = sipmsg_from_user(&refer);
    d.contact_user(from_user ? from_user->view() : "", *ph);
    d.max_forwards(*ph);
    d.via(*ph, false);
    d.user_agent(ph);
    sip_header *header = nullptr;
    // The lookup returns a position, so 0 is a hit and only a negative result means absent. A
    // header without a value is left out.
    if (sip_message_header_get_byname(&refer, "Refer-to", 0, header) >= 0 && sip_header_get_value(header))
        d.header("Refer-To", *sip_header_get_value(header));
    if (sip_message_header_get_byname(&refer, "Referred-by", 0, header) >= 0 && sip_header_get_value(header))
        d.header("Referred-By", *sip_header_get_value(header));
    d.header("Supported", "replaces");
    std::unique_ptr<sip_message> request;
    // The credentials go into a complete message, so finish has to succeed first. If either step
    // fails, the request is freed here and nothing is sent.
    if (d.finish(request, "refer message init error!") != 0 ||
        sipmsg_add_challenge_credentials(*request, response, *a, credentials) != 0)
        return -1;
    return sipmsg_send_in_nict(*ph, std::move(request), nullptr);
}

int build_bye_msg(std::unique_ptr<sip_message> &out, phone &ph, call *c)
{
    out.reset();
    if (!c) {
        DBG_ERR("call is null!\n");
        return -1;
    }
    if (!c->dialog) {
        DBG_ERR("dialog is null!\n");
        return -1;
    }
    // The alias is needed for the Request-URI, where its proxy can replace the remote host, so a
    // call without any alias gets no BYE.
    alias *a = call_alias(*c);
    if (!a) {
        DBG_ERR("alias not found!\n");
        return -1;
    }
    sip_dialog &dialog = *c->dialog;
    sipmsg_draft d;
    dialog_head(d, "BYE", a, dialog);
    d.cseq(sipmsg_cseq_rule_c(dialog, c->contact), "BYE");
    d.max_forwards(ph);
    d.via(ph, false);
    d.user_agent(&ph);
    routes_from_dialog(d, dialog);
    d.contact_user(local_user(dialog), ph);
    if (d.finish(out, "sip msg init error!") != 0)
        return -1;
    (void)set_route(*out, ph, nullptr);
    return 0;
}

// Works from the refused BYE and the alias alone and needs neither call nor dialog. That is why
// the sequence number comes from the old message and not from one of the rules.
int build_bye_msg_with_auth(const sip_message &bye, const sip_message &response, alias &a)
{
    phone *ph = phone_of(&a);
    contact *identity = get_contact_from_msg(&bye, &a);
    if (!ph || !identity)
        return -1;
    // Cleared before the steps below can fail, so that a failed re-send does not leave the earlier
    // transaction recorded.
    a.bye_txn = nullptr;
    const sip_cseq *old = bye.cseq.get();
    const sip_str *number = old ? sip_cseq_get_number(*old) : nullptr;
    sipmsg_draft d;
    d.request("BYE", sip_message_get_request_uri(&bye));
    d.to(sip_message_get_to(&bye));
    d.from(sip_message_get_from(&bye));
    d.call_id(sip_message_get_call_id(&bye));
    // A refused BYE with CSeq 7 is followed by one with 8; if the old number is missing, the new
    // request starts at 1.
    d.cseq(number ? sip_atoi(*number) + 1 : 1, "BYE");
    d.max_forwards(*ph);
    d.via(*ph, false);
    d.user_agent(ph);
    const sip_str *from_user = sipmsg_from_user(&bye);
    d.contact_user(from_user ? from_user->view() : "", *ph);
    std::unique_ptr<sip_message> request;
    if (d.finish(request, "sip msg init error!") != 0)
        return -1;
    (void)set_route(*request, *ph, nullptr);
    if (sipmsg_add_challenge_credentials(*request, response, a, *identity) != 0)
        return -1;
    return sipmsg_send_in_nict(*ph, std::move(request), &a.bye_txn);
}

int build_ack_msg(std::unique_ptr<sip_message> &out, phone &ph, call &c)
{
    out.reset();
    if (!c.dialog) {
        DBG_ERR("dialog is null!\n");
        return -1;
    }
    alias *a = call_alias(c);
    if (!a) {
        DBG_ERR("alias not found!\n");
        return -1;
    }
    sip_dialog &dialog = *c.dialog;
    // An ACK carries the number of the INVITE it confirms, so no counter is advanced here. A
    // nonzero ack_cseq takes precedence and serves once: it is cleared right away, even if the
    // build fails later, and the next ACK uses local_cseq.
    const int number = c.ack_cseq != 0 ? c.ack_cseq : dialog.local_cseq;
    c.ack_cseq = 0;
    sipmsg_draft d;
    dialog_head(d, "ACK", a, dialog);
    d.cseq(number, "ACK");
    d.max_forwards(ph);
    d.via(ph, true);
    d.user_agent(&ph);
    routes_from_dialog(d, dialog);
    // There is no response to an ACK, so a proxy cannot challenge it; credentials the call has
    // stored must go along from the start.
    if (c.proxy_authorization)
        d.authorization(c.proxy_authorization.get(), true);
    d.contact_user(local_user(dialog), ph);
    return d.finish(out, "sip message init error!");
}

int build_cancel_msg(std::unique_ptr<sip_message> &out, phone &ph, call *c)
{
    out.reset();
    if (!c) {
        DBG_ERR("call not exist\n");
        return -1;
    }
    if (!c->inv_txn) {
        DBG_ERR("invite transaction is null!\n");
        return -1;
    }
    // The request held by the transaction is preferred; the call's own invite pointer is only the
    // fallback.
    const sip_message *invite = c->inv_txn->request ? c->inv_txn->request.get() : c->invite;
    if (!invite) {
        DBG_ERR("Cannot find orig sip msg!\n");
        return -1;
    }
    sip_via *top = nullptr;
    if (sip_message_get_via(invite, 0, top) < 0) {
        DBG_ERR("something wrong!\n");
        return -1;
    }
    const sip_cseq *cseq = invite->cseq.get();
    // The CANCEL repeats the INVITE's number, as only the method in CSeq may differ. None of the
    // counters of dialog or identity are touched.
    const sip_str *number = cseq ? sip_cseq_get_number(*cseq) : nullptr;
    sipmsg_draft d;
    d.to(sip_message_get_to(invite));
    d.from(sip_message_get_from(invite));
    d.request("CANCEL", sip_message_get_request_uri(invite));
    d.call_id(sip_message_get_call_id(invite));
    d.cseq(number ? number->view() : std::string_view(), "CANCEL");
    d.max_forwards(ph);
    d.via(top);
    d.user_agent(&ph);
    // The Route headers come from the INVITE and not from the dialog, so that the CANCEL takes the
    // same path.
    d.routes_of(*invite);
    return d.finish(out, "sip message init error!");
}

int build_notify_msg(std::unique_ptr<sip_message> &out, phone &ph, call &c, std::string_view event,
                     std::string_view state, std::optional<std::string_view> body)
{
    out.reset();
    if (!c.dialog) {
        DBG_ERR("dialog is null!\n");
        return -1;
    }
    sip_dialog &dialog = *c.dialog;
    sipmsg_draft d;
    dialog_head(d, "NOTIFY", nullptr, dialog);
    d.cseq(sipmsg_cseq_rule_b(dialog, c.contact), "NOTIFY");
    d.max_forwards(ph);
    d.via(ph, false);
    d.user_agent(&ph);
    routes_from_dialog(d, dialog);
    d.contact_user(local_user(dialog), ph);
    d.header("Event", event);
    d.header("Subscription-State", state);
    // Presence decides, not length: an empty but present body still gets its content type.
    if (body) {
        d.content_type("message/sipfrag");
        d.body(*body);
    }
    if (d.finish(out, "sip message init error!") != 0)
        return -1;
    (void)set_route(*out, ph, nullptr);
    return 0;
}

int build_info_msg(std::unique_ptr<sip_message> &out, line &l, std::optional<std::string_view> content_type)
{
    out.reset();
    phone *ph = phone_of(&l);
    call *c = l.call;
    if (!ph || !c || !c->dialog) {
        DBG_ERR("dialog is null!\n");
        return -1;
    }
    sip_dialog &dialog = *c->dialog;
    const sip_str *user = sip_uri_get_username(sip_from_get_url(dialog.local_uri.get()));
    if (!dialog.local_uri || !sip_from_get_url(dialog.local_uri.get())) {
        DBG_ERR("no uri in msg\n");
        return -1;
    }
    if (!user) {
        DBG_ERR("user name not found!\n");
        return -1;
    }
    group *g = static_cast<group *>(find_owner_by_name(&l, "group"));
    // Looks for the alias that has a contact with the user of our From URI, and falls back to the
    // line's alias. The temporary string lives until the end of this statement, long enough for
    // the search but not beyond it.
    alias *a = g ? g->aliases.find_if<const char, alias_match_contact_user>(std::string(*user).c_str()) : nullptr;
    if (!a)
        a = l.alias;
    if (!a) {
        DBG_ERR("alias not found!\n");
        return -1;
    }
    // The alias matters only for this fallback, when the call has no contact of its own, yet a
    // missing alias has already ended the build above.
    contact *identity = c->contact ? c->contact : a->contacts.first();
    sipmsg_draft d;
    dialog_head(d, "INFO", nullptr, dialog);
    d.max_forwards(*ph);
    d.via(*ph, false);
    d.user_agent(ph);
    d.contact_user(identity ? identity->user : "", *ph);
    d.cseq(sipmsg_cseq_rule_a(dialog, identity), "INFO");
    d.content_type(content_type ? *content_type : "application/dtmf-relay");
    routes_from_dialog(d, dialog);
    if (d.finish(out, "sip message init error!") != 0)
        return -1;
    (void)set_route(*out, *ph, nullptr);
    return 0;
}
