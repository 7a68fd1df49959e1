// The N2C signalling cipher: every byte substituted through a fixed table,
// behind a 4-byte header {map identifier, payload length}, big-endian.
#pragma once
#include <span>
#include <vector>

inline constexpr int N2C_MAP_ID = 1;
inline constexpr int N2C_HEADER = 4;

// The substitution tables, shared with the peers: `encode` is a permutation of
// the byte values and `decode` its inverse.
struct security_map {
    unsigned char encode[256];
    unsigned char decode[256];
};

struct n2c_map {
    int id = N2C_MAP_ID;
    std::vector<unsigned char> buffer;  // work buffer of encoded packets; its size is the map's size
};

// Builds the tables once (later calls return 0 at once); mode 1 is the only one.
int init_security_map(int mode);
const security_map &n2c_security_map();

// Writes the packet of `data` into the map's buffer (grown as needed): the
// packet length, or -1 for an empty datagram or one whose length does not fit
// the header.
[[nodiscard]] int n2c_map_encrypt(n2c_map &map, std::span<const unsigned char> data);
// Checks that the datagram is longer than 8 bytes, carries the map's
// identifier and a payload length of its length - 4, then decodes the payload
// in place, moved to the start: the payload length.  -1 and the datagram
// unchanged otherwise.
[[nodiscard]] int n2c_map_decrypt(n2c_map &map, std::span<unsigned char> data);

// With the process's map (made at the first use): replaces `bytes` by its
// packet and returns the new length, or -1 with `bytes` unchanged.
[[nodiscard]] int n2c_encrypt(std::vector<unsigned char> &bytes);
// Decodes in place; the payload length, or -1 (not an N2C packet, unchanged).
[[nodiscard]] int n2c_decrypt(std::span<unsigned char> bytes);
