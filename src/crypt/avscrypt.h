// The AVS framing: a 4-byte header {SCNo, Factor, total length} and the
// datagram, everything from the length on XORed with Factor and with row SCNo
// of a fixed 256 x 16 scramble table.
#pragma once
#include <cstdint>
#include <ctime>
#include <span>
#include <vector>

inline constexpr int AVS_HEADER = 4;

using avs_table_row = unsigned char[16];
// The scramble table shared with the peers.
const avs_table_row *avs_scramble_table();

// XORs every byte from offset 2 on with Factor (byte 1) and the table row
// SCNo (byte 0), the column cycling 0..15 from offset 2.  Its own inverse.
void avs_scramble(std::span<unsigned char> packet);

// SCNo and Factor for a datagram sent in second `now`: the generator seeded
// with the time gives a first value, seeded again with the time OR that value a
// second; their low bytes.  The generator state is the unit's own, so the
// process's rand() sequence is not disturbed.
void avs_pick_header(time_t now, unsigned char &scno, unsigned char &factor);

// Replaces `bytes` by its packet: length + 4, or 0 (unchanged) for an empty
// datagram or one whose packet length does not fit 16 bits.
[[nodiscard]] int avs_encrypt(std::vector<unsigned char> &bytes);
// Unscrambles `packet` into `out` (at least as long): 1 when the packet is
// longer than 4 bytes and its unscrambled length field equals its length, else 0.
[[nodiscard]] int TKPT_DeSecret(std::span<const unsigned char> packet, std::span<unsigned char> out);
// In place: 1 when a valid packet was stripped (the datagram, 4 bytes shorter,
// now at the start and the 4 bytes after it zeroed); 0 and the buffer
// unchanged when the datagram is not AVS.
[[nodiscard]] int avs_decrypt(std::span<unsigned char> bytes);
