/*
 * Produces unpredictable 32-bit words by running the ChaCha20 block function over a key and a
 * block counter. One file-wide generator serves both public functions: each draw takes the next
 * word of a 16-word block, and a new block is computed only when the old one is used up. The first
 * draw fetches a key from the system unless random_set_key has already supplied one. The
 * generator's state has no lock, so calls must not overlap.
 */
#include "core/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/clock.h"
#include "core/log.h"
#include "core/wipe.h"

namespace {

constexpr int WORDS = 16;

// n must lie between 1 and 31, because shifting a 32-bit value by 32 is undefined.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter(uint32_t *x, int a, int b, int c, int d)
{
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

// Reads up to `n` bytes of the system's random source: getrandom without
// waiting, then /dev/urandom (early at boot the pool may not be ready for
// getrandom; urandom never blocks).  The bytes obtained.
size_t system_random(unsigned char *out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, GRND_NONBLOCK);
        if (r > 0)
            got += static_cast<size_t>(r);
        else if (!(r < 0 && errno == EINTR))
            break;
    }
    // Only the missing tail is read here: if getrandom gave nothing, all n bytes come from the
    // device.
    if (got < n) {
        const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            while (got < n) {
                const ssize_t r = read(fd, out + got, n - got);
                if (r > 0)
                    got += static_cast<size_t>(r);
                else if (!(r < 0 && errno == EINTR))
                    break;
            }
            close(fd);
        }
    }
    return got;
}

class keystream {
public:
    uint32_t next()
    {
        if (!keyed_)
            key_from_system();
        if (used_ == WORDS)
            refill();
        return block_[used_++];
    }

    void set_key(const unsigned char *raw)
    {
        // Bytes are joined little-endian, so 01 02 03 04 becomes 0x04030201. The casts come before
        // the shifts to keep a high byte out of a signed int's sign bit.
        for (int i = 0; i < 8; i++)
            key_[i] = static_cast<uint32_t>(raw[4 * i]) | static_cast<uint32_t>(raw[4 * i + 1]) << 8 |
                      static_cast<uint32_t>(raw[4 * i + 2]) << 16 | static_cast<uint32_t>(raw[4 * i + 3]) << 24;
        counter_ = 0;
        // Marks the current block as spent, so no word made with the former key is handed out.
        used_ = WORDS;
        keyed_ = true;
    }

private:
    void key_from_system()
    {
        unsigned char raw[RANDOM_KEY_SIZE]{};
        if (system_random(raw, sizeof raw) < sizeof raw) {
            DBG_ERR("\t\tno random source: identifiers may be guessed!\n");
            const int64_t t = clock_now_us();
            const uint32_t pid = static_cast<uint32_t>(getpid());
            // XOR keeps whatever system bytes did arrive. Byte 9, for example, is mixed with byte
            // 1 of the time and byte 1 of the process id.
            for (size_t i = 0; i < sizeof raw; i++)
                raw[i] ^= static_cast<unsigned char>((t >> ((i % 8) * 8)) ^ (pid >> ((i % 4) * 8)));
        }
        set_key(raw);
        secure_wipe(raw, sizeof raw);
    }

    void refill()
    {
        // Words 0 to 3 are ChaCha's fixed constants; words 14 and 15 are never assigned and stay
        // zero as the nonce.
        uint32_t in[WORDS] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
        for (int i = 0; i < 8; i++)
            in[4 + i] = key_[i];
        in[12] = static_cast<uint32_t>(counter_);
        in[13] = static_cast<uint32_t>(counter_ >> 32);
        counter_++;
        uint32_t x[WORDS];
        memcpy(x, in, sizeof x);
        // Each pass is four column steps and then four diagonal steps, two rounds, so ten passes
        // make twenty.
        for (int round = 0; round < 10; round++) {
            quarter(x, 0, 4, 8, 12);
            quarter(x, 1, 5, 9, 13);
            quarter(x, 2, 6, 10, 14);
            quarter(x, 3, 7, 11, 15);
            quarter(x, 0, 5, 10, 15);
            quarter(x, 1, 6, 11, 12);
            quarter(x, 2, 7, 8, 13);
            quarter(x, 3, 4, 9, 14);
        }
        // Adding the input back keeps the block from being run backwards to the key.
        for (int i = 0; i < WORDS; i++)
            block_[i] = x[i] + in[i];
        used_ = 0;
    }

    bool keyed_ = false;
    uint32_t key_[8]{};
    uint64_t counter_ = 0;
    uint32_t block_[WORDS]{};
    int used_ = WORDS;
};

keystream stream;

}  // namespace

uint32_t random_u32() { return stream.next(); }

void random_set_key(const std::array<uint8_t, RANDOM_KEY_SIZE> &key) { stream.set_key(key.data()); }
