// The list container of the program's own records: a singly linked list of
// untyped item pointers with an optional sort order, an item free operation and
// a compare operation.  It owns its nodes; remove and destroy free items, take
// and pop hand them back.
#pragma once

inline constexpr int KLIST_UNSORTED = 0;
inline constexpr int KLIST_ASCENDING = 1;
inline constexpr int KLIST_DESCENDING = 2;

// 0 = equal or matching, 1 = the item is greater than the key, -1 = smaller.
using klist_cmp_fn = int (*)(void *item, void *key);
using klist_free_fn = int (*)(void *item);
using klist_each_fn = int (*)(void *item, void *arg);

struct klist_node {
    void *item = nullptr;
    klist_node *next = nullptr;
};

struct klist {
    klist_node *head = nullptr;
    klist_node *tail = nullptr;
    int count = 0;
    int kind = KLIST_UNSORTED;
    klist_free_fn item_free = nullptr;
    klist_cmp_fn compare = nullptr;
};

int klist_init(klist *list, int kind, klist_free_fn item_free, klist_cmp_fn compare);
int klist_destroy(klist *list);
int klist_push_front(klist *list, void *item);
int klist_push_back(klist *list, void *item);
void *klist_pop_front(klist *list);
void *klist_pop_back(klist *list);
int klist_insert_sorted(klist *list, void *item);
int klist_remove(klist *list, void *key);
int klist_remove_cmp(klist *list, void *key, klist_cmp_fn predicate);
void *klist_find(klist *list, void *key);
void *klist_find_cmp(klist *list, void *key, klist_cmp_fn predicate);
void *klist_take_cmp(klist *list, void *key, klist_cmp_fn predicate);
void *klist_first(klist *list);
void *klist_next(klist *list, void *item);
int klist_foreach(klist *list, void *arg, klist_each_fn fn);
