/*
 * Hands out memory by moving a cursor through the newest of a chain of heap blocks, starting
 * another block when a request does not fit. The arena object lives inside the oldest block, so
 * create and destroy stand in for ordinary construction and deletion. Clean-up nodes are carved
 * from the same blocks, so destroy runs them before it frees any block.
 */
#include "parser/sip_arena.h"

#include <cstdint>
#include <cstring>
#include <functional>

namespace {

// Block sizes: the smallest, and the largest a block grows to by doubling
// (a larger request still gets a block of its own size).
constexpr std::size_t min_block = 256;
constexpr std::size_t max_doubled_block = 256 * 1024;

// The padding that brings p up to a multiple of align.
std::size_t padding(const char *p, std::size_t align)
{
    auto at = reinterpret_cast<std::uintptr_t>(p);
    // Unsigned negation gives the distance to the next multiple: for address 13 and align 8, -13 &
    // 7 is 3, and 13 + 3 is 16. An aligned address gives 0.
    return static_cast<std::size_t>(-at & (static_cast<std::uintptr_t>(align) - 1));
}

} // namespace

sip_arena *sip_arena::create(std::size_t first_block)
{
    // [block header][arena state][room ...]
    std::size_t room = first_block < min_block ? min_block : first_block;
    // The block's size counts the arena state too, so capacity() and used() include it.
    std::size_t size = sizeof(sip_arena) + room;
    void *raw = ::operator new(sizeof(block) + size);
    block *b = new (raw) block{nullptr, size};
    char *data = static_cast<char *>(raw) + sizeof(block);
    sip_arena *arena = new (data) sip_arena();
    arena->blocks_ = b;
    arena->cursor_ = data + sizeof(sip_arena);
    arena->end_ = data + size;
    return arena;
}

void sip_arena::destroy(sip_arena *arena)
{
    if (!arena)
        return;
    for (cleanup *c = arena->cleanups_; c; c = c->next) {
        if (c->fn)
            c->fn(c->object);
    }
    // The head is read out first, because the arena object lies in the last block this loop frees.
    block *b = arena->blocks_;
    arena->~sip_arena();
    while (b) {
        block *older = b->next;
        ::operator delete(b);
        b = older;
    }
}

void sip_arena::grow(std::size_t size)
{
    char *data = reinterpret_cast<char *>(blocks_ + 1);
    // Must run while blocks_ and cursor_ still name the old block; its unused tail is not counted.
    handed_out_ += static_cast<std::size_t>(cursor_ - data);
    void *raw = ::operator new(sizeof(block) + size);
    blocks_ = new (raw) block{blocks_, size};
    cursor_ = static_cast<char *>(raw) + sizeof(block);
    end_ = cursor_ + size;
}

void sip_arena::reserve_block(std::size_t bytes)
{
    grow(bytes < min_block ? min_block : bytes);
}

void *sip_arena::allocate_in_new_block(std::size_t size, std::size_t align)
{
    std::size_t doubled = blocks_->size * 2;
    if (doubled > max_doubled_block)
        doubled = max_doubled_block;
    // Adding align covers the worst padding, align - 1. With a current block of 1000, a request of
    // 3000 aligned to 8 compares 2000 with 3008 and takes 3008.
    grow(doubled > size + align ? doubled : size + align);
    char *at = cursor_ + padding(cursor_, align);
    cursor_ = at + size;
    return at;
}

char *sip_arena::allocate_text(std::size_t length)
{
    char *text = static_cast<char *>(allocate(length + 1, 1));
    text[length] = '\0';
    return text;
}

std::string_view sip_arena::copy(std::string_view text)
{
    char *to = allocate_text(text.size());
    if (!text.empty())
        std::memcpy(to, text.data(), text.size());
    return {to, text.size()};
}

bool sip_arena::holds_in_older_block(std::string_view bytes) const
{
    // Pointers into different blocks are compared through std::less, which
    // orders every pointer.
    std::less_equal<const char *> le;
    const char *first = bytes.data();
    const char *last = bytes.data() + bytes.size();
    for (const block *b = blocks_->next; b; b = b->next) {
        const char *start = reinterpret_cast<const char *>(b + 1);
        if (le(start, first) && le(last, start + b->size))
            return true;
    }
    return false;
}

void sip_arena::on_destroy(void (*fn)(void *), void *object)
{
    cleanups_ = make<cleanup>(cleanup{fn, object, cleanups_});
}

bool sip_arena::forget(const void *object)
{
    bool found = false;
    // No stop at the first match: an object may be registered more than once. The nodes stay
    // linked with a null fn, which destroy skips.
    for (cleanup *c = cleanups_; c; c = c->next) {
        if (c->object == object && c->fn) {
            c->fn = nullptr;
            found = true;
        }
    }
    return found;
}

std::size_t sip_arena::capacity() const
{
    std::size_t total = 0;
    for (const block *b = blocks_; b; b = b->next)
        total += b->size;
    return total;
}

std::size_t sip_arena::used() const
{
    return handed_out_ + static_cast<std::size_t>(cursor_ - reinterpret_cast<const char *>(blocks_ + 1));
}

std::string_view sip_arena_copy(sip_arena &arena, std::string_view text)
{
    return arena.copy(text);
}
