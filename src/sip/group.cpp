/*
 * Creates and empties groups, and searches their lines and aliases. The searches pass a compare
 * callback to the lists, and the group_match functions turn the result back into 0 or 1, so that
 * they can serve as callbacks over a list of groups.
 */
#include "sip/group.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "line/line.h"
#include "phone/call.h"
#include "phone/phone.h"

int group_init(group *g, phone *owner)
{
    if (!g)
        return -1;
    record_reset(*g, "group", owner, record_free_as<group, group_free>);
    g->lines.init<line_free>(KLIST_UNSORTED);
    g->aliases.init<alias_free>(KLIST_UNSORTED);
    return 0;
}

group *group_create(phone *owner)
{
    auto *g = new (std::nothrow) group;
    if (!g) {
        DBG_ERR("malloc fail: %m");
        return nullptr;
    }
    group_init(g, owner);
    // Set after group_init, which clears the record; group_release deletes only a group that
    // carries this marker.
    g->marker = RECORD_MARKER_CREATE;
    return g;
}

int group_free(group *g)
{
    if (!g)
        return -1;
    g->lines.destroy();
    g->aliases.destroy();
    return 0;
}

int group_release(group *g)
{
    if (group_free(g) < 0)
        return -1;
    // Still readable here, because group_free empties the lists but leaves the record in place.
    if (g->marker == RECORD_MARKER_CREATE)
        delete g;
    return 0;
}

alias *group_find_alias_by_id(group *g, int *id) { return g->aliases.find_if<int, alias_id_cmp>(id); }

namespace {

// Holds references only, so it must not outlive the strings passed to the search.
struct dialog_id {
    const std::string &call_id;
    const std::string &local_tag;
    const std::string &remote_tag;
};

// A call without a dialog, or whose dialog has no remote tag yet, never matches, not even an empty
// from-tag.
int call_dialog_id_cmp(call *c, const dialog_id *id)
{
    const sip_dialog *d = c->dialog.get();
    return d && d->call_id == id->call_id && d->local_tag == id->local_tag && d->remote_tag &&
                   *d->remote_tag == id->remote_tag
               ? 0
               : 1;
}

}  // namespace

call *group_find_call_by_replaces(group *g, const std::string &call_id, const std::string &to_tag,
                                  const std::string &from_tag)
{
    const dialog_id id{call_id, to_tag, from_tag};
    for (line *l : g->lines) {
        // The current call is tested by itself, before the search of the pending list.
        if (l->call && call_dialog_id_cmp(l->call, &id) == 0)
            return l->call;
        if (call *p = l->pending.find_if<const dialog_id, call_dialog_id_cmp>(&id))
            return p;
    }
    return nullptr;
}

int group_match_contact_user(group *g, const char *user)
{
    return g->aliases.find_if<const char, alias_match_contact_user>(user) ? 0 : 1;
}

int group_match_prefix_available(group *g, const char *number)
{
    return g->aliases.find_if<const char, alias_match_prefix_available>(number) ? 0 : 1;
}

int group_match_prefix(group *g, const char *number)
{
    return g->aliases.find_if<const char, alias_match_prefix>(number) ? 0 : 1;
}
