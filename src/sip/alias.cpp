/*
 * Makes and frees accounts and answers the questions by which a group's list searches them. The
 * match functions are callbacks that return 0 for a match; those about users and prefixes pass the
 * question on to the account's contacts, so an account can match through any of its identities. An
 * account is made by alias_create, then filled and, with --alias-codec, given its codecs by
 * alias_set_codecs, which needs the table that alias_init made.
 */
#include "sip/alias.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "core/log.h"
#include "core/options.h"
#include "line/line_codecs.h"
#include "mg/mgmap.h"
#include "mg/mgproto.h"
#include "sip/group.h"

int alias_init(alias *a, group *owner)
{
    if (!a)
        return -1;
    record_reset(*a, "alias", owner, record_free_as<alias, alias_free>);
    // Unsorted keeps the contacts in the order they were added, on which sipmsg_first_user and the
    // last resort of sipmsg_find_contact depend.
    a->contacts.init<contact_free, contact_cmp>(KLIST_UNSORTED);
    if (cmdline.alias_codec && sdpneg_init(a->codecs) != 0) {
        DBG_ERR("rfc3264 init error!\n");
        return -1;
    }
    return 0;
}

alias *alias_create(group *owner)
{
    auto *a = new (std::nothrow) alias;
    if (!a) {
        LOG_ALWAYS_ERR("malloc fail: %m\n");
        exit(-1);
    }
    if (alias_init(a, owner) < 0) {
        // Deleted directly: without the marker, alias_free would only clear the record and not
        // free it.
        delete a;
        return nullptr;
    }
    a->marker = RECORD_MARKER_CREATE;
    return a;
}

int alias_free(alias *a)
{
    if (!a)
        return -1;
    if (a->marker == RECORD_MARKER_CREATE) {
        delete a;
        return 0;
    }
    a->codecs.reset();
    a->resolved_proxy.clear();
    return 0;
}

contact *alias_get_contact_by_index(alias *a, int *index)
{
    return a->contacts.find_if<int, contact_match_index>(index);
}

const std::string *sipmsg_first_user(alias *a)
{
    contact *c = a->contacts.first();
    return c ? &c->user : nullptr;
}

// The user must not be null, since it is compared with a std::string; the comparison is exact and
// case counts.
static contact *alias_contact_of_user(alias &a, const char *user)
{
    for (contact *c : a.contacts)
        if (c->user == user)
            return c;
    return nullptr;
}

contact *sipmsg_find_contact(alias *a, const char *user)
{
    // With users 100 and 200 and the prefix 9 on 200, "200" finds the second by name, "9123" finds
    // it by prefix while it is available, and "300" falls back to 100.
    if (contact *c = alias_contact_of_user(*a, user))
        return c;
    if (contact *c = a->contacts.find_if<const char, contact_match_prefix_available>(user))
        return c;
    return a->contacts.first();
}

int group_alias_cmp(alias *a, const char *user) { return alias_contact_of_user(*a, user) ? 0 : 1; }

int alias_match_contact_user(alias *a, const char *user) { return alias_contact_of_user(*a, user) ? 0 : 1; }

int alias_match_registered_user(alias *a, const char *user)
{
    return a->state == ALIAS_STATE_REGISTERED && alias_contact_of_user(*a, user) ? 0 : 1;
}

int alias_match_forward_user(alias *a, const char *user)
{
    return alias_contact_of_user(*a, user) && a->forward_type != FORWARD_NONE && !a->forward_number.empty() ? 0 : -1;
}

int alias_match_prefix_available(alias *a, const char *number)
{
    return a->contacts.find_if<const char, contact_match_prefix_available>(number) ? 0 : 1;
}

int alias_match_prefix(alias *a, const char *number)
{
    return a->contacts.find_if<const char, contact_match_prefix>(number) ? 0 : 1;
}

int alias_match_reg_trans(alias *a, sip_transaction *txn)
{
    return a->contacts.find_if<sip_transaction, contact_match_reg_trans>(txn) ? 0 : -1;
}

int alias_match_inv_trans(alias *a, sip_transaction *txn) { return a->inv_txn == txn ? 0 : 1; }
int alias_match_sub_trans(alias *a, sip_transaction *txn) { return a->sub_txn == txn ? 0 : 1; }
int alias_match_bye_trans(alias *a, sip_transaction *txn) { return a->bye_txn == txn ? 0 : 1; }

int alias_id_cmp(alias *a, int *id)
{
    DBG("lpst_alias->i_id=%d li_id=%d", a->index, *id);
    return a->index == *id ? 0 : 1;
}

int alias_count_registered(alias *a, int *count)
{
    if (a->state == ALIAS_STATE_REGISTERED)
        ++*count;
    return 0;
}

static int sign_of(int r) { return r > 0 ? 1 : (r < 0 ? -1 : 0); }

int alias_prefix_cmp(const char *entry, const char *source)
{
    if (!entry || !source)
        return -1;
    const std::string_view e(entry);
    std::string_view s(source);
    if (!e.empty() && e.back() == '.')
        return sign_of(s.compare(0, e.size(), e));  // "a.b.c." from "a.b.c.x"
    if (e.find(':') == std::string_view::npos)
        s = s.substr(0, s.find(':'));  // an address alone takes any port
    return sign_of(s.compare(e));
}

int alias_set_codecs(alias *a)
{
    const device_info device = mg_audio_device_from_pref(a->index, "mg");
    codecs_from_devices(a->codecs.get(), std::span<const device_info>(&device, 1), false);
    return 0;
}
