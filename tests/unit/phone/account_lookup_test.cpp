// The accounts calls and messages go through.
#include <gtest/gtest.h>

#include "core/options.h"
#include "phone/account_lookup.h"
#include "phone_records.h"

namespace {

TEST(AccountLookupTest, DefaultAndByIndex)
{
    cmdline = cmdline_options{};
    phone_records r;
    group *g = r.add_group();
    EXPECT_EQ(nullptr, phone_get_default_alias(g));
    alias *first = r.add_alias(g, 2, {"1"});
    alias *second = r.add_alias(g, 3, {"2"});
    alias *third = r.add_alias(g, 4, {"3"});
    EXPECT_EQ(nullptr, phone_get_default_alias(g));
    cmdline.p2p = 1;
    EXPECT_EQ(nullptr, phone_get_default_alias(g));
    // With no account registered, only this mode falls back to the first one; the value 1 above
    // does not.
    cmdline.p2p = P2P_MODE_ACTIVE;
    EXPECT_EQ(first, phone_get_default_alias(g));
    third->state = ALIAS_STATE_REGISTERED;
    // An account that is unregistering does not count, so the later one is chosen. Once both are
    // registered, list order decides.
    second->state = ALIAS_STATE_UNREGISTERING;
    EXPECT_EQ(third, phone_get_default_alias(g));
    second->state = ALIAS_STATE_REGISTERED;
    EXPECT_EQ(second, phone_get_default_alias(g));

    EXPECT_EQ(first, phone_get_alias_by_index(g, 0));
    EXPECT_EQ(third, phone_get_alias_by_index(g, 2));
    EXPECT_EQ(nullptr, phone_get_alias_by_index(g, 3));
    // With this option the index is matched against the number given to add_alias (2, 3, 4)
    // instead of the position, so 4 finds the third and 0 finds none.
    cmdline.roip = 1;
    EXPECT_EQ(third, phone_get_alias_by_index(g, 4));
    EXPECT_EQ(nullptr, phone_get_alias_by_index(g, 0));
    EXPECT_EQ(nullptr, phone_get_alias_by_index(nullptr, 0));
    // The options are global, so they are put back for the tests that follow.
    cmdline = cmdline_options{};
}

}  // namespace
