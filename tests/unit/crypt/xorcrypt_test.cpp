/*
 * Checks the two-byte XOR applied in place to datagrams, and how its key is loaded. The key is
 * process-wide state, so each test loads the one it needs, and the first-use case runs in a
 * process of its own.
 */
#include "crypt/xorcrypt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "test_bytes.h"

namespace {

using bytes = std::vector<unsigned char>;

// Zeros XORed with the key give the key bytes themselves, so the buffer shows which byte was used
// at each position.
TEST(Xor, KeyBytesByPositionWithTheOddTail)
{
    ASSERT_EQ(xor_load_key("1122"), 0);
    // Key bytes alternate, but the last byte of an odd length above 1 takes the second one: for n
    // = 3, index 2 gets 0x22, not 0x11.
    const struct {
        size_t n;
        bytes mask;
    } cases[] = {
        {1, {0x11}},
        {2, {0x11, 0x22}},
        {3, {0x11, 0x22, 0x22}},
        {4, {0x11, 0x22, 0x11, 0x22}},
        {5, {0x11, 0x22, 0x11, 0x22, 0x22}},
        {6, {0x11, 0x22, 0x11, 0x22, 0x11, 0x22}},
    };
    for (const auto &c : cases) {
        bytes zeros(c.n, 0);
        xor_crypt(zeros);
        EXPECT_EQ(zeros, c.mask) << c.n;
    }
}

TEST(Xor, OwnInverseAndTouchesNothingBeyondTheLength)
{
    ASSERT_EQ(xor_load_key("A1b2"), 0);
    std::mt19937 rng(2);
    for (size_t n = 0; n < 70; ++n) {
        // Four bytes beyond the span reveal a write past its end.
        bytes buf = random_bytes(n + 4, rng);
        const bytes before = buf;
        std::span<unsigned char> datagram(buf.data(), n);
        xor_crypt(datagram);
        EXPECT_TRUE(std::equal(buf.begin() + long(n), buf.end(), before.begin() + long(n))) << n;
        xor_crypt(datagram);
        EXPECT_EQ(buf, before) << n;
    }
}

TEST(Xor, KeyTextsOtherThanFourHexDigitsUseTheBuiltInBytes)
{
    bytes builtin(2, 0);
    ASSERT_EQ(xor_load_key(nullptr), -1);
    xor_crypt(builtin);
    EXPECT_EQ(builtin, (bytes{0x5A, 0xA5}));
    sip_debug = 1;
    // "12g4" and "-123" have the right length, so the digits themselves must be checked; strtol
    // would accept the sign.
    for (const char *bad : {"", "123", "12345", "12g4", "-123"}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(xor_load_key(bad), -1) << bad;
        const std::string log = testing::internal::GetCapturedStderr();
        // An empty text is found in any log, so the check would fail for it.
        if (*bad) {
            EXPECT_EQ(log.find(bad), std::string::npos) << "key text logged";
        }
        bytes z(2, 0);
        xor_crypt(z);
        EXPECT_EQ(z, builtin) << bad;
    }
    sip_debug = 0;
}

// Runs in a fresh process, where no key has been loaded yet.
[[noreturn]] void first_use_reads_configuration_once()
{
    setenv("XOR_CRYPT_KEY", "0f0e", 1);
    bytes z(2, 0);
    xor_crypt(z);
    // The changed setting must have no effect, since the first xor_crypt has already fixed the
    // key.
    setenv("XOR_CRYPT_KEY", "abcd", 1);
    bytes z2(2, 0);
    xor_crypt(z2);
    exit(z == bytes{0x0f, 0x0e} && z2 == z ? 0 : 1);
}

TEST(XorDeathTest, KeyIsReadFromConfigurationOnce)
{
    // The threadsafe style runs the test binary anew; a plain fork would inherit the key loaded by
    // earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_use_reads_configuration_once(), testing::ExitedWithCode(0), "");
}

} // namespace
