/*
 * Checks RC4 against published key streams and for the properties the callers rely on. rc4_init
 * sets up a state from a key, and rc4_crypt XORs the next stretch of the stream into the buffer
 * and advances that state. Enciphering and deciphering are thus the same call, but each side needs
 * a state at the same position in the stream.
 */
#include "crypt/rc4.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

// Takes two digits at a time; an odd last digit is dropped.
bytes unhex(const char *h)
{
    bytes out;
    for (; h[0] && h[1]; h += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(std::string(h, 2), nullptr, 16)));
    return out;
}

// RFC 6229: key stream at several offsets for a 40-bit and a 128-bit key.
const struct {
    // The key is hex text, so ten digits are 5 key bytes or 40 bits.
    const char *key;
    size_t offset;
    const char *stream;
} rfc6229[] = {
    {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
    {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
    {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
    {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
    {"0102030405", 4080, "068326a2118416d21f9d04b2cd1ca050"},
    {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
    {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
    {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
    {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
    {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
    {"0102030405060708090a0b0c0d0e0f10", 4080, "ff38265c1642c1abe8d3c2fe5e572bf8"},
    {"0102030405060708090a0b0c0d0e0f10", 4096, "a36a4c301ae8ac13610ccbc12256cacc"},
};

TEST(Rc4, Rfc6229KeyStream)
{
    for (const auto &v : rfc6229) {
        rc4_state st;
        rc4_init(st, unhex(v.key));
        // XOR with zeros leaves the stream itself. The buffer covers everything up to the offset
        // as well, since the stream can only be reached by running through it.
        bytes zeros(v.offset + 16, 0);
        rc4_crypt(st, zeros);
        EXPECT_EQ(bytes(zeros.begin() + long(v.offset), zeros.end()), unhex(v.stream))
            << v.key << " @" << v.offset;
    }
}

// Consecutive calls continue the stream, whatever the split.
TEST(Rc4, StreamContinuesAcrossCalls)
{
    rc4_state whole_state, split_state;
    rc4_init(whole_state, unhex("0102030405"));
    rc4_init(split_state, unhex("0102030405"));
    // 4112 bytes reach to the end of the last published stretch, 4096 + 16.
    bytes whole(4112, 0), split(4112, 0);
    rc4_crypt(whole_state, whole);
    size_t pos = 0, step = 1;
    while (pos < split.size()) {
        const size_t n = std::min(step, split.size() - pos);
        rc4_crypt(split_state, std::span<unsigned char>(split).subspan(pos, n));
        pos += n;
        // The steps vary from 1 to 97: 1, 4, 13, 40, then 120 % 97 + 1 = 24, so calls end at
        // uneven places in the stream.
        step = step * 3 % 97 + 1;
    }
    EXPECT_EQ(split, whole);
}

TEST(Rc4, EmptyKeyIsOneZeroByte)
{
    rc4_state empty, zero;
    rc4_init(empty, std::string_view());
    // An empty key has no byte to mix in, so it is defined to act like a single zero.
    rc4_init(zero, unhex("00"));
    bytes a(300, 0), b(300, 0);
    rc4_crypt(empty, a);
    rc4_crypt(zero, b);
    EXPECT_EQ(a, b);
    bytes hello = {'H', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'};
    // The state has already moved 300 bytes on and must be set up again to start from the first
    // stream byte.
    rc4_init(empty, "");
    rc4_crypt(empty, hello);
    EXPECT_EQ(hello, unhex("967de52dcc1b7d4de5747203"));
}

// Re-keying per datagram: a fresh state deciphers what a fresh state enciphered.
TEST(Rc4, FreshStatePerDatagramRoundTrip)
{
    const std::string key = "rc4 key text";
    for (size_t n : {size_t(1), size_t(2), size_t(100), size_t(1500)}) {
        bytes plain(n);
        for (size_t i = 0; i < n; ++i)
            plain[i] = static_cast<unsigned char>(i * 7);
        bytes work = plain;
        // Two states are needed: after enciphering, tx stands n bytes further on and would not
        // undo its own output.
        rc4_state tx, rx;
        rc4_init(tx, key);
        rc4_crypt(tx, work);
        EXPECT_NE(work, plain);
        rc4_init(rx, key);
        rc4_crypt(rx, work);
        EXPECT_EQ(work, plain);
    }
}

} // namespace
