/*
 * Produces the RC4 key stream and XORs it into data. rc4_init must run first, to mix the key into
 * the permutation; rc4_crypt then advances the state, so deciphering needs a state keyed anew with
 * the same key.
 */
#include "crypt/rc4.h"

#include <utility>

void rc4_init(rc4_state &state, std::span<const unsigned char> key)
{
    static constexpr unsigned char zero_key[1] = {0};
    // Keeps the modulo by key.size() below from dividing by zero.
    if (key.empty())
        key = zero_key;
    for (int n = 0; n < 256; ++n)
        state.S[n] = static_cast<unsigned char>(n);
    int j = 0;
    for (int n = 0; n < 256; ++n) {
        j = (j + state.S[n] + key[size_t(n) % key.size()]) & 0xFF;
        std::swap(state.S[n], state.S[j]);
    }
    state.i = 0;
    state.j = 0;
}

void rc4_init(rc4_state &state, std::string_view key)
{
    rc4_init(state, std::span<const unsigned char>(reinterpret_cast<const unsigned char *>(key.data()), key.size()));
}

void rc4_crypt(rc4_state &state, std::span<unsigned char> bytes)
{
    int i = state.i, j = state.j;
    for (unsigned char &b : bytes) {
        i = (i + 1) & 0xFF;
        j = (j + state.S[i]) & 0xFF;
        std::swap(state.S[i], state.S[j]);
        b ^= state.S[(state.S[i] + state.S[j]) & 0xFF];
    }
    state.i = i;
    state.j = j;
}
