/*
 * Builds the requests an account sends outside a call's dialog: REGISTER, the first INVITE,
 * OPTIONS, SUBSCRIBE, MESSAGE and NOTIFY. A builder settles identity, server and domain first,
 * fills a sipmsg_draft, takes the message from finish and then lets set_route_by_alias work on it,
 * whose result is ignored. The INVITE counts in the identity's inv_cseq, the other requests in its
 * out_cseq, and both advance even when the build fails afterwards. The answer to a SUBSCRIBE
 * challenge is also built here, and is sent at once instead of being returned.
 */
#include "sip/sipmsg_request.h"

#include <arpa/inet.h>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"
#include "phone/account_lookup.h"
#include "phone/call.h"
#include "phone/phone.h"
#include "phone/media.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/digest.h"
#include "sip/group.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_route.h"

// A calling number for one INVITE, used in place of the identity's user. It is global and not tied
// to a line: the next INVITE that is built successfully clears it, whichever line that belongs to,
// while a failed build leaves it set.
std::optional<std::string> sipmsg_calling_number;

namespace {

// The account's server, else the phone's; nullptr ("server not set!") when neither has one.
const std::string *server_of(const alias &a, const phone *ph)
{
    // The returned pointer refers to the string inside the alias or the phone, so it is valid only
    // as long as that string is unchanged.
    if (!a.server.empty())
        return &a.server;
    if (ph && ph->server && !ph->server->empty())
        return &*ph->server;
    DBG_ERR("server not set!\n");
    return nullptr;
}

// Who sends a request of an account: its phone, the identity (the first
// when none is given) and the server.
struct sender {
    // All three are set when sender_of returns true. After false, phone or identity may still be
    // filled in, but server is null.
    phone *ph = nullptr;
    contact *identity = nullptr;
    const std::string *server = nullptr;
};

bool sender_of(alias &a, contact *c, sender &out)
{
    out.ph = phone_of(&a);
    out.identity = c ? c : a.contacts.first();
    // The server is looked up only when phone and identity exist, so the one test on server below
    // vouches for all three.
    out.server = out.ph && out.identity ? server_of(a, out.ph) : nullptr;
    return out.server != nullptr;
}

// The domain of From and To: the home domain, else the server.
std::string domain_of(const alias &a, const std::string &server)
{
    return a.home_domain.empty() ? server : a.home_domain;
}

std::string escaped_user(std::string_view user) { return sip_uri_escape(user, SIP_URI_USER_ALLOWED); }

std::string with_tag(const std::string &name_addr, std::string_view tag)
{
    return name_addr + ";tag=" + std::string(tag);
}

// Call-ID "number@local host" of the identity, CSeq of its next out-of-dialog sequence.
void identity_dialog_ids(sipmsg_draft &d, contact &c, const phone &ph, std::string_view method)
{
    d.call_id(sipmsg_contact_call_id(c) + "@" + sipmsg_callid_host(ph));
    // REGISTER, OPTIONS, MESSAGE and NOTIFY draw from this counter, and SUBSCRIBE does so in
    // subscribe_tail. Numbers lost to failed builds do no harm, since they only have to grow.
    d.cseq(++c.out_cseq, method);
}

// What OPTIONS, MESSAGE and NOTIFY of an identity share: the start line,
// Via, From with a new tag, To, Call-ID, CSeq, Max-Forwards, User-Agent and
// the identity's Contact.
void identity_request(sipmsg_draft &d, std::string_view method, const std::string &uri, const std::string &from,
                      const std::string &to, contact &c, const phone &ph)
{
    d.request(method, uri);
    d.via(ph, false);
    // Only the From gets a tag. The To goes out as given, because the tag on that side is for the
    // receiver to choose.
    d.from(with_tag(from, sipmsg_new_random_str()));
    d.to(to);
    identity_dialog_ids(d, c, ph, method);
    d.max_forwards(ph);
    d.user_agent(&ph);
    d.contact_user(c.user, ph);
}

// With --reg-mode 1 the registrar's address is used as dotted IPv4 text.
std::string registrar_host(phone &ph, std::string host)
{
    if (cmdline.reg_mode != 1)
        return host;
    sockaddr_in address{};
    // A name that cannot be resolved is used as it is, so registration goes on with the host name.
    if (sdp_c_addr_resolver(&ph, host.c_str(), &address, nullptr) != 0)
        return host;
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    return dotted;
}

}  // namespace

