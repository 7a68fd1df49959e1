/*
 * Builds, encodes and parses STUN messages and decides which Binding Responses may be believed. A
 * request goes from stunBuildReqSimple through stunEncodeMessage into the caller's buffer, and
 * stun_build_binding_request then records its id in the caller's stun_request_log. An incoming
 * datagram goes through stun_parse_message, and stun_take_binding_response checks the result
 * against that same log and the server address, so a request must be logged before its answer is
 * judged. Bad datagrams are reported through return values, whereas misuse of the encoder aborts
 * the process. The message and log state belongs to the caller; nothing is kept here between
 * calls.
 */
#include "nat/stun.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/addr.h"
#include "core/bytes.h"
#include "core/log.h"
#include "core/random.h"

namespace {

// Fatal misuse by a caller of the encoder (never reached by outside input).
[[noreturn]] void stun_fatal(const char *expression)
{
    // Ends the process in every build, unlike assert(), which NDEBUG removes.
    fprintf(stderr, "stunEncodeMessage: Assertion `%s' failed.\n", expression);
    abort();
}

// Takes the address in host order, so the octet printed first is the top byte, bits 24 to 31. No
// newline follows; callers print their own label first.
void print_address(const stun_address &a)
{
    printf("%d.%d.%d.%d:%d\n", static_cast<int>(a.addr >> 24 & 0xff), static_cast<int>(a.addr >> 16 & 0xff),
           static_cast<int>(a.addr >> 8 & 0xff), static_cast<int>(a.addr & 0xff), a.port);
}

// Writes 12 bytes: type and length of 2 each, then the 8-byte value (pad 1, family 1, port 2,
// address 4). The family goes out as stored, so a caller must set it: the default 0 would be
// refused by decode_address.
void encode_address(byte_writer &w, uint16_t type, const stun_address &a)
{
    w.be16(type);
    w.be16(8);
    w.u8(a.pad);
    w.u8(a.family);
    w.be16(a.port);
    w.be32(a.addr);
}

void encode_string(byte_writer &w, uint16_t type, const stun_string &s)
{
    // No padding is added here, so the caller must pad the value beforehand: 8 bytes pass, 5
    // abort. An empty value passes and leaves just the 4-byte head.
    if (s.value.size() % 4 != 0)
        stun_fatal("size % 4 == 0");
    w.be16(type);
    w.be16(static_cast<uint16_t>(s.value.size()));
    w.bytes(s.value);
}

void fault(const char *line) { printf("%s\n", line); }

// Fills `out` only on success; a wrong size or a family other than IPv4 leaves it untouched. The
// port and address are converted to host order.
bool decode_address(std::span<const uint8_t> v, stun_address &out)
{
    if (v.size() != 8) {
        fault("hdrlen wrong for Address");
        return false;
    }
    byte_reader r(v);
    stun_address a;
    a.pad = r.u8();
    a.family = r.u8();
    if (a.family == STUN_FAMILY_IPV4) {
        a.port = r.be16();
        a.addr = r.be32();
        out = a;
        return true;
    }
    if (a.family == STUN_FAMILY_IPV6)
        fault("ipv6 not supported");
    else
        printf("bad address family: %x\n", a.family);
    return false;
}

bool decode_string(std::span<const uint8_t> v, stun_string &out)
{
    // Together with the multiple-of-4 test below, this limit makes 252 bytes the longest value
    // accepted. An empty value is accepted too.
    if (v.size() > STUN_MAX_STRING) {
        fault("String is too large");
        return false;
    }
    if (v.size() % 4 != 0) {
        printf("Bad length string %d\n", static_cast<int>(v.size()));
        return false;
    }
    out.value.assign(v.begin(), v.end());
    return true;
}

bool decode_error_code(std::span<const uint8_t> v, stun_error_code &out)
{
    // Lengths up to 261 have always been taken; the reason is cut to its field.
    if (v.size() < 4 || v.size() > 261) {
        fault("head on Error too large");
        return false;
    }
    // The first 4 bytes are pad, class and number, and the rest is the reason. A 261-byte value
    // carries 257 reason bytes, of which 255 are kept; the two left over do not disturb the
    // message, because this reader covers just this attribute's value.
    byte_reader r(v);
    out.pad = r.be16();
    out.error_class = r.u8();
    out.number = r.u8();
    const std::span<const uint8_t> reason = r.take(std::min<size_t>(r.remaining(), STUN_MAX_REASON));
    out.reason.assign(reason.begin(), reason.end());
    return true;
}

bool decode_unknown(std::span<const uint8_t> v, stun_unknown_attributes &out)
{
    if (v.size() > 2 * STUN_MAX_UNKNOWN_ATTRIBUTES || v.size() % 4 != 0)
        return false;
    out.num_attributes = static_cast<uint16_t>(v.size() / 4);
    byte_reader r(v);
    for (int i = 0; i < out.num_attributes; i++)
        out.attr_type[static_cast<size_t>(i)] = r.be16();
    return true;
}

// Decodes one address attribute into `slot`; prints its trace or its fault.
bool take_address(std::span<const uint8_t> v, std::optional<stun_address> &slot, const char *trace,
                  const char *name, bool verbose)
{
    stun_address a;
    if (!decode_address(v, a)) {
        printf("problem parsing %s\n", name);
        return false;
    }
    // Set only after a full decode, so a bad attribute leaves the slot as it was. A repeated
    // attribute replaces the earlier one.
    slot = a;
    if (verbose && trace) {
        printf("%s", trace);
        print_address(a);
    }
    return true;
}

// Shifts instead of copying memory, so the bytes come out the same on any host: 0x11223344 is
// stored as 44 33 22 11. `at` must leave room for 4 bytes within the id.
void put_word_lsb_first(stun_id &id, size_t at, uint32_t word)
{
    for (size_t i = 0; i < 4; i++)
        id[at + i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

uint32_t stunRand() { return random_u32(); }

void stunBuildReqSimple(stun_message &msg, const stun_string &user, bool change_ip, bool change_port,
                        uint32_t first_id_word)
{
    msg = stun_message{};
    msg.type = STUN_BINDING_REQUEST;
    const uint32_t word = stunRand();
    for (size_t i = 0; i < 4; i++)
        put_word_lsb_first(msg.id, 4 * i, word);
    // Replaces bytes 0 to 3 alone; the other twelve keep the random word.
    if (first_id_word != 0)
        put_word_lsb_first(msg.id, 0, first_id_word);
    // Assigning even 0 makes the optional present, which is why the encoder still emits the
    // attribute when no change is asked. Both flags together give 4 | 2 = 6.
    msg.change_request = (change_ip ? STUN_CHANGE_IP : 0) | (change_port ? STUN_CHANGE_PORT : 0);
    if (!user.value.empty())
        msg.username = user;
}

// Writes the attributes in a fixed order, skipping absent ones, with MESSAGE-INTEGRITY last. That
// attribute depends on the `password` argument alone: msg.message_integrity is not consulted, and
// msg.password is the separate PASSWORD attribute. msg.length is ignored as well, since the length
// is worked out from what was written.
int stunEncodeMessage(const stun_message &msg, std::span<uint8_t> buffer, const stun_string &password, bool verbose)
{
    if (buffer.size() < static_cast<size_t>(STUN_HEADER_SIZE))
        stun_fatal("bufLen >= sizeof(StunMsgHdr)");
    byte_writer w(buffer);
    if (verbose)
        printf("Encoding stun message: \n");
    w.be16(msg.type);
    // Holds the place of the length field, which is filled in at offset 2 once the attributes are
    // written.
    w.be16(0);
    w.bytes(msg.id);
    const auto address = [&](const std::optional<stun_address> &a, uint16_t type, const char *trace) {
        if (!a)
            return;
        if (verbose) {
            printf("%s", trace);
            print_address(*a);
        }
        encode_address(w, type, *a);
    };
    address(msg.mapped_address, STUN_ATTR_MAPPED_ADDRESS, "mappedAddress is ");
    address(msg.response_address, STUN_ATTR_RESPONSE_ADDRESS, "reponseAddress is ");
    // Tests presence, not value, so a CHANGE-REQUEST of 0 is encoded.
    if (msg.change_request) {
        if (verbose)
            printf("Encoding ChangeRequest: %x\n", *msg.change_request);
        w.be16(STUN_ATTR_CHANGE_REQUEST);
        w.be16(4);
        w.be32(*msg.change_request);
    }
    address(msg.source_address, STUN_ATTR_SOURCE_ADDRESS, "sourceAddress is ");
    address(msg.changed_address, STUN_ATTR_CHANGED_ADDRESS, "changedAddress is ");
    if (msg.username) {
        if (verbose)
            printf("Encoding Username: %s\n", msg.username->value.c_str());
        encode_string(w, STUN_ATTR_USERNAME, *msg.username);
    }
    if (msg.password)
        encode_string(w, STUN_ATTR_PASSWORD, *msg.password);
    if (msg.error_code) {
        const stun_error_code &e = *msg.error_code;
        if (verbose)
            printf("Encoding ErrorCode: class=%d number=%d reason=%s\n", e.error_class, e.number, e.reason.c_str());
        w.be16(STUN_ATTR_ERROR_CODE);
        w.be16(static_cast<uint16_t>(4 + e.reason.size()));
        w.be16(e.pad);
        w.u8(e.error_class);
        w.u8(e.number);
        w.bytes(e.reason);
    }
    if (msg.unknown_attributes) {
        if (verbose)
            printf("Encoding UnknownAttribute: ???\n");
        const stun_unknown_attributes &u = *msg.unknown_attributes;
        const int n = std::min<int>(u.num_attributes, STUN_MAX_UNKNOWN_ATTRIBUTES);
        w.be16(STUN_ATTR_UNKNOWN_ATTRIBUTES);
        w.be16(static_cast<uint16_t>(2 * n));
        for (int i = 0; i < n; i++)
            w.be16(u.attr_type[static_cast<size_t>(i)]);
    }
    address(msg.reflected_from, STUN_ATTR_REFLECTED_FROM, "reflectedFrom is ");
    if (!password.value.empty()) {
        // No HMAC is computed: the value is a fixed 20-character placeholder.
        const std::string placeholder = "hmac-not-implemented";
        w.be16(STUN_ATTR_MESSAGE_INTEGRITY);
        w.be16(static_cast<uint16_t>(placeholder.size()));
        w.bytes(placeholder);
    }
    // One check after the last write covers all the writes above, so they need no tests of their
    // own. It must stay ahead of the return, or a cut message could be handed back as complete.
    if (w.failed())
        stun_fatal("bufLen >= encoded length");
    // The header does not count itself: a 28-byte message stores 28 - 20 = 8.
    w.be16_at(2, static_cast<uint16_t>(w.size() - STUN_HEADER_SIZE));
    if (verbose)
        printf("\n");
    return static_cast<int>(w.size());
}

int stun_parse_message(std::span<const uint8_t> datagram, stun_message &msg, bool verbose)
{
    msg = stun_message{};
    if (verbose)
        printf("Received stun message: %d bytes\n", static_cast<int>(datagram.size()));
    if (datagram.size() < static_cast<size_t>(STUN_HEADER_SIZE)) {
        fault("Bad message");
        return 0;
    }
    byte_reader r(datagram);
    msg.type = r.be16();
    msg.length = r.be16();
    r.raw(msg.id.data(), msg.id.size());
    // The stated length must match the bytes after the header exactly, so both a truncated
    // datagram and one with trailing bytes are refused. A 28-byte datagram must say 8.
    if (msg.length != r.remaining())
        return 0;

    // Every round consumes at least the 4-byte attribute head or returns, so the loop ends even on
    // zero-length attributes. No padding is skipped: the next head starts right after the previous
    // value.
    while (r.remaining() > 0) {
        // A head cut short still names the type bytes that are there.
        const std::span<const uint8_t> rest = r.rest();
        const uint16_t type = rest.size() >= 2 ? r.be16() : static_cast<uint16_t>(rest[0] << 8);
        const uint16_t length = r.be16();
        const std::span<const uint8_t> v = r.take(length);
        // Covers the length read and the take together, for example a length of 8 with 5 bytes
        // left. It has to come before the switch, which relies on `v` being the whole value.
        if (r.failed()) {
            printf("claims attribute is larger than size of message (attribute type=%x)\n", type);
            return 0;
        }
        switch (type) {
        case STUN_ATTR_MAPPED_ADDRESS:
            if (!take_address(v, msg.mapped_address, "mappedAddress is ", "MappedAaddress", verbose))
                return 0;
            break;
        case STUN_ATTR_RESPONSE_ADDRESS:
            if (!take_address(v, msg.response_address, "responseAddress is ", "ResponseAddress", verbose))
                return 0;
            break;
        case STUN_ATTR_SOURCE_ADDRESS:
            if (!take_address(v, msg.source_address, "sourceAddress is ", "SourceAddress", verbose))
                return 0;
            break;
        case STUN_ATTR_CHANGED_ADDRESS:
            if (!take_address(v, msg.changed_address, "changedAddress is ", "ChangeAddress", verbose))
                return 0;
            break;
        case STUN_ATTR_REFLECTED_FROM:
            if (!take_address(v, msg.reflected_from, nullptr, "ReflectedFrom", verbose))
                return 0;
            break;
        case STUN_ATTR_CHANGE_REQUEST:
            if (v.size() != 4) {
                printf("hdr length = %d expecting %d\n", static_cast<int>(v.size()), 4);
                fault("Incorrect size for ChangRequest");
                fault("problem parsing ChangeRequest");
                return 0;
            }
            msg.change_request = byte_reader(v).be32();
            if (verbose)
                printf("ChangeRequest = %x\n", *msg.change_request);
            break;
        case STUN_ATTR_USERNAME: {
            stun_string s;
            if (!decode_string(v, s)) {
                fault("problem parsing Username");
                return 0;
            }
            // The value may contain zero bytes; all are kept, but the trace stops at the first
            // one.
            msg.username = s;
            if (verbose)
                printf("Username = %s\n", msg.username->value.c_str());
            break;
        }
        case STUN_ATTR_PASSWORD: {
            stun_string s;
            if (!decode_string(v, s)) {
                fault("problem parsing Password");
                return 0;
            }
            msg.password = s;
            break;
        }
        case STUN_ATTR_MESSAGE_INTEGRITY:
            if (v.size() != 20) {
                fault("MessageIntegrity must be 20 bytes");
                fault("problem parsing MessageIntegrity");
                return 0;
            }
            // The size test above guarantees that the copy fills the 20-byte array exactly.
            msg.message_integrity.emplace();
            std::copy(v.begin(), v.end(), msg.message_integrity->begin());
            break;
        case STUN_ATTR_ERROR_CODE: {
            stun_error_code e;
            if (!decode_error_code(v, e)) {
                fault("problem parsing ErrorCode");
                return 0;
            }
            msg.error_code = e;
            if (verbose)
                printf("Error = %d %d %s\n", e.error_class, e.number, msg.error_code->reason.c_str());
            break;
        }
        case STUN_ATTR_UNKNOWN_ATTRIBUTES: {
            stun_unknown_attributes u;
            if (!decode_unknown(v, u)) {
                fault("problem parsing UnknownAttribute");
                return 0;
            }
            msg.unknown_attributes = u;
            break;
        }
        // The value has already been taken from the reader, so skipping needs no further step.
        // Type 0x8020 is passed over, while 0x0020 ends the parse with 0.
        default:
            if (verbose)
                printf("Unknown attribute: %x\n", type);
            // Only comprehension-optional types (0x8000 and up) may be skipped.
            if (type < 0x8000)
                return 0;
            break;
        }
    }
    // A bare 20-byte header with length 0 also ends here, well-formed and without attributes.
    return 1;
}

void stun_request_log_add(stun_request_log &log, const stun_id &id)
{
    // The array is a ring: once full, the new id overwrites the oldest. After slot 7 is written,
    // `next` becomes (7 + 1) % 8 = 0.
    log.ids[static_cast<size_t>(log.next)] = id;
    log.next = (log.next + 1) % STUN_RECENT_REQUESTS;
    if (log.count < STUN_RECENT_REQUESTS)
        log.count++;
}

bool stun_request_log_has(const stun_request_log &log, const stun_id &id)
{
    // Slots fill from 0 upwards, so the first `count` are the ones in use, before and after the
    // ring wraps. Searching all eight at once would let an all-zero id match a slot never written.
    for (int i = 0; i < log.count; i++)
        if (log.ids[static_cast<size_t>(i)] == id)
            return true;
    return false;
}

int stun_build_binding_request(stun_request_log &log, std::span<uint8_t> buffer)
{
    stun_message req;
    stunBuildReqSimple(req, stun_string{}, false, false, 0);
    const int n = stunEncodeMessage(req, buffer, stun_string{}, true);
    // Must log the very id that was encoded, otherwise the answer would be dropped as unknown. The
    // length is 20 for the header plus 8 for CHANGE-REQUEST, as the empty user and password add
    // nothing.
    stun_request_log_add(log, req.id);
    return n;
}

int stun_server_address(const char *text, sockaddr_in &address, std::string &host)
{
    address = sockaddr_in{};
    // Set ahead of the null test, so even a failed call leaves the default port in network order.
    address.sin_port = htons(STUN_DEFAULT_PORT);
    host.clear();
    if (!text)
        return -1;
    const std::string_view t(text);
    const ipv4_port_text p = ipv4_port_parse(t, STUN_DEFAULT_PORT);
    address.sin_port = p.port;
    // Without a colon, find() returns npos and the minimum becomes 63, which substr() then trims
    // to the text's end. A longer host is cut to 63 characters, not refused, and ":3479" gives an
    // empty host.
    host.assign(t.substr(0, std::min<size_t>(t.find(':'), 63)));
    if (host.empty())
        return -1;
    // The family is set for a dotted address alone. With a host name it stays 0 until the caller
    // resolves it, and stun_take_binding_response refuses any response while the server's family
    // is not AF_INET.
    if (p.addr_ok) {
        address.sin_family = AF_INET;
        address.sin_addr = p.addr;
        host.clear();
        return 0;
    }
    return 1;
}

int stun_take_binding_response(const stun_request_log &log, std::span<const uint8_t> datagram,
                               const sockaddr_in &source, const sockaddr_in &server, stun_address &mapped)
{
    stun_message msg;
    // The result must be tested before `msg` is used, since a failed parse can leave it partly
    // filled.
    if (stun_parse_message(datagram, msg, false) != 1 || msg.type != STUN_BINDING_RESPONSE)
        return -1;
    // A match does not remove the id, so a duplicate of the same response passes again for as long
    // as the log holds it.
    if (!stun_request_log_has(log, msg.id)) {
        DBG_ERR("stun response to no request of ours dropped\n");
        return -1;
    }
    // Both sides hold address and port in network order, so they are compared without conversion.
    if (source.sin_family != AF_INET || server.sin_family != AF_INET ||
        source.sin_addr.s_addr != server.sin_addr.s_addr || source.sin_port != server.sin_port) {
        DBG_ERR("stun response not from the stun server dropped\n");
        return -1;
    }
    if (!msg.mapped_address) {
        DBG_ERR("stun response without mapped address dropped\n");
        return -1;
    }
    // Written on success only, so a refused datagram leaves the caller's earlier value in place.
    // The parser accepts no other family, so this is an IPv4 address, with its port and address in
    // host order.
    mapped = *msg.mapped_address;
    return 0;
}
