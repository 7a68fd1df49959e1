// The configuration from the key store.  Every value of cfg_get is copied
// before the next key is read: the configuration server reuses its reply
// buffer.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/options.h"
#include "core/syscfg.h"
#include "line/line.h"
#include "phone/phone.h"
#include "phone/phone_config.h"
#include "phone_config_parts.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/transport.h"

namespace {

// The name is built in a 64-byte buffer, which vsnprintf cuts rather than overruns. A missing key
// gives nullopt and a key set to nothing gives an empty string; callers tell the two apart, so
// they must not be merged here.
[[gnu::format(printf, 1, 2)]] std::optional<std::string> key(const char *format, ...)
{
    char name[64];
    va_list ap;
    va_start(ap, format);
    vsnprintf(name, sizeof name, format, ap);
    va_end(ap);
    const char *value = cfg_get(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool filled(const std::optional<std::string> &v) { return v && !v->empty(); }

std::string text_or(const std::optional<std::string> &v, const std::string &fallback)
{
    return filled(v) ? *v : fallback;
}

// The phone keys up to SIP_GROUP_NUM: the number of groups, or -1 after a message.
int read_phone_keys(phone *p)
{
    if (auto v = key("SIP_REGISTRAR"); filled(v))
        p->server = v;
    if (auto v = key("SIP_PROXY"); filled(v))
        p->proxy = v;
    if (auto v = key("SIP_HOME_DOMAIN"); filled(v))
        p->home_domain = v;
    // The out-of-band type is read only while INBAND_DTMF is not "1"; a missing INBAND_DTMF counts
    // as not "1".
    if (auto inband = key("INBAND_DTMF"); !inband || *inband != "1") {
        if (auto v = key("SIP_OUTBAND_DTMF_TYPE"))
            cmdline.obddtmf = atoi32(v->c_str());
    }
    if (auto v = key("DTMF_PAYLOAD_TYPE")) {
        // Dynamic RTP payload types begin at 96, so lower values are raised: 18 becomes 96, 101
        // stays.
        const int pt = atoi32(v->c_str());
        cmdline.dtmf = pt < 96 ? 96 : pt;
    }
    if (auto v = key("SIP_MWI"))
        p->mwi = atoi32(v->c_str());
    if (auto v = key("POUND_KEY_AS_DIGIT"))
        cmdline.pkey = atoi32(v->c_str());
    // Just the exact text "1" switches this on, as with the tone option below; any other value
    // leaves the option as it was and cannot switch it off.
    if (auto v = key("SIP_P2P_ENABLE"); v && *v == "1")
        cmdline.p2p = 1;
    if (auto v = key("SIP_VIRTUAL_RB_TONE"); v && *v == "1")
        cmdline.vrb = 1;
    if (cmdline.agent) {
        if (auto v = key("VENID")) {
            p->user_agent = v;
            DBG("user agent: %s", v->c_str());
        }
    }
    // A server name alone turns STUN on. SIP_NAT_TRAVERSAL can only take that back, by naming
    // something other than "STUN", and then the server text goes too; when it is missing or empty,
    // STUN stays on.
    if (auto v = key("SIP_STUN_SERVER"); filled(v)) {
        p->stun_server = v;
        stun_in_use = 1;
        if (auto nat = key("SIP_NAT_TRAVERSAL"); filled(nat) && *nat != "STUN") {
            stun_in_use = 0;
            p->stun_server.reset();
        }
    }
    // Server and proxy stand in for each other when just one is set. This comes before the home
    // domain, which is taken from the server: with only SIP_PROXY set, the domain then comes from
    // the proxy text.
    if (!p->server && filled(p->proxy))
        p->server = p->proxy;
    if (!p->proxy && filled(p->server))
        p->proxy = p->server;
    if (!p->home_domain && p->server)
        p->home_domain = config_host_part(*p->server);
    if (auto v = key("SIP_PORTFWD_GW"); filled(v)) {
        p->contact_addr = v;
        p->contact_given = 1;
    } else {
        p->contact_addr.reset();
        p->contact_given = 0;
    }
    // A non-zero random_port wins, and SIP_LOCAL_PORT is then not even read. Otherwise a missing
    // key means the default port, but a malformed one stops the configuration instead of falling
    // back.
    if (cmdline.random_port == 0) {
        p->local_port = SIP_DEFAULT_PORT;
        if (auto v = key("SIP_LOCAL_PORT"); filled(v)) {
            const std::optional<int> port = config_port(v->c_str());
            if (!port) {
                LOG_ALWAYS_ERR("SIP_LOCAL_PORT %s: not a port from 1 to 65535\n", v->c_str());
                return -1;
            }
            p->local_port = *port;
        }
    } else {
        p->local_port = cmdline.random_port;
    }
    DBG("SIP_LOCAL_IP:%s SIP_LOCAL_PORT:%d", p->contact_addr ? p->contact_addr->c_str() : "(null)", p->local_port);
    auto groups = key("SIP_GROUP_NUM");
    if (!filled(groups)) {
        LOG_ALWAYS_ERR("group num not set!\n");
        return -1;
    }
    const int n = atoi32(groups->c_str());
    if (n < 0 || n > CONFIG_MAX_GROUPS) {
        LOG_ALWAYS_ERR("SIP_GROUP_NUM %s: not a number of groups from 0 to %d\n", groups->c_str(), CONFIG_MAX_GROUPS);
        return -1;
    }
    return n;
}

// Line i, or false with a message for a path that does not fit.
bool read_line_keys(line *l, int i)
{
    l->number = i + 1;
    l->t38 = i < 2 ? cmdline.t38 : 0;
    l->mg_addr = text_or(key("SIP_LINE%d_MG", i), "/tmp/mg" + std::to_string(i));
    if (auto v = key("SIP_LINE%d_PREFIX", i + 1))
        split_list(l->prefixes, *v);
    l->ui_addr = text_or(key("SIP_LINE%d_UI", i), "/tmp/.ippui" + std::to_string(i));
    l->ui_local_path = text_or(key("SIP_LINE%d_UI_CLI", i), "/tmp/.ippui_cli" + std::to_string(i));
    DBG("line ui cli%d:%s", i, l->ui_local_path.c_str());
    const std::string n = std::to_string(i);
    return config_path_fits(l->mg_addr, "SIP_LINE" + n + "_MG") && config_path_fits(*l->ui_addr, "SIP_LINE" + n + "_UI") &&
           config_path_fits(l->ui_local_path, "SIP_LINE" + n + "_UI_CLI");
}

// Lines 0, 1 ... into their groups until a group number outside the groups.
int read_lines(std::vector<group_ptr> &groups)
{
    const int n = static_cast<int>(groups.size());
    for (int i = 0;; i++) {
        const auto v = key("SIP_LINE%d_GROUP", i);
        const int g = filled(v) ? atoi32(v->c_str()) : i;
        if (g < 0 || g >= n)
            return 0;
        // Tested after the group number, so that exactly CONFIG_MAX_LINES lines pass without the
        // message. Reaching the limit is not an error; the lines made so far are kept.
        if (i == CONFIG_MAX_LINES) {
            LOG_ALWAYS_ERR("more than %d lines: the line list ends there\n", CONFIG_MAX_LINES);
            return 0;
        }
        line *l = line_create(groups[static_cast<std::size_t>(g)].get());
        if (!l)
            return -1;
        // The result waits until the line is in the list: on a bad path the group then already
        // holds the line, and only a failed push needs line_free.
        const bool fits = read_line_keys(l, i);
        if (groups[static_cast<std::size_t>(g)]->lines.push_back(l) < 0) {
            line_free(l);
            LOG_ALWAYS_ERR("insert line error\n");
            return -1;
        }
        if (!fits)
            return -1;
    }
}

constexpr const char *CONTACT_SUFFIXES[CONTACTS_PER_ALIAS] = {"", "_2", "_3", "_4"};

// A skipped slot is left out and the caller goes on to the next; a failed one ends the whole
// configuration.
enum class slot_result { made, skipped, failed };

// Account slot k into its group.
slot_result read_account(phone *p, std::vector<group_ptr> &groups, int k)
{
    // There is no default here, unlike for the lines: a slot without a group number, or with one
    // outside the table, is left out, and the slots after it are still read.
    const auto gv = key("SIP_CONTACT%d_GROUP", k);
    if (!filled(gv))
        return slot_result::skipped;
    const int g = atoi32(gv->c_str());
    if (g < 0 || g >= static_cast<int>(groups.size()))
        return slot_result::skipped;
    if (auto v = key("SIP_CONTACT%d_DISABLE", k); v && *v == "1")
        return slot_result::skipped;
    group *grp = groups[static_cast<std::size_t>(g)].get();
    alias_ptr acc(alias_create(grp));
    if (!acc)
        return slot_result::skipped;
    contact_ptr at_hand(contact_create(acc.get()));
    if (!at_hand) {
        DBG_ERR("contact create error");
        return slot_result::skipped;
    }
    // The contact is made before its user is known and waits for the first suffix that has one. If
    // only "_2" is filled, this same contact takes it with index 1, so the pointer holds for
    // whichever identity comes first.
    acc->default_contact = at_hand.get();
    bool any_user = false;
    for (int j = 0; j < CONTACTS_PER_ALIAS && at_hand; j++) {
        const char *sfx = CONTACT_SUFFIXES[j];
        auto user = key("SIP_CONTACT%d_DIAL_DIGITS%s", k, sfx);
        if (!filled(user))
            continue;
        any_user = true;
        at_hand->user = *user;
        at_hand->display_name = text_or(key("SIP_CONTACT%d_DISPLAY_NAME%s", k, sfx), "");
        at_hand->login = key("SIP_CONTACT%d_LOGIN%s", k, sfx).value_or("");
        at_hand->password = key("SIP_CONTACT%d_PASSWD%s", k, sfx).value_or("");
        if (auto prefixes = key("SIP_CONTACT%d_GW_PREFIX%s", k, sfx))
            split_list(at_hand->gw_prefixes, *prefixes);
        at_hand->index = j;
        if (acc->contacts.push_back(at_hand.get()) < 0) {
            LOG_ALWAYS_ERR("insert alias error\n");
            return slot_result::failed;
        }
        // The list has the contact now, so the pointer gives it up before the next is made. A
        // spare that finds no user is freed by at_hand.
        at_hand.release();
        if (j < CONTACTS_PER_ALIAS - 1)
            at_hand.reset(contact_create(acc.get()));
    }
    if (!any_user) {
        DBG_ERR("no dial digit error!");
        return slot_result::skipped;
    }
    // The phone's own server is no fallback here: an account naming neither server nor proxy is
    // left out.
    acc->server = text_or(key("SIP_CONTACT%d_SERVER", k), "");
    acc->proxy = text_or(key("SIP_CONTACT%d_PROXY", k), "");
    if (acc->server.empty())
        acc->server = acc->proxy;
    if (acc->proxy.empty())
        acc->proxy = acc->server;
    if (acc->server.empty()) {
        DBG_ERR("alias proxy or server not  set ");
        return slot_result::skipped;
    }
    acc->outbound_proxy = text_or(key("SIP_CONTACT%d_OUTBOUND_PROXY", k), "");
    acc->home_domain = text_or(key("SIP_CONTACT%d_HOME_DOMAIN", k), config_host_part(acc->server));
    const auto forward_type = key("SIP_CONTACT%d_FORWARD_TYPE", k);
    acc->forward_type = filled(forward_type) ? atoi32(forward_type->c_str()) : FORWARD_NONE;
    acc->forward_number = text_or(key("SIP_CONTACT%d_FORWARD_NUMBER", k), "");
    DBG("server:%s domain:%s proxy:%s", acc->server.c_str(), acc->home_domain.c_str(), acc->proxy.c_str());
    set_resolved_proxy(acc.get(), p, acc->proxy);
    const auto expiry = key("SIP_CONTACT%d_EXPIRED", k);
    acc->expiry = filled(expiry) ? atoi32(expiry->c_str()) : DEFAULT_EXPIRY;
    const auto mwi_expiry = key("SIP_CONTACT%d_SUBSCRIBE_EXPIRED", k);
    // A configured 0 also becomes the default here, whereas an expiry of 0 above is kept as 0.
    acc->mwi_expiry = filled(mwi_expiry) ? atoi32(mwi_expiry->c_str()) : 0;
    if (acc->mwi_expiry == 0)
        acc->mwi_expiry = DEFAULT_MWI_EXPIRY;
    const auto call_wait = key("SIP_CONTACT%d_CALL_WAIT", k);
    acc->call_waiting = call_wait ? atoi32(call_wait->c_str()) : cmdline.call_waiting;
    const auto early_media = key("SIP_CONTACT%d_EARLY_MEDIA", k);
    acc->early_media = early_media ? atoi32(early_media->c_str()) : 0;
    // Must be set before alias_set_codecs, which picks the audio device by this index.
    acc->index = k;
    if (cmdline.alias_codec)
        alias_set_codecs(acc.get());
    if (grp->aliases.push_back(acc.get()) < 0) {
        LOG_ALWAYS_ERR("insert alias error\n");
        return slot_result::failed;
    }
    acc.release();
    return slot_result::made;
}

// The peer-to-peer account in group 0: the gateway's own address as server,
// proxy and identity.
bool add_p2p_account(group *g)
{
    alias_ptr acc(alias_create(g));
    if (!acc || !add_p2p_contact(acc.get()))
        return false;
    acc->server = acc->default_contact->user;
    acc->proxy = acc->server;
    acc->home_domain = acc->server;
    acc->forward_number.clear();
    if (cmdline.alias_codec)
        alias_set_codecs(acc.get());
    if (g->aliases.push_back(acc.get()) < 0) {
        LOG_ALWAYS_ERR("insert alias error\n");
        return false;
    }
    acc.release();
    cmdline.noalive = 0;
    cmdline.p2p = P2P_MODE_ACTIVE;
    return true;
}

}  // namespace

// The groups are made first because lines and accounts name them by number. The local table owns
// them until the last loop, so an early return before it releases the groups built so far.
int phone_set_config_from_syscfg(phone *p)
{
    const int n = read_phone_keys(p);
    if (n < 0)
        return -1;
    std::vector<group_ptr> groups;
    for (int g = 0; g < n; g++) {
        groups.emplace_back(group_create(p));
        if (!groups.back()) {
            LOG_ALWAYS_ERR("group create error!\n");
            return -1;
        }
    }
    if (read_lines(groups) < 0)
        return -1;
    bool any_account = false;
    for (int k = 0; k < CONFIG_ACCOUNT_SLOTS; k++) {
        const slot_result r = read_account(p, groups, k);
        if (r == slot_result::failed)
            return -1;
        any_account = any_account || r == slot_result::made;
    }
    // Without groups there is no group 0 to hold the peer-to-peer account.
    if (cmdline.p2p != 0 && !any_account && !groups.empty() && !add_p2p_account(groups[0].get()))
        return -1;
    // Pushing at the front reverses the order: groups 0, 1, 2 end up as 2, 1, 0 in the phone. A
    // group needs at least one line and one account to be handed over.
    for (group_ptr &g : groups) {
        if (g->lines.empty() || g->aliases.empty())
            continue;  // released with the table
        if (p->groups.push_front(g.get()) < 0) {
            LOG_ALWAYS_ERR("push group error\n");
            return -1;
        }
        g.release();
    }
    return 0;
}
