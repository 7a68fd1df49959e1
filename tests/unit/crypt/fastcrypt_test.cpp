/*
 * Checks the FAST cipher from the inside out: XTEA on word pairs, then whole buffers of 8-byte
 * blocks, then the frames that pad a text to such blocks. The key is process-wide state:
 * fast_load_key replaces it and later calls use it, so tests that depend on a particular key load
 * it first. A bad key text returns -1 but still installs the built-in key. Frames consist of
 * leading spaces, the text and a zero byte, and unframing strips the padding again.
 */
#include "crypt/fastcrypt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/log.h"
#include "test_bytes.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes from_text(const std::string &s) { return bytes(s.begin(), s.end()); }

// Published XTEA vectors (32 cycles): key, plaintext words, ciphertext words.
const struct {
    // Four 32-bit words, compared as numbers, so these vectors say nothing about byte order; the
    // Fast tests cover that.
    fast_key key;
    uint32_t plain[2];
    uint32_t cipher[2];
} xtea_vectors[] = {
    {{0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f}, {0x41424344, 0x45464748}, {0x497df3d0, 0x72612cb5}},
    {{0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f}, {0x41414141, 0x41414141}, {0xe78f2d13, 0x744341d8}},
    {{0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f}, {0x5a5b6e27, 0x8948d77f}, {0x41414141, 0x41414141}},
    {{0, 0, 0, 0}, {0x41424344, 0x45464748}, {0xa0390589, 0xf8b8efa5}},
    {{0, 0, 0, 0}, {0x41414141, 0x41414141}, {0xed23375a, 0x821a8c2d}},
    {{0, 0, 0, 0}, {0x70e1225d, 0x6e4e7655}, {0x41414141, 0x41414141}},
};

TEST(Xtea, PublishedVectorsAt32Cycles)
{
    for (const auto &v : xtea_vectors) {
        uint32_t block[2] = {v.plain[0], v.plain[1]};
        // The block is overwritten in place, so deciphering below starts from the ciphertext just
        // checked.
        xtea_encipher(32, block, v.key);
        EXPECT_EQ(block[0], v.cipher[0]);
        EXPECT_EQ(block[1], v.cipher[1]);
        xtea_decipher(32, block, v.key);
        EXPECT_EQ(block[0], v.plain[0]);
        EXPECT_EQ(block[1], v.plain[1]);
    }
}

TEST(Xtea, CycleCountMatters)
{
    const fast_key key = {1, 2, 3, 4};
    uint32_t a[2] = {0x01234567, 0x89abcdef}, b[2] = {0x01234567, 0x89abcdef};
    xtea_encipher(8, a, key);
    xtea_encipher(32, b, key);
    // Both words must match for the blocks to be equal, so a difference in either one is enough.
    EXPECT_FALSE(a[0] == b[0] && a[1] == b[1]);
    // Deciphering 8 cycles starts the sum at 8 times delta.
    xtea_decipher(8, a, key);
    EXPECT_EQ(a[0], 0x01234567u);
    EXPECT_EQ(a[1], 0x89abcdefu);
}

// A FAST block is 8 cycles of XTEA over two big-endian words, blocks independent.
TEST(Fast, BlocksAreEightCycleXteaOnBigEndianWords)
{
    // The third group is in capitals: hex digits of both cases are accepted.
    ASSERT_EQ(fast_load_key("00010203" "04050607" "08090A0B" "0c0d0e0f"), 0);
    const fast_key key = {0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f};
    bytes data = {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48};
    ASSERT_EQ(fast_encrypt(data), 0);
    // Bytes 41 42 43 44 form the word 0x41424344, first byte highest, whatever the host's byte
    // order.
    uint32_t v[2] = {0x41424344, 0x45464748};
    xtea_encipher(8, v, key);
    const bytes block = {static_cast<unsigned char>(v[0] >> 24), static_cast<unsigned char>(v[0] >> 16),
                         static_cast<unsigned char>(v[0] >> 8),  static_cast<unsigned char>(v[0]),
                         static_cast<unsigned char>(v[1] >> 24), static_cast<unsigned char>(v[1] >> 16),
                         static_cast<unsigned char>(v[1] >> 8),  static_cast<unsigned char>(v[1])};
    EXPECT_EQ(bytes(data.begin(), data.begin() + 8), block);
    // Equal plaintext blocks give equal ciphertext blocks, which chaining or a block counter would
    // prevent.
    EXPECT_EQ(bytes(data.begin() + 8, data.end()), block);
}

