// The XOR signalling cipher: two alternating key bytes, its own inverse.
#pragma once
#include <span>

// The key bytes come from "XOR_CRYPT_KEY" (syscfg_get: 4 hexadecimal digits,
// key byte 0 then key byte 1), read once at the first XOR use; absent, empty
// or malformed, the built-in bytes apply.  xor_load_key sets them from such a
// text now: 0 when the text was taken, -1 when the built-in bytes were used.
int xor_load_key(const char *text);

// In place, both directions: even positions with key byte 0, odd ones with key
// byte 1, but the last byte of an odd length of 3 or more with key byte 1 (a
// single byte takes key byte 0).
void xor_crypt(std::span<unsigned char> bytes);
