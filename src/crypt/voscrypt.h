// The VOS framing: a clear header naming the SIP user of the message, then the
// datagram enciphered with RC4 keyed by that account's password.
//
// Packet, big-endian: 0x4B53, reserve 0, algorithm 1, length (N + payload + 2),
// identifier type 0, identifier length N, the identifier, the payload.  The
// packet is length + 8 bytes long.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr uint32_t VOS_PROTOCOL_ID = 0x4B53;
inline constexpr int VOS_HEADER = 10;
inline constexpr int VOS_IDENTIFIER_MAX = 255;
// Identifiers taken from a message are cut to this many characters.
inline constexpr int VOS_MSG_USER_MAX = 127;

// What the framing needs of a parsed SIP text: the kind and the user parts of
// the From and To URIs ("" when a URI has no user).
struct vos_msg_users {
    bool response = false;
    std::string from_user;
    std::string to_user;
};

// Parses a NUL-terminated SIP text (the transaction layer's message parser);
// none when it does not parse.
using vos_parse_fn = std::optional<vos_msg_users> (*)(const char *text);
// The password of the first group's account with a contact whose user is
// exactly `identifier` (the account look-up); none when there is none.
using vos_passwd_fn = std::optional<std::string> (*)(const std::string &identifier);

// Plugs in the parser and the account look-up; until then every datagram
// fails to frame and every packet is taken in clear.
void vos_set_lookups(vos_parse_fn parse, vos_passwd_fn passwd);

// The identifier of an outgoing datagram: the user of the To URI of a
// response or of the From URI of a request, cut to 127 characters.  The
// datagram needs no terminator: a bounded copy is parsed.
std::optional<std::string> get_vos_id_by_msg(std::span<const unsigned char> datagram);
std::optional<std::string> get_vos_passwd_by_id(const std::string &identifier);

struct voscrypt_ctx {
    std::string identifier;              // at most 255 characters
    std::string key;                     // copy of the password, wiped on release
    std::vector<unsigned char> output;   // the packet built; its size is the output size
};

void vos_crypt_release(voscrypt_ctx *ctx);
struct voscrypt_release {
    void operator()(voscrypt_ctx *ctx) const { vos_crypt_release(ctx); }
};
using voscrypt_ptr = std::unique_ptr<voscrypt_ctx, voscrypt_release>;

// None for an identifier longer than 255 characters or out of memory.
voscrypt_ptr create_voscrypt(const std::string &identifier, const std::string &password);

// Builds the packet of `bytes` in ctx.output: its size (length + N + 10), or
// -1 when the length field cannot hold it.
[[nodiscard]] int vos_crypt_encrypt(voscrypt_ctx &ctx, std::span<const unsigned char> bytes);
// Checks a received packet against its own size, looks up the identifier's
// password and deciphers the payload in place: the payload length with its
// offset in `payload_offset`, or -1 with the packet unchanged.
[[nodiscard]] int vos_crypt_decrypt(std::span<unsigned char> packet, size_t &payload_offset);

// Replaces `bytes` by its packet: the new length, or -1 with `bytes` unchanged
// (no identifier, an empty one, no password).
[[nodiscard]] int vos_encrypt(std::vector<unsigned char> &bytes);
// When a payload of at least one byte results, the buffer is cleared and the
// payload written at its start: the payload length.  Otherwise -1 and the
// buffer unchanged.
int vos_decrypt(std::span<unsigned char> bytes);
