// The process's one source of numbers that nobody on the network may guess:
// DNS query ids, STUN transaction ids, SIP branches, tags and Call-ID numbers,
// and the relay's random local port.  A ChaCha20 keystream (20 rounds, 64-bit
// block counter, zero nonce), keyed once from the system's random source at
// the first use.
#pragma once
#include <array>
#include <cstdint>

inline constexpr int RANDOM_KEY_SIZE = 32;

// The next 32-bit word of the keystream.
uint32_t random_u32();

// Keys the generator with `key` and starts its keystream at block 0, so a
// test can check the stream against known values.  Start-up never calls it.
void random_set_key(const std::array<uint8_t, RANDOM_KEY_SIZE> &key);
