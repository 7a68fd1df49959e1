// Wiping secrets (passwords, keys, digests of them) from memory.  A plain
// fill before the memory is freed or goes out of scope is a dead store the
// optimiser may remove; explicit_bzero is never removed.
#pragma once
#include <string.h>

#include <cstddef>
#include <span>
#include <string>

inline void secure_wipe(void *p, size_t n)
{
    if (p && n)
        explicit_bzero(p, n);
}

inline void secure_wipe(std::span<unsigned char> bytes) { secure_wipe(bytes.data(), bytes.size()); }

// The whole buffer of the text, its spare capacity too (an earlier, longer
// value may linger there); the text is left empty.
inline void secure_wipe(std::string &s)
{
    s.resize(s.capacity());
    secure_wipe(s.data(), s.size());
    s.clear();
}
