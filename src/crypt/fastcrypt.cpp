/*
 * Enciphers buffers block by block with XTEA under one process-wide key, and adds or removes the
 * padding that brings a datagram to whole blocks. The plain and framed calls share one block loop,
 * which checks sizes first and loads the key if nothing has loaded it yet. Blocks are not chained,
 * so equal blocks under one key give equal output.
 */
#include "crypt/fastcrypt.h"

#include <cstring>

#include "cipher_key.h"
#include "core/bytes.h"
#include "core/syscfg.h"
#include "core/wipe.h"

namespace {

constexpr uint32_t xtea_delta = 0x9E3779B9;

// Both ends of a link must hold the same key; "FAST_CRYPT_KEY" overrides it.
constexpr fast_key fast_builtin_key = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A};

fast_key fast_key_in_use = fast_builtin_key;
bool fast_key_loaded = false;

void fast_ensure_key()
{
    if (!fast_key_loaded)
        (void)fast_load_key(syscfg_get("FAST_CRYPT_KEY"));
}

int fast_blocks(std::span<const unsigned char> in, std::span<unsigned char> out, bool encipher)
{
    if (in.size() % FAST_BLOCK != 0 || out.size() < in.size())
        return -1;
    fast_ensure_key();
    for (size_t pos = 0; pos < in.size(); pos += FAST_BLOCK) {
        byte_reader r(in.subspan(pos, FAST_BLOCK));
        // Braced initialisers are evaluated left to right, so the first word read is v[0]. Both
        // words are read before the block is written, which lets in and out be the same buffer.
        uint32_t v[2] = {r.be32(), r.be32()};
        if (encipher)
            xtea_encipher(FAST_CYCLES, v, fast_key_in_use);
        else
            xtea_decipher(FAST_CYCLES, v, fast_key_in_use);
        byte_writer w(out.subspan(pos, FAST_BLOCK));
        w.be32(v[0]);
        w.be32(v[1]);
    }
    return 0;
}

} // namespace

void xtea_encipher(int cycles, uint32_t v[2], const fast_key &key)
{
    uint32_t v0 = v[0], v1 = v[1], sum = 0;
    for (int i = 0; i < cycles; ++i) {
        // The two halves pick key words from different bits of sum: the first cycle uses key[0]
        // with sum 0, then key[3] with sum 0x9E3779B9.
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += xtea_delta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

void xtea_decipher(int cycles, uint32_t v[2], const fast_key &key)
{
    // Starts from the sum encryption ended with, modulo 2^32: 0xF1BBCDC8 for 8 cycles. The loop
    // then undoes the steps in reverse order.
    uint32_t v0 = v[0], v1 = v[1], sum = xtea_delta * uint32_t(cycles);
    for (int i = 0; i < cycles; ++i) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
        sum -= xtea_delta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
    }
    v[0] = v0;
    v[1] = v1;
}

int fast_load_key(const char *text)
{
    // Marked loaded and reset to the built-in key before parsing, so a bad text neither leaves an
    // earlier key in use nor causes another configuration query.
    fast_key_loaded = true;
    fast_key_in_use = fast_builtin_key;
    std::array<uint8_t, 16> raw{};
    if (cipher_key_from_hex("FAST_CRYPT_KEY", text, raw) < 0)
        return -1;
    byte_reader r(raw);
    for (uint32_t &word : fast_key_in_use)
        word = r.be32();
    secure_wipe(raw);
    return 0;
}

const fast_key &fast_current_key()
{
    fast_ensure_key();
    return fast_key_in_use;
}

int fast_encrypt(std::span<const unsigned char> in, std::span<unsigned char> out)
{
    return fast_blocks(in, out, true);
}

int fast_decrypt(std::span<const unsigned char> in, std::span<unsigned char> out)
{
    return fast_blocks(in, out, false);
}

int fast_encrypt(std::span<unsigned char> bytes) { return fast_blocks(bytes, bytes, true); }

int fast_decrypt(std::span<unsigned char> bytes) { return fast_blocks(bytes, bytes, false); }

int fast_frame_encrypt(std::span<const unsigned char> datagram, std::span<unsigned char> out)
{
    const size_t n = datagram.size();
    // Between 1 and 8 spaces: 5 bytes get 2 and make 8; 7 bytes get 8 and make 16, the largest
    // overhead of 9.
    const size_t pad = FAST_BLOCK - (n + 1) % FAST_BLOCK;
    const size_t framed = pad + n + 1;
    if (out.size() < framed)
        return -1;
    // Moved before the spaces are written, so `out` may start where the datagram does.
    if (n)
        memmove(out.data() + pad, datagram.data(), n);
    memset(out.data(), ' ', pad);
    out[pad + n] = 0;
    if (fast_encrypt(out.first(framed)) < 0)
        return -1;
    return static_cast<int>(framed);
}

int fast_unframe_decrypt(std::span<unsigned char> bytes)
{
    if (fast_decrypt(bytes) < 0)
        return -1;
    const size_t received = bytes.size();
    size_t skipped = 0;
    // Spaces that began the datagram itself look like padding and are dropped too.
    while (skipped < received && bytes[skipped] == ' ')
        ++skipped;
    size_t length = received - skipped;
    if (skipped)
        memmove(bytes.data(), bytes.data() + skipped, length);
    // Removes one zero at most; further zeros before it count as text.
    if (length && bytes[length - 1] == 0)
        --length;
    if (length < received)
        memset(bytes.data() + length, 0, received - length);
    return static_cast<int>(length);
}
