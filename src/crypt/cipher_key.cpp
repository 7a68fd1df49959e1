/*
 * Parses a hexadecimal key into a temporary buffer and hands it over only when the whole text is
 * valid.
 */
#include "cipher_key.h"

#include <cstring>
#include <vector>

#include "core/hexdigit.h"
#include "core/log.h"
#include "core/wipe.h"

int cipher_key_from_hex(const char *name, const char *text, std::span<uint8_t> key)
{
    if (!text || !*text)
        return -1;
    const size_t digits = 2 * key.size();
    std::vector<uint8_t> parsed(key.size());
    bool ok = strlen(text) == digits;
    for (size_t i = 0; ok && i < digits; i++) {
        const int d = hex_digit_value(text[i]);
        ok = d >= 0;
        // The high digit comes first: for "1f" the byte is 0x01 after the first digit and 0x1f
        // after the second.
        parsed[i / 2] = static_cast<uint8_t>(parsed[i / 2] << 4 | (ok ? d : 0));
    }
    if (ok)
        memcpy(key.data(), parsed.data(), key.size());
    secure_wipe(parsed);
    if (!ok) {
        DBG_ERR("%s is not %d hexadecimal digits, built-in key used\n", name, static_cast<int>(digits));
        return -1;
    }
    return 0;
}
