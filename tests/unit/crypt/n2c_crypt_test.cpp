/*
 * Checks the N2C coding, which replaces each payload byte through a table and puts a 4-byte header
 * in front. The encode and decode tables are built once per process by init_security_map and then
 * shared. n2c_encrypt and n2c_decrypt work in the caller's vector, while the map variants encode
 * into a buffer that is kept between calls. Decoding is stricter than encoding: it turns away
 * short payloads that encoding accepts.
 */
#include "crypt/n2c_crypt.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

TEST(N2c, TablesAreInversePermutations)
{
    const security_map &m = n2c_security_map();
    bool seen[256] = {};
    for (int n = 0; n < 256; ++n) {
        // 256 inputs without a repeated output use every byte value once, so the decode table can
        // be complete.
        EXPECT_FALSE(seen[m.encode[n]]);
        seen[m.encode[n]] = true;
        EXPECT_EQ(m.decode[m.encode[n]], n);
    }
    // The tables are shared with the peers: pin a few entries.
    EXPECT_EQ(m.encode[0x00], 0xbf);
    EXPECT_EQ(m.encode[0x41], 0x55);
    EXPECT_EQ(m.encode[0xff], 0x43);
}

TEST(N2c, HundredBytesFrameAndComeBack)
{
    const bytes plain = random_bytes(100, 100);
    bytes work = plain;
    ASSERT_EQ(n2c_encrypt(work), 104);
    ASSERT_EQ(work.size(), 104u);
    // The first two bytes are fixed at 0x0001; the other two hold the payload length without the
    // header, 0x0064 = 100.
    EXPECT_EQ(bytes(work.begin(), work.begin() + 4), (bytes{0x00, 0x01, 0x00, 0x64}));
    const security_map &m = n2c_security_map();
    for (size_t n = 0; n < plain.size(); ++n)
        EXPECT_EQ(work[n + 4], m.encode[plain[n]]);
    EXPECT_EQ(n2c_decrypt(work), 100);
    EXPECT_EQ(bytes(work.begin(), work.begin() + 100), plain);
}

// Payloads of 5 bytes and more pass the receiving checks.
TEST(N2c, RoundTripOverTheLengthsTheChecksLetThrough)
{
    // 65531 bytes and the header make 65535, while 5 bytes is the shortest payload that can be
    // decoded.
    for (size_t n : {size_t(5), size_t(6), size_t(64), size_t(1500), size_t(65531)}) {
        const bytes plain = random_bytes(n, unsigned(n));
        bytes work = plain;
        ASSERT_EQ(n2c_encrypt(work), int(n + 4)) << n;
        ASSERT_EQ(n2c_decrypt(work), int(n)) << n;
        EXPECT_EQ(bytes(work.begin(), work.begin() + long(n)), plain) << n;
    }
}

TEST(N2c, EncodeRefusals)
{
    bytes empty;
    EXPECT_EQ(n2c_encrypt(empty), -1);
    EXPECT_TRUE(empty.empty());
    // A 16-bit length field cannot express 65536.
    bytes huge(65536, 'x');
    EXPECT_EQ(n2c_encrypt(huge), -1);
    EXPECT_EQ(huge.size(), 65536u);
}

TEST(N2c, DecodeRefusalsLeaveTheDatagramUnchanged)
{
    bytes good = random_bytes(20, 7);
    ASSERT_EQ(n2c_encrypt(good), 24);
    // Encoding 4 bytes succeeds, yet the resulting 8-byte datagram is refused on receipt although
    // its header is correct.
    bytes eight = random_bytes(4, 8);
    ASSERT_EQ(n2c_encrypt(eight), 8);

    bytes wrong_id = good;
    wrong_id[1] = 2;
    bytes long_field = good;
    // The field says 20 for 24 bytes. Both 21 and 19 are refused, so it must match exactly and not
    // merely fit.
    long_field[3] += 1;
    bytes short_field = good;
    short_field[3] -= 1;
    bytes empty;
    for (bytes *refused : {&eight, &wrong_id, &long_field, &short_field, &empty}) {
        const bytes before = *refused;
        EXPECT_EQ(n2c_decrypt(*refused), -1);
        EXPECT_EQ(*refused, before);
    }
}

TEST(N2c, MapBufferGrowsAndIsReused)
{
    n2c_map map;
    const bytes small = random_bytes(10, 1), big = random_bytes(300, 2);
    EXPECT_EQ(n2c_map_encrypt(map, big), 304);
    EXPECT_EQ(map.buffer.size(), 304u);
    EXPECT_EQ(n2c_map_encrypt(map, small), 14);
    // The buffer does not shrink, so the returned 14 is the only sign of where the packet ends;
    // the bytes after it are left from the larger one.
    EXPECT_EQ(map.buffer.size(), 304u);
    bytes packet(map.buffer.begin(), map.buffer.begin() + 14);
    EXPECT_EQ(n2c_map_decrypt(map, packet), 10);
    EXPECT_EQ(bytes(packet.begin(), packet.begin() + 10), small);
}

[[noreturn]] void unknown_mode_then_mode_one()
{
    // The order matters: an unknown mode is refused only while no tables exist, so mode 2 has to
    // be tried before mode 1.
    const bool refused = init_security_map(2) == -1;
    const bool built = init_security_map(1) == 0;
    const bool once = init_security_map(7) == 0;  // built already: later calls return at once
    exit(refused && built && once ? 0 : 1);
}

TEST(N2cDeathTest, OnlyMapModeOneBuildsTheTables)
{
    // The child must start as a new process, because the tests above have already built the
    // tables.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(unknown_mode_then_mode_one(), testing::ExitedWithCode(0), "");
}

} // namespace
