#include "crypt/xorcrypt.h"

#include "core/hexdigit.h"
#include "core/log.h"
#include "core/syscfg.h"

namespace {

// "XOR_CRYPT_KEY" overrides them.
constexpr unsigned char xor_builtin_key[2] = {0x5A, 0xA5};

unsigned char xor_key[2] = {xor_builtin_key[0], xor_builtin_key[1]};
bool xor_key_loaded = false;

} // namespace

int xor_load_key(const char *text)
{
    xor_key_loaded = true;
    xor_key[0] = xor_builtin_key[0];
    xor_key[1] = xor_builtin_key[1];
    if (!text || !*text)
        return -1;
    int digits[4];
    for (int i = 0; i < 4; ++i) {
        digits[i] = text[i] ? hex_digit_value(text[i]) : -1;
        if (digits[i] < 0) {
            DBG_ERR("XOR_CRYPT_KEY is not 4 hexadecimal digits, built-in key used\n");
            return -1;
        }
    }
    if (text[4]) {
        DBG_ERR("XOR_CRYPT_KEY is not 4 hexadecimal digits, built-in key used\n");
        return -1;
    }
    xor_key[0] = static_cast<unsigned char>(digits[0] << 4 | digits[1]);
    xor_key[1] = static_cast<unsigned char>(digits[2] << 4 | digits[3]);
    return 0;
}

void xor_crypt(std::span<unsigned char> bytes)
{
    if (!xor_key_loaded)
        (void)xor_load_key(syscfg_get("XOR_CRYPT_KEY"));
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i)
        bytes[i] ^= xor_key[i & 1];
    // The peers XOR the last byte of an odd datagram with key byte 1.
    if (n >= 3 && (n & 1))
        bytes[n - 1] ^= xor_key[0] ^ xor_key[1];
}
