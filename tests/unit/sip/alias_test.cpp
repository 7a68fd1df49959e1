// Accounts, identities and groups: the records, their owner chains and the
// match callbacks other units run over them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/options.h"
#include "core/syscfg.h"
#include "parser/sdpneg.h"
#include "phone_records.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"

namespace {

// Builds groups, lines, accounts and contacts with phone_records and runs the lookup and match
// callbacks over them. The match callbacks return 0 for a match and 1 or -1 otherwise, and the
// tables mostly pin the exact value. Tests change fields such as the account state, call waiting
// or a line's state between checks, so the callbacks must judge the records as they are at the
// time of the call. The fixture resets the global cmdline around each test because some results
// depend on it.
struct AliasTest : ::testing::Test {
    phone_records r;
    void SetUp() override { cmdline = cmdline_options{}; }
    void TearDown() override
    {
        cmdline = cmdline_options{};
        // AliasSetCodecsFollowsThePreferenceOfItsPort switches the source to the environment, and
        // the setting is global.
        config_source = CONFIG_SOURCE_NONE;
    }
};

TEST_F(AliasTest, RecordsKnowTheirKindMarkerAndOwnerChain)
{
    group *g = r.add_group();
    alias *al = r.add_alias(g, 3, {"100"});
    contact *c = al->contacts.first();
    EXPECT_STREQ("contact", c->kind);
    // A record made on the heap carries the CREATE marker, while one set up in place by
    // contact_init, as below, carries INIT.
    EXPECT_EQ(RECORD_MARKER_CREATE, c->marker);
    EXPECT_EQ(1, c->out_cseq);
    EXPECT_EQ(1, c->inv_cseq);
    EXPECT_EQ(al, find_owner_by_name(c, "ALIAS"));
    EXPECT_EQ(g, find_owner_by_name(c, "group"));
    EXPECT_EQ(&r.ph, phone_of(c));
    EXPECT_EQ(r.a.get(), app_of(c));

    // Lives on the stack, so contact_free may clear its contents but must not delete it. The
    // checks after the free rely on that.
    contact in_place;
    ASSERT_EQ(0, contact_init(&in_place, al));
    EXPECT_EQ(RECORD_MARKER_INIT, in_place.marker);
    in_place.password = "secret";
    EXPECT_EQ(0, contact_free(&in_place));  // an in-place record stays, emptied
    EXPECT_TRUE(in_place.password.empty());
    EXPECT_EQ(-1, contact_free(nullptr));
    EXPECT_EQ(-1, alias_free(nullptr));
    EXPECT_EQ(-1, group_free(nullptr));

    // group_free empties a group and leaves the record: a heap group is
    // released by the phone's list with group_release.
    group kept;
    ASSERT_EQ(0, group_init(&kept, &r.ph));
    r.add_line(&kept, 1);
    r.add_alias(&kept, 0, {"1"});
    EXPECT_EQ(0, group_free(&kept));
    // Reading the record after group_free is valid because it stays in place. Its lists must be
    // empty, while its kind is kept.
    EXPECT_EQ(0, kept.lines.count());
    EXPECT_EQ(0, kept.aliases.count());
    EXPECT_STREQ("group", kept.kind);
}

TEST_F(AliasTest, AliasInitMakesTheCodecTableOnlyWithAliasCodec)
{
    group *g = r.add_group();
    alias plain;
    ASSERT_EQ(0, alias_init(&plain, g));
    EXPECT_EQ(nullptr, plain.codecs);
    // The option counts at the moment of alias_init: the account made before this line has no
    // table, the one after it has.
    cmdline.alias_codec = 1;
    alias own;
    ASSERT_EQ(0, alias_init(&own, g));
    EXPECT_NE(nullptr, own.codecs);
    EXPECT_EQ(0, alias_free(&own));
    EXPECT_EQ(nullptr, own.codecs);
}

// Made-up addresses that serve as distinct keys. No transaction lies behind them, so a callback
// may compare the pointers but must not read through them.
sip_transaction *const REG = reinterpret_cast<sip_transaction *>(0x1000);
sip_transaction *const INV = reinterpret_cast<sip_transaction *>(0x2000);
sip_transaction *const SUB = reinterpret_cast<sip_transaction *>(0x3000);
sip_transaction *const BYE = reinterpret_cast<sip_transaction *>(0x4000);
sip_transaction *const OTHER = reinterpret_cast<sip_transaction *>(0x5000);

TEST_F(AliasTest, MatchCallbacksOfAnAccount)
{
    group *g = r.add_group();
    r.add_line(g, 1, LINE_STATE_IDLE);
    alias *al = r.add_alias(g, 7, {"100", "200"});
    // The REGISTER transaction belongs to a contact, here the second, while the other three belong
    // to the account. alias_match_reg_trans therefore has to search the contacts.
    al->contacts.next(al->contacts.first())->reg_txn = REG;
    al->contacts.first()->gw_prefixes = {"0049", "0033"};
    al->inv_txn = INV;
    al->sub_txn = SUB;
    al->bye_txn = BYE;
    // Needed by the alias_match_prefix_available rows, together with the idle line: an account
    // with call waiting does not match there.
    al->call_waiting = 0;
    struct row {
        const char *name;
        int (*fn)(alias *, const char *);
        const char *key;
        int expected;
    } rows[] = {
        {"group_alias_cmp", group_alias_cmp, "200", 0},
        {"group_alias_cmp", group_alias_cmp, "20", 1},
        {"alias_match_contact_user", alias_match_contact_user, "100", 0},
        {"alias_match_contact_user", alias_match_contact_user, "1000", 1},
        {"alias_match_registered_user", alias_match_registered_user, "100", 1},  // not registered
        {"alias_match_forward_user", alias_match_forward_user, "100", -1},        // no forward type
        {"alias_match_prefix", alias_match_prefix, "0049301234", 0},
        {"alias_match_prefix", alias_match_prefix, "0044301234", 1},
        {"alias_match_prefix", alias_match_prefix, "004", 1},  // the prefix must begin the number whole
        {"alias_match_prefix_available", alias_match_prefix_available, "0033123", 0},
        {"alias_match_prefix_available", alias_match_prefix_available, "0034123", 1},
    };
    // User names must be equal as a whole, so neither "20" nor "1000" matches. For prefixes the
    // number may be longer: "0049301234" begins with "0049", but "004" is too short to hold it.
    for (const row &rw : rows)
        EXPECT_EQ(rw.expected, rw.fn(al, rw.key)) << rw.name << " " << rw.key;

    // The same lookup failed in the table above; the account's state is what changes the answer.
    al->state = ALIAS_STATE_REGISTERED;
    EXPECT_EQ(0, alias_match_registered_user(al, "200"));
    // Forwarding needs both a type and a number. They are set one at a time to show that the type
    // alone still gives -1.
    al->forward_type = FORWARD_BUSY;
    EXPECT_EQ(-1, alias_match_forward_user(al, "200"));  // no forward number
    al->forward_number = "555";
    EXPECT_EQ(0, alias_match_forward_user(al, "200"));
    // With forwarding complete, the user must still be one of the account's own.
    EXPECT_EQ(-1, alias_match_forward_user(al, "300"));

    struct trow {
        int (*fn)(alias *, sip_transaction *);
        sip_transaction *key;
        int expected;
    } trows[] = {
        {alias_match_reg_trans, REG, 0}, {alias_match_reg_trans, OTHER, -1}, {alias_match_inv_trans, INV, 0},
        {alias_match_inv_trans, SUB, 1}, {alias_match_sub_trans, SUB, 0},    {alias_match_sub_trans, BYE, 1},
        {alias_match_bye_trans, BYE, 0}, {alias_match_bye_trans, INV, 1},
    };
    for (const trow &t : trows)
        EXPECT_EQ(t.expected, t.fn(al, t.key));

    // The id goes in by pointer, and it is the account's index 7, not its position in the group,
    // where it is the first.
    int id = 7;
    EXPECT_EQ(0, alias_id_cmp(al, &id));
    EXPECT_EQ(al, group_find_alias_by_id(g, &id));
    id = 6;
    EXPECT_EQ(nullptr, group_find_alias_by_id(g, &id));
    int index = 1;
    EXPECT_EQ("200", alias_get_contact_by_index(al, &index)->user);
    index = 3;
    EXPECT_EQ(nullptr, alias_get_contact_by_index(al, &index));
    EXPECT_EQ("100", *sipmsg_first_user(al));

    int registered = 0;
    alias *other = r.add_alias(g, 8, {"300"});
    // The callback adds to the counter it is handed, so the caller starts it at 0. The new account
    // is not registered and leaves the count at 1.
    for (alias *x : g->aliases)
        alias_count_registered(x, &registered);
    EXPECT_EQ(1, registered);
    // Matching by contact user does not require a registered account: one that is unregistering is
    // still found.
    other->state = ALIAS_STATE_UNREGISTERING;
    EXPECT_EQ(0, group_match_contact_user(g, "300"));
    EXPECT_EQ(1, group_match_contact_user(g, "301"));
    // A number equal to the prefix, with nothing after it, counts as a match.
    EXPECT_EQ(0, group_match_prefix(g, "0033"));
    EXPECT_EQ(1, group_match_prefix(g, "0039"));
}

TEST_F(AliasTest, ContactCallbacks)
{
    group *g = r.add_group();
    alias *al = r.add_alias(g, 0, {"100", "200"});
    contact *a = al->contacts.first();
    contact *b = al->contacts.next(a);
    EXPECT_EQ(0, contact_cmp(a, a));
    // The sign gives an order, the earlier contact first, so swapping the arguments swaps the
    // sign.
    EXPECT_EQ(-1, contact_cmp(a, b));
    EXPECT_EQ(1, contact_cmp(b, a));
    int index = 1;
    EXPECT_EQ(1, contact_match_index(a, &index));
    EXPECT_EQ(0, contact_match_index(b, &index));
    b->reg_txn = REG;
    EXPECT_EQ(0, contact_match_reg_trans(b, REG));
    EXPECT_EQ(1, contact_match_reg_trans(a, REG));
    // The results have the signs of a strncmp over the prefix length. "0049" against "004" gives 1
    // because the number ends where the prefix has '9'; against "0050" it gives -1 because '4' is
    // below '5'. An empty prefix takes any number.
    struct row {
        const char *prefix;
        const char *number;
        int expected;
    } rows[] = {
        {"0049", "004930", 0}, {"0049", "0049", 0}, {"0049", "004", 1}, {"0049", "0050", -1}, {"", "1", 0},
    };
    for (const row &rw : rows)
        EXPECT_EQ(rw.expected, contact_prefix_cmp(rw.prefix, rw.number)) << rw.prefix << " " << rw.number;
    // A null argument gives -1, so it reads as no match, not as the match an empty prefix gives.
    EXPECT_EQ(-1, contact_prefix_cmp(nullptr, "1"));
    EXPECT_EQ(-1, contact_prefix_cmp("1", nullptr));
}

// An identity is available for prefix selection while a line of its group
// is free and the account keeps no call waiting.
TEST_F(AliasTest, PrefixAvailabilityFollowsLinesAndCallWaiting)
{
    group *g = r.add_group();
    line *l = r.add_line(g, 1, LINE_STATE_CONNECTED);
    alias *al = r.add_alias(g, 0, {"100"});
    contact *c = al->contacts.first();
    c->gw_prefixes = {"12"};
    struct row {
        int state;
        int call_waiting;
        int unavailable;
    } rows[] = {
        {LINE_STATE_CONNECTED, 0, 1},
        {LINE_STATE_IDLE, 0, 0},
        {LINE_STATE_IDLE, 1, 1},  // with call waiting it never matches
    };
    // The rows change the same line and account, so availability must follow the current fields
    // and not a result kept from before.
    for (const row &rw : rows) {
        l->nm_state = rw.state;
        al->call_waiting = rw.call_waiting;
        EXPECT_EQ(rw.unavailable, contact_unavailable(c));
        EXPECT_EQ(rw.unavailable ? -1 : 0, contact_match_prefix_available(c, "1234"));
        // The plain prefix match ignores availability and succeeds in all three rows.
        EXPECT_EQ(0, contact_match_prefix(c, "1234"));
    }
}

TEST_F(AliasTest, SipmsgFindContactPrefersUserThenPrefixThenTheFirst)
{
    group *g = r.add_group();
    r.add_line(g, 1, LINE_STATE_IDLE);
    alias *al = r.add_alias(g, 0, {"100", "200", "300"});
    contact *second = al->contacts.next(al->contacts.first());
    contact *third = al->contacts.next(second);
    // "991" begins with both "9" and "99", and the second contact wins as the earlier one in the
    // list. "981" fits "9" alone and so goes to the third.
    third->gw_prefixes = {"9"};
    second->gw_prefixes = {"99"};
    EXPECT_EQ(second, sipmsg_find_contact(al, "200"));
    EXPECT_EQ(second, sipmsg_find_contact(al, "991"));   // the first contact whose prefix takes it
    EXPECT_EQ(third, sipmsg_find_contact(al, "981"));
    // Neither a user nor a prefix fits, so the first contact is the fallback.
    EXPECT_EQ(al->contacts.first(), sipmsg_find_contact(al, "555"));
    // Call waiting makes the identities unavailable, and "991", which found the second contact
    // above, now falls back to the first.
    al->call_waiting = 1;  // prefix selection needs an available identity
    EXPECT_EQ(al->contacts.first(), sipmsg_find_contact(al, "991"));
    // An account without contacts has nothing to fall back on, so the lookup gives null and
    // callers must allow for it.
    alias empty;
    ASSERT_EQ(0, alias_init(&empty, g));
    EXPECT_EQ(nullptr, sipmsg_find_contact(&empty, "1"));
    EXPECT_EQ(nullptr, sipmsg_first_user(&empty));
}

// A full address trusts exactly that address (and port when it has one);
// only the a.b.c.x form is a prefix.
TEST_F(AliasTest, TrustedSourcesCompareAddressesNotTextPrefixes)
{
    struct row {
        const char *entry;
        const char *source;
        bool match;
    } rows[] = {
        {"10.0.0.1", "10.0.0.1:5060", true},
        {"10.0.0.1", "10.0.0.1:50600", true},
        {"10.0.0.1", "10.0.0.10:5060", false},
        {"10.0.0.1", "10.0.0.199:5060", false},
        {"10.0.0.1:5060", "10.0.0.1:5060", true},
        {"10.0.0.1:5060", "10.0.0.1:50600", false},
        {"10.0.0.1:5060", "10.0.0.10:5060", false},
        {"10.0.0.1:5060", "10.0.0.1:506", false},
        {"10.0.0.", "10.0.0.10:5060", true},
        {"10.0.0.", "10.0.0.1:50600", true},
        {"10.0.0.", "10.0.1.1:5060", false},
        {"10.0.0.", "110.0.0.1:5060", false},
    };
    // The comparison with 0 leaves the value for a mismatch open; the null cases below do pin -1.
    for (const row &rw : rows)
        EXPECT_EQ(rw.match, alias_prefix_cmp(rw.entry, rw.source) == 0) << rw.entry << " against " << rw.source;
    EXPECT_EQ(-1, alias_prefix_cmp(nullptr, "1.2.3.4:5"));
    EXPECT_EQ(-1, alias_prefix_cmp("1.2.3.4", nullptr));
}

TEST_F(AliasTest, GroupFindsTheCallAReplacesHeaderNames)
{
    group *g = r.add_group();
    line *l1 = r.add_line(g, 1);
    line *l2 = r.add_line(g, 2);
    // Writes through c->dialog, so it must be given a call that has one. It returns the call so
    // that creation and tagging fit in one statement.
    auto tags = [](call *c, const char *local, const char *remote) {
        c->dialog->local_tag = local;
        c->dialog->remote_tag = remote;
        return c;
    };
    // The calls named current1 and current2 share a Call-ID on different lines, so a search that
    // stopped at the first equal Call-ID would miss the second.
    call *current1 = tags(r.add_call(l1, "abc@10.0.0.1", true), "ours", "theirs");
    call *held = tags(r.add_call(l2, "held-1@host", false), "h1", "h2");
    call *current2 = tags(r.add_call(l2, "abc@10.0.0.1", true), "ours2", "theirs2");
    r.add_call(l1, nullptr, false);  // a pending call without dialog matches nothing
    // The to-tag is compared with our local tag and the from-tag with the remote one, and both
    // must be equal. Swapped tags, an empty from-tag or text after the Call-ID find nothing.
    const struct {
        const char *call_id, *to_tag, *from_tag;
        call *found;
    } cases[] = {
        {"abc@10.0.0.1", "ours", "theirs", current1},
        {"abc@10.0.0.1", "ours2", "theirs2", current2},  // the same Call-ID: the tags decide
        {"held-1@host", "h1", "h2", held},
        {"abc@10.0.0.1", "theirs", "ours", nullptr},      // to-tag is our tag, from-tag theirs
        {"abc", "ours", "theirs", nullptr},               // no prefix of a Call-ID
        {"abc@10.0.0.1;x", "ours", "theirs", nullptr},
        {"abc@10.0.0.1", "ours", "", nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.found, group_find_call_by_replaces(g, c.call_id, c.to_tag, c.from_tag))
            << c.call_id << " " << c.to_tag << " " << c.from_tag;
}

// With --alias-codec an account's table follows the codec preference of the
// port of its index, each codec-map row once, telephone-event with --obddtmf 1.
TEST_F(AliasTest, AliasSetCodecsFollowsThePreferenceOfItsPort)
{
    // Set before add_alias, since the codec table is made when the account is initialised.
    cmdline.alias_codec = 1;
    cmdline.obddtmf = 1;
    // The payload type that telephone-event gets in the resulting table.
    cmdline.dtmf = 110;
    config_source = CONFIG_SOURCE_ENV;
    setenv("P4_AUDIO_CODEC_PREFERENCE", "g729,g729a,ulaw", 1);
    group *g = r.add_group();
    // Index 4 picks the port, hence the P4_ in the key set above.
    alias *al = r.add_alias(g, 4, {"100"});
    ASSERT_EQ(0, alias_set_codecs(al));
    unsetenv("P4_AUDIO_CODEC_PREFERENCE");
    std::vector<std::string> rtpmaps;
    // sdpneg_endof_codecs gives 0 while position i holds a codec, so the loop runs to the end of
    // the table.
    for (int i = 0; sdpneg_endof_codecs(al->codecs.get(), i) == 0; i++)
        rtpmaps.push_back(*sip_list_get(sdpneg_get_codec(al->codecs.get(), i)->attributes, 0)->value);
    // g729 and g729a lead to the same row, payload 18, which appears once. The order is that of
    // the preference, with telephone-event last.
    EXPECT_EQ((std::vector<std::string>{"18 G729/8000", "0 PCMU/8000", "110 telephone-event/8000"}), rtpmaps);
}

}  // namespace
