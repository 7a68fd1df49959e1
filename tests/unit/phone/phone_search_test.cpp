// Look-ups by transaction and dialog over the phone's groups, lines and accounts.
#include <gtest/gtest.h>

#include <string>

#include "phone/phone_search.h"
#include "phone_records.h"
#include "txn_harness.h"

namespace {

// Makes distinct, non-null pointers that lead to no object: txn(1) is 0x1000, txn(2) 0x2000. That
// works because the searches only compare transaction pointers; one that followed such a pointer
// would crash.
sip_transaction *txn(int n) { return reinterpret_cast<sip_transaction *>(static_cast<uintptr_t>(0x1000 * n)); }

// Members are initialised in the order they are declared, so r has to come first and g2 before g1.
// Swapping the groups would change which one is searched first and with it the expected results.
struct PhoneSearch : ::testing::Test {
    phone_records r;
    group *g2 = r.add_group();  // searched first, as the group configured last
    group *g1 = r.add_group();
    line *l1 = r.add_line(g1, 1);
    line *l2 = r.add_line(g1, 2);
    line *l3 = r.add_line(g2, 3);
};

TEST_F(PhoneSearch, CallsByTransaction)
{
    // The last argument makes the call its line's current one; with false it is added to the
    // pending calls.
    call *cur1 = r.add_call(l1, "c1", true);
    call *held1 = r.add_call(l1, "h1", false);
    call *cur2 = r.add_call(l2, "c2", true);
    call *cur3 = r.add_call(l3, "c3", true);
    held1->reinv_txn = txn(1);
    cur2->reinv_txn = txn(1);  // line 1's pending calls come before line 2
    cur1->inv_txn = txn(2);
    cur3->inv_txn = txn(2);    // group 2 is searched first
    cur2->inv_txn = txn(3);
    held1->inv_txn = txn(4);
    EXPECT_EQ(held1, phone_search_call_by_reinv_trans(&r.ph, txn(1)));
    EXPECT_EQ(cur3, phone_search_call_by_inv_trans(&r.ph, txn(2)));
    EXPECT_EQ(cur2, phone_search_call_by_inv_trans(&r.ph, txn(3)));
    // The INVITE look-up for calls covers pending calls as well, unlike the one for lines checked
    // at the end.
    EXPECT_EQ(held1, phone_search_call_by_inv_trans(&r.ph, txn(4)));
    EXPECT_EQ(nullptr, phone_search_call_by_inv_trans(&r.ph, txn(5)));
    // Only a current call's INVITE names a line.
    EXPECT_EQ(l3, phone_search_line_by_inv_trans(&r.ph, txn(2)));
    EXPECT_EQ(l2, phone_search_line_by_inv_trans(&r.ph, txn(3)));
    EXPECT_EQ(nullptr, phone_search_line_by_inv_trans(&r.ph, txn(4)));
}

TEST_F(PhoneSearch, AccountsByTransaction)
{
    alias *a1 = r.add_alias(g1, 0, {"100", "101"});
    alias *a2 = r.add_alias(g1, 1, {"200"});
    alias *a3 = r.add_alias(g2, 2, {"300"});
    // Registration belongs to a contact, not to the account. It is put on the second contact, so a
    // search that stopped at the first would miss it.
    a1->contacts.next(a1->contacts.first())->reg_txn = txn(1);
    a2->inv_txn = txn(2);
    a3->inv_txn = txn(2);
    a2->sub_txn = txn(3);
    a1->bye_txn = txn(4);
    EXPECT_EQ(a1, phone_search_alias_by_transaction(&r.ph, txn(1)));
    EXPECT_EQ(a3, phone_search_alias_by_inv_transaction(&r.ph, txn(2)));
    EXPECT_EQ(a2, phone_search_alias_by_sub_trans(&r.ph, txn(3)));
    EXPECT_EQ(a1, phone_search_alias_by_bye_transaction(&r.ph, txn(4)));
    // The same transactions are now looked up as the wrong kind. Each search must look at its own
    // field only, or a response could be handled as the answer to another request.
    EXPECT_EQ(nullptr, phone_search_alias_by_transaction(&r.ph, txn(2)));
    EXPECT_EQ(nullptr, phone_search_alias_by_inv_transaction(&r.ph, txn(1)));
    EXPECT_EQ(nullptr, phone_search_alias_by_sub_trans(&r.ph, txn(4)));
    EXPECT_EQ(nullptr, phone_search_alias_by_bye_transaction(&r.ph, txn(3)));
}

// A dialog of the call: ours is the local tag, the peer's the remote one.
void dialog_of(call *c, const std::string &call_id, const std::string &local, const std::string &remote)
{
    c->dialog->call_id = call_id;
    c->dialog->local_tag = local;
    c->dialog->remote_tag = remote;
}

TEST_F(PhoneSearch, CallsByDialog)
{
    call *cur1 = r.add_call(l1, "x", true);
    call *held1 = r.add_call(l1, "x", false);
    call *cur2 = r.add_call(l2, "x", true);
    // Its line is in group 2, which is searched first, so each look-up below has to step over this
    // call without following its missing dialog.
    r.add_call(l3, nullptr, true);  // no dialog: never matches
    dialog_of(cur1, "call-a@h", "ours-a", "theirs-a");
    dialog_of(held1, "call-b@h", "ours-b", "theirs-b");
    dialog_of(cur2, "call-c@h", "ours-c", "theirs-c");

    req_spec bye;
    bye.method = "BYE";
    bye.call_id = "call-b@h";
    bye.from_tag = "theirs-b";  // the peer's request
    bye.to_tag = "ours-b";
    EXPECT_EQ(held1, phone_search_call_by_dialog_uas(&r.ph, parse_message(request_text(bye)).get()));
    bye.call_id = "call-c@h";
    // The To tag is still "ours-b" from the request before, not cur2's "ours-c", and the call is
    // found all the same: the look-up goes by Call-ID and the peer's From tag.
    bye.from_tag = "theirs-c";
    EXPECT_EQ(cur2, phone_search_call_by_dialog_uas(&r.ph, parse_message(request_text(bye)).get()));
    bye.from_tag = "ours-c";  // our own side's tag does not make a request of the peer
    EXPECT_EQ(nullptr, phone_search_call_by_dialog_uas(&r.ph, parse_message(request_text(bye)).get()));

    // In a response to our own request the roles turn round: From holds our tag and To the peer's.
    req_spec ours;
    ours.call_id = "call-a@h";
    ours.from_tag = "ours-a";  // a response to our request
    ours.to_tag = "theirs-a";
    EXPECT_EQ(cur1, phone_search_call_by_dialog_uac(&r.ph, parse_message(response_text(ours, 200, "OK")).get()));
    // With Call-ID and our tag unchanged, a different peer tag is enough for no match, so another
    // branch of a forked call is not taken for this one.
    ours.to_tag = "someone-else";
    EXPECT_EQ(nullptr, phone_search_call_by_dialog_uac(&r.ph, parse_message(response_text(ours, 200, "OK")).get()));
    ours.call_id = "call-b@h";
    ours.from_tag = "ours-b";
    ours.to_tag = "theirs-b";
    EXPECT_EQ(held1, phone_search_call_by_dialog_uac(&r.ph, parse_message(response_text(ours, 180, "Ringing")).get()));
}

}  // namespace