int build_register_msg(std::unique_ptr<sip_message> &out, alias &a, std::optional<std::string_view> target,
                       std::optional<std::string_view> user, const sip_from *saved_from)
{
    out.reset();
    phone *ph = phone_of(&a);
    if (!ph) {
        DBG_ERR("SIP message init error!\n");
        return -1;
    }
    // A given target replaces the account's server for this REGISTER, but only its host is taken:
    // "sip:reg.example.com:5070" gives "reg.example.com". A target that does not parse or has no
    // host ends the build.
    std::optional<std::string> target_host;
    if (target) {
        std::unique_ptr<sip_from> parsed;
        const sip_str *host = nullptr;
        if (sip_from_init(parsed) != 0 || sip_from_parse(*parsed, *target) != 0 ||
            !(host = sip_uri_get_host(sip_from_get_url(parsed.get())))) {
            DBG_ERR("contact error!\n");
            return -1;
        }
        target_host = *host;
    }
    const std::string *first_user = sipmsg_first_user(&a);
    const std::string reg_user = user ? std::string(*user) : first_user ? *first_user : "";
    // The user has to belong to a contact of the alias, also when the caller named it, because
    // Call-ID and CSeq come from that contact.
    contact *identity = sipmsg_find_contact(&a, reg_user.c_str());
    if (!identity) {
        DBG_ERR("contact error!\n");
        return -1;
    }
    // May point into the local target_host, so that variable must outlive every use of server and
    // must not change in between.
    const std::string *server = target_host ? &*target_host : server_of(a, ph);
    if (!server)
        return -1;
    // This host appears in To and From only. With cmdline.reg_mode 1 it becomes an address, while
    // the Request-URI keeps the server's text.
    const std::string host = registrar_host(*ph, target_host ? *target_host : domain_of(a, *server));
    const std::string to = sipmsg_name_addr(identity->display_name, reg_user, host);

    sipmsg_draft d;
    d.request("REGISTER", "sip:" + *server);
    d.via(*ph, false);
    // A saved From is set with the tag it has, which keeps the registration recognisable as the
    // same one; otherwise a new tag is drawn.
    if (saved_from)
        d.from(saved_from);
    else
        d.from(with_tag(to, sipmsg_new_random_str()));
    d.to(to);
    identity_dialog_ids(d, *identity, *ph, "REGISTER");
    d.max_forwards(*ph);
    d.user_agent(ph);
    if (!cmdline.remove_all_bindings) {
        const std::string binding = "<sip:" + escaped_user(reg_user) + "@" + sipmsg_local_addr(*ph) + ">";
        // Unregistering wins over the requested time: the binding gets expires=0 even if
        // requested_expiry is 3600. A requested_expiry of zero or less sends no time, which leaves
        // the choice to the registrar.
        const bool unregistering = a.state == ALIAS_STATE_UNREGISTERING;
        if (unregistering)
            d.contact(binding + ";expires=0");
        else if (a.requested_expiry <= 0)
            d.contact(binding);
        else
            d.contact(binding + ";expires=" + std::to_string(a.requested_expiry));
        // Says the same as the Contact parameter once more as a header, for example 3600 in both,
        // and is sent only in exp_mode 0.
        if (cmdline.exp_mode == 0 && (a.requested_expiry > 0 || unregistering))
            d.header("Expires", std::to_string(unregistering ? 0 : a.requested_expiry));
    }
    d.mac();
    if (d.finish(out, "SIP message init error!") != 0)
        return -1;
    (void)set_route_by_alias(*out, &a);
    return 0;
}

