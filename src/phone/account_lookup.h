// The accounts a line's calls and messages go through.
#pragma once

struct alias;
struct group;

// The group's first registered account; in peer-to-peer mode P2P_MODE_ACTIVE
// without one, the group's first account.  nullptr when none.
alias *phone_get_default_alias(group *g);
// The first account whose index is n + 2 (n itself with --roip), or nullptr.
alias *phone_get_alias_by_index(group *g, int n);
