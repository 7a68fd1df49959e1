// The qv418 scrambler: permutes the first bytes of a datagram in place; every
// permutation is its own inverse, so one call serves both directions.
#pragma once
#include <span>

inline constexpr int QV418_DEFAULT_TYPE = 1;
inline constexpr int QV418_DEFAULT_DEPTH = 40;

struct qv418_converter;
using qv418_free_fn = void (*)(qv418_converter *conv);
// Permutes the first min(length, depth) bytes, rounded down to the unit's
// group; -1 (datagram unchanged) when the depth is below one group.
using qv418_code_fn = int (*)(qv418_converter *conv, std::span<unsigned char> bytes, int depth);

// Operations in the order free, encode, decode.
struct qv418_converter {
    qv418_free_fn free;
    qv418_code_fn encode;
    qv418_code_fn decode;
    int unit;     // bytes per permuted unit: 1 or 2
    bool reverse; // reverse the units, or swap the two units of every pair
};

// Type 2: reverse the bytes.
qv418_converter *create_convert_8();
// Default type: reverse the 2-byte units.
qv418_converter *create_convert_16();
// Type 3: swap the 2-byte halves of every 4-byte group.
qv418_converter *create_parity_exchange_16();
// Type 4: swap the bytes of every pair.
qv418_converter *create_parity_exchange_8();
// The converter of `type` (2, 3, 4, anything else the default); none when out of memory.
qv418_converter *qv418_create_converter(int type);

// Applies the converter of `type` with `depth` (the --qv418-crypt-type and
// --qv418-crypt-dep values) in place.  The converter is made at the first call
// and kept; 0, or -1 when the depth is too small or no converter could be made
// (the datagram is then unchanged).
int qv418_crypt(std::span<unsigned char> bytes, int type, int depth);
