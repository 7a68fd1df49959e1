// MD5 (RFC 1321): Digest, the relay client's authentication and the ECM key hash with it.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

using md5_sum = std::array<unsigned char, 16>;

struct md5_ctx {
    uint32_t state[4];       // chaining values A, B, C, D
    uint32_t count[2];       // bit count: low word, high word
    unsigned char buffer[64];  // the incomplete input block
};

void md5_init(md5_ctx &ctx);
// Adds bytes; every complete 64-byte block is transformed.
void md5_update(md5_ctx &ctx, std::span<const unsigned char> bytes);
void md5_update(md5_ctx &ctx, std::string_view text);
// Pads, appends the bit length and writes the digest; the context is wiped.
void md5_final(md5_sum &digest, md5_ctx &ctx);
// The three steps in one call.
void md5_digest(std::span<const unsigned char> bytes, md5_sum &digest);
void md5_digest(std::string_view text, md5_sum &digest);
