// The list container of the SIP and SDP records: a counted sequence addressed
// by 0-based position, where position -1 (or any position not below the count)
// appends.  Unlike the program's klist it is typed and owns its elements: an
// element handed to sip_list_add belongs to the list until it is removed or
// taken back, and whatever it still holds goes away with the list.  Every
// list-valued field of the SIP and SDP records is a sip_list<T> member, empty
// when the record is made.
//
// Two kinds, one interface:
//  - for the SIP records (T derived from sip_record, sip_record.h) the list
//    keeps its entries in an arena: the arena of the record the list belongs
//    to, or for a list standing alone an arena of its own.  Entries made for
//    the list (sip_list_add_new, the parser) live in that arena; a standalone
//    record handed to sip_list_add is kept alive by it, and freed with it.
//    Nothing is freed entry by entry, and a list inside a message costs no
//    heap block of its own.
//  - for anything else (transactions, events, SDP records, texts) the
//    entries sit behind std::unique_ptr in a vector, and the list's
//    destructor frees them.
// Either way the address of an entry stays valid while others are added or
// removed around it.
//
// Walks go by position, as the records' printers and cloners do:
//     for (int pos = 0; !sip_list_eol(list, pos); pos++) use(sip_list_get(list, pos));
// or with a range for over the list; each item reads like a std::unique_ptr<T>
// (item.get(), item->field).
#pragma once
#include <concepts>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "parser/sip_record.h"

template <typename T>
struct sip_list {
    using item = std::unique_ptr<T>;
    std::vector<item> items;

    int count() const { return static_cast<int>(items.size()); }
    auto begin() { return items.begin(); }
    auto end() { return items.end(); }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }

    T *get(int pos) const
    {
        if (pos < 0 || pos >= count())
            return nullptr;
        return items[static_cast<std::size_t>(pos)].get();
    }
    int add(std::unique_ptr<T> element, int pos)
    {
        if (!element)
            return -1;
        // Room for a few entries at once: most lists hold one to a handful.
        if (items.capacity() == 0)
            items.reserve(4);
        if (pos < 0 || pos >= count())
            items.push_back(std::move(element));
        else
            items.insert(items.begin() + pos, std::move(element));
        return count();
    }
    std::unique_ptr<T> take(int pos)
    {
        if (pos < 0 || pos >= count())
            return nullptr;
        auto it = items.begin() + pos;
        std::unique_ptr<T> element = std::move(*it);
        items.erase(it);
        return element;
    }
    void clear() { items.clear(); }
};

template <typename T>
    requires std::derived_from<T, sip_record>
struct sip_list<T> {
    using item = sip_ref<T>;

    // A list standing alone: it keeps its entries in an arena of its own.
    sip_list() : standalone_(1) {}
    // The list of a record: its entries come from the record's arena.
    explicit sip_list(sip_record &owner) : standalone_(0) { home_.owner = &owner; }
    ~sip_list()
    {
        if (standalone_)
            sip_arena::destroy(home_.own);
    }
    sip_list(const sip_list &) = delete;
    sip_list &operator=(const sip_list &) = delete;

    int count() const { return static_cast<int>(count_); }
    const item *begin() const { return items_; }
    const item *end() const { return items_ + count_; }

    T *get(int pos) const
    {
        if (pos < 0 || pos >= count())
            return nullptr;
        return items_[pos].get();
    }
    // A new entry made in the list's arena, placed at pos.
    T *add_new(int pos)
    {
        T *record = sip_record_new<T>(arena());
        insert(record, pos);
        return record;
    }
    // A standalone record is kept alive by the list's arena; one that lives
    // in another arena is refused (-1): it would go away with that arena.
    int add(std::unique_ptr<T> element, int pos)
    {
        if (!element)
            return -1;
        sip_arena &a = arena();
        if (element->resident()) {
            if (element->arena != &a)
                return -1;
        } else {
            a.on_destroy([](void *record) { delete static_cast<T *>(record); }, element.get());
        }
        insert(element.release(), pos);
        return count();
    }
    // The entry at pos, unlinked.  A standalone entry is the caller's again; a
    // resident one still lives only as long as the list's arena.
    std::unique_ptr<T> take(int pos)
    {
        if (pos < 0 || pos >= count())
            return nullptr;
        T *record = items_[pos].get();
        std::memmove(static_cast<void *>(items_ + pos), items_ + pos + 1,
                     (count_ - static_cast<unsigned>(pos) - 1) * sizeof(item));
        count_--;
        if (!record->resident())
            arena().forget(record);
        return std::unique_ptr<T>(record);
    }
    void clear()
    {
        while (count_ > 0)
            take(count() - 1);
    }

