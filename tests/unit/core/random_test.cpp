// The process's random generator: the ChaCha20 keystream of its key.
#include "core/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::array<uint8_t, RANDOM_KEY_SIZE> counting_key()
{
    std::array<uint8_t, RANDOM_KEY_SIZE> key{};
    for (size_t i = 0; i < key.size(); i++)
        key[i] = static_cast<uint8_t>(i);
    return key;
}

// The first words of blocks 0 and 1 (little-endian words of the keystream
// bytes, zero nonce) for two keys.
TEST(Random, KeystreamOfAKnownKey)
{
    const struct {
        std::array<uint8_t, RANDOM_KEY_SIZE> key;
        std::vector<uint32_t> block0;
        uint32_t block1;
    } cases[] = {
        {{}, {0xade0b876, 0x903df1a0, 0xe56a5d40, 0x28bd8653}, 0xbee7079f},
        {counting_key(), {0x7d2bfd39, 0x6a19c5d9, 0x7703bd8d, 0x494adcb8}, 0x3142b818},
    };
    for (const auto &c : cases) {
        random_set_key(c.key);
        std::vector<uint32_t> words;
        for (int i = 0; i < 16; i++)
            words.push_back(random_u32());
        EXPECT_EQ(c.block0, std::vector<uint32_t>(words.begin(), words.begin() + 4));
        EXPECT_EQ(c.block1, random_u32());
    }
}

// Without a key of its own the generator keys itself from the system: two
// draws of 32 words are not the zero key's stream and do not repeat.
TEST(Random, KeysItselfFromTheSystem)
{
    std::vector<uint32_t> a, b;
    for (int i = 0; i < 32; i++)
        a.push_back(random_u32());
    for (int i = 0; i < 32; i++)
        b.push_back(random_u32());
    EXPECT_NE(0xade0b876u, a[0]);
    EXPECT_NE(a, b);
}

}  // namespace
