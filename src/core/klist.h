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

// The typed face of klist: the same list and the same operations with their
// order rules, holding records of type T, with typed free and match callbacks
// (wrapped once, at compile time, into the list's untyped slots).
// Items still held when the list itself goes are freed as destroy frees them.
template <typename T>
struct klist_of {
    klist raw{};

    klist_of() = default;
    klist_of(const klist_of &) = delete;
    klist_of &operator=(const klist_of &) = delete;
    ~klist_of()
    {
        if (raw.item_free)
            klist_destroy(&raw);
    }

    // `Free` frees one item for remove and destroy; `Compare`, when given,
    // is the list's own compare of an item with a key of type T.
    // (Two overloads: a compare defined in another unit is no constant
    // expression that could be tested against null.)
    template <int (*Free)(T *)>
    int init(int kind)
    {
        return klist_init(&raw, kind, &free_thunk<Free>, nullptr);
    }
    template <int (*Free)(T *), int (*Compare)(T *, T *)>
    int init(int kind)
    {
        return klist_init(&raw, kind, &free_thunk<Free>, &match_thunk<T, Compare>);
    }
    int destroy() { return klist_destroy(&raw); }
    int count() const { return raw.count; }
    bool empty() const { return raw.count == 0; }

    int push_front(T *item) { return klist_push_front(&raw, item); }
    int push_back(T *item) { return klist_push_back(&raw, item); }
    int insert_sorted(T *item) { return klist_insert_sorted(&raw, item); }
    T *pop_front() { return static_cast<T *>(klist_pop_front(&raw)); }
    T *pop_back() { return static_cast<T *>(klist_pop_back(&raw)); }
    T *first() { return static_cast<T *>(klist_first(&raw)); }
    T *next(T *item) { return static_cast<T *>(klist_next(&raw, item)); }
    // With the list's own compare.
    T *find(T *key) { return static_cast<T *>(klist_find(&raw, key)); }
    int remove(T *key) { return klist_remove(&raw, key); }

    // With a predicate `Match(item, key)`: 0 for a match.
    template <typename K, int (*Match)(T *, K *)>
    T *find_if(K *key)
    {
        return static_cast<T *>(klist_find_cmp(&raw, const_cast<void *>(static_cast<const void *>(key)),
                                               &match_thunk<K, Match>));
    }
    template <typename K, int (*Match)(T *, K *)>
    int remove_if(K *key)
    {
        return klist_remove_cmp(&raw, const_cast<void *>(static_cast<const void *>(key)), &match_thunk<K, Match>);
    }
    template <typename K, int (*Match)(T *, K *)>
    T *take_if(K *key)
    {
        return static_cast<T *>(klist_take_cmp(&raw, const_cast<void *>(static_cast<const void *>(key)),
                                               &match_thunk<K, Match>));
    }
    // Unlinks exactly this item without freeing it; it is handed back, or
    // none when it is not in the list.
    T *take(T *item) { return static_cast<T *>(klist_take_cmp(&raw, item, &same_item)); }

    // Range-for over the items in order.  The walk reads the next node before
    // the body runs, so the body may remove the item it was given (not others).
    struct iterator {
        klist_node *node;
        klist_node *after;
        T *operator*() const { return static_cast<T *>(node->item); }
        iterator &operator++()
        {
            node = after;
            after = node ? node->next : nullptr;
            return *this;
        }
        bool operator!=(const iterator &o) const { return node != o.node; }
    };
    iterator begin() const { return {raw.head, raw.head ? raw.head->next : nullptr}; }
    iterator end() const { return {nullptr, nullptr}; }

private:
    template <int (*Free)(T *)>
    static int free_thunk(void *item)
    {
        return Free(static_cast<T *>(item));
    }
    template <typename K, int (*Match)(T *, K *)>
    static int match_thunk(void *item, void *key)
    {
        return Match(static_cast<T *>(item), static_cast<K *>(key));
    }
    static int same_item(void *item, void *key) { return item == key ? 0 : 1; }
};
