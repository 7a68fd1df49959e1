/*
 * Puts an outbound proxy at the head of a message's Route list and works out where a request goes
 * next. The set_route functions differ in how they find the alias: given directly, by the From
 * user, or by the Request-URI user. sipmsg_get_destination looks for a kept hop first, then at the
 * first Route, then at the Request-URI. A strict first Route makes it change the request, so it
 * stores the resulting hop in the process-wide list `hops`, where later look-ups of the same
 * request find it.
 */
#include "sip/sipmsg_route.h"

#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "core/options.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"
#include "phone/phone.h"
#include "sip/group.h"
#include "sip/sipmsg.h"

namespace {

constexpr int DEFAULT_PORT = 5060;

// A missing port, or a number outside 1 to 65535 such as 0 or 70000, becomes 5060.
int port_of(const sip_str *text)
{
    if (!text)
        return DEFAULT_PORT;
    const int port = sip_atoi(*text);
    return port > 0 && port <= 65535 ? port : DEFAULT_PORT;
}

// The presence of the parameter decides; its value is not looked at. A route without a URI counts
// as strict.
bool is_loose(const sip_from *route)
{
    const sip_uri *uri = sip_from_get_url(route);
    sip_param *lr = nullptr;
    return uri && sip_param_find(uri->parameters, "lr", lr) == 0;
}

// The hops of rewritten requests, by transaction key.
struct kept_hop {
    std::string key;
    std::string host;
    int port = DEFAULT_PORT;
    int64_t used_us = 0;
};

// Unordered and searched linearly, which the limit of 256 entries keeps short.
std::vector<kept_hop> hops;

// 900 seconds are 900000000 microseconds, the unit of clock_now_us.
constexpr int64_t HOP_KEEP_US = int64_t{SIPMSG_HOP_KEEP_SECONDS} * 1000000;

// Top Via branch and Call-ID; "" when the message has no branch.
std::string hop_key(const sip_message &message)
{
    // The branch is read only after the Via was found, so `top` is set by then. Callers treat the
    // empty key as "do not look up, do not keep".
    sip_via *top = nullptr;
    sip_param *branch = nullptr;
    if (sip_message_get_via(&message, 0, top) < 0 || sip_param_find(top->parameters, "branch", branch) != 0 ||
        !sip_param_get_value(branch))
        return "";
    std::string call_id;
    (void)sip_call_id_to_str(sip_message_get_call_id(&message), call_id);
    return *sip_param_get_value(branch) + " " + call_id;
}

void forget_expired(int64_t now)
{
    // An entry exactly 900 seconds old still stays.
    std::erase_if(hops, [now](const kept_hop &h) { return now - h.used_us > HOP_KEEP_US; });
}

// A hit renews the entry's time, so a request still being retransmitted keeps its hop. The pointer
// leads into the vector and holds only until entries are next added or erased.
kept_hop *find_hop(const std::string &key, int64_t now)
{
    forget_expired(now);
    for (kept_hop &h : hops)
        if (h.key == key) {
            h.used_us = now;
            return &h;
        }
    return nullptr;
}

void keep_hop(std::string key, const std::string &host, int port, int64_t now)
{
    // With 256 hops held, the one unused for longest makes room, so the list never grows past the
    // limit. Duplicate keys are not checked for: the caller has just searched in vain.
    if (hops.size() >= static_cast<std::size_t>(SIPMSG_HOP_KEEP_MAX)) {
        auto oldest = hops.begin();
        for (auto it = hops.begin(); it != hops.end(); ++it)
            if (it->used_us < oldest->used_us)
                oldest = it;
        hops.erase(oldest);
    }
    hops.push_back({std::move(key), host, port, now});
}

// Strict routing: the Request-URI goes to the end of the Route list and the
// first router's URI takes its place.
int rewrite_strict_route(sip_message &request, const sip_from &first)
{
    // The order matters: the router's URI is cloned and the old Request-URI printed before either
    // is replaced, and the Route entry goes last because `first` refers to it. With Request-URI
    // sip:bob@b and Routes p1, p2;lr the result is Request-URI p1 and Routes p2;lr, sip:bob@b.
    std::unique_ptr<sip_uri> uri;
    if (sip_uri_clone(sip_from_get_url(&first), uri) != 0) {
        DBG_ERR("clone uri error!\n");
        return -1;
    }
    std::string printed;
    if (sip_uri_to_str(sip_message_get_request_uri(&request), printed) != 0 ||
        sip_message_set_route(request, "<" + printed + ">") != 0) {
        DBG_ERR("set route error!\n");
        return -1;
    }
    sip_message_set_uri(request, std::move(uri));
    sip_list_remove(request.routes, 0);
    sipmsg_mark_changed(request);
    return 0;
}

void request_uri_hop(const sip_message &request, std::string &host, int &port)
{
    const sip_uri *uri = sip_message_get_request_uri(&request);
    const sip_str *user = sip_uri_get_username(uri);
    const sip_str *uri_host = sip_uri_get_host(uri);
    // In this mode the user part is itself the address to send to, while the port still comes from
    // the URI.
    if (cmdline.p2p != 0 && cmdline.gateway == 0 && user && sipmsg_is_ipv4_user(*user))
        host = *user;
    else
        host = uri_host ? std::string(*uri_host) : "";
    port = port_of(sip_uri_get_port(uri));
}

// The alias with the outbound proxy of `user`: first group, first alias
// holding a contact of exactly that user.
alias *alias_of_user(phone &ph, const std::string &user)
{
    // The search ends at the first match: if that alias has no outbound proxy, route_by_user gives
    // -1 without trying another group.
    group *g = ph.groups.find_if<const char, group_match_contact_user>(user.c_str());
    if (!g)
        return nullptr;
    return g->aliases.find_if<const char, alias_match_contact_user>(user.c_str());
}

int route_by_user(sip_message &message, phone &ph, const sip_str *user_text)
{
    if (!user_text)
        return -1;
    const std::string user(*user_text);
    alias *a = alias_of_user(ph, user);
    if (!a || a->outbound_proxy.empty())
        return -1;
    DBG("ls_user_name:%s\n", user.c_str());
    return sipmsg_insert_route_head(message, "<sip:" + a->outbound_proxy + ";lr>");
}

}  // namespace

