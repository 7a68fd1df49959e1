// The RC4 (ARCFOUR) stream cipher: the RC4 signalling cipher, keyed afresh for
// every datagram, and the payload cipher of the VOS framing.
#pragma once
#include <span>
#include <string_view>

struct rc4_state {
    int i = 0;
    int j = 0;
    unsigned char S[256]{};
};

// The key schedule; an empty key schedules as one zero byte.
void rc4_init(rc4_state &state, std::span<const unsigned char> key);
void rc4_init(rc4_state &state, std::string_view key);
// XORs the key stream into the bytes in place; consecutive calls continue the stream.
void rc4_crypt(rc4_state &state, std::span<unsigned char> bytes);
