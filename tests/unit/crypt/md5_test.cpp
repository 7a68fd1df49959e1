#include "crypt/md5.h"
#include "test_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// RFC 1321, appendix A.5.
const struct {
    const char *input;
    const char *digest;
} rfc1321_suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, Rfc1321Suite)
{
    for (const auto &v : rfc1321_suite) {
        md5_sum d;
        md5_digest(v.input, d);
        EXPECT_EQ(hex_of(d), v.digest) << '"' << v.input << '"';
    }
}

// Padding edges: 55 bytes fit one block with the length, 56 need a second one.
TEST(Md5, PaddingBoundaries)
{
    const struct {
        size_t n;
        const char *digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},
        {56, "3b0c8ac703f828b04c6c197006d17218"},
        {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},
        {65, "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto &c : cases) {
        md5_sum d;
        md5_digest(std::string(c.n, 'a'), d);
        EXPECT_EQ(hex_of(d), c.digest) << c.n;
    }
}

// A message fed whole, byte by byte and in random splits hashes the same.
TEST(Md5, SplitFeedsAgree)
{
    std::mt19937 rng(1321);
    const std::vector<unsigned char> msg = random_bytes(1000, rng);
    md5_sum whole;
    md5_digest(msg, whole);

    md5_ctx ctx;
    md5_init(ctx);
    for (unsigned char b : msg)
        md5_update(ctx, std::span<const unsigned char>(&b, 1));
    md5_sum bytewise;
    md5_final(bytewise, ctx);
    EXPECT_EQ(hex_of(bytewise), hex_of(whole));

    for (int round = 0; round < 20; ++round) {
        md5_init(ctx);
        size_t pos = 0;
        while (pos < msg.size()) {
            const size_t n = std::min<size_t>(rng() % 130, msg.size() - pos);
            md5_update(ctx, std::span<const unsigned char>(msg).subspan(pos, n));
            pos += n;
        }
        md5_sum split;
        md5_final(split, ctx);
        EXPECT_EQ(hex_of(split), hex_of(whole));
    }
}

// Empty pieces in the middle of a message (an empty vector has no data
// pointer) add nothing.
TEST(Md5, EmptyPiecesBetweenPartialBlocks)
{
    md5_ctx ctx;
    md5_init(ctx);
    const std::vector<unsigned char> none;
    md5_update(ctx, "ab");
    md5_update(ctx, std::span<const unsigned char>(none));
    md5_update(ctx, std::string_view());
    md5_update(ctx, "c");
    md5_sum d;
    md5_final(d, ctx);
    EXPECT_EQ(hex_of(d), "900150983cd24fb0d6963f7d28e17f72");
}

// Every byte value counts as itself, whether it comes as bytes or in a text
// (a Digest user name or password in UTF-8): char is signed on the host and
// unsigned on the 32-bit ARM target.
TEST(Md5, BytesAbove0x7FAsBytesAndAsText)
{
    std::vector<unsigned char> all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<unsigned char>(i);
    md5_sum d;
    md5_digest(all, d);
    EXPECT_EQ(hex_of(d), "e2c865db4162bed963bfaa9ef6ac18f0");
    md5_digest(std::string(all.begin(), all.end()), d);
    EXPECT_EQ(hex_of(d), "e2c865db4162bed963bfaa9ef6ac18f0");
}

TEST(Md5, MillionA)
{
    md5_ctx ctx;
    md5_init(ctx);
    const std::string chunk(1000, 'a');
    for (int i = 0; i < 1000; ++i)
        md5_update(ctx, chunk);
    md5_sum d;
    md5_final(d, ctx);
    EXPECT_EQ(hex_of(d), "7707d6ae4e027c70eea2a935c2296f21");
}

} // namespace