int set_route_by_alias(sip_message &message, alias *a)
{
    if (!a) {
        DBG_ERR("apst_alias is NULL\n");
        return -1;
    }
    if (a->outbound_proxy.empty())
        return -1;
    return sipmsg_insert_route_head(message, "<sip:" + a->outbound_proxy + ";lr>");
}

int set_route(sip_message &message, phone &ph, const sip_message *request)
{
    // The From user has priority; the request's user is tried when that one has no account or no
    // outbound proxy.
    if (route_by_user(message, ph, sipmsg_from_user(&message)) == 0)
        return 0;
    if (request && route_by_user(message, ph, sipmsg_request_user(request)) == 0)
        return 0;
    return -1;
}

int set_route2(sip_message &response, phone &ph, const sip_message &request)
{
    return route_by_user(response, ph, sipmsg_request_user(&request));
}

int sipmsg_get_destination(sip_message *message, std::string &host, int &port)
{
    if (!message)
        return -1;
    if (!message->method) {
        DBG("message is response!\n");
        return 0;
    }
    const int64_t now = clock_now_us();
    // The kept hop must come before the Route check. After a rewrite the old Request-URI may be
    // the sole Route, without lr, and a second pass would swap the two back.
    std::string key = hop_key(*message);
    if (!key.empty())
        if (const kept_hop *kept = find_hop(key, now)) {
            host = kept->host;
            port = kept->port;
            return 0;
        }
    sip_from *first = nullptr;
    if (sip_message_get_route(message, 0, first) >= 0 && first) {
        if (is_loose(first)) {
            const sip_uri *uri = sip_from_get_url(first);
            const sip_str *route_host = sip_uri_get_host(uri);
            host = route_host ? std::string(*route_host) : "";
            port = port_of(sip_uri_get_port(uri));
            return 0;
        }
        if (rewrite_strict_route(*message, *first) != 0)
            return -1;
        // The Request-URI is now the router's, so this gives the router's host and port.
        request_uri_hop(*message, host, port);
        if (!key.empty())
            keep_hop(std::move(key), host, port, now);
        return 0;
    }
    request_uri_hop(*message, host, port);
    return 0;
}

void sipmsg_hop_store_clear() { hops.clear(); }