int build_invite_msg(std::unique_ptr<sip_message> &out, phone &ph, line &l, const sip_from &target,
                     const sip_call_id *call_id, const sip_from *from, int anonymous)
{
    out.reset();
    group *g = static_cast<group *>(find_owner_by_name(&l, "group"));
    alias *a = l.alias;
    // The line's own alias comes first, then the default of its group. Only in p2p mode is the
    // group's first alias also accepted.
    if (!a)
        a = phone_get_default_alias(g);
    if (!a && cmdline.p2p != 0 && g)
        a = g->aliases.first();
    // The contact chosen for the call takes precedence over the alias's first one. Its inv_cseq
    // supplies the number below, so the same contact should be used for the later requests of the
    // call.
    contact *identity = l.call && l.call->contact ? l.call->contact : a ? a->contacts.first() : nullptr;
    if (!a || !identity) {
        DBG_ERR("alias not found!\n");
        return -1;
    }
    const sip_uri *turi = sip_from_get_url(&target);
    const sip_str *tuser = sip_uri_get_username(turi);
    const sip_str *thost = sip_uri_get_host(turi);
    const sip_str *tport = sip_uri_get_port(turi);
    // Used in the Request-URI when the target has a host, and also in the From forms below that
    // carry a port.
    const std::string port = tport ? std::string(*tport) : "5060";
    const std::string user_part = tuser ? escaped_user(*tuser) + "@" : "";
    const std::string uri = thost ? "sip:" + user_part + *thost + ":" + port : "sip:" + user_part + a->proxy;

    // The To is the target's address alone: no display name, parameters or headers.
    std::string to = "sip:" + user_part + a->proxy;
    // The address is put together from its parts instead of being cloned, since a clone would
    // bring parameters and headers along. The text set above remains in use when the target has no
    // host.
    if (thost) {
        std::unique_ptr<sip_uri> reduced;
        (void)sip_uri_init(reduced);
        if (const sip_str *scheme = sip_uri_get_scheme(turi))
            sip_uri_set_scheme(*reduced, *scheme);
        if (tuser)
            sip_uri_set_username(*reduced, *tuser);
        if (const sip_str *password = sip_uri_get_password(turi))
            sip_uri_set_password(*reduced, *password);
        sip_uri_set_host(*reduced, *thost);
        if (tport)
            sip_uri_set_port(*reduced, *tport);
        (void)sip_uri_to_str(reduced.get(), to);
    }
    to = "<" + to + ">";

    const std::string user = sipmsg_calling_number ? *sipmsg_calling_number : identity->user;
    const std::string &domain = a->home_domain;
    // The forwarded caller number goes into From and Contact only with cid_fw_mode;
    // Remote-Party-ID further down is sent whenever the line has an rpid.
    const bool rpid_from = l.rpid && cmdline.cid_fw_mode;
    std::string from_text;
    if (cmdline.proxy_mode)
        from_text = rpid_from ? sipmsg_name_addr(*l.rpid, *l.rpid, sipmsg_local_addr(ph))
                              : "sip:" + escaped_user(user) + "@" + sipmsg_local_addr(ph);
    else if (rpid_from)
        from_text = "\"" + *l.rpid + "\" <sip:" + escaped_user(*l.rpid) + "@" + domain + ":" + port + ">";
    else if (anonymous)
        from_text = cmdline.pmode == 1 ? "Anonymous <sip:" + escaped_user(user) + "@" + domain + ">"
                                       : "Anonymous <sip:anonymous@" + domain + ">";
    else if (!identity->display_name.empty())
        from_text = "\"" + identity->display_name + "\" <sip:" + escaped_user(user) + "@" + domain + ":" + port +
                    ";user=phone>";
    else
        from_text = "sip:" + escaped_user(user) + "@" + domain + ":" + port + ";user=phone";

    sipmsg_draft d;
    d.request("INVITE", uri + ";transport=udp");
    d.via(ph, true);
    // From and Call-ID handed in by the caller are used unchanged, the From with its tag; the text
    // built above then plays no part.
    if (from)
        d.from(from);
    else
        d.from(with_tag(from_text, sipmsg_new_random_str()));
    d.to(to);
    if (call_id)
        d.call_id(call_id);
    else
        d.call_id(sipmsg_new_random_str() + "@" + sipmsg_callid_host(ph));
    d.cseq(++identity->inv_cseq, "INVITE");
    // A target's URI headers keep their escaped form: Replaces travels as its value.
    sip_param *replaces = nullptr;
    std::string replaces_value;
    // The search finds the header, but its value is read through sip_uri_header_get_value to get
    // the escaped form. If any step fails, the INVITE goes out without the header.
    if (turi && sip_param_find(turi->headers, "replaces", replaces) == 0 && sip_param_get_value(replaces) &&
        sip_uri_header_get_value(turi, "replaces", replaces_value) == 0)
        d.header(replaces->name, replaces_value);
    d.max_forwards(ph);
    d.user_agent(&ph);
    if (l.rpid) {
        std::string rpid = "\"" + *l.rpid + "\" <sip:" + escaped_user(*l.rpid) + "@" + domain +
                           ">;party=calling;screen=no;privacy=off";
        d.header("Remote-Party-ID", rpid.substr(0, SIPMSG_RPID_MAX));
    }
    d.contact_user(rpid_from ? *l.rpid : user, ph);
    d.allow(SIPMSG_ALLOW);
    d.mac();
    if (d.finish(out, "sip message init error!") != 0)
        return -1;
    (void)set_route_by_alias(*out, a);
    // Reached only after a successful build, so a failed attempt can be repeated with the same
    // calling number.
    sipmsg_calling_number.reset();
    return 0;
}

