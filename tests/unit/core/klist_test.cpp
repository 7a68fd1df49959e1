/*
 * Checks a linked list of item pointers, first through its untyped functions and then through the
 * typed wrapper klist_of. Items of the untyped tests live on the stack, so their free callback
 * only counts calls, and the counter shows which operations release an item and which hand it
 * back. The callbacks report through file-scope variables, which have to be reset before a test
 * relies on them. Expected orders are compared as vectors of pointers, so two items with equal
 * values still count as different.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/klist.h"

namespace {

int freed = 0;
int count_free(void *) { return ++freed, 0; }

// The list item comes first and the sought or inserted key second. The results are exactly 1, 0
// and -1, which sorted insertion depends on, as the wide_cmp test shows.
int int_cmp(void *item, void *key)
{
    const int a = *static_cast<int *>(item), b = *static_cast<int *>(key);
    return a > b ? 1 : (a < b ? -1 : 0);
}

std::vector<int *> items(klist &l)
{
    std::vector<int *> v;
    for (void *p = klist_first(&l); p; p = klist_next(&l, p))
        v.push_back(static_cast<int *>(p));
    return v;
}

// TearDown destroys the list after every test, so klist_destroy has to cope with a list that is
// still all zero, one that is empty and one already destroyed.
struct KlistTest : ::testing::Test {
    klist l{};
    void SetUp() override { freed = 0; }
    void TearDown() override { klist_destroy(&l); }
};

TEST_F(KlistTest, AscendingInsertKeepsEqualKeysInArrivalOrder)
{
    int a = 1, b = 3, c = 3, d = 3, e = 2;
    ASSERT_EQ(0, klist_init(&l, KLIST_ASCENDING, count_free, int_cmp));
    for (int *p : {&a, &b, &c})
        ASSERT_EQ(0, klist_insert_sorted(&l, p));
    // Goes behind b and c, which also hold 3. The 2 added next lands between a and b, and the pop
    // from the back then shows that the tail is still d.
    ASSERT_EQ(0, klist_insert_sorted(&l, &d));
    ASSERT_EQ(0, klist_insert_sorted(&l, &e));
    EXPECT_EQ((std::vector<int *>{&a, &e, &b, &c, &d}), items(l));
    EXPECT_EQ(&d, klist_pop_back(&l));
    EXPECT_EQ(4, l.count);
}

TEST_F(KlistTest, DescendingInsert)
{
    int five = 5, three = 3, four = 4, five2 = 5;
    ASSERT_EQ(0, klist_init(&l, KLIST_DESCENDING, count_free, int_cmp));
    klist_insert_sorted(&l, &five);
    klist_insert_sorted(&l, &three);
    klist_insert_sorted(&l, &four);
    // Equal keys keep arrival order here too: the second 5 stands behind the first, not in front
    // of it.
    klist_insert_sorted(&l, &five2);
    EXPECT_EQ((std::vector<int *>{&five, &five2, &four, &three}), items(l));
}

// Compares like int_cmp but says 2 instead of 1 and -2 instead of -1.
int wide_cmp(void *item, void *key) { return 2 * int_cmp(item, key); }

// An item is placed before another only on a result of exactly 1 (ascending) or -1 (descending).
// Ascending, inserting 1 into {9} compares as 2, so the 1 is appended; descending, inserting 5
// into {9, 1} gives -2 against the 1 and is appended as well.
TEST_F(KlistTest, CompareResultsBeyondOneNeverPlaceBefore)
{
    for (int kind : {KLIST_ASCENDING, KLIST_DESCENDING}) {
        klist w{};
        int nine = 9, one = 1, five = 5;
        ASSERT_EQ(0, klist_init(&w, kind, count_free, wide_cmp));
        for (int *p : {&nine, &one, &five})
            ASSERT_EQ(0, klist_insert_sorted(&w, p));
        EXPECT_EQ((std::vector<int *>{&nine, &one, &five}), items(w)) << kind;  // arrival order
        EXPECT_EQ(&five, w.tail->item);
        klist_destroy(&w);
    }
}

// Sorted kinds refuse pushes at either end, and the unsorted kind refuses sorted insertion, so no
// call can break the order a kind promises. An unknown kind and a null list are refused as well.
TEST_F(KlistTest, KindRulesRefuseWithoutChange)
{
    int x = 1;
    EXPECT_EQ(-1, klist_init(&l, 3, count_free, int_cmp));
    ASSERT_EQ(0, klist_init(&l, KLIST_ASCENDING, count_free, int_cmp));
    EXPECT_EQ(-1, klist_push_front(&l, &x));
    EXPECT_EQ(-1, klist_push_back(&l, &x));
    EXPECT_EQ(0, l.count);
    klist u{};
    ASSERT_EQ(0, klist_init(&u, KLIST_UNSORTED, count_free, int_cmp));
    EXPECT_EQ(-1, klist_insert_sorted(&u, &x));
    EXPECT_EQ(0, u.count);
    EXPECT_EQ(-1, klist_init(nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(nullptr, klist_first(nullptr));
    EXPECT_EQ(-1, klist_remove(nullptr, &x));
}

TEST_F(KlistTest, RemoveKeepsHeadTailAndCount)
{
    int a = 1, b = 2, c = 3;
    ASSERT_EQ(0, klist_init(&l, KLIST_UNSORTED, count_free, int_cmp));
    klist_push_back(&l, &a);
    EXPECT_EQ(0, klist_remove(&l, &a));
    EXPECT_EQ(nullptr, l.head);
    EXPECT_EQ(nullptr, l.tail);
    EXPECT_EQ(0, l.count);
    EXPECT_EQ(1, freed);

    klist_push_back(&l, &a);
    klist_push_back(&l, &b);
    klist_push_back(&l, &c);
    EXPECT_EQ(0, klist_remove(&l, &c));  // the last one: tail moves back
    EXPECT_EQ(&b, l.tail->item);
    int d = 4;
    // Appending after the tail was removed shows that b is properly linked as the last node: a
    // stale tail would lose d from the walk.
    klist_push_back(&l, &d);
    EXPECT_EQ((std::vector<int *>{&a, &b, &d}), items(l));
    EXPECT_EQ(-1, klist_remove(&l, &c));  // not there any more
    // take hands the item back without freeing it
    freed = 0;
    EXPECT_EQ(&a, klist_take_cmp(&l, &a, int_cmp));
    EXPECT_EQ(0, freed);
    EXPECT_EQ(&b, l.head->item);
    EXPECT_EQ(&b, klist_pop_front(&l));
    EXPECT_EQ(&d, klist_pop_front(&l));
    // Popping an empty list yields null, and emptying it from the front must clear the tail as
    // well as the head.
    EXPECT_EQ(nullptr, klist_pop_front(&l));
    EXPECT_EQ(nullptr, l.tail);
}

TEST_F(KlistTest, NextAndFind)
{
    int a = 1, b = 2, stranger = 2;
    ASSERT_EQ(0, klist_init(&l, KLIST_UNSORTED, count_free, int_cmp));
    klist_push_front(&l, &b);
    klist_push_front(&l, &a);
    EXPECT_EQ(&b, klist_next(&l, &a));
    EXPECT_EQ(nullptr, klist_next(&l, &b));
    EXPECT_EQ(nullptr, klist_next(&l, &stranger));  // identity, not value
    EXPECT_EQ(&b, klist_find(&l, &stranger));       // compare by value
}

int visited;
// A nonzero result ends the walk, and klist_foreach then returns -1; with 1, 2, 3 the third item
// is never visited.
int stop_at_two(void *item, void *)
{
    visited++;
    return *static_cast<int *>(item) == 2 ? 1 : 0;
}

klist *walked_list;
// The argument is the item to remove, matched by value. The list comes from walked_list because
// the callback is not passed it.
int remove_next(void *item, void *arg)
{
    visited++;
    if (*static_cast<int *>(item) == 1)
        klist_remove_cmp(walked_list, arg, int_cmp);
    return 0;
}

TEST_F(KlistTest, ForeachStopsAndToleratesRemovingOthers)
{
    int a = 1, b = 2, c = 3;
    ASSERT_EQ(0, klist_init(&l, KLIST_UNSORTED, count_free, int_cmp));
    for (int *p : {&a, &b, &c})
        klist_push_back(&l, p);
    visited = 0;
    EXPECT_EQ(-1, klist_foreach(&l, nullptr, stop_at_two));
    EXPECT_EQ(2, visited);

    visited = 0;
    walked_list = &l;
    // Visiting a removes b, so only a and c are visited. The walk therefore has to fetch the
    // successor after the callback returns; one fetched earlier would be the removed node.
    EXPECT_EQ(0, klist_foreach(&l, &b, remove_next));  // removes the next item during the walk
    EXPECT_EQ(2, visited);
    EXPECT_EQ((std::vector<int *>{&a, &c}), items(l));
}

TEST_F(KlistTest, DestroyFreesEveryItem)
{
    int a = 1, b = 2;
    ASSERT_EQ(0, klist_init(&l, KLIST_UNSORTED, count_free, int_cmp));
    klist_push_back(&l, &a);
    klist_push_back(&l, &b);
    EXPECT_EQ(0, klist_destroy(&l));
    EXPECT_EQ(2, freed);
    EXPECT_EQ(0, l.count);
    EXPECT_EQ(nullptr, klist_first(&l));
}

// The typed face: records held without casts, typed free and match callbacks,
// the same order rules, and a walk that may remove the item it stands on.
struct rec {
    int key;
    std::string name;
};
std::vector<std::string> rec_freed;
// Notes the name before deleting the record, so rec_freed holds the order in which the list
// released its records.
int rec_free(rec *r)
{
    rec_freed.push_back(r->name);
    delete r;
    return 0;
}
int rec_cmp(rec *item, rec *key) { return item->key == key->key ? 0 : (item->key > key->key ? 1 : -1); }
// A match callback, not an ordering: 0 means found, and the key may have another type than the
// items.
int rec_named(rec *item, const char *name) { return item->name == name ? 0 : 1; }

std::vector<std::string> names(klist_of<rec> &l)
{
    std::vector<std::string> out;
    for (rec *r : l)
        out.push_back(r->name);
    return out;
}

TEST(KlistOf, TypedOperationsKeepTheListsRules)
{
    rec_freed.clear();
    {
        // The inner block ends the list's life before the last check, so that records freed by its
        // destructor are counted too.
        klist_of<rec> l;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ(0, (l.init<rec_free, rec_cmp>(KLIST_ASCENDING)));
        for (auto [k, n] : {std::pair{3, "c1"}, {1, "a"}, {3, "c2"}, {2, "b"}})
            ASSERT_EQ(0, l.insert_sorted(new rec{k, n}));
        // Lives on the stack, so the list must not keep it: rec_free would delete it.
        rec refused{9, "refused"};
        EXPECT_EQ(-1, l.push_back(&refused));
        EXPECT_EQ((std::vector<std::string>{"a", "b", "c1", "c2"}), names(l));
        EXPECT_EQ("b", (l.find_if<const char, rec_named>("b"))->name);
        rec key{3, ""};
        EXPECT_EQ("c1", l.find(&key)->name);
        // Taking passes ownership to the caller, which is why "a" is deleted by hand and is absent
        // from rec_freed.
        rec *taken = l.take_if<const char, rec_named>("a");
        ASSERT_NE(nullptr, taken);
        EXPECT_EQ(nullptr, l.take(taken));  // no longer in the list
        delete taken;
        EXPECT_EQ(0, (l.remove_if<const char, rec_named>("c1")));
        EXPECT_EQ(-1, (l.remove_if<const char, rec_named>("c1")));
        for (rec *r : l)  // removing the item the walk stands on
            if (r->name == "b")
                l.remove(r);
        EXPECT_EQ((std::vector<std::string>{"c2"}), names(l));
        EXPECT_EQ(1, l.count());
    }
    // The list's end frees what it still holds.
    EXPECT_EQ((std::vector<std::string>{"c1", "b", "c2"}), rec_freed);
}

}  // namespace
