/*
 * Wraps outgoing SIP datagrams in VOS packets and unwraps received ones. Sending parses the
 * message for its user, looks up that user's password, builds the packet in a context and swaps it
 * into the caller's vector. Receiving reads the identifier from the clear header, looks up the
 * password the same way and deciphers in place. Both paths depend on the two look-up functions,
 * which vos_set_lookups has to install first. Password copies held here are wiped once the key
 * schedule or the context is done with them.
 */
#include "crypt/voscrypt.h"

#include <cstring>
#include <new>

#include "core/bytes.h"
#include "core/log.h"
#include "core/wipe.h"
#include "crypt/rc4.h"

namespace {

vos_parse_fn vos_parse = nullptr;
vos_passwd_fn vos_passwd = nullptr;

} // namespace

void vos_set_lookups(vos_parse_fn parse, vos_passwd_fn passwd)
{
    vos_parse = parse;
    vos_passwd = passwd;
}

std::optional<std::string> get_vos_id_by_msg(std::span<const unsigned char> datagram)
{
    // Outgoing datagrams carry no terminator.
    const std::string text(datagram.begin(), datagram.end());
    std::optional<vos_msg_users> users;
    if (vos_parse)
        users = vos_parse(text.c_str());
    if (!users) {
        DBG_ERR("FUNCTION FAILED\n");
        return std::nullopt;
    }
    // For an outgoing message this is the local user: a request's sender stands in From, the party
    // answering it in To.
    std::string id = users->response ? users->to_user : users->from_user;
    if (id.size() > size_t(VOS_MSG_USER_MAX))
        id.resize(VOS_MSG_USER_MAX);
    return id;
}

std::optional<std::string> get_vos_passwd_by_id(const std::string &identifier)
{
    if (!vos_passwd)
        return std::nullopt;
    return vos_passwd(identifier);
}

voscrypt_ptr create_voscrypt(const std::string &identifier, const std::string &password)
{
    // The identifier's length is sent in a single header byte.
    if (identifier.size() > size_t(VOS_IDENTIFIER_MAX))
        return nullptr;
    voscrypt_ptr ctx(new (std::nothrow) voscrypt_ctx);
    if (!ctx)
        return nullptr;
    ctx->identifier = identifier;
    ctx->key = password;
    return ctx;
}

void vos_crypt_release(voscrypt_ctx *ctx)
{
    if (!ctx)
        return;
    // The wipe has to come before delete, since destroying the string would release its memory
    // without clearing it.
    secure_wipe(ctx->key);
    delete ctx;
}

int vos_crypt_encrypt(voscrypt_ctx &ctx, std::span<const unsigned char> bytes)
{
    const size_t n = ctx.identifier.size();
    // The 2 covers the identifier's type and length bytes; the four 16-bit fields in front are not
    // counted. A 4-character identifier with a 100-byte datagram gives length 106, a packet of 114
    // bytes and a payload starting at offset 14.
    const size_t length = n + bytes.size() + 2;
    if (n > size_t(VOS_IDENTIFIER_MAX) || length > 0xFFFF)
        return -1;
    ctx.output.assign(length + 8, 0);
    byte_writer w(ctx.output);
    w.be16(VOS_PROTOCOL_ID);
    w.be16(0);
    w.be16(1);
    w.be16(uint32_t(length));
    w.u8(0);
    w.u8(uint32_t(n));
    w.bytes(ctx.identifier);
    const size_t payload_at = w.size();
    w.bytes(bytes);
    rc4_state rc4;
    rc4_init(rc4, ctx.key);
    // The key stream starts at the payload. Header and identifier stay readable, because the
    // receiver needs the identifier to find the key.
    rc4_crypt(rc4, std::span<unsigned char>(ctx.output).subspan(payload_at));
    return static_cast<int>(ctx.output.size());
}

int vos_crypt_decrypt(std::span<unsigned char> packet, size_t &payload_offset)
{
    if (packet.size() <= 7)
        return -1;
    byte_reader r(packet);
    const uint32_t protocol = r.be16();
    const uint32_t reserve = r.be16();
    const uint32_t algorithm = r.be16();
    const uint32_t length = r.be16();
    DBG("protocol id = %x\n", protocol);
    DBG("reserve = %x\n", reserve);
    DBG("algorithm = %x\n", algorithm);
    DBG("length = %x\n", length);
    if (protocol != VOS_PROTOCOL_ID || packet.size() != size_t(length) + 8)
        return -1;
    // The identifier's two header bytes lie inside `length`; the identifier may
    // not reach past it.
    if (length < 2)
        return -1;
    const uint32_t id_type = r.u8();
    const uint32_t id_len = r.u8();
    // With a length field of 106 the identifier may take up to 104 bytes.
    if (r.failed() || id_len > length - 2)
        return -1;
    const std::span<const unsigned char> id_bytes = r.take(id_len);
    if (r.failed())
        return -1;
    const std::string identifier(id_bytes.begin(), id_bytes.end());
    DBG("identifier type = %x\n", id_type);
    DBG("identifier length = %x\n", id_len);
    DBG("identifier = %s\n", id_len ? identifier.c_str() : "NULL");
    // The look-up happens before the first write, so an unknown identifier leaves the packet as
    // received.
    std::optional<std::string> password = get_vos_passwd_by_id(identifier);
    if (!password) {
        DBG_ERR("can not get password!\n");
        return -1;
    }
    payload_offset = r.offset();
    rc4_state rc4;
    rc4_init(rc4, *password);
    // The key schedule has been computed, so the password text is no longer needed.
    secure_wipe(*password);
    rc4_crypt(rc4, packet.subspan(payload_offset));
    return static_cast<int>(packet.size() - payload_offset);
}

int vos_encrypt(std::vector<unsigned char> &bytes)
{
    std::optional<std::string> id = get_vos_id_by_msg(bytes);
    if (!id || id->empty()) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    std::optional<std::string> password = get_vos_passwd_by_id(*id);
    if (!password) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    voscrypt_ptr ctx = create_voscrypt(*id, *password);
    // The context holds its own copy, which its release wipes.
    secure_wipe(*password);
    if (!ctx || vos_crypt_encrypt(*ctx, bytes) < 0) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    bytes.swap(ctx->output);
    return static_cast<int>(bytes.size());
}

int vos_decrypt(std::span<unsigned char> bytes)
{
    size_t offset = 0;
    const int payload = vos_crypt_decrypt(bytes, offset);
    // An empty payload counts as a failure too, so a packet with nothing behind the identifier
    // gives -1.
    if (payload < 1) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    // Source and target may overlap, hence memmove. The tail is cleared only afterwards, as it can
    // still hold payload bytes until the move is done.
    memmove(bytes.data(), bytes.data() + offset, size_t(payload));
    memset(bytes.data() + payload, 0, bytes.size() - size_t(payload));
    return payload;
}
