/*
 * Enciphers and deciphers buffers in place with a 32-character key text derived once and shared by
 * both directions. The key position restarts at 0 on each call, so a buffer must be deciphered
 * with the same boundaries it was enciphered with.
 */
#include "crypt/ecmcrypt.h"

#include <cstdio>
#include <cstring>

#include "crypt/md5.h"
#include "core/syscfg.h"
#include "core/wipe.h"

namespace {

// Twelve lower-case letters; "ECM_CRYPT_KEY" overrides them.
constexpr const char *ecm_builtin_key_text = "sipuagateway";

char ecm_working_key[33];
bool ecm_key_loaded = false;

void ecm_ensure_key()
{
    if (!ecm_key_loaded)
        ecm_load_key(syscfg_get("ECM_CRYPT_KEY"));
}

// 0x4A becomes 0xA4; applying it twice restores the byte.
unsigned char swap_nibbles(unsigned char b) { return static_cast<unsigned char>(b << 4 | b >> 4); }

} // namespace

void ecm_load_key(const char *text)
{
    md5_sum digest;
    md5_digest(text && *text ? text : ecm_builtin_key_text, digest);
    // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands at
    // index 32.
    for (size_t i = 0; i < digest.size(); ++i)
        snprintf(ecm_working_key + 2 * i, 3, "%2.2x", digest[i]);
    secure_wipe(digest);
    ecm_key_loaded = true;
}

int ecm_encrypt(std::span<unsigned char> bytes)
{
    ecm_ensure_key();
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = swap_nibbles(bytes[i]) ^ static_cast<unsigned char>(ecm_working_key[i % 32]);
    return static_cast<int>(bytes.size());
}

int ecm_decrypt(std::span<unsigned char> bytes)
{
    ecm_ensure_key();
    // Undoes encryption in reverse order: XOR first, then the swap.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = swap_nibbles(bytes[i] ^ static_cast<unsigned char>(ecm_working_key[i % 32]));
    return static_cast<int>(bytes.size());
}
