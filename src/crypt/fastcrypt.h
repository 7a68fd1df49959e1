// The FAST signalling cipher: XTEA with 8 cycles over independent 8-byte
// blocks of two big-endian words, and the frame the transport wraps around a
// datagram before enciphering it.
#pragma once
#include <array>
#include <cstdint>
#include <span>

inline constexpr int FAST_CYCLES = 8;
inline constexpr int FAST_BLOCK = 8;
// The largest frame a datagram of n bytes needs: n + 9.
inline constexpr int FAST_FRAME_OVERHEAD = 9;

using fast_key = std::array<uint32_t, 4>;

// One XTEA block with `cycles` cycles (32 is the usual strength, FAST uses 8).
void xtea_encipher(int cycles, uint32_t v[2], const fast_key &key);
void xtea_decipher(int cycles, uint32_t v[2], const fast_key &key);

// The key in use.  At the first FAST use it is read from "FAST_CRYPT_KEY"
// (syscfg_get: 32 hexadecimal digits, the four words in order); absent, empty
// or malformed, the built-in key applies.  fast_load_key sets it from such a
// text now: 0 when the text was taken, -1 when the built-in key was used.
int fast_load_key(const char *text);
const fast_key &fast_current_key();

// Enciphers every 8-byte block of `in` into the same place of `out` (which may
// be `in` itself, or at least as long).  -1 when the length is not a multiple
// of 8 or `out` is shorter; nothing is written then.
[[nodiscard]] int fast_encrypt(std::span<const unsigned char> in, std::span<unsigned char> out);
[[nodiscard]] int fast_decrypt(std::span<const unsigned char> in, std::span<unsigned char> out);
[[nodiscard]] int fast_encrypt(std::span<unsigned char> bytes);
[[nodiscard]] int fast_decrypt(std::span<unsigned char> bytes);

// The transport's frame for an outgoing datagram of n bytes: p spaces with
// p = 8 - ((n + 1) mod 8), the n bytes, one zero byte, enciphered.  Written to
// `out` (which may begin where the datagram does); the framed length (a multiple of 8), or -1 when `out` is too short.
// The transport frames only datagrams longer than 2 bytes.
[[nodiscard]] int fast_frame_encrypt(std::span<const unsigned char> datagram, std::span<unsigned char> out);
// Receiving: deciphers in place, drops the leading spaces (moving the rest to
// the front) and a trailing zero byte, and zeroes the bytes left behind.  The
// text length, or -1 when the length is not a multiple of 8 (datagram
// untouched).  The transport takes datagrams of 7 bytes or fewer in clear.
[[nodiscard]] int fast_unframe_decrypt(std::span<unsigned char> bytes);
