// Byte helpers for tests: random contents and lower-case hex.
#pragma once
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

// n bytes, one draw of rng each (the low byte), so that a test drawing from
// one generator gets the same bytes as before, whatever it asks for.
inline std::vector<unsigned char> random_bytes(size_t n, std::mt19937 &rng)
{
    std::vector<unsigned char> b(n);
    for (auto &x : b)
        x = static_cast<unsigned char>(rng());
    return b;
}

// n bytes from a generator of their own, seeded with seed.
inline std::vector<unsigned char> random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    return random_bytes(n, rng);
}

inline std::string hex_of(std::span<const unsigned char> data)
{
    std::string s;
    char b[3];
    for (unsigned char c : data) {
        snprintf(b, sizeof b, "%02x", c);
        s += b;
    }
    return s;
}
