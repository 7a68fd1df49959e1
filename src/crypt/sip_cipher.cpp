/*
 * Chooses one signalling cipher for a datagram and reports what became of it and how long it now
 * is. sip_cipher_apply checks the length, then hands over to encipher or decipher, where the order
 * of the tests is the order of priority. Each cipher's own return convention is translated there
 * into an outcome and a length. No state is kept here between datagrams, though some of the
 * ciphers called keep their own.
 */
#include "crypt/sip_cipher.h"

#include <cstring>
#include <vector>

#include "core/log.h"
#include "crypt/avscrypt.h"
#include "crypt/ecmcrypt.h"
#include "crypt/fastcrypt.h"
#include "crypt/n2c_crypt.h"
#include "crypt/rc4.h"
#include "crypt/voscrypt.h"
#include "crypt/xorcrypt.h"

namespace {

constexpr size_t FAST_SEND_MIN = 3;     // sending: datagrams longer than 2 bytes
// FAST frames are a multiple of 8 bytes, so anything shorter cannot be one.
constexpr size_t FAST_RECEIVE_MIN = 8;  // receiving: datagrams longer than 7 bytes

cipher_result applied(size_t length) { return {cipher_outcome::applied, length}; }

void rc4_apply(std::span<unsigned char> bytes, std::string_view key)
{
    rc4_state state;
    rc4_init(state, key);
    rc4_crypt(state, bytes);
}

// A framing that replaces the datagram (VOS, AVS, N2C), run on a copy: its
// packet, when it made one and the buffer holds it.
template <class Encrypt>
cipher_result replace(std::span<unsigned char> buffer, size_t length, Encrypt encrypt)
{
    // The framings swap or refill a vector, which a span does not allow. Working on a copy also
    // leaves the caller's datagram intact when the framing refuses or the packet turns out too
    // large.
    std::vector<unsigned char> packet(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
    if (encrypt(packet) <= 0)
        return {cipher_outcome::refused, length};
    // A packet was made but has no room, so this is a drop and not a refusal, which would let the
    // datagram travel unframed.
    if (packet.size() > buffer.size())
        return {cipher_outcome::drop, length};
    memcpy(buffer.data(), packet.data(), packet.size());
    return applied(packet.size());
}

cipher_result encipher(std::span<unsigned char> buffer, size_t length, const cipher_switches &on)
{
    const std::span<unsigned char> bytes = buffer.first(length);
    // A datagram of 1 or 2 bytes falls through to the tests below, so another switched-on cipher
    // can still take it.
    if (on.fast_crypt && length >= FAST_SEND_MIN) {
        // Input and output start at the same address: the frame is built over the datagram, with
        // the rest of the buffer as room to grow.
        const int framed = fast_frame_encrypt(bytes, buffer);
        return framed < 0 ? cipher_result{cipher_outcome::drop, length} : applied(static_cast<size_t>(framed));
    }
    if (on.rc4_crypt) {
        rc4_apply(bytes, on.rc4_key);
        return applied(length);
    }
    if (on.qv418_crypt)
        return qv418_crypt(bytes, on.qv418_type, on.qv418_depth) < 0 ? cipher_result{cipher_outcome::refused, length}
                                                                     : applied(length);
    if (on.vos_crypt)
        return replace(buffer, length, vos_encrypt);
    if (on.avs_crypt)
        return replace(buffer, length, avs_encrypt);
    if (on.n2c_crypt)
        return replace(buffer, length, n2c_encrypt);
    if (on.ecm_crypt)
        return applied(static_cast<size_t>(ecm_encrypt(bytes)));
    if (on.xor_crypt) {
        xor_crypt(bytes);
        return applied(length);
    }
    return {cipher_outcome::clear, length};
}

cipher_result decipher(std::span<unsigned char> bytes, const cipher_switches &on)
{
    const size_t length = bytes.size();
    // Carries the full original length, since a refused datagram is passed on as it came.
    const cipher_result refused{cipher_outcome::refused, length};
    if (on.qv418_crypt)
        return qv418_crypt(bytes, on.qv418_type, on.qv418_depth) < 0 ? refused : applied(length);
    if (on.vos_crypt) {
        const int payload = vos_decrypt(bytes);
        return payload < 0 ? refused : applied(static_cast<size_t>(payload));
    }
    // avs_decrypt reports success as 1 and not as a length, so the payload length is worked out
    // from the header size.
    if (on.avs_crypt)
        return avs_decrypt(bytes) == 1 ? applied(length - AVS_HEADER) : refused;
    if (on.n2c_crypt) {
        const int payload = n2c_decrypt(bytes);
        return payload < 0 ? refused : applied(static_cast<size_t>(payload));
    }
    if (on.ecm_crypt)
        return applied(static_cast<size_t>(ecm_decrypt(bytes)));
    if (on.xor_crypt) {
        xor_crypt(bytes);
        return applied(length);
    }
    if (on.rc4_crypt) {
        rc4_apply(bytes, on.rc4_key);
        return applied(length);
    }
    // FAST comes last here but first when sending. With FAST and XOR both on, a 100-byte datagram
    // is sent through FAST, while a received one goes to XOR.
    if (on.fast_crypt && length >= FAST_RECEIVE_MIN) {
        const int text = fast_unframe_decrypt(bytes);
        if (text < 0) {
            DBG_ERR("fast_decrypt() error: len=%d\n", static_cast<int>(length));
            return {cipher_outcome::drop, length};
        }
        return applied(static_cast<size_t>(text));
    }
    return {cipher_outcome::clear, length};
}

}  // namespace

cipher_result sip_cipher_apply(std::span<unsigned char> buffer, size_t length, cipher_direction direction,
                               const cipher_switches &on)
{
    // This must come before buffer.first(length), which is undefined for a length beyond the
    // buffer.
    if (length > buffer.size())
        return {cipher_outcome::drop, length};
    if (direction == cipher_direction::receive)
        return decipher(buffer.first(length), on);
    // The whole buffer is passed, not just the datagram, because framings need the space behind
    // it.
    return encipher(buffer, length, on);
}
