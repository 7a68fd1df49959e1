// Where a SIP record keeps its texts, lists and parts.
//
// Every record of the SIP syntax layer (URI, parameter, name-address, Via,
// the simple headers, credentials, body, message) starts with a sip_record
// naming the arena (sip_arena.h) that its texts, lists and sub-records come
// from.  A record is one of two kinds:
//  - standalone: made on its own (its _init operation, a _clone, new, or on
//    the stack).  Its arena is its own and goes away with the record; the
//    _init and _clone operations place the record itself at the start of
//    that arena, so that it costs one heap block.  A std::unique_ptr owns it
//    as usual.
//  - resident: made inside another record's arena (every record the parser
//    makes inside a message, the URI of a name-address, the entries of a
//    list).  It lives exactly as long as that arena and is never destroyed on
//    its own: deleting it (a std::unique_ptr of a message's slot going away)
//    does nothing, and freeing a message walks none of its records.
//
// The lifetime rule: a pointer to a record, or a view of one of its texts, is
// valid as long as the record's arena; for anything inside a message, as long
// as the message.  Code that keeps a part of a message beyond it (a dialog
// keeping the route set, a transaction keeping the top Via and the Call-ID)
// clones the record (sip_X_clone makes a standalone deep copy) or copies the
// text into a std::string.  For the same reason a record that lives in one
// message is never moved into another: clone it.
#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <string_view>

#include "parser/sip_arena.h"
#include "parser/sip_text.h"

// Block size of the arena a standalone record makes for itself.
inline constexpr std::size_t SIP_RECORD_ARENA_BLOCK = 480;

struct sip_record {
    sip_arena *arena = nullptr; // none yet: a standalone record that has kept nothing

    sip_record() = default;
    sip_record(const sip_record &) = delete;
    sip_record &operator=(const sip_record &) = delete;
    ~sip_record()
    {
        // An arena that holds the record goes away with its root.
        if (arena && !arena->holds(this))
            sip_arena::destroy(arena);
    }

    // Whether the record lives in an arena that belongs to another record.
    bool resident() const { return arena && arena->root() != this && arena->holds(this); }
};

// The base of record T: `delete` of a resident T does nothing, of a
// standalone one destroys it and frees it with its arena.
template <typename T>
struct sip_record_of : sip_record {
    void operator delete(sip_record_of *base, std::destroying_delete_t)
    {
        T *record = static_cast<T *>(base);
        sip_arena *arena = record->arena;
        if (arena && arena->root() == record) {
            record->~T();
            sip_arena::destroy(arena);
        } else if (!record->resident()) {
            record->~T();
            ::operator delete(record);
        }
    }
};

// Gives a standalone record that has none an arena of its own.
sip_arena &sip_record_make_arena(sip_record &record, std::size_t block);

// The arena of a record, made (as its own) when it has none yet.
inline sip_arena &sip_record_arena(sip_record &record, std::size_t block = SIP_RECORD_ARENA_BLOCK)
{
    return record.arena ? *record.arena : sip_record_make_arena(record, block);
}

// A new standalone T placed at the start of an arena of its own with a block
// of the given size.
template <typename T>
std::unique_ptr<T> sip_record_make(std::size_t block = SIP_RECORD_ARENA_BLOCK)
{
    sip_arena *arena = sip_arena::create(block + sizeof(T));
    T *record = arena->make<T>();
    record->arena = arena;
    arena->set_root(record);
    return std::unique_ptr<T>(record);
}

// What a record's _clone does: out becomes a new standalone T filled by
// copy (the record's _copy, which copies every text into out's own arena);
// -1 with out empty for a missing record or a failed copy.
template <typename T, typename Copy>
int sip_record_clone(const T *record, std::unique_ptr<T> &out, Copy copy)
{
    out.reset();
    if (!record)
        return -1;
    std::unique_ptr<T> made = sip_record_make<T>();
    if (copy(*record, *made) != 0)
        return -1;
    out = std::move(made);
    return 0;
}

// A new T resident in arena.
template <typename T>
T *sip_record_new(sip_arena &arena)
{
    T *record = arena.make<T>();
    record->arena = &arena;
    return record;
}

// A new T resident in the arena of owner.
template <typename T>
T *sip_record_new(sip_record &owner)
{
    return sip_record_new<T>(sip_record_arena(owner));
}

// text as a record of arena may keep it: text itself when it already lies in
// the arena (a value of the message's own datagram copy), else a copy in it.
inline std::string_view sip_arena_keep(sip_arena &arena, std::string_view text)
{
    if (text.empty() || arena.holds(text))
        return text;
    return sip_arena_copy(arena, text);
}

// The same in the record's arena.
inline std::string_view sip_record_keep(sip_record &owner, std::string_view text)
{
    return sip_arena_keep(sip_record_arena(owner), text);
}

// Sets a text field of owner (or of a record resident in owner's arena) to
// text, copied into the arena unless it already lies there.
inline void sip_text_set(sip_record &owner, sip_text &field, std::string_view text)
{
    field.refer(sip_record_keep(owner, text));
}

// The same for a text that may be missing.
inline void sip_text_set(sip_record &owner, sip_text &field, const sip_text &text)
{
    if (text)
        sip_text_set(owner, field, *text);
    else
        field.reset();
}

// A part of a record that lives in the record's arena (the URI of a
// name-address, the content type of a body), or a list entry: a pointer that
// owns nothing, read like the std::unique_ptr it stands for.
template <typename T>
class sip_ref {
public:
    constexpr sip_ref() = default;
    constexpr sip_ref(std::nullptr_t) {}
    constexpr explicit sip_ref(T *record) : record_(record) {}

    constexpr T *get() const { return record_; }
    constexpr T &operator*() const { return *record_; }
    constexpr T *operator->() const { return record_; }
    constexpr explicit operator bool() const { return record_ != nullptr; }
    constexpr void reset(T *record = nullptr) { record_ = record; }

private:
    T *record_ = nullptr;
};