int build_options_msg(std::unique_ptr<sip_message> &out, alias &a, contact &c)
{
    out.reset();
    phone *ph = phone_of(&a);
    const std::string *server = ph ? server_of(a, ph) : nullptr;
    if (!server)
        return -1;
    const std::string addr = sipmsg_name_addr(c.display_name, c.user, domain_of(a, *server));
    sipmsg_draft d;
    // A link test addresses the server itself, without a user; otherwise the request asks for our
    // own identity at the server. To and From name the identity in both cases.
    const std::string uri = cmdline.link_test ? "sip:" + *server : "sip:" + escaped_user(c.user) + "@" + *server;
    identity_request(d, "OPTIONS", uri, addr, addr, c, *ph);
    if (d.finish(out, "sip message init error!") != 0)
        return -1;
    (void)set_route_by_alias(*out, &a);
    return 0;
}

namespace {

// The parts both SUBSCRIBEs share after their start line, Via, From, To and Call-ID.
void subscribe_tail(sipmsg_draft &d, alias &a, contact &c, const phone &ph, std::string_view event)
{
    // Each SUBSCRIBE needs a higher number than the one before, the repeated one after a challenge
    // included, so the counter is advanced here for both builders.
    d.cseq(++c.out_cseq, "SUBSCRIBE");
    d.max_forwards(ph);
    d.user_agent(&ph);
    d.contact_user(c.user, ph);
    d.header("Event", event);
    d.header("Expires", std::to_string(a.mwi_expiry));
    d.accept(SIPMSG_MWI_ACCEPT);
}

}  // namespace

int build_subscribe_msg(std::unique_ptr<sip_message> &out, alias &a, std::string_view event)
{
    out.reset();
    phone *ph = phone_of(&a);
    contact *c = a.contacts.first();
    const std::string *server = ph && c ? server_of(a, ph) : nullptr;
    if (!server)
        return -1;
    const std::string addr = sipmsg_name_addr(c->display_name, c->user, domain_of(a, *server));
    // Tags are kept whole: a refresh must carry exactly the tags of the subscription.
    if (!a.mwi_from_tag)
        a.mwi_from_tag = sipmsg_new_random_str();
    sipmsg_draft d;
    d.request("SUBSCRIBE", "sip:" + escaped_user(c->user) + "@" + *server);
    d.via(*ph, false);
    d.from(with_tag(addr, *a.mwi_from_tag));
    // Without a stored To tag this is a first subscription; with one it is a refresh inside the
    // existing subscription. The From tag is created once and then kept in the alias, so it is the
    // same in both.
    d.to(a.mwi_to_tag ? with_tag(addr, *a.mwi_to_tag) : addr);
    d.call_id(sipmsg_contact_call_id(*c) + "@" + sipmsg_callid_host(*ph));
    d.header("Date", sipmsg_date_text(sipmsg_time(), sipmsg_tz_offset()));
    subscribe_tail(d, a, *c, *ph, event);
    if (d.finish(out, "sip message init error!") != 0)
        return -1;
    (void)set_route_by_alias(*out, &a);
    return 0;
}

