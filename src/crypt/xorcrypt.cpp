#include "crypt/xorcrypt.h"

#include "cipher_key.h"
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
    return cipher_key_from_hex("XOR_CRYPT_KEY", text, xor_key);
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
