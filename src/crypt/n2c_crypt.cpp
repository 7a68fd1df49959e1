/*
 * Turns a datagram into an N2C packet and back by substituting its bytes through one pair of
 * tables. The process's calls fetch a map that is made on demand, after the tables, and pass the
 * work to the map functions. Encoding fills the map's work buffer and is then copied out, while
 * decoding stays within the caller's bytes. Tables, built flag and map are shared state without a
 * lock, so calls must not overlap between threads.
 */
#include "crypt/n2c_crypt.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/bytes.h"
#include "core/log.h"

namespace {

security_map n2c_tables;
bool n2c_tables_built = false;
std::unique_ptr<n2c_map> n2c_process_map;

// The fixed rule both ends share: a Fisher-Yates shuffle of the identity
// driven by a 32-bit xorshift generator from a constant seed.
void build_security_map(security_map &m)
{
    uint32_t x = 0x4E32430Au;
    for (int n = 0; n < 256; ++n)
        m.encode[n] = static_cast<unsigned char>(n);
    // The seed, the three shifts and the modulo together fix the permutation, so changing one of
    // them breaks decoding at the peers. The first pass draws k from 0 to 255, the next from 0 to
    // 254.
    for (int n = 255; n > 0; --n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const int k = static_cast<int>(x % uint32_t(n + 1));
        const unsigned char t = m.encode[n];
        m.encode[n] = m.encode[k];
        m.encode[k] = t;
    }
    // Since encode is a permutation, this fills all 256 decode entries: if encode[0] is 7,
    // decode[7] becomes 0.
    for (int n = 0; n < 256; ++n)
        m.decode[m.encode[n]] = static_cast<unsigned char>(n);
}

n2c_map *n2c_get_map()
{
    if (!n2c_process_map) {
        if (init_security_map(1) < 0)
            return nullptr;
        n2c_process_map.reset(new (std::nothrow) n2c_map);
    }
    return n2c_process_map.get();
}

} // namespace

int init_security_map(int mode)
{
    if (n2c_tables_built)
        return 0;
    if (mode != 1) {
        DBG_ERR("Unknown map mode %d\n", mode);
        return -1;
    }
    build_security_map(n2c_tables);
    n2c_tables_built = true;
    return 0;
}

const security_map &n2c_security_map()
{
    (void)init_security_map(1);
    return n2c_tables;
}

int n2c_map_encrypt(n2c_map &map, std::span<const unsigned char> data)
{
    if (data.empty()) {
        DBG_ERR("Encode error: code: : %d\n", 1);
        return -1;
    }
    if (data.size() > 0xFFFF) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    const size_t packet = data.size() + N2C_HEADER;
    // The buffer grows but does not shrink, so after a shorter packet it still ends in older
    // bytes. The returned length, not the buffer's size, marks where the packet ends.
    if (map.buffer.size() < packet) {
        try {
            map.buffer.resize(packet);
        } catch (const std::bad_alloc &) {
            DBG_ERR("FUNCTION FAILED\n");
            return -1;
        }
    }
    const security_map &tables = n2c_security_map();
    byte_writer w(map.buffer);
    w.be16(uint32_t(map.id));
    w.be16(uint32_t(data.size()));
    for (unsigned char b : data)
        w.u8(tables.encode[b]);
    return static_cast<int>(packet);
}

int n2c_map_decrypt(n2c_map &map, std::span<unsigned char> data)
{
    byte_reader r(data);
    const uint32_t id = r.be16();
    const uint32_t length = r.be16();
    // The size test comes before the subtraction, which would wrap for fewer than 4 bytes. A
    // 20-byte datagram needs a length field of 16.
    if (data.size() <= 8 || r.failed() || id != uint32_t(map.id) || length != data.size() - N2C_HEADER) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    const security_map &tables = n2c_security_map();
    // Walking forward matters: each read is 4 bytes ahead of the write, so no encoded byte is
    // overwritten before it is used.
    for (size_t n = 0; n < length; ++n)
        data[n] = tables.decode[data[n + N2C_HEADER]];
    return static_cast<int>(length);
}

int n2c_encrypt(std::vector<unsigned char> &bytes)
{
    n2c_map *map = n2c_get_map();
    if (!map)
        return -1;
    const int packet = n2c_map_encrypt(*map, bytes);
    if (packet < 0)
        return -1;
    bytes.assign(map->buffer.begin(), map->buffer.begin() + packet);
    return packet;
}

int n2c_decrypt(std::span<unsigned char> bytes)
{
    n2c_map *map = n2c_get_map();
    if (!map)
        return -1;
    return n2c_map_decrypt(*map, bytes);
}
