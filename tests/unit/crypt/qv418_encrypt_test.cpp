/*
 * Checks the QV418 converters, which only move bytes about and so need no key and keep the length.
 * qv418_crypt picks a converter by type and applies it to the start of the buffer, as far as the
 * depth allows. Each one undoes itself, so the same call enciphers and deciphers. The converter
 * objects behind it are also tested directly.
 */
#include "crypt/qv418_encrypt.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Each byte holds its own index modulo 256, so an expected result reads as the list of source
// positions.
bytes counting(size_t n)
{
    bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i);
    return b;
}

// The smaller of depth and length is rounded down to whole groups: 4 bytes for types 1 and 3, 2
// bytes for types 2 and 4. Type 1 reverses the order of byte pairs over that stretch and type 2
// that of single bytes; type 3 swaps neighbouring pairs and type 4 neighbouring bytes. With type 1
// and length 10, 8 bytes take part and 8 and 9 stay. A depth below one group gives -1, a short
// buffer 0; both leave the data alone.
const struct {
    int type;
    int depth;
    size_t length;
    int result;
    bytes expect;
} qv418_cases[] = {
    {1, 40, 10, 0, {6, 7, 4, 5, 2, 3, 0, 1, 8, 9}},
    {9, 40, 10, 0, {6, 7, 4, 5, 2, 3, 0, 1, 8, 9}},  // unknown types take the default converter
    {1, 6, 10, 0, {2, 3, 0, 1, 4, 5, 6, 7, 8, 9}},   // depth rounded down to 4
    {1, 3, 10, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},  // depth below one group
    {1, 40, 3, 0, {0, 1, 2}},                        // shorter than one group
    {2, 40, 5, 0, {3, 2, 1, 0, 4}},
    {2, 3, 6, 0, {1, 0, 2, 3, 4, 5}},
    {2, 1, 6, -1, {0, 1, 2, 3, 4, 5}},
    {2, 40, 1, 0, {0}},
    {3, 40, 6, 0, {2, 3, 0, 1, 4, 5}},
    {3, 8, 10, 0, {2, 3, 0, 1, 6, 7, 4, 5, 8, 9}},
    {3, 2, 10, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {4, 40, 7, 0, {1, 0, 3, 2, 5, 4, 6}},
    {4, 4, 7, 0, {1, 0, 3, 2, 4, 5, 6}},
    {4, 1, 7, -1, {0, 1, 2, 3, 4, 5, 6}},
};

TEST(Qv418, PermutationsByTypeAndDepth)
{
    for (const auto &c : qv418_cases) {
        bytes b = counting(c.length);
        EXPECT_EQ(qv418_crypt(b, c.type, c.depth), c.result) << c.type << "/" << c.depth << "/" << c.length;
        EXPECT_EQ(b, c.expect) << c.type << "/" << c.depth << "/" << c.length;
    }
}

// Every converter is its own inverse and leaves the bytes from N on alone.
TEST(Qv418, OwnInverseForEveryTypeDepthAndLength)
{
    std::mt19937 rng(418);
    for (int type = 1; type <= 4; ++type)
        for (int depth : {0, 1, 2, 3, 4, 5, 7, 8, 40, 41, 1000})
            for (size_t n = 0; n < 64; ++n) {
                const bytes plain = random_bytes(n, rng);
                bytes work = plain;
                (void)qv418_crypt(work, type, depth);
                // This is the bound before rounding to groups; a depth of 0 makes the whole buffer
                // untouched.
                const size_t untouched = std::min(n, size_t(std::max(depth, 0)));
                EXPECT_TRUE(std::equal(work.begin() + long(untouched), work.end(), plain.begin() + long(untouched)));
                (void)qv418_crypt(work, type, depth);
                EXPECT_EQ(work, plain) << type << "/" << depth << "/" << n;
            }
}

TEST(Qv418, ConvertersEncodeAndDecodeAlike)
{
    using creator = qv418_converter *(*)();
    for (creator make : {create_convert_8, create_convert_16, create_parity_exchange_8, create_parity_exchange_16}) {
        qv418_converter *conv = make();
        ASSERT_NE(conv, nullptr);
        bytes a = counting(12), b = counting(12);
        // A converter is a structure of function pointers, so it is passed to its own functions
        // explicitly.
        EXPECT_EQ(conv->encode(conv, a, 40), 0);
        EXPECT_EQ(conv->decode(conv, b, 40), 0);
        EXPECT_EQ(a, b);
        // Without this, two functions that did nothing would also agree.
        EXPECT_NE(a, counting(12));
        conv->free(conv);
    }
}

} // namespace
