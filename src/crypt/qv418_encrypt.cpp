/*
 * Scrambles the front of a datagram by moving 1-byte or 2-byte units, either reversing them all or
 * swapping neighbours. One converter is kept for the process and replaced when another type is
 * asked for; qv418_crypt calls it through its encode pointer for both directions. The four create
 * functions differ only in the unit size and the pattern they set.
 */
#include "crypt/qv418_encrypt.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

namespace {

void converter_free(qv418_converter *conv) { delete conv; }

int converter_code(qv418_converter *conv, std::span<unsigned char> bytes, int depth)
{
    const int unit = conv->unit;
    const int group = 2 * unit;
    if (depth < group)
        return -1;
    // With 2-byte units a group is 4 bytes, so a 7-byte datagram has its first 4 permuted and the
    // last 3 left alone. A datagram shorter than one group is not changed, yet the result is still
    // 0.
    size_t n = std::min(bytes.size(), size_t(depth));
    n -= n % size_t(group);
    const size_t units = n / size_t(unit);
    auto swap_units = [&](size_t a, size_t b) {
        for (int k = 0; k < unit; ++k)
            std::swap(bytes[a * size_t(unit) + size_t(k)], bytes[b * size_t(unit) + size_t(k)]);
    };
    if (conv->reverse) {
        // b stays one past the right-hand unit, so zero units cannot make the unsigned index wrap.
        // Four units swap 0 with 3, then 1 with 2.
        for (size_t a = 0, b = units; a + 1 < b; ++a, --b)
            swap_units(a, b - 1);
    } else {
        // The count of units is even, because n was cut to whole groups of two.
        for (size_t a = 0; a + 1 < units; a += 2)
            swap_units(a, a + 1);
    }
    return 0;
}

qv418_converter *converter_new(int unit, bool reverse, const char *creator, int line)
{
    auto *conv = new (std::nothrow) qv418_converter{converter_free, converter_code, converter_code, unit, reverse};
    if (!conv)
        fprintf(stderr, "%s:%s:%d: System error(%m)\n", "qv418_encrypt", creator, line);
    return conv;
}

struct converter_release {
    void operator()(qv418_converter *conv) const { conv->free(conv); }
};

std::unique_ptr<qv418_converter, converter_release> qv418_conv;
int qv418_conv_type = 0;

} // namespace

qv418_converter *create_convert_8() { return converter_new(1, true, __func__, __LINE__); }

qv418_converter *create_convert_16() { return converter_new(2, true, __func__, __LINE__); }

qv418_converter *create_parity_exchange_16() { return converter_new(2, false, __func__, __LINE__); }

qv418_converter *create_parity_exchange_8() { return converter_new(1, false, __func__, __LINE__); }

qv418_converter *qv418_create_converter(int type)
{
    switch (type) {
    case 2: return create_convert_8();
    case 3: return create_parity_exchange_16();
    case 4: return create_parity_exchange_8();
    default: return create_convert_16();
    }
}

int qv418_crypt(std::span<unsigned char> bytes, int type, int depth)
{
    // The type is a start-up setting; a different one (tests, the cipher tool) makes a new converter.
    if (!qv418_conv || qv418_conv_type != type) {
        qv418_conv.reset(qv418_create_converter(type));
        // The type is recorded even when creation failed; the null test above then makes the next
        // call try again.
        qv418_conv_type = type;
        if (!qv418_conv)
            return -1;
    }
    return qv418_conv->encode(qv418_conv.get(), bytes, depth);
}
