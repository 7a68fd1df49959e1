#include "crypt/ecmcrypt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "crypt/md5.h"
#include "test_bytes.h"

namespace {

using bytes = std::vector<unsigned char>;

std::string md5_hex(const std::string &text)
{
    md5_sum d;
    md5_digest(text, d);
    return hex_of(d);
}

// Zero bytes encipher to the working key itself, cycling every 32 positions.
TEST(Ecm, WorkingKeyIsHexMd5OfTheKeyTextCycling)
{
    ecm_load_key("abc");
    bytes zeros(70, 0);
    EXPECT_EQ(ecm_encrypt(zeros), 70);
    const std::string key = "900150983cd24fb0d6963f7d28e17f72";
    EXPECT_EQ(std::string(zeros.begin(), zeros.end()), key + key + key.substr(0, 6));
    // Position 33 takes key character 1.
    EXPECT_EQ(zeros[33], static_cast<unsigned char>(key[1]));
}

// Enciphering swaps the nibbles before the XOR, deciphering after it.
TEST(Ecm, NibbleSwapOrder)
{
    ecm_load_key("abc");  // key character 0 is '9' (0x39)
    bytes b = {0x12};
    ecm_encrypt(b);
    EXPECT_EQ(b[0], 0x21 ^ 0x39);
    ecm_decrypt(b);
    EXPECT_EQ(b[0], 0x12);
}

TEST(Ecm, RoundTripKeepsLength)
{
    ecm_load_key("another key text");
    std::mt19937 rng(32);
    for (size_t n : {size_t(0), size_t(1), size_t(31), size_t(32), size_t(33), size_t(1500)}) {
        const bytes plain = random_bytes(n, rng);
        bytes work = plain;
        EXPECT_EQ(ecm_encrypt(work), int(n));
        EXPECT_EQ(ecm_decrypt(work), int(n));
        EXPECT_EQ(work, plain);
    }
}

TEST(Ecm, AbsentOrEmptyKeyTextUsesTheBuiltInText)
{
    bytes a(32, 0), b(32, 0), c(32, 0);
    ecm_load_key(nullptr);
    ecm_encrypt(a);
    ecm_load_key("");
    ecm_encrypt(b);
    ecm_load_key("sipuagateway");
    ecm_encrypt(c);
    EXPECT_EQ(a, c);
    EXPECT_EQ(b, c);
    EXPECT_EQ(std::string(c.begin(), c.end()), md5_hex("sipuagateway"));
}

// Runs in a fresh process, where no key has been loaded yet.
[[noreturn]] void first_use_reads_configuration_once()
{
    setenv("ECM_CRYPT_KEY", "abc", 1);
    bytes z(32, 0);
    ecm_encrypt(z);
    setenv("ECM_CRYPT_KEY", "changed", 1);
    bytes z2(32, 0);
    ecm_decrypt(z2);
    const bool first = std::string(z.begin(), z.end()) == "900150983cd24fb0d6963f7d28e17f72";
    bytes z3(32, 0);
    ecm_encrypt(z3);
    exit(first && z3 == z ? 0 : 1);
}

// "ECM_CRYPT_KEY" is read at the first use and never again.
TEST(EcmDeathTest, KeyIsReadFromConfigurationOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_use_reads_configuration_once(), testing::ExitedWithCode(0), "");
}

} // namespace
