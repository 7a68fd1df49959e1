/*
 * Computes MD5 digests, in one call or over data that arrives in pieces. A context goes through
 * init, any number of updates and one final call. Updates hash whole 64-byte blocks straight from
 * the input and keep the remainder in the context buffer, whose fill level is derived from the bit
 * count instead of being stored. The final call pads through the same update path, writes the
 * digest and wipes the context, so init must run again before reuse.
 */
#include "crypt/md5.h"

#include <cstring>

#include "core/wipe.h"

namespace {

constexpr uint32_t md5_sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int md5_shift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

// n must be 1 to 31, since a shift by 32 is undefined; the table above stays within 4 to 23.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The words of a block are little-endian whatever the host's order.
void md5_transform(uint32_t state[4], const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
               uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        // Each group of 16 steps has its own mixing function and word order. Step 16 reads word (5
        // * 16 + 1) % 16 = 1 and step 17 reads word 6.
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        const uint32_t next = b + rotl(a + f + md5_sine[i] + x[g], md5_shift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state, not replacing it, chains each block to those before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void md5_init(md5_ctx &ctx)
{
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.count[0] = ctx.count[1] = 0;
    memset(ctx.buffer, 0, sizeof ctx.buffer);
}

void md5_update(md5_ctx &ctx, std::span<const unsigned char> bytes)
{
    // An empty span may carry no pointer at all, which memcpy must not see.
    if (bytes.empty())
        return;
    // Bits to bytes, modulo the block size. The low word is enough because 2^32 bits is a whole
    // number of 512-bit blocks.
    uint32_t used = (ctx.count[0] >> 3) & 63;
    // 64-bit bit count in two words; the length is counted in 32-bit steps so
    // that no width of size_t is assumed.
    uint64_t bits = (uint64_t(ctx.count[1]) << 32 | ctx.count[0]) + uint64_t(bytes.size()) * 8;
    ctx.count[0] = uint32_t(bits);
    ctx.count[1] = uint32_t(bits >> 32);

    size_t pos = 0;
    const size_t len = bytes.size();
    if (used) {
        const size_t room = 64 - used;
        if (len < room) {
            // The block is still incomplete, and the count updated above already covers these
            // bytes.
            memcpy(ctx.buffer + used, bytes.data(), len);
            return;
        }
        memcpy(ctx.buffer + used, bytes.data(), room);
        md5_transform(ctx.state, ctx.buffer);
        pos = room;
    }
    for (; pos + 64 <= len; pos += 64)
        md5_transform(ctx.state, bytes.data() + pos);
    // The buffer holds nothing pending here: it was empty at entry or has just been hashed, so the
    // tail goes to its start.
    if (pos < len)
        memcpy(ctx.buffer, bytes.data() + pos, len - pos);
}

void md5_update(md5_ctx &ctx, std::string_view text)
{
    md5_update(ctx, std::span<const unsigned char>(reinterpret_cast<const unsigned char *>(text.data()), text.size()));
}

void md5_final(md5_sum &digest, md5_ctx &ctx)
{
    // The length is saved before padding, because the updates below add the padding to the count
    // as well.
    unsigned char length[8];
    for (int i = 0; i < 4; ++i) {
        length[i] = static_cast<unsigned char>(ctx.count[0] >> (8 * i));
        length[4 + i] = static_cast<unsigned char>(ctx.count[1] >> (8 * i));
    }
    const uint32_t used = (ctx.count[0] >> 3) & 63;
    static constexpr unsigned char padding[64] = {0x80};
    // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes. With 3 bytes pending it
    // adds 53; with 60 pending it adds 60 and spills into a second block. At least one byte, the
    // 0x80 marker, is added, and at most 64.
    md5_update(ctx, std::span<const unsigned char>(padding, used < 56 ? 56 - used : 120 - used));
    md5_update(ctx, std::span<const unsigned char>(length, 8));
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            digest[4 * i + k] = static_cast<unsigned char>(ctx.state[i] >> (8 * k));
    // The context may have hashed a password.
    secure_wipe(&ctx, sizeof ctx);
}

void md5_digest(std::span<const unsigned char> bytes, md5_sum &digest)
{
    md5_ctx ctx;
    md5_init(ctx);
    md5_update(ctx, bytes);
    md5_final(digest, ctx);
}

void md5_digest(std::string_view text, md5_sum &digest)
{
    md5_ctx ctx;
    md5_init(ctx);
    md5_update(ctx, text);
    md5_final(digest, ctx);
}
