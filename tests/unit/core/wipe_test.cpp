// Wiping secrets.
#include "core/wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

TEST(Wipe, BytesAndTheWholeBufferOfAText)
{
    std::array<unsigned char, 8> key{1, 2, 3, 4, 5, 6, 7, 8};
    secure_wipe(key);
    EXPECT_EQ((std::array<unsigned char, 8>{}), key);

    // A shorter value reuses the buffer: the tail of the longer one lingers
    // behind the text's end until the whole capacity is wiped.
    std::string secret(100, 'S');
    secret = "short";
    const char *buffer = secret.data();
    const size_t capacity = secret.capacity();
    ASSERT_GE(capacity, 100u);
    secure_wipe(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(buffer, secret.data());
    EXPECT_TRUE(std::all_of(buffer, buffer + capacity, [](char c) { return c == 0; }));
}

}  // namespace
