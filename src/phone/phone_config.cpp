/*
 * Turns the parsed command line into the phone's records: one group holding the lines and one
 * account with its contacts. phone_set_config settles the phone-wide values first, because the
 * account copies its server, proxy and home domain from the phone; then it fills the group's
 * lines, builds the account and hangs the group on the phone. New groups, accounts and contacts
 * stay in owning pointers until a list has accepted them, so an early return drops the unfinished
 * ones. The global `cmdline` is read throughout, and the peer-to-peer fallback also changes it.
 */
#include "phone/phone_config.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/log.h"
#include "core/options.h"
#include "core/syscfg.h"
#include "line/line.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "phone_config_parts.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/transport.h"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A --mg or --ui text as a path for line n: the text with n in place of its
// one "%d", or the text itself when it has none.  A "%" in any other use is
// refused: the text is no format for arbitrary conversions.
struct path_format {
    std::string text;
    bool numbered = false;  // holds the "%d"
};

std::optional<path_format> line_path_format(const std::string &text, const char *option)
{
    path_format f{text, false};
    // Each "%" must begin the first "%d": "/tmp/mg%d" passes, "/tmp/%d/%d" fails at its second
    // "%", and "%%" or a "%" at the end of the text fails the comparison.
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
        if (f.numbered || text.compare(at, 2, "%d") != 0) {
            LOG_ALWAYS_ERR("%s %s: a path takes one \"%%d\" for the line and no other \"%%\"\n", option,
                           text.c_str());
            return std::nullopt;
        }
        f.numbered = true;
    }
    return f;
}

std::string line_path(const path_format &f, int n)
{
    if (!f.numbered)
        return f.text;
    // Splicing by hand keeps the text away from printf: "/tmp/mg%d" with n 3 becomes "/tmp/mg3".
    // The + 2 steps over "%d", which line_path_format has already found.
    const std::size_t at = f.text.find("%d");
    return f.text.substr(0, at) + std::to_string(n) + f.text.substr(at + 2);
}

bool is_socket(const std::string &path)
{
    // A missing path counts as no socket, which is how the scan in phone_config_lines finds its
    // end.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// -s, --proxy and --obdproxy: with --non-domain the resolved form, or the
// name itself when it does not resolve (phone_set_addr then tries again).
std::optional<std::string> configured_host(phone *p, const std::optional<std::string> &option)
{
    // An absent option stays absent; phone_set_config relies on that to tell whether a server or
    // proxy was given.
    if (!option || !cmdline.non_domain)
        return option;
    if (std::optional<std::string> resolved = resolve_host_text(p, *option))
        return resolved;
    DBG_ERR("%s does not resolve: the name is kept", option->c_str());
    return option;
}

}  // namespace

std::string config_eth0_address()
{
    const char *v = syscfg_get("@eth0_ip");
    return v ? v : "127.0.0.1";
}

// Without a colon find gives npos and substr returns the whole text, so "host:5070" and "host"
// both give "host".
std::string config_host_part(const std::string &text) { return text.substr(0, text.find(':')); }

bool config_path_fits(const std::string &path, const std::string &name)
{
    // The limit is inclusive: 107 characters pass and 108 do not, which leaves room for the
    // terminating zero in Linux's 108-byte sun_path.
    if (path.size() <= LINE_PATH_MAX)
        return true;
    LOG_ALWAYS_ERR("%s: path over %zu characters: %s\n", name.c_str(), LINE_PATH_MAX, path.c_str());
    return false;
}

