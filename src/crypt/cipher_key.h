// Private to the ciphers: the reading of a key given as hexadecimal digits
// (FAST_CRYPT_KEY, XOR_CRYPT_KEY).
#pragma once
#include <cstdint>
#include <span>

// `text` as exactly two hexadecimal digits per byte of `key`: 0 and `key`
// filled.  -1 and `key` untouched when the text is absent or empty, or has
// any other form (then the debug line "NAME is not N hexadecimal digits,
// built-in key used"; the text itself is never logged).
[[nodiscard]] int cipher_key_from_hex(const char *name, const char *text, std::span<uint8_t> key);
