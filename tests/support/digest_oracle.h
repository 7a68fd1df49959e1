// Digest values computed straight from the rules, apart from the code under
// test: MD5 in lower-case hex and the request digest.
#pragma once
#include <cctype>
#include <string>

#include "crypt/md5.h"

inline std::string md5_hex(const std::string &text)
{
    md5_sum sum;
    md5_digest(text, sum);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : sum) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// The response for these values: H(A1) hashed again over its 16 raw bytes
// for md5-sess (any case), H(A2) with the body's hash for auth-int, the
// short form without qop.
inline std::string oracle_response(const std::string &algorithm, const std::string &user, const std::string &realm,
                                   const std::string &password, const std::string &nonce, const std::string &cnonce,
                                   const std::string &nc, const std::string &qop, const std::string &method,
                                   const std::string &uri, const std::string &body)
{
    std::string ha1 = md5_hex(user + ":" + realm + ":" + password);
    std::string lower = algorithm;
    for (char &ch : lower)
        ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    if (lower == "md5-sess") {
        md5_sum raw;
        md5_digest(user + ":" + realm + ":" + password, raw);
        ha1 = md5_hex(std::string(raw.begin(), raw.end()) + ":" + nonce + ":" + cnonce);
    }
    std::string a2 = method + ":" + uri;
    if (qop == "auth-int")
        a2 += ":" + md5_hex(body);
    const std::string ha2 = md5_hex(a2);
    if (qop.empty())
        return md5_hex(ha1 + ":" + nonce + ":" + ha2);
    return md5_hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}
