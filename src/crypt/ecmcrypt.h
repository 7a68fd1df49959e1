// The ECM signalling cipher: nibble swap and XOR with a working key, the 32
// lower-case hexadecimal characters of the MD5 digest of a key text.
#pragma once
#include <span>

// The key text comes from "ECM_CRYPT_KEY" (syscfg_get), read once at the first
// ECM use and kept for the life of the process; absent or empty, the built-in
// text applies.  ecm_load_key makes the working key from such a text now
// (nullptr or "" for the built-in one) and marks it loaded.
void ecm_load_key(const char *text);

// In place; both return the length, which never changes.
int ecm_encrypt(std::span<unsigned char> bytes);
int ecm_decrypt(std::span<unsigned char> bytes);
