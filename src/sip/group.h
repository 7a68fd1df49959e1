// A set of lines sharing a set of SIP accounts: calls for any identity of the
// group's accounts are offered to its lines, and its lines call through them.
#pragma once
#include <memory>
#include <string>

#include "core/klist.h"
#include "core/record.h"
#include "sip/alias.h"

struct call;
struct line;
struct phone;

// Kind "group", owner the phone, kept in the phone's group list.  Owns its
// lines and aliases.
struct group : record_header {
    klist_of<line> lines;      // unsorted
    klist_of<alias> aliases;   // in configuration order; compare group_alias_cmp
    std::string line_prefix_cmp;  // the called number during prefix hunting
};

// Clears the record (both lists empty): kind "group", owner `owner`.  0, -1 for none.
int group_init(group *g, phone *owner);
// A heap group (marker RECORD_MARKER_CREATE), or nullptr when memory runs out.
group *group_create(phone *owner);
// Empties both lists, releasing every line and alias; the record itself stays.  0, -1 for none.
int group_free(group *g);
// group_free, then the record itself when it is a heap one: the phone's group
// list frees its items with it.  0, -1 for none.
int group_release(group *g);

alias *group_find_alias_by_id(group *g, int *id);
// The dialog a Replaces header names (RFC 3891: Call-ID, then to-tag
// against our local tag and from-tag against the remote tag, all exact),
// line by line: the current call, then the pending calls.  nullptr when none.
call *group_find_call_by_replaces(group *g, const std::string &call_id, const std::string &to_tag,
                                  const std::string &from_tag);

// Match callbacks over the phone's groups: 0 is a match, else 1.
int group_match_contact_user(group *g, const char *user);
int group_match_prefix_available(group *g, const char *number);
int group_match_prefix(group *g, const char *number);

// Holds a group not yet handed to the phone's list.
struct group_deleter {
    void operator()(group *g) const { group_release(g); }
};
using group_ptr = std::unique_ptr<group, group_deleter>;
