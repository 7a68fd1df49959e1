// The signalling cipher of the SIP socket.  The command line may switch on
// several ciphers; for each datagram the first switched-on one of its
// direction's order acts and the others are skipped:
//
//   sending    FAST (datagrams longer than 2 bytes), RC4, qv418, VOS, AVS, N2C, ECM, XOR
//   receiving  qv418, VOS, AVS, N2C, ECM, XOR, RC4, FAST (datagrams longer than 7 bytes)
//
// A short datagram that FAST leaves alone goes to the next switched-on cipher
// (sending) or travels in clear (receiving).  FAST frames the datagram itself
// (spaces in front, a zero byte behind, a multiple of 8 bytes), RC4 starts a
// fresh keystream keyed with --rc4-key for every datagram, and VOS, AVS and
// N2C replace the datagram by their packet.  The transport calls this for
// every datagram it writes (never for one the relay carries) and for every
// datagram it reads.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "crypt/qv418_encrypt.h"

// The cipher switches of the command line.
struct cipher_switches {
    bool fast_crypt = false;   // --fast-crypt
    bool rc4_crypt = false;    // --rc4-crypt
    bool qv418_crypt = false;  // --qv418-crypt
    bool vos_crypt = false;    // --vos-crypt
    bool avs_crypt = false;    // --avs-crypt
    bool n2c_crypt = false;    // --n2c-crypt
    bool ecm_crypt = false;    // --ecm-crypt
    bool xor_crypt = false;    // --xor-crypt
    std::string_view rc4_key;  // --rc4-key; a secret, never logged
    int qv418_type = QV418_DEFAULT_TYPE;    // --qv418-crypt-type
    int qv418_depth = QV418_DEFAULT_DEPTH;  // --qv418-crypt-dep
};

enum class cipher_direction { send, receive };

enum class cipher_outcome {
    applied,  // the cipher acted: the datagram is its result
    clear,    // no switched-on cipher applies: the datagram is unchanged
    refused,  // the cipher that applies refused it (not its packet, no account,
              // a depth below its unit): it travels unchanged
    drop,     // it cannot travel: a received FAST datagram whose length is not
              // a multiple of 8 ("fast_decrypt() error: len=%d" on the debug
              // log), or an outgoing one whose framing the buffer cannot hold
};

struct cipher_result {
    cipher_outcome outcome;
    size_t length;  // of the datagram at the start of the buffer now
};

// The most an outgoing datagram grows: VOS with a 255-character identifier.
inline constexpr size_t SIP_CIPHER_ROOM = 265;

// Applies the signalling cipher to the datagram of `length` bytes at the
// start of `buffer`, in place.  Deciphering never makes a datagram longer;
// enciphering may grow it by up to SIP_CIPHER_ROOM bytes, which `buffer` must
// hold behind it.  Nothing beyond the new length is part of the result.
cipher_result sip_cipher_apply(std::span<unsigned char> buffer, size_t length, cipher_direction direction,
                               const cipher_switches &on);
