/*
 * Checks an arena that hands out memory from growing blocks: alignment, copies, reserved room and
 * clean-up callbacks. A holder creates the arena for the first three tests and destroys it at
 * scope end, even when an ASSERT returns early. The last test calls create and destroy by hand,
 * because what it checks happens during destruction.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "parser/sip_arena.h"

namespace {

struct arena_holder {
    sip_arena *arena;
    explicit arena_holder(std::size_t block) : arena(sip_arena::create(block)) {}
    ~arena_holder() { sip_arena::destroy(arena); }
};

TEST(SipArena, AllocationsAreAlignedAndKeepTheirBytesAcrossBlocks)
{
    arena_holder a(256);
    struct piece {
        char *at;
        std::size_t size;
        char fill;
    };
    std::vector<piece> pieces;
    const std::size_t aligns[] = {1, 2, 4, 8, 16};
    // Far more than the first block: the arena takes further blocks.
    for (int i = 0; i < 400; i++) {
        std::size_t align = aligns[i % 5];
        // Sizes stay within 1 to 300, and some exceed the 256 bytes asked for at creation: i = 7
        // gives 1 + 259 = 260.
        std::size_t size = static_cast<std::size_t>(1 + (i * 37) % 300);
        char *at = static_cast<char *>(a.arena->allocate(size, align));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(at) % align, 0u) << i;
        char fill = static_cast<char>('a' + i % 26);
        std::memset(at, fill, size);
        pieces.push_back({at, size, fill});
    }
    EXPECT_GT(a.arena->capacity(), 256u * 4);
    std::size_t total = 0;
    // The bytes are read back only after all 400 allocations, so a later piece overlapping an
    // earlier one shows up as a wrong fill.
    for (const piece &p : pieces) {
        total += p.size;
        EXPECT_TRUE(a.arena->holds(std::string_view(p.at, p.size)));
        for (std::size_t i = 0; i < p.size; i++)
            ASSERT_EQ(p.at[i], p.fill);
    }
    EXPECT_GE(a.arena->used(), total);
    EXPECT_LE(a.arena->used(), a.arena->capacity());
}

TEST(SipArena, CopiesAndWhatItHolds)
{
    arena_holder a(64);
    std::string outside = "not in the arena";
    std::string_view copy = a.arena->copy(outside);
    EXPECT_EQ(copy, outside);
    EXPECT_NE(copy.data(), outside.data());
    EXPECT_EQ(copy.data()[copy.size()], '\0');
    EXPECT_TRUE(a.arena->holds(copy));
    EXPECT_TRUE(a.arena->holds(copy.substr(3, 4)));
    EXPECT_FALSE(a.arena->holds(outside));
    // A copy in an older block is still held once newer blocks exist.
    for (int i = 0; i < 50; i++)
        a.arena->allocate(200, 8);
    EXPECT_TRUE(a.arena->holds(copy));
    EXPECT_TRUE(a.arena->holds(static_cast<const void *>(copy.data())));
    EXPECT_EQ(a.arena->copy("").size(), 0u);
    char *text = a.arena->allocate_text(3);
    EXPECT_EQ(text[3], '\0');
}

TEST(SipArena, ReserveKeepsTheNextBytesInOneBlock)
{
    arena_holder a(256);
    a.arena->allocate(200, 1);
    // With 200 of 256 bytes used, 5000 more cannot fit, so capacity grows here. The two 2500-byte
    // pieces then use exactly what was reserved and must lie side by side.
    a.arena->reserve(5000);
    std::size_t capacity = a.arena->capacity();
    char *first = static_cast<char *>(a.arena->allocate(2500, 1));
    a.arena->reserve(10); // room enough: nothing taken
    char *second = static_cast<char *>(a.arena->allocate(2500, 1));
    EXPECT_EQ(a.arena->capacity(), capacity);
    EXPECT_EQ(second, first + 2500);
}

TEST(SipArena, CleanUpsRunLastFirstUnlessForgotten)
{
    // The callback captures nothing, so it can reach this vector only because it is static.
    // Clearing it drops entries left by a repeated run in the same process.
    static std::vector<int> ran;
    ran.clear();
    int objects[3] = {1, 2, 3};
    sip_arena *arena = sip_arena::create(0);
    for (int &o : objects)
        arena->on_destroy([](void *p) { ran.push_back(*static_cast<int *>(p)); }, &o);
    // Forgetting works once per registered object and reports false for a pointer that was never
    // registered. With 2 gone, destruction runs 3 and then 1.
    EXPECT_TRUE(arena->forget(&objects[1]));
    EXPECT_FALSE(arena->forget(&objects[1]));
    EXPECT_FALSE(arena->forget(&ran));
    sip_arena::destroy(arena);
    EXPECT_EQ(ran, (std::vector<int>{3, 1}));
    sip_arena::destroy(nullptr);
}

} // namespace
