/*
 * Picks one of a group's accounts by walking its list in order, by registered state or by index; a
 * null group yields nullptr.
 */
#include "phone/account_lookup.h"

#include "core/options.h"
#include "sip/group.h"

alias *phone_get_default_alias(group *g)
{
    if (!g)
        return nullptr;
    for (alias *a : g->aliases)
        if (a->state == ALIAS_STATE_REGISTERED)
            return a;
    return cmdline.p2p == P2P_MODE_ACTIVE ? g->aliases.first() : nullptr;
}

alias *phone_get_alias_by_index(group *g, int n)
{
    if (!g)
        return nullptr;
    // n = 0 finds index 2, or index 0 with roip.
    const int index = cmdline.roip ? n : n + 2;
    for (alias *a : g->aliases)
        if (a->index == index)
            return a;
    return nullptr;
}
