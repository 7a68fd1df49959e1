// The value of one hexadecimal digit, used by every text that carries hex
// (URI escapes, cipher keys, the stand-ins' byte options).
#pragma once

// 0 to 15, or -1 when `c` is not a hexadecimal digit.
inline int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
