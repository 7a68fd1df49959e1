// The call record: its release and the compares that find calls.
#include <gtest/gtest.h>

#include "core/options.h"
#include "phone/call.h"
#include "phone_records.h"
#include "transaction/sip_dialog.h"

namespace {

// call_free runs twice here, on a call the rig made and on one that lives on the stack. The stack
// one is still read afterwards, so freeing may only empty it.
TEST(Call, InitAndFree)
{
    phone_records r;
    group *g = r.add_group();
    line *l = r.add_line(g, 1);
    alias *al = r.add_alias(g, 0, {"100"});
    contact *ct = al->contacts.first();

    // cmdline is global and call_init reads it, so 97 must be in place before the call and is
    // cleared right after. The later check of te_payload thus shows that the call keeps its own
    // copy.
    cmdline.dtmf = 97;
    call in_place;
    ASSERT_EQ(0, call_init(&in_place, l));
    cmdline = cmdline_options{};
    EXPECT_STREQ("call", static_cast<record_header &>(in_place).kind);
    EXPECT_EQ(CALL_KIND_NORMAL, in_place.kind);
    EXPECT_EQ(RECORD_MARKER_INIT, in_place.marker);
    EXPECT_EQ(97, in_place.te_payload);
    EXPECT_EQ(0, in_place.dtmf_mode);
    EXPECT_EQ(&r.ph, phone_of(&in_place));

    call *c = r.add_call(l, "x", false);
    l->pending.take(c);
    // Set by hand to 2, so that the two frees can be told apart: the first leaves 1, the second 0.
    ct->active_calls = 2;
    c->contact = ct;
    c->pai_name = "Bob";
    l->rpid = "1234";
    EXPECT_EQ(0, call_free(c));
    EXPECT_EQ(1, ct->active_calls);  // this call no longer counts
    EXPECT_FALSE(l->rpid);

    in_place.contact = ct;
    in_place.dialog = std::make_unique<sip_dialog>();
    in_place.rpid_number = "5";
    EXPECT_EQ(0, call_free(&in_place));
    EXPECT_EQ(0, ct->active_calls);
    EXPECT_EQ(nullptr, in_place.dialog);
    EXPECT_FALSE(in_place.rpid_number);
    EXPECT_EQ(-1, call_free(nullptr));
}

// Unlike call_init, which leaves the line's count unchecked above, call_create is held to raising
// i_count, from 0 to 1.
TEST(Call, CreateCountsTheCallOnItsLine)
{
    phone_records r;
    line *l = r.add_line(r.add_group(), 1);
    cmdline.dtmf = 97;
    call *c = call_create(l);
    cmdline = cmdline_options{};
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(RECORD_MARKER_CREATE, c->marker);
    EXPECT_EQ(l, call_line(c));
    EXPECT_EQ(97, c->te_payload);
    EXPECT_EQ(0, c->mg_session);
    EXPECT_EQ(1, l->i_count);
    // The caller places it.
    EXPECT_EQ(nullptr, l->call);
    EXPECT_TRUE(l->pending.empty());
    EXPECT_EQ(0, call_free(c));
    EXPECT_EQ(1, l->i_count);  // nothing counts a call down
}

TEST(Call, Compares)
{
    phone_records r;
    line *l = r.add_line(r.add_group(), 1);
    call *a = r.add_call(l, "a", false);
    call *b = r.add_call(l, "b", false);
    // Made-up addresses will do because the compares only weigh pointers; nothing may dereference
    // these.
    auto *t1 = reinterpret_cast<sip_transaction *>(0x10);
    auto *t2 = reinterpret_cast<sip_transaction *>(0x20);
    a->inv_txn = t1;
    a->reinv_txn = t2;
    // As in strcmp, 0 means a match; 1 means the list search goes on.
    EXPECT_EQ(0, call_ptr_cmp(a, a));
    EXPECT_EQ(1, call_ptr_cmp(a, b));
    EXPECT_EQ(0, call_search_inv_trans_cmp(a, t1));
    EXPECT_EQ(1, call_search_inv_trans_cmp(a, t2));
    EXPECT_EQ(0, call_search_reinv_trans_cmp(a, t2));
    EXPECT_EQ(1, call_search_reinv_trans_cmp(b, t2));
    EXPECT_EQ(0, call_any_cmp(a, b));
    EXPECT_EQ(a, l->pending.find(b));  // the pending list's compare takes any call
}

}  // namespace
