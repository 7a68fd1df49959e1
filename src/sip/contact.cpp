/*
 * Makes, frees and matches the identities of an account. Prefix matching runs contact_prefix_cmp
 * over a contact's own prefixes, and the available variant adds contact_unavailable, which looks
 * up the owning account and its group; a contact without both counts as unavailable.
 */
#include "sip/contact.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "line/line.h"
#include "sip/alias.h"
#include "sip/group.h"

int contact_init(contact *c, alias *owner)
{
    if (!c)
        return -1;
    record_reset(*c, "contact", owner, record_free_as<contact, contact_free>);
    return 0;
}

contact *contact_create(alias *owner)
{
    auto *c = new (std::nothrow) contact;
    if (!c) {
        DBG_ERR("malloc fail: %m");
        return nullptr;
    }
    contact_init(c, owner);
    c->marker = RECORD_MARKER_CREATE;
    return c;
}

int contact_free(contact *c)
{
    if (!c)
        return -1;
    // Wiped before either way of release; explicit_bzero is used because a plain fill just before
    // the delete could be optimised away.
    explicit_bzero(c->password.data(), c->password.size());
    if (c->marker == RECORD_MARKER_CREATE) {
        delete c;
        return 0;
    }
    c->user.clear();
    c->login.clear();
    c->password.clear();
    c->www_challenge.reset();
    c->proxy_challenge.reset();
    c->authorization.reset();
    c->proxy_authorization.reset();
    c->saved_from.reset();
    return 0;
}

int contact_cmp(contact *c, contact *other)
{
    const int r = strcmp(c->user.c_str(), other->user.c_str());
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

int contact_match_reg_trans(contact *c, sip_transaction *txn) { return c->reg_txn == txn ? 0 : 1; }

int contact_match_index(contact *c, int *index) { return c->index == *index ? 0 : 1; }

int contact_prefix_cmp(const char *prefix, const char *number)
{
    if (!prefix || !number)
        return -1;
    DBG_CHECKPOINT();
    // Only the prefix's length is compared: "00" matches "0049", but prefix "0049" does not match
    // "00". An empty prefix matches every number.
    const int r = strncmp(prefix, number, strlen(prefix));
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

static bool contact_has_prefix_of(const contact &c, const char *number)
{
    for (const std::string &prefix : c.gw_prefixes)
        if (contact_prefix_cmp(prefix.c_str(), number) == 0)
            return true;
    return false;
}

int contact_match_prefix(contact *c, const char *number) { return contact_has_prefix_of(*c, number) ? 0 : -1; }

int contact_match_prefix_available(contact *c, const char *number)
{
    return contact_unavailable(c) == 0 && contact_has_prefix_of(*c, number) ? 0 : -1;
}

int contact_unavailable(contact *c)
{
    auto *a = static_cast<alias *>(find_owner_by_name(c, "alias"));
    auto *g = static_cast<group *>(find_owner_by_name(c, "group"));
    // Call waiting other than 0 makes the contact unavailable whatever the lines do, so
    // contact_match_prefix_available passes such accounts by.
    if (!a || !g || a->call_waiting != 0)
        return 1;
    return g->lines.find_if<void, line_busy_check>(nullptr) ? 0 : 1;
}