    // The arena the entries come from.
    sip_arena &arena()
    {
        if (!standalone_)
            return sip_record_arena(*home_.owner);
        if (!home_.own)
            home_.own = sip_arena::create(SIP_RECORD_ARENA_BLOCK);
        return *home_.own;
    }

private:
    void insert(T *record, int pos)
    {
        if (count_ == capacity_) {
            // Most lists hold one or two entries.
            unsigned capacity = capacity_ == 0 ? 2 : capacity_ * 2;
            item *grown = static_cast<item *>(arena().allocate(capacity * sizeof(item), alignof(item)));
            for (unsigned i = 0; i < count_; i++)
                new (grown + i) item(items_[i]);
            items_ = grown;
            capacity_ = capacity;
        }
        unsigned at = pos < 0 || static_cast<unsigned>(pos) >= count_ ? count_ : static_cast<unsigned>(pos);
        if (at < count_)
            std::memmove(static_cast<void *>(items_ + at + 1), items_ + at, (count_ - at) * sizeof(item));
        new (items_ + at) item(record);
        count_++;
    }

    item *items_ = nullptr;
    unsigned count_ = 0;
    unsigned capacity_ : 31 = 0;
    unsigned standalone_ : 1;
    union {
        sip_record *owner;
        sip_arena *own; // of a list standing alone, made when first needed
    } home_{};
};

// Empties the list (its elements are freed); returns 0.
template <typename T>
int sip_list_init(sip_list<T> &list)
{
    list.clear();
    return 0;
}

// The element count; -1 for a missing list.
template <typename T>
int sip_list_size(const sip_list<T> *list)
{
    return list ? list->count() : -1;
}

template <typename T>
int sip_list_size(const sip_list<T> &list)
{
    return list.count();
}

// 1 when pos is at or past the end, 0 when below the count (negative positions
// included), -1 for a missing list; any non-zero answer ends a walk.
template <typename T>
int sip_list_eol(const sip_list<T> *list, int pos)
{
    if (!list)
        return -1;
    return pos >= list->count() ? 1 : 0;
}

template <typename T>
int sip_list_eol(const sip_list<T> &list, int pos)
{
    return sip_list_eol(&list, pos);
}

// The element at pos (still owned by the list), or nullptr when pos < 0 or
// pos >= count.
template <typename T>
T *sip_list_get(const sip_list<T> &list, int pos)
{
    return list.get(pos);
}

// Inserts the element so that it ends up at pos (-1 or pos >= count appends,
// 0 makes it the head).  The list takes ownership.  Returns the new count, or
// -1 for a missing element (list unchanged) or, in a list of SIP records, a
// record that lives in another record's arena (clone it instead).
template <typename T>
int sip_list_add(sip_list<T> &list, std::type_identity_t<std::unique_ptr<T>> element, int pos)
{
    return list.add(std::move(element), pos);
}

// A list of SIP records only: a new, empty record made in the list's arena
// and placed at pos (-1 appends); fill it with its _parse or its setters.
template <typename T>
    requires std::derived_from<T, sip_record>
T &sip_list_add_new(sip_list<T> &list, int pos)
{
    return *list.add_new(pos);
}

// Hands the element at pos back to the caller and closes the gap; nullptr
// when pos < 0 or pos >= count (list unchanged).
template <typename T>
std::unique_ptr<T> sip_list_take(sip_list<T> &list, int pos)
{
    return list.take(pos);
}

// Removes and frees the element at pos.  Returns the new count, or -1 when
// pos < 0 or pos >= count (list unchanged).
template <typename T>
int sip_list_remove(sip_list<T> &list, int pos)
{
    if (pos < 0 || pos >= list.count())
        return -1;
    list.take(pos);
    return list.count();
}

// Hands every element, from the head on, to fn (which receives ownership as a
// std::unique_ptr<T>), leaving the list empty.  A missing list is ignored.
template <typename T, typename Fn>
void sip_list_free_with(sip_list<T> *list, Fn &&fn)
{
    if (!list)
        return;
    while (list->count() > 0)
        fn(list->take(0));
}

// Frees every element, leaving the list empty.  A missing list is ignored.
template <typename T>
void sip_list_free_all(sip_list<T> *list)
{
    if (list)
        list->clear();
}