int build_subscribe_msg_with_auth(const sip_message &subscribe, const sip_message &response, alias &a)
{
    phone *ph = phone_of(&a);
    contact *c = a.contacts.first();
    if (!ph || !c) {
        DBG_ERR("sip message init error!\n");
        return -1;
    }
    sipmsg_draft d;
    // Request-URI, From, To and Call-ID are those of the refused SUBSCRIBE, so the server sees the
    // same subscription. Via and CSeq are new, because the repeated request is a transaction of
    // its own.
    d.request("SUBSCRIBE", sip_message_get_request_uri(&subscribe));
    d.via(*ph, false);
    d.from(sip_message_get_from(&subscribe));
    d.to(sip_message_get_to(&subscribe));
    d.call_id(sip_message_get_call_id(&subscribe));
    subscribe_tail(d, a, *c, *ph, "message-summary");
    std::unique_ptr<sip_message> request;
    if (d.finish(request, "sip message init error!") != 0)
        return -1;
    (void)set_route_by_alias(*request, &a);
    // The credentials are added to the finished message. If that fails, the request is dropped and
    // a.sub_txn is not passed on.
    if (sipmsg_add_challenge_credentials(*request, response, a, *c) != 0)
        return -1;
    return sipmsg_send_in_nict(*ph, std::move(request), &a.sub_txn);
}

int build_message_msg(std::unique_ptr<sip_message> &out, alias &a, contact *c, std::string_view number,
                      std::string_view text)
{
    out.reset();
    sender s;
    if (!sender_of(a, c, s))
        return -1;
    const std::string domain = domain_of(a, *s.server);
    sipmsg_draft d;
    identity_request(d, "MESSAGE", "sip:" + escaped_user(number) + "@" + *s.server,
                     sipmsg_name_addr(s.identity->display_name, s.identity->user, domain),
                     "sip:" + escaped_user(number) + "@" + domain, *s.identity, *s.ph);
    d.content_type("text/plain");
    // A longer text is cut to SIPMSG_MESSAGE_MAX bytes and still sent; the caller is not told.
    d.body(text.substr(0, SIPMSG_MESSAGE_MAX));
    if (d.finish(out, "sip message init error!") != 0)
        return -1;
    (void)set_route_by_alias(*out, &a);
    return 0;
}

int build_notify_msg2(std::unique_ptr<sip_message> &out, alias &a, contact *c, std::string_view number,
                      std::string_view event, std::optional<std::string_view> content_type,
                      std::optional<std::string_view> body)
{
    out.reset();
    sender s;
    if (!sender_of(a, c, s))
        return -1;
    const std::string addr = sipmsg_name_addr(s.identity->display_name, s.identity->user, domain_of(a, *s.server));
    sipmsg_draft d;
    identity_request(d, "NOTIFY", "sip:" + escaped_user(number) + "@" + *s.server, addr, addr, *s.identity, *s.ph);
    d.header("Event", event);
    // A content type given without a body is ignored, and a body without a type is sent with no
    // type set here.
    if (body) {
        if (content_type)
            d.content_type(*content_type);
        d.body(*body);
    }
    if (d.finish(out, "sip message init error!") != 0)
        return -1;
    (void)set_route_by_alias(*out, &a);
    return 0;
}
