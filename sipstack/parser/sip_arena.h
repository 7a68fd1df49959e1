// A monotonic arena: records and texts are carved out of large blocks by
// moving a cursor, nothing is given back one by one, and destroying the arena
// frees every block at once.  A parsed SIP message keeps all its records, lists
// and texts (its datagram copy included) in one arena, so it costs a couple of
// heap blocks instead of one per string and record, and freeing it walks no
// records.
//
// The arena's own state sits at the start of its first block: an arena costs
// one heap block until it outgrows it; each further block is at least twice
// the size of the one before.  Objects placed in an arena are never destroyed
// one by one: only place objects whose destructor has nothing to do (views,
// counts, pointers into the same arena), or register a clean-up.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <functional>
#include <string_view>
#include <utility>

class sip_arena {
public:
    // A new arena whose first block holds at least first_block bytes besides
    // the arena's own state.
    static sip_arena *create(std::size_t first_block);
    // Runs the clean-ups (the last registered first), then frees every block.
    // A missing arena is ignored.
    static void destroy(sip_arena *arena);

    sip_arena(const sip_arena &) = delete;
    sip_arena &operator=(const sip_arena &) = delete;

    // Room for size bytes aligned to align (a power of two); a new block is
    // taken when the current one is full.
    void *allocate(std::size_t size, std::size_t align)
    {
        std::size_t pad = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(cursor_) & (align - 1));
        if (static_cast<std::size_t>(end_ - cursor_) < pad + size)
            return allocate_in_new_block(size, align);
        char *at = cursor_ + pad;
        cursor_ = at + size;
        return at;
    }
    // A T made in the arena (default-initialised when no arguments are
    // given).  Its destructor will not run.
    template <typename T, typename... Args>
    T *make(Args &&...args)
    {
        void *room = allocate(sizeof(T), alignof(T));
        if constexpr (sizeof...(Args) == 0)
            return new (room) T;
        else
            return new (room) T(std::forward<Args>(args)...);
    }
    // Makes sure the next bytes bytes fit in the current block, taking a
    // block of that size (or the smallest block) when they do not.
    void reserve(std::size_t bytes)
    {
        if (static_cast<std::size_t>(end_ - cursor_) < bytes)
            reserve_block(bytes);
    }
    // Room for length bytes followed by a NUL (written).
    char *allocate_text(std::size_t length);
    // A copy of text, followed by a NUL.
    std::string_view copy(std::string_view text);
    // Whether the bytes, or the object at an address, lie inside one of the
    // arena's blocks.
    bool holds(std::string_view bytes) const
    {
        // Most texts lie in the newest block.
        std::less_equal<const char *> le;
        const char *start = reinterpret_cast<const char *>(blocks_ + 1);
        if (le(start, bytes.data()) && le(bytes.data() + bytes.size(), start + blocks_->size))
            return true;
        return blocks_->next && holds_in_older_block(bytes);
    }
    bool holds(const void *object) const { return holds(std::string_view(static_cast<const char *>(object), 1)); }

    // fn(object) runs when the arena is destroyed: how an object that lives
    // elsewhere (on the heap) is kept alive exactly as long as the arena.
    void on_destroy(void (*fn)(void *), void *object);
    // Drops the clean-ups registered for object; whether there was one.
    bool forget(const void *object);

    // The object the arena was made for, if any: a record placed in its own
    // arena, which goes away with it.
    const void *root() const { return root_; }
    void set_root(const void *object) { root_ = object; }

    // Bytes of all blocks, and bytes handed out (alignment padding included).
    std::size_t capacity() const;
    std::size_t used() const;

private:
    struct block {
        block *next; // the older block
        std::size_t size; // bytes after this header
    };
    struct cleanup {
        void (*fn)(void *);
        void *object;
        cleanup *next;
    };

    sip_arena() = default;
    ~sip_arena() = default;
    void grow(std::size_t size); // a new current block of size bytes
    void *allocate_in_new_block(std::size_t size, std::size_t align);
    void reserve_block(std::size_t bytes);
    bool holds_in_older_block(std::string_view bytes) const;

    block *blocks_ = nullptr; // the newest first; the last one holds this state
    char *cursor_ = nullptr;
    char *end_ = nullptr;
    cleanup *cleanups_ = nullptr;
    const void *root_ = nullptr;
    std::size_t handed_out_ = 0; // by the blocks before the current one
};

// arena.copy(text), kept out of line for the callers' fast paths.
std::string_view sip_arena_copy(sip_arena &arena, std::string_view text);
