/*
 * Drives the AVS datagram coding against random payloads, one fixed packet and malformed input.
 * avs_encrypt grows the vector by a 4-byte header in front of the payload, and avs_decrypt moves
 * the payload back to the start without shrinking the vector. Because avs_scramble is an XOR, a
 * second call exposes the clear header, which is how the tests look inside a datagram. The last
 * two tests tie the header bytes to a clock-seeded generator that must stay apart from the
 * process's rand().
 */
#include "crypt/avscrypt.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

TEST(Avs, FiveHundredBytesGetTheirLengthInTheHeader)
{
    const bytes plain = random_bytes(500, 500);
    bytes work = plain;
    // The result counts the header: 500 + 4 = 504.
    ASSERT_EQ(avs_encrypt(work), 504);
    ASSERT_EQ(work.size(), 504u);
    bytes clear = work;
    avs_scramble(clear);
    // Bytes 0 and 1 select the scrambling, so they travel as they are and a second pass finds the
    // same values.
    EXPECT_EQ(clear[0], work[0]);
    EXPECT_EQ(clear[1], work[1]);
    // Bytes 2 and 3 hold the whole datagram's length, high byte first: 0x01F8 = 504.
    EXPECT_EQ(clear[2], 0x01);
    EXPECT_EQ(clear[3], 0xF8);
    EXPECT_EQ(bytes(clear.begin() + 4, clear.end()), plain);

    EXPECT_EQ(avs_decrypt(work), 1);
    EXPECT_EQ(bytes(work.begin(), work.begin() + 500), plain);
    // The vector keeps its 504 bytes after decoding, and the four behind the payload are zeroed.
    EXPECT_EQ(bytes(work.begin() + 500, work.end()), bytes(4, 0));
}

// The scramble table is shared with the peers: one packet under fixed header
// bytes pins row 0x10 and the column cycle.
TEST(Avs, ScrambleVector)
{
    bytes packet = {0x10, 0x5A, 0x00, 0x16};
    for (char c : std::string("REGISTER sip:x"))
        packet.push_back(static_cast<unsigned char>(c));
    // 4 header bytes, 14 of text and 4 zeros make 22, the 0x16 of the length field.
    packet.insert(packet.end(), 4, 0);
    const avs_table_row &row = avs_scramble_table()[0x10];
    bytes expect = packet;
    for (size_t n = 2; n < expect.size(); ++n)
        expect[n] ^= 0x5A ^ row[(n - 2) % 16];
    avs_scramble(packet);
    EXPECT_EQ(packet, expect);
    const bytes row_start(row, row + 4);
    EXPECT_EQ(row_start, (bytes{0x7b, 0x07, 0xa7, 0x69}));
    EXPECT_EQ(avs_scramble_table()[255][15], 0x20);
    // Offset 18 takes column 0 again.
    EXPECT_EQ(packet[18], 0x00 ^ 0x5A ^ row[0]);
}

TEST(Avs, RoundTripOverLengths)
{
    // 65531 is the largest payload: with the header it makes 65535, the most a 16-bit length can
    // say.
    for (size_t n : {size_t(1), size_t(2), size_t(15), size_t(16), size_t(17), size_t(1500), size_t(65531)}) {
        const bytes plain = random_bytes(n, unsigned(n));
        bytes work = plain;
        ASSERT_EQ(avs_encrypt(work), int(n + 4)) << n;
        bytes out(work.size());
        // TKPT_DeSecret writes to a second buffer and keeps the header's place, so the payload
        // starts at offset 4; work stays enciphered for avs_decrypt below.
        EXPECT_EQ(TKPT_DeSecret(work, out), 1) << n;
        EXPECT_EQ(bytes(out.begin() + 4, out.end()), plain) << n;
        ASSERT_EQ(avs_decrypt(work), 1) << n;
        EXPECT_EQ(bytes(work.begin(), work.begin() + long(n)), plain) << n;
    }
}

TEST(Avs, EncodeLeavesEmptyAndOversizedDatagrams)
{
    bytes empty;
    EXPECT_EQ(avs_encrypt(empty), 0);
    EXPECT_TRUE(empty.empty());
    bytes huge(65532, 'x');
    EXPECT_EQ(avs_encrypt(huge), 0);
    EXPECT_EQ(huge, bytes(65532, 'x'));
}

TEST(Avs, NonAvsDatagramsAreTakenInClear)
{
    bytes good = random_bytes(40, 9);
    ASSERT_EQ(avs_encrypt(good), 44);
    // One byte too many or too few contradicts the 44 in the length field.
    bytes wrong_length = good;
    wrong_length.push_back(0);
    bytes cut = good;
    cut.pop_back();
    bytes header_only = {0x00, 0x00, 0x00, 0x04};
    avs_scramble(header_only);  // its length field says 4, but 4 bytes are not enough
    bytes three = {1, 2, 3};
    bytes none;
    for (bytes *d : {&wrong_length, &cut, &header_only, &three, &none}) {
        const bytes before = *d;
        EXPECT_EQ(avs_decrypt(*d), 0);
        EXPECT_EQ(*d, before);
        bytes out(d->size());
        EXPECT_EQ(TKPT_DeSecret(*d, out), 0);
    }
    // The datagram is valid, but 10 bytes of output cannot take its 44.
    bytes out_short(10);
    EXPECT_EQ(TKPT_DeSecret(good, out_short), 0);
}

// The header bytes follow the C library's generator seeded with the time, and
// then with the time OR the first value.
TEST(Avs, HeaderBytesFollowTheClockSeeding)
{
    for (time_t now : {time_t(0), time_t(1), time_t(1700000000), time_t(0x7fffffff)}) {
        srand(unsigned(now));
        const int first = rand();
        srand(unsigned(now) | unsigned(first));
        const int second = rand();
        unsigned char scno = 0, factor = 0;
        avs_pick_header(now, scno, factor);
        EXPECT_EQ(scno, static_cast<unsigned char>(first)) << now;
        EXPECT_EQ(factor, static_cast<unsigned char>(second)) << now;
    }
}

// AVS has its own generator state: the process's rand() sequence, which also
// makes tags, branches and Call-IDs, goes on undisturbed.
TEST(Avs, EncodingDoesNotDisturbTheSharedGenerator)
{
    srand(4242);
    const int a1 = rand(), a2 = rand();
    srand(4242);
    const int b1 = rand();
    bytes d = random_bytes(100, 1);
    ASSERT_EQ(avs_encrypt(d), 104);
    unsigned char s = 0, f = 0;
    avs_pick_header(time(nullptr), s, f);
    // If AVS had drawn from or reseeded the shared generator, b2 would no longer be the second
    // value after seed 4242.
    const int b2 = rand();
    EXPECT_EQ(a1, b1);
    EXPECT_EQ(a2, b2);
}

} // namespace
