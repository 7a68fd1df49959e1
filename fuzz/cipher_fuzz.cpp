// Every decipher path over arbitrary bytes: no crash, no access outside the
// datagram; and every encipher path must come back through its decipher.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "crypt/avscrypt.h"
#include "crypt/ecmcrypt.h"
#include "crypt/fastcrypt.h"
#include "crypt/n2c_crypt.h"
#include "crypt/qv418_encrypt.h"
#include "crypt/rc4.h"
#include "crypt/sip_cipher.h"
#include "crypt/voscrypt.h"
#include "crypt/xorcrypt.h"

namespace {

using bytes = std::vector<unsigned char>;

// Accounts whose user begins with a digit have a password.
std::optional<std::string> fuzz_passwd(const std::string &id)
{
    // The empty check guards id[0]. "7" gets the password "pw7", while "bob" gets none, so a
    // look-up can go either way.
    if (!id.empty() && id[0] >= '0' && id[0] <= '9')
        return "pw" + id;
    return std::nullopt;
}

// The identifier is the text's first line.
std::optional<vos_msg_users> fuzz_parse(const char *text)
{
    if (!*text)
        return std::nullopt;
    vos_msg_users u;
    const char *nl = strchr(text, '\n');
    // "alice\nrest" gives "alice"; without a newline the whole text is the identifier. A text that
    // starts with a newline gives an empty one, which is still a result, unlike an empty text.
    u.from_user.assign(text, nl ? size_t(nl - text) : strlen(text));
    u.to_user = u.from_user;
    return u;
}

// Calls abort instead of using assert, so the checks also hold in builds with NDEBUG.
void check(bool ok)
{
    if (!ok)
        abort();
}

// A heap copy of exactly the datagram's size, so any overrun is seen.
struct exact_copy {
    unsigned char *p;
    size_t n;
    // Asks for one byte when size is 0, since malloc(0) may return null; n stays 0, so the span is
    // still empty. The struct owns p and must not be copied, or two destructors would free the
    // same block.
    exact_copy(const uint8_t *data, size_t size) : p(static_cast<unsigned char *>(malloc(size ? size : 1))), n(size)
    {
        if (size)
            memcpy(p, data, size);
    }
    ~exact_copy() { free(p); }
    std::span<unsigned char> span() { return {p, n}; }
};

// The ciphers work in place, so each gets a fresh copy and starts from the original bytes, not
// from what the one before left. Results are dropped: arbitrary input may well be refused, and
// only a bad memory access counts here.
void decipher_all(const uint8_t *data, size_t size, int type, int depth)
{
    { exact_copy c(data, size); (void)fast_unframe_decrypt(c.span()); }
    { exact_copy c(data, size); (void)fast_decrypt(c.span()); }
    { exact_copy c(data, size); (void)ecm_decrypt(c.span()); }
    { exact_copy c(data, size); xor_crypt(c.span()); }
    { exact_copy c(data, size); rc4_state s; rc4_init(s, "k"); rc4_crypt(s, c.span()); }
    { exact_copy c(data, size); (void)qv418_crypt(c.span(), type, depth); }
    { exact_copy c(data, size); (void)n2c_decrypt(c.span()); }
    {
        exact_copy c(data, size);
        // This decipher writes to a separate output, given exactly the input's length.
        std::vector<unsigned char> out(size);
        (void)TKPT_DeSecret(c.span(), out);
    }
    { exact_copy c(data, size); (void)avs_decrypt(c.span()); }
    { exact_copy c(data, size); (void)vos_decrypt(c.span()); }
}

// The transport's receive path with the ciphers of the bits of `mask` switched on.
void transport_receive(const uint8_t *data, size_t size, unsigned mask, int type, int depth)
{
    cipher_switches on;
    // The order here fixes which bit of mask drives which cipher: bit 0 is fast_crypt, bit 7 is
    // xor_crypt. A mask of 5 switches on fast_crypt and qv418_crypt.
    bool cipher_switches::*const fields[] = {
        &cipher_switches::fast_crypt, &cipher_switches::rc4_crypt, &cipher_switches::qv418_crypt,
        &cipher_switches::vos_crypt,  &cipher_switches::avs_crypt, &cipher_switches::n2c_crypt,
        &cipher_switches::ecm_crypt,  &cipher_switches::xor_crypt,
    };
    for (size_t i = 0; i < 8; i++)
        on.*fields[i] = (mask >> i) & 1;
    on.rc4_key = "k";
    on.qv418_type = type;
    on.qv418_depth = depth;
    exact_copy c(data, size);
    const cipher_result r = sip_cipher_apply(c.span(), size, cipher_direction::receive, on);
    // Receiving may shorten a datagram but must not report more bytes than came in.
    check(r.length <= size);
}

// Each block enciphers its own copy of the input, deciphers it and aborts if the text differs.
// Where an encipher call reports a result, a refusal skips the comparison.
void round_trip_all(const uint8_t *data, size_t size, int type, int depth)
{
    const bytes plain(data, data + size);
    if (size > 2) {
        bytes frame(size + FAST_FRAME_OVERHEAD);
        const int n = fast_frame_encrypt(plain, frame);
        check(n > 7 && n % 8 == 0);
        // Cut to the length reported, so that the decipher sees the frame alone and not the unused
        // tail of the buffer.
        frame.resize(size_t(n));
        const int back = fast_unframe_decrypt(frame);
        // Leading spaces of the datagram itself go with the frame's.
        size_t spaces = 0;
        while (spaces < size && plain[spaces] == ' ')
            ++spaces;
        // For "  ab" spaces is 2, so 2 bytes must come back and equal "ab". A datagram of spaces
        // alone leaves nothing to compare and is not checked.
        if (spaces < size)
            check(back == int(size - spaces) && memcmp(frame.data(), plain.data() + spaces, size - spaces) == 0);
    }
    {
        bytes w = plain;
        ecm_encrypt(w);
        ecm_decrypt(w);
        check(w == plain);
    }
    {
        bytes w = plain;
        // One function serves both directions, so applying it twice must restore the text. The
        // same holds for qv418_crypt below, given equal type and depth.
        xor_crypt(w);
        xor_crypt(w);
        check(w == plain);
    }
    {
        bytes w = plain;
        (void)qv418_crypt(w, type, depth);
        (void)qv418_crypt(w, type, depth);
        check(w == plain);
    }
    {
        bytes w = plain;
        // The encipher call stands first, so it runs for short inputs too; only the way back is
        // limited to more than 4 bytes.
        if (n2c_encrypt(w) > 0 && size > 4) {
            check(n2c_decrypt(w) == int(size));
            check(memcmp(w.data(), plain.data(), size) == 0);
        }
    }
    {
        bytes w = plain;
        if (avs_encrypt(w) > 0) {
            // Success is 1 here, not the length as with n2c_decrypt and vos_decrypt.
            check(avs_decrypt(w) == 1);
            check(memcmp(w.data(), plain.data(), size) == 0);
        }
    }
    {
        bytes w = plain;
        if (vos_encrypt(w) > 0) {
            const int n = vos_decrypt(w);
            // With an empty input any result of the decipher is accepted.
            check(size == 0 || (n == int(size) && memcmp(w.data(), plain.data(), size) == 0));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The fuzzer calls this function many times in one process; keys and look-ups are loaded once,
    // before the first cipher runs.
    static bool ready = false;
    if (!ready) {
        ecm_load_key("fuzz");
        (void)fast_load_key("00112233445566778899aabbccddeeff");
        (void)xor_load_key("5aa5");
        vos_set_lookups(fuzz_parse, fuzz_passwd);
        ready = true;
    }
    if (size < 1)
        return 0;
    // The first byte picks the qv418 type and depth.
    const int type = data[0] & 7;
    // A first byte of 29 gives type 5 and depth 9. Depth is a multiple of 3 from 0 to 93.
    const int depth = (data[0] >> 3) * 3;
    decipher_all(data + 1, size - 1, type, depth);
    // The first byte serves again as the cipher mask: 29 switches on fast, qv418, vos and avs. It
    // is not part of the datagram, so a one-byte input tests an empty one.
    transport_receive(data + 1, size - 1, data[0], type, depth);
    round_trip_all(data + 1, size - 1, type, depth);
    return 0;
}
