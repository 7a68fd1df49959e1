/*
 * Keeps untyped items in a singly linked list whose nodes are allocated and freed here. Items
 * enter by a push at either end of an unsorted list or by ordered insertion into a sorted one.
 * Single removals share one unlink step that keeps head, tail and count in agreement, and searches
 * run from the head and stop at the first match. Nothing here locks, so callers must serialise
 * access to a shared list.
 */
#include "core/klist.h"

#include <new>

// Overwrites head and tail without freeing anything, so a list that still holds nodes must be
// destroyed first.
int klist_init(klist *list, int kind, klist_free_fn item_free, klist_cmp_fn compare)
{
    if (!list || kind < KLIST_UNSORTED || kind > KLIST_DESCENDING)
        return -1;
    list->head = list->tail = nullptr;
    list->count = 0;
    list->kind = kind;
    list->item_free = item_free;
    list->compare = compare;
    return 0;
}

int klist_destroy(klist *list)
{
    if (!list)
        return -1;
    while (list->head) {
        klist_node *n = list->head;
        // The head moves on before the item is freed, so it no longer leads to that item while
        // item_free runs.
        list->head = n->next;
        if (list->item_free)
            list->item_free(n->item);
        delete n;
    }
    // Kind and callbacks are kept, so the list can be filled again without another init.
    list->tail = nullptr;
    list->count = 0;
    return 0;
}

int klist_push_front(klist *list, void *item)
{
    if (!list || list->kind != KLIST_UNSORTED)
        return -1;
    auto *n = new (std::nothrow) klist_node{item, list->head};
    // On failure the list is unchanged and the item still belongs to the caller.
    if (!n)
        return -1;
    list->head = n;
    if (!list->tail)
        list->tail = n;
    list->count++;
    return 0;
}

int klist_push_back(klist *list, void *item)
{
    if (!list || list->kind != KLIST_UNSORTED)
        return -1;
    auto *n = new (std::nothrow) klist_node{item, nullptr};
    if (!n)
        return -1;
    if (list->tail)
        list->tail->next = n;
    else
        list->head = n;
    list->tail = n;
    list->count++;
    return 0;
}

// Unlinks `n`, whose predecessor is `prev` (none for the head), and frees the node.
static void *unlink_node(klist *list, klist_node *prev, klist_node *n)
{
    if (prev)
        prev->next = n->next;
    else
        list->head = n->next;
    // When the only node goes, prev is null, so tail becomes null together with head.
    if (list->tail == n)
        list->tail = prev;
    list->count--;
    void *item = n->item;
    delete n;
    return item;
}

void *klist_pop_front(klist *list)
{
    if (!list || !list->head)
        return nullptr;
    return unlink_node(list, nullptr, list->head);
}

void *klist_pop_back(klist *list)
{
    if (!list || !list->head)
        return nullptr;
    // Nodes have no back link, so finding the last one's predecessor takes a walk over the whole
    // list.
    klist_node *prev = nullptr;
    klist_node *n = list->head;
    while (n->next) {
        prev = n;
        n = n->next;
    }
    return unlink_node(list, prev, n);
}

int klist_insert_sorted(klist *list, void *item)
{
    if (!list || list->kind == KLIST_UNSORTED || !list->compare)
        return -1;
    auto *nn = new (std::nothrow) klist_node{item, nullptr};
    if (!nn)
        return -1;
    // Insert before the first node whose item sorts strictly after the new one,
    // so equal keys keep their arrival order.
    const int after = list->kind == KLIST_ASCENDING ? 1 : -1;
    klist_node *prev = nullptr;
    klist_node *n = list->head;
    // The test is for exactly 1 or -1, so a compare that returns other magnitudes would never stop
    // the walk. Inserting 3 into ascending 1, 3, 5 passes the old 3 and stops at 5.
    while (n && list->compare(n->item, item) != after) {
        prev = n;
        n = n->next;
    }
    nn->next = n;
    if (prev)
        prev->next = nn;
    else
        list->head = nn;
    // Reaching the end, or starting with an empty list, makes the new node the last one.
    if (!n)
        list->tail = nn;
    list->count++;
    return 0;
}

// Does not call item_free: the caller owns the item handed back.
void *klist_take_cmp(klist *list, void *key, klist_cmp_fn predicate)
{
    if (!list || !predicate)
        return nullptr;
    klist_node *prev = nullptr;
    for (klist_node *n = list->head; n; prev = n, n = n->next)
        if (predicate(n->item, key) == 0)
            return unlink_node(list, prev, n);
    return nullptr;
}

int klist_remove_cmp(klist *list, void *key, klist_cmp_fn predicate)
{
    if (!list || !predicate)
        return -1;
    klist_node *prev = nullptr;
    for (klist_node *n = list->head; n; prev = n, n = n->next) {
        if (predicate(n->item, key) == 0) {
            // The item is unlinked before it is freed, so item_free sees a list that no longer
            // contains it.
            void *item = unlink_node(list, prev, n);
            if (list->item_free)
                list->item_free(item);
            return 0;
        }
    }
    return -1;
}

int klist_remove(klist *list, void *key)
{
    // A list set up without a compare passes null on, which is refused there with -1.
    return list ? klist_remove_cmp(list, key, list->compare) : -1;
}

void *klist_find_cmp(klist *list, void *key, klist_cmp_fn predicate)
{
    if (!list || !predicate)
        return nullptr;
    for (klist_node *n = list->head; n; n = n->next)
        if (predicate(n->item, key) == 0)
            return n->item;
    return nullptr;
}

void *klist_find(klist *list, void *key)
{
    return list ? klist_find_cmp(list, key, list->compare) : nullptr;
}

void *klist_first(klist *list)
{
    return list && list->head ? list->head->item : nullptr;
}

// Finds the item by address from the head on each call, so stepping through a whole list this way
// takes quadratic time. Null means either the last item or one that is not in the list.
void *klist_next(klist *list, void *item)
{
    if (!list)
        return nullptr;
    for (klist_node *n = list->head; n; n = n->next)
        if (n->item == item)
            return n->next ? n->next->item : nullptr;
    return nullptr;
}

int klist_foreach(klist *list, void *arg, klist_each_fn fn)
{
    if (!list || !fn)
        return -1;
    // The next node is read after the call: the function may remove other
    // items (the next one too), but not the one it was given.
    for (klist_node *n = list->head; n; n = n->next)
        if (fn(n->item, arg) != 0)
            return -1;
    return 0;
}
