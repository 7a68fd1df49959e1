/*
 * Wraps a datagram in a scrambled packet and unwraps it again, by XOR with one factor byte and one
 * row of a table computed at compile time. Sending takes row number and factor from the clock,
 * puts them and the total length in front, then scrambles from offset 2. The first two bytes
 * travel in clear because the receiver needs them to undo the rest. Receiving unscrambles the
 * length first and accepts the packet only if it equals the received size.
 */
#include "crypt/avscrypt.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

namespace {

// 4096 bytes from a 32-bit xorshift generator with a constant seed; a constant
// of the system that the peers hold too.
constexpr std::array<avs_table_row, 256> make_avs_table()
{
    std::array<avs_table_row, 256> t{};
    uint32_t x = 0x41565331u;
    for (auto &row : t)
        for (unsigned char &cell : row) {
            // The shifts and their order fix each table byte; a change here makes packets
            // unreadable to peers that hold the present table.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            cell = static_cast<unsigned char>(x >> 24);
        }
    return t;
}

constexpr std::array<avs_table_row, 256> avs_table = make_avs_table();

// The unit's own generator: the C library's algorithm and seeding on a private state.
struct avs_generator {
    alignas(int32_t) char state[128]{};
    // Holds pointers into state once initstate_r has run, so an object in use must not be copied
    // or moved.
    random_data data{};
    bool ready = false;

    int32_t first_after_seed(unsigned seed)
    {
        if (!ready) {
            // initstate_r needs data zeroed beforehand and seeds as it sets up, so the first call
            // needs no srandom_r.
            initstate_r(seed, state, sizeof state, &data);
            ready = true;
        } else {
            srandom_r(seed, &data);
        }
        int32_t value = 0;
        random_r(&data, &value);
        return value;
    }
};

avs_generator avs_rng;

// Unscrambles the length field; false for a packet of fewer than 4 bytes.
bool avs_length_field(std::span<const unsigned char> packet, uint32_t &raw_len)
{
    if (packet.size() < size_t(AVS_HEADER))
        return false;
    const unsigned char *row = avs_table[packet[0]];
    const unsigned char factor = packet[1];
    raw_len = uint32_t(packet[2] ^ factor ^ row[0]) << 8 | uint32_t(packet[3] ^ factor ^ row[1]);
    DBG("SCNo=%d Factor=%d raw_len=%d len=%d\n", packet[0], factor, int(raw_len), int(packet.size()));
    return true;
}

void avs_scramble_from(std::span<const unsigned char> in, std::span<unsigned char> out, size_t from)
{
    const unsigned char *row = avs_table[in[0]];
    const unsigned char factor = in[1];
    // Column 0 belongs to offset 2: offset 4 uses column 2, offset 17 column 15 and offset 18
    // column 0 again. A start at 4 therefore still subtracts 2.
    for (size_t n = from; n < in.size(); ++n)
        out[n] = in[n] ^ factor ^ row[(n - 2) % 16];
}

} // namespace

const avs_table_row *avs_scramble_table() { return avs_table.data(); }

void avs_scramble(std::span<unsigned char> packet)
{
    if (packet.size() > 2)
        avs_scramble_from(packet, packet, 2);
}

void avs_pick_header(time_t now, unsigned char &scno, unsigned char &factor)
{
    const auto seconds = static_cast<unsigned>(now);
    const int32_t first = avs_rng.first_after_seed(seconds);
    const int32_t second = avs_rng.first_after_seed(seconds | static_cast<unsigned>(first));
    scno = static_cast<unsigned char>(first);
    factor = static_cast<unsigned char>(second);
}

int avs_encrypt(std::vector<unsigned char> &bytes)
{
    const size_t n = bytes.size();
    if (n == 0 || n + AVS_HEADER > 0xFFFF)
        return 0;
    unsigned char scno = 0, factor = 0;
    avs_pick_header(time(nullptr), scno, factor);
    DBG("SCNo=%d Factor=%d\n", scno, factor);
    const size_t total = n + AVS_HEADER;
    bytes.insert(bytes.begin(), AVS_HEADER, 0);
    bytes[0] = scno;
    bytes[1] = factor;
    // The length counts the header: a 300-byte datagram gives 304, or 0x0130, stored as 0x01 and
    // 0x30 before scrambling.
    bytes[2] = static_cast<unsigned char>(total >> 8);
    bytes[3] = static_cast<unsigned char>(total);
    avs_scramble(bytes);
    return static_cast<int>(total);
}

int TKPT_DeSecret(std::span<const unsigned char> packet, std::span<unsigned char> out)
{
    uint32_t raw_len = 0;
    if (out.size() < packet.size() || !avs_length_field(packet, raw_len))
        return 0;
    out[0] = packet[0];
    out[1] = packet[1];
    // The output is filled even when the length field disagrees; only the result tells the two
    // cases apart.
    avs_scramble_from(packet, out, 2);
    return packet.size() > size_t(AVS_HEADER) && raw_len == packet.size() ? 1 : 0;
}

int avs_decrypt(std::span<unsigned char> bytes)
{
    uint32_t raw_len = 0;
    // Tested before any byte changes, so a rejected buffer keeps its contents.
    if (!avs_length_field(bytes, raw_len) || bytes.size() <= size_t(AVS_HEADER) || raw_len != bytes.size())
        return 0;
    avs_scramble_from(bytes, bytes, AVS_HEADER);
    const size_t payload = bytes.size() - AVS_HEADER;
    memmove(bytes.data(), bytes.data() + AVS_HEADER, payload);
    memset(bytes.data() + payload, 0, AVS_HEADER);
    return 1;
}