// The built-in key is shared with the peers: pin one block under it.
TEST(Fast, BuiltInKeyIsStable)
{
    // -1 reports that the built-in key was taken, not that FAST is left without a key.
    EXPECT_EQ(fast_load_key(nullptr), -1);
    const fast_key expected = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A};
    EXPECT_EQ(fast_current_key(), expected);
    EXPECT_EQ(fast_load_key(""), -1);
    EXPECT_EQ(fast_current_key(), expected);
}

TEST(Fast, RoundTripOverMultiplesOfEight)
{
    ASSERT_EQ(fast_load_key("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), 0);
    std::mt19937 rng(8);
    // Zero length is a valid multiple that succeeds and does nothing; 65528 is the largest
    // multiple of 8 below 65536.
    for (size_t n : {size_t(0), size_t(8), size_t(16), size_t(24), size_t(64), size_t(1496), size_t(65528)}) {
        const bytes plain = random_bytes(n, rng);
        bytes work = plain;
        ASSERT_EQ(fast_encrypt(work), 0) << n;
        // With no bytes the two vectors are both empty and cannot differ.
        if (n) {
            EXPECT_NE(work, plain) << n;
        }
        ASSERT_EQ(fast_decrypt(work), 0) << n;
        EXPECT_EQ(work, plain) << n;
        // Out of place gives the same bytes.
        bytes out(n), back(n);
        ASSERT_EQ(fast_encrypt(plain, out), 0);
        ASSERT_EQ(fast_decrypt(out, back), 0);
        EXPECT_EQ(back, plain);
    }
}

TEST(Fast, RefusesLengthsNotMultipleOfEightAndShortOutput)
{
    // The length is checked before any block is touched: 12 bytes are refused whole, not
    // enciphered for the first 8.
    for (size_t n : {size_t(1), size_t(7), size_t(9), size_t(12), size_t(15)}) {
        bytes data(n, 0x33);
        const bytes before = data;
        EXPECT_EQ(fast_encrypt(data), -1) << n;
        EXPECT_EQ(fast_decrypt(data), -1) << n;
        EXPECT_EQ(data, before);
    }
    // The input length is valid here, but 16 bytes do not fit in 8; the filler value 7 shows that
    // nothing was written before the refusal.
    bytes in(16, 1), out(8, 7);
    EXPECT_EQ(fast_encrypt(in, out), -1);
    EXPECT_EQ(fast_decrypt(in, out), -1);
    EXPECT_EQ(out, bytes(8, 7));
}

TEST(Fast, KeyTextsOtherThan32HexDigitsUseTheBuiltInKey)
{
    const fast_key builtin = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A};
    // In turn: 16 digits, 31, 33, then 32 characters ending in a non-digit and 32 beginning with a
    // space. Neither trimming nor padding rescues a text.
    for (const char *bad : {"0001020304050607", "000102030405060708090a0b0c0d0e0", "000102030405060708090a0b0c0d0e0f0",
                            "000102030405060708090a0b0c0d0e0g", " 00102030405060708090a0b0c0d0e0f"}) {
        EXPECT_EQ(fast_load_key(bad), -1) << bad;
        EXPECT_EQ(fast_current_key(), builtin) << bad;
    }
}

TEST(Fast, MalformedKeyLogNamesNoKey)
{
    sip_debug = 1;
    // The debug switch is on only around the capture, so the message reaches stderr here and other
    // tests are not affected.
    testing::internal::CaptureStderr();
    (void)fast_load_key("deadbeefdeadbeefdeadbeefdeadbeeZ");
    const std::string log = testing::internal::GetCapturedStderr();
    sip_debug = 0;
    EXPECT_NE(log.find("FAST_CRYPT_KEY"), std::string::npos);
    // The message may name the setting but must not repeat the key text, not even its valid
    // leading digits.
    EXPECT_EQ(log.find("deadbeef"), std::string::npos);
}

// Runs in a fresh process, where no key has been loaded yet.
[[noreturn]] void first_use_reads_configuration_once()
{
    // The variable must be set before the first FAST call, since that call fixes the key.
    setenv("FAST_CRYPT_KEY", "00010203" "04050607" "08090a0b" "0c0d0e0f", 1);
    bytes data(8, 0);
    (void)fast_encrypt(data);
    // Were the setting read again, deciphering would use this key and the zeros would not come
    // back.
    setenv("FAST_CRYPT_KEY", "ffffffffffffffffffffffffffffffff", 1);
    (void)fast_decrypt(data);
    const fast_key want = {0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f};
    // The exit status is the only result the parent test sees, so both conditions are folded into
    // it.
    exit(fast_current_key() == want && data == bytes(8, 0) ? 0 : 1);
}

// The first FAST use reads "FAST_CRYPT_KEY" through the configuration getter, once.
TEST(FastDeathTest, KeyIsReadFromConfigurationOnce)
{
    // The threadsafe style starts the program anew for the child. A plain fork would inherit a key
    // loaded by an earlier test, and the first use would already be over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(first_use_reads_configuration_once(), testing::ExitedWithCode(0), "");
}

TEST(FastFrame, PadsSoTheFrameIsAMultipleOfEight)
{
    ASSERT_EQ(fast_load_key("00112233445566778899aabbccddeeff"), 0);
    // The spaces fill up text plus zero byte to a multiple of 8, and there is at least one: 3 + 4
    // + 1 = 8, while 7 bytes already make 8 with the zero and so get 8 more, 16 in all.
    const struct {
        size_t n;
        size_t spaces;
    } cases[] = {{3, 4}, {6, 1}, {7, 8}, {8, 7}, {15, 8}, {500, 3}};
    for (const auto &c : cases) {
        bytes text(c.n, 'x');
        // The filler is neither a space nor a zero, so a padding byte the framing forgot would
        // show.
        bytes out(c.n + FAST_FRAME_OVERHEAD, 0xEE);
        const int framed = fast_frame_encrypt(text, out);
        ASSERT_EQ(framed, int(c.n + c.spaces + 1)) << c.n;
        // The buffer has room for the largest padding; only the framed part is a multiple of 8
        // that deciphering accepts.
        out.resize(size_t(framed));
        ASSERT_EQ(fast_decrypt(out), 0);
        bytes expect(c.spaces, ' ');
        expect.insert(expect.end(), text.begin(), text.end());
        expect.push_back(0);
        EXPECT_EQ(out, expect) << c.n;
    }
    // "abc" needs a frame of 8 bytes, so 4 are refused.
    bytes small(4);
    EXPECT_EQ(fast_frame_encrypt(from_text("abc"), small), -1);
}

// Wire bytes of whole frames, worked out apart from this code: under the
// built-in key (the peers hold it too) and under a configured one.
TEST(FastFrame, ByteVectors)
{
    const struct {
        // A null key text selects the built-in key; fast_load_key then returns -1, which is
        // ignored below.
        const char *key;
        std::string text;
        bytes wire;
    } cases[] = {
        {nullptr, "abc", {0xec, 0x96, 0x23, 0xab, 0xc8, 0x1f, 0xe1, 0x96}},
        {nullptr, "OPTIONS", {0x87, 0x70, 0x4f, 0x5b, 0xd7, 0x82, 0x0c, 0x32,
                              0xe0, 0xb1, 0x91, 0x7a, 0xb2, 0x45, 0x33, 0x76}},
        {"000102030405060708090a0b0c0d0e0f", "abc", {0xc4, 0xe8, 0xc5, 0xac, 0x50, 0xbf, 0xe6, 0xe6}},
    };
    for (const auto &c : cases) {
        (void)fast_load_key(c.key);
        bytes out(c.text.size() + FAST_FRAME_OVERHEAD);
        const int framed = fast_frame_encrypt(from_text(c.text), out);
        // 3 bytes of text fill one block, while the 7 of "OPTIONS" need two.
        ASSERT_EQ(framed, int(c.wire.size())) << c.text;
        out.resize(size_t(framed));
        EXPECT_EQ(out, c.wire) << c.text;
    }
}

TEST(FastFrame, FramesInPlace)
{
    bytes buf(3 + FAST_FRAME_OVERHEAD, 0);
    buf[0] = 'a';
    buf[1] = 'b';
    buf[2] = 'c';
    // Text and frame share the start of the buffer. The text has to move from offsets 0 to 2 up to
    // 4 to 6 before the four spaces go in, or it would be overwritten.
    const int framed = fast_frame_encrypt(std::span<const unsigned char>(buf.data(), 3), buf);
    ASSERT_EQ(framed, 8);
    ASSERT_EQ(fast_decrypt(std::span<unsigned char>(buf.data(), 8)), 0);
    EXPECT_EQ(bytes(buf.begin(), buf.begin() + 8), (bytes{' ', ' ', ' ', ' ', 'a', 'b', 'c', 0}));
}

TEST(FastFrame, UnframeRoundTrip)
{
    std::mt19937 rng(5125);
    // 3 to 79 passes through every remainder modulo 8, and so every padding from 1 to 8 spaces.
    for (size_t n = 3; n < 80; ++n) {
        std::string text;
        // The characters run from '!' to 'z' and include no space, so stripping the leading spaces
        // cannot eat into the text.
        for (size_t k = 0; k < n; ++k)
            text += static_cast<char>('!' + rng() % 90);
        bytes frame(n + FAST_FRAME_OVERHEAD);
        const int framed = fast_frame_encrypt(from_text(text), frame);
        ASSERT_GT(framed, 7);
        // As the receive buffer holds it: a zero byte after the datagram.
        bytes received(frame.begin(), frame.begin() + framed);
        received.push_back(0);
        // The span ends at the datagram; the extra zero byte lies outside it.
        const int length = fast_unframe_decrypt(std::span<unsigned char>(received.data(), size_t(framed)));
        ASSERT_EQ(length, int(n));
        EXPECT_EQ(std::string(received.begin(), received.begin() + length), text);
        // The text has moved to the front, so the byte after it must be a zero of the frame and
        // not a leftover character.
        EXPECT_EQ(received[size_t(length)], 0) << "text stays terminated";
    }
}

TEST(FastFrame, UnframeEdges)
{
    bytes twelve(12, 'q');
    // 12 is not a multiple of 8, so the datagram is refused before anything is deciphered.
    EXPECT_EQ(fast_unframe_decrypt(twelve), -1);
    EXPECT_EQ(twelve, bytes(12, 'q'));

    // A frame of spaces only, and one without the trailing zero byte.
    bytes spaces(8, ' ');
    ASSERT_EQ(fast_encrypt(spaces), 0);
    // Stripping stops at the end of the frame, leaving an empty text, which is length 0 and not an
    // error.
    EXPECT_EQ(fast_unframe_decrypt(spaces), 0);
    bytes plain = from_text("  ABCDEF");
    ASSERT_EQ(fast_encrypt(plain), 0);
    // Two spaces go and six characters remain; the two places freed at the end are zeroed, so the
    // text is terminated even though its frame had no zero byte.
    ASSERT_EQ(fast_unframe_decrypt(plain), 6);
    EXPECT_EQ(plain, (bytes{'A', 'B', 'C', 'D', 'E', 'F', 0, 0}));
}

} // namespace
