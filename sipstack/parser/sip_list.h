// The list container of the SIP and SDP records: a counted sequence addressed
// by 0-based position, where position -1 (or any position not below the count)
// appends.  Unlike the program's klist it is typed and owns its elements: an
// element handed to sip_list_add belongs to the list until it is removed or
// taken back, and the list's destructor frees whatever it still holds.  Every
// list-valued field of the SIP and SDP records is a sip_list<T> member, empty
// when the record is made.
//
// Elements sit behind unique_ptr, so the address of an element stays valid
// while other elements are added or removed around it.
//
// Walks go by position, as the records' printers and cloners do:
//     for (int pos = 0; !sip_list_eol(list, pos); pos++) use(sip_list_get(list, pos));
// or with a range for over the list (each item is a std::unique_ptr<T>).
#pragma once
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

template <typename T>
struct sip_list {
    using item = std::unique_ptr<T>;
    std::vector<item> items;

    int count() const { return static_cast<int>(items.size()); }
    auto begin() { return items.begin(); }
    auto end() { return items.end(); }
    auto begin() const { return items.begin(); }
    auto end() const { return items.end(); }
};

// Empties the list (its elements are freed); returns 0.
template <typename T>
int sip_list_init(sip_list<T> &list)
{
    list.items.clear();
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
    if (pos < 0 || pos >= list.count())
        return nullptr;
    return list.items[static_cast<std::size_t>(pos)].get();
}

// Inserts the element so that it ends up at pos (-1 or pos >= count appends,
// 0 makes it the head).  The list takes ownership.  Returns the new count, or
// -1 for a missing element (list unchanged).
template <typename T>
int sip_list_add(sip_list<T> &list, std::type_identity_t<std::unique_ptr<T>> element, int pos)
{
    if (!element)
        return -1;
    // Room for a few entries at once: most lists hold one to a handful.
    if (list.items.capacity() == 0)
        list.items.reserve(4);
    if (pos < 0 || pos >= list.count())
        list.items.push_back(std::move(element));
    else
        list.items.insert(list.items.begin() + pos, std::move(element));
    return list.count();
}

// Hands the element at pos back to the caller and closes the gap; nullptr
// when pos < 0 or pos >= count (list unchanged).
template <typename T>
std::unique_ptr<T> sip_list_take(sip_list<T> &list, int pos)
{
    if (pos < 0 || pos >= list.count())
        return nullptr;
    auto it = list.items.begin() + pos;
    std::unique_ptr<T> element = std::move(*it);
    list.items.erase(it);
    return element;
}

// Removes and frees the element at pos.  Returns the new count, or -1 when
// pos < 0 or pos >= count (list unchanged).
template <typename T>
int sip_list_remove(sip_list<T> &list, int pos)
{
    if (pos < 0 || pos >= list.count())
        return -1;
    list.items.erase(list.items.begin() + pos);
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
        fn(sip_list_take(*list, 0));
}

// Frees every element, leaving the list empty.  A missing list is ignored.
template <typename T>
void sip_list_free_all(sip_list<T> *list)
{
    if (list)
        list->items.clear();
}