std::string_view trim_text(std::string_view text)
{
    // Only the view shrinks, so the result points into the caller's characters and must not
    // outlive them.
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<std::string> resolve_host_text(phone *p, std::string_view text)
{
    const std::string_view t = trim_text(text);
    // "name:5070" splits into the host "name" and the tail "5070", which is put back as text
    // without a range check. An empty host, as in ":5070", gives none before the resolver is
    // asked.
    const std::size_t colon = t.find(':');
    const std::string host(t.substr(0, colon));
    sockaddr_in a{};
    if (host.empty() || sdp_c_addr_resolver(p, host.c_str(), &a, nullptr) != 0)
        return std::nullopt;
    char dotted[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, dotted, sizeof dotted);
    std::string out = dotted;
    if (colon != std::string_view::npos)
        out.append(":").append(t.substr(colon + 1));
    return out;
}

void split_list(std::vector<std::string> &list, std::string_view text)
{
    // " a, ,b," appends "a" and "b"; entries already in the list stay.
    for (;;) {
        const std::size_t comma = text.find(',');
        const std::string_view piece = trim_text(text.substr(0, comma));
        if (!piece.empty())
            list.emplace_back(piece);
        if (comma == std::string_view::npos)
            return;
        text.remove_prefix(comma + 1);
    }
}

int trunk_gw_prefix(std::string &text)
{
    int dots = 0;
    for (char c : text)
        dots += c == '.';
    if (dots != 3)
        return 0;
    const std::size_t last = text.rfind('.');
    // For "a.b.c.x" the last dot is at index 5 and the text is cut to 6 characters, "a.b.c."; a
    // text that already ends in its third dot keeps its length and still gives 1. With a digit
    // there the result is 0 and the text is untouched.
    const char after = last + 1 < text.size() ? text[last + 1] : '\0';
    if (after != 'x' && after != 'X' && after != '\0')
        return 0;
    text.resize(last + 1);
    return 1;
}

void set_trunk_gw(phone *p, alias *a, std::string_view text)
{
    std::vector<std::string> pieces;
    split_list(pieces, text);
    for (std::string &piece : pieces) {
        // A prefix such as "a.b.c." is no host, so it is stored without going through the
        // resolver.
        if (trunk_gw_prefix(piece) == 0) {
            std::optional<std::string> resolved = resolve_host_text(p, piece);
            if (!resolved) {
                DBG_ERR("trusted source %s does not resolve: skipped", piece.c_str());
                continue;
            }
            piece = *resolved;
        }
        DBG("ls_trunk_gw=%s", piece.c_str());
        a->trusted_sources.push_back(piece);
    }
}

void set_resolved_proxy(alias *a, phone *p, const std::string &proxy)
{
    // Only bit 0 counts: 1 and 3 go on, 2 returns. On this return and on a failed look-up
    // resolved_proxy keeps its former value.
    if (!(cmdline.inv_auth & 1))
        return;
    std::optional<std::string> resolved = resolve_host_text(p, proxy);
    if (!resolved) {
        DBG_ERR("proxy %s does not resolve", proxy.c_str());
        return;
    }
    // The resolved text has a colon only if the proxy text had one, so this shows whether a port
    // was given.
    if (resolved->find(':') == std::string::npos)
        resolved->append(":5060");
    a->resolved_proxy = *resolved;
}

std::optional<int> config_port(const char *text)
{
    const int port = atoi32(text);
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

// The lines of the command line: one console or --no-ui line, or one line
// per pair of sockets found.  0, or -1 after a message.
static int phone_config_lines(phone *p, group *g, const options_record &o)
{
    if (cmdline.no_ui) {
        if (!o.mg) {
            LOG_ALWAYS_ERR("no mg error!\n");
            return -1;
        }
        // Here the paths are taken literally: no "%d" is replaced and no check is made that a
        // socket exists.
        if (!config_path_fits(*o.mg, "--mg") || (o.ui && !config_path_fits(*o.ui, "--ui")))
            return -1;
        line *l = line_create(g);
        if (!l || g->lines.push_front(l) < 0) {
            line_free(l);
            LOG_ALWAYS_ERR("insert line error\n");
            return -1;
        }
        l->ui_addr = o.ui;
        l->ui_local_path = "/tmp/.ippui_cli0";
        l->mg_addr = *o.mg;
        return 0;
    }
    const std::optional<path_format> mg = line_path_format(o.mg.value_or("/tmp/mg%d"), "--mg");
    const std::optional<path_format> ui = line_path_format(o.ui.value_or("/tmp/.ippui%d"), "--ui");
    if (!mg || !ui)
        return -1;
    // Lines are found by probing n = 0, 1, 2 and so on until either socket of a pair is missing.
    // With pairs for 0, 1 and 3 the scan stops at 2 and makes two lines.
    for (int n = 0;; n++) {
        const std::string mg_path = line_path(*mg, n);
        const std::string ui_path = line_path(*ui, n);
        if (!config_path_fits(mg_path, "--mg") || !config_path_fits(ui_path, "--ui"))
            return -1;
        if (!is_socket(mg_path) || !is_socket(ui_path))
            break;
        line *l = line_create(g);
        // The line is freed here because the list did not take it; after a successful push the
        // list holds it and the fields are filled through the same pointer.
        if (!l || g->lines.push_front(l) < 0) {
            line_free(l);
            LOG_ALWAYS_ERR("insert line error\n");
            return -1;
        }
        l->number = n + 1;
        l->ui_addr = ui_path;
        l->t38 = n < 2 ? cmdline.t38 : 0;
        char key[40];
        snprintf(key, sizeof key, "SIP_LINE%d_PREFIX", n + 1);
        if (const char *prefixes = syscfg_get(key))
            split_list(l->prefixes, prefixes);
        l->ui_local_path = "/tmp/.ippui_cli" + std::to_string(n);
        l->mg_addr = mg_path;
        p->line_count = n + 1;
        // A path without "%d" would be found again for every n and the loop would not end, so one
        // fixed path limits the phone to one line.
        if (!mg->numbered || !ui->numbered)
            break;
    }
    if (g->lines.empty()) {
        LOG_ALWAYS_ERR("line create error, no line created!\n");
        exit(-1);
    }
    return 0;
}

// The account of the command line with its contacts.  The account, or
// nullptr after a message.
static alias_ptr phone_config_account(phone *p, group *g, const options_record &o,
                                      const std::optional<std::string> &obdproxy)
{
    alias_ptr acc(alias_create(g));
    if (!acc)
        return nullptr;
    acc->index = 0;
    if (cmdline.alias_codec)
        alias_set_codecs(acc.get());
    contact_ptr at_hand(contact_create(acc.get()));
    if (!at_hand) {
        LOG_ALWAYS_ERR("contact create error\n");
        return nullptr;
    }
    // at_hand stays the same object until a slot with dial digits fills it, so the default contact
    // is the first configured identity, whichever slot that is.
    acc->default_contact = at_hand.get();
    bool any_user = false;
    for (int k = 0; k < CONTACTS_PER_ALIAS && at_hand; k++) {
        if (!o.dial_digits[k])
            continue;
        any_user = true;
        at_hand->user = *o.dial_digits[k];
        at_hand->display_name = o.display_names[k];
        at_hand->login = o.logins[k];
        at_hand->password = o.passwords[k];
        // The index is the option slot, not the position in the list: with slots 0 and 2 given,
        // the contacts carry 0 and 2.
        at_hand->index = k;
        if (k == 0 && o.gw_prefix)
            split_list(at_hand->gw_prefixes, *o.gw_prefix);
        if (acc->contacts.push_back(at_hand.get()) < 0) {
            LOG_ALWAYS_ERR("insert alias error\n");
            return nullptr;
        }
        // The list now holds the contact, so the pointer lets go before a blank one is made for
        // the next slot. A blank left over at the end is dropped with at_hand.
        at_hand.release();
        if (k < CONTACTS_PER_ALIAS - 1)
            at_hand.reset(contact_create(acc.get()));
    }
    // With no identity given, add_p2p_contact also replaces default_contact, which still points at
    // the unused blank that is dropped on return.
    if (!any_user) {
        if (cmdline.p2p == 0) {
            LOG_ALWAYS_ERR("no dial digits!\n");
            return nullptr;
        }
        if (!add_p2p_contact(acc.get()))
            return nullptr;
    }
    acc->call_waiting = cmdline.call_waiting;
    acc->forward_number = o.forward_number.value_or("");
    acc->forward_type = o.forward_type ? atoi32(o.forward_type->c_str()) : FORWARD_NONE;
    acc->expiry = o.expiry ? atoi32(o.expiry->c_str()) : DEFAULT_EXPIRY;
    acc->mwi_expiry = o.subscribe_expiry ? atoi32(o.subscribe_expiry->c_str()) : 0;
    // An absent or zero subscribe expiry becomes 3600, whereas a zero registration expiry above is
    // kept as 0.
    if (acc->mwi_expiry == 0)
        acc->mwi_expiry = DEFAULT_MWI_EXPIRY;
    acc->outbound_proxy = obdproxy.value_or("");
    acc->server = p->server.value_or("");
    acc->proxy = p->proxy.value_or("");
    acc->home_domain = p->home_domain.value_or("");
    if (p->trunk_gw)
        set_trunk_gw(p, acc.get(), *p->trunk_gw);
    set_resolved_proxy(acc.get(), p, acc->proxy);
    return acc;
}

int phone_set_config(phone *p, const options_record *options)
{
    const options_record &o = *options;
    if (o.agent)
        p->user_agent = *o.agent;
    p->server = configured_host(p, o.server);
    p->proxy = configured_host(p, o.proxy);
    p->trunk_gw = o.trunk_gw;
    p->home_domain = o.domain;
    p->stun_server = o.stun_server;
    stun_in_use = o.stun_server ? 1 : 0;
    p->contact_addr = o.portfwd;
    p->contact_given = o.portfwd ? 1 : 0;
    p->local_port = SIP_DEFAULT_PORT;
    if (o.lport) {
        const std::optional<int> port = config_port(o.lport->c_str());
        if (!port) {
            LOG_ALWAYS_ERR("--lport %s: not a port from 1 to 65535\n", o.lport->c_str());
            return -1;
        }
        p->local_port = *port;
    }
    // With neither server nor proxy the phone can only run peer to peer: its own address stands in
    // as server, and noalive makes phone_check_keepalive send nothing.
    if (!p->server && !p->proxy) {
        if (cmdline.p2p == 0) {
            LOG_ALWAYS_ERR("server not set!\n");
            return -1;
        }
        p->server = config_eth0_address();
        cmdline.p2p = P2P_MODE_ACTIVE;
        cmdline.noalive = 1;
    }
    // After these two steps both values are set, whichever was given; the home domain below
    // dereferences the server on that basis.
    if (!p->server)
        p->server = p->proxy;
    if (!p->proxy)
        p->proxy = p->server;
    std::optional<std::string> obdproxy;
    if (o.obdproxy) {
        obdproxy = configured_host(p, o.obdproxy);
        p->outbound_proxy = obdproxy;
    }
    if (!p->home_domain)
        p->home_domain = config_host_part(*p->server);
    if (o.mwi)
        p->mwi = atoi32(o.mwi->c_str());

    group_ptr g(group_create(p));
    if (!g) {
        LOG_ALWAYS_ERR("group create error!\n");
        return -1;
    }
    // Any failure from here on drops the group through `g`, but values already written to the
    // phone stay.
    if (phone_config_lines(p, g.get(), o) < 0)
        return -1;
    alias_ptr acc = phone_config_account(p, g.get(), o, obdproxy);
    if (!acc)
        return -1;
    if (g->aliases.push_back(acc.get()) < 0) {
        LOG_ALWAYS_ERR("insert alias error\n");
        return -1;
    }
    // Release follows the successful push; releasing earlier would lose the account on failure,
    // and not releasing would leave two owners.
    acc.release();
    if (p->groups.push_front(g.get()) < 0) {
        LOG_ALWAYS_ERR("push group error\n");
        return -1;
    }
    g.release();
    return 0;
}

contact *add_p2p_contact(alias *a)
{
    contact_ptr c(contact_create(a));
    if (!c) {
        LOG_ALWAYS_ERR("contact create error\n");
        return nullptr;
    }
    c->user = config_eth0_address();
    c->display_name = "P2P";
    c->index = 0;
    if (a->contacts.push_back(c.get()) < 0) {
        LOG_ALWAYS_ERR("insert alias error\n");
        return nullptr;
    }
    // Set only after the push, so the default contact is one the account's list holds.
    a->default_contact = c.get();
    return c.release();
}
