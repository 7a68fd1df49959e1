// STUN (RFC 3489): the Binding Request sent from the SIP socket, the parser of
// what comes back, and the check that a Binding Response answers one of our
// own recent requests before its MAPPED-ADDRESS is believed.
#pragma once
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

inline constexpr int STUN_HEADER_SIZE = 20;
inline constexpr int STUN_ID_SIZE = 16;
inline constexpr int STUN_DEFAULT_PORT = 3478;
// USERNAME and PASSWORD hold at most this many bytes (a 256-byte field with its terminator).
inline constexpr int STUN_MAX_STRING = 255;
// The ERROR-CODE reason field is as large; longer reasons are cut to it.
inline constexpr int STUN_MAX_REASON = 255;
inline constexpr int STUN_MAX_UNKNOWN_ATTRIBUTES = 8;
// The Binding Request the housekeeping sends is always this long.
inline constexpr int STUN_BINDING_REQUEST_SIZE = 28;

// stun_msg_type
inline constexpr uint16_t STUN_BINDING_REQUEST = 0x0001;
inline constexpr uint16_t STUN_BINDING_RESPONSE = 0x0101;

// Attribute types.
inline constexpr uint16_t STUN_ATTR_MAPPED_ADDRESS = 0x0001;
inline constexpr uint16_t STUN_ATTR_RESPONSE_ADDRESS = 0x0002;
inline constexpr uint16_t STUN_ATTR_CHANGE_REQUEST = 0x0003;
inline constexpr uint16_t STUN_ATTR_SOURCE_ADDRESS = 0x0004;
inline constexpr uint16_t STUN_ATTR_CHANGED_ADDRESS = 0x0005;
inline constexpr uint16_t STUN_ATTR_USERNAME = 0x0006;
inline constexpr uint16_t STUN_ATTR_PASSWORD = 0x0007;
inline constexpr uint16_t STUN_ATTR_MESSAGE_INTEGRITY = 0x0008;
inline constexpr uint16_t STUN_ATTR_ERROR_CODE = 0x0009;
inline constexpr uint16_t STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A;
inline constexpr uint16_t STUN_ATTR_REFLECTED_FROM = 0x000B;

inline constexpr uint32_t STUN_CHANGE_IP = 4;
inline constexpr uint32_t STUN_CHANGE_PORT = 2;

inline constexpr uint8_t STUN_FAMILY_IPV4 = 1;
inline constexpr uint8_t STUN_FAMILY_IPV6 = 2;

using stun_id = std::array<uint8_t, STUN_ID_SIZE>;

struct stun_address {
    uint8_t pad = 0;
    uint8_t family = 0;  // STUN_FAMILY_IPV4
    uint16_t port = 0;
    uint32_t addr = 0;   // IPv4 address in host order
};

// A USERNAME or PASSWORD value: raw bytes, a multiple of 4 on the wire.
struct stun_string {
    std::string value;
};

struct stun_error_code {
    uint16_t pad = 0;
    uint8_t error_class = 0;
    uint8_t number = 0;
    std::string reason;  // at most STUN_MAX_REASON bytes
};

struct stun_unknown_attributes {
    std::array<uint16_t, STUN_MAX_UNKNOWN_ATTRIBUTES> attr_type{};
    uint16_t num_attributes = 0;
};

// One STUN message; every attribute is absent until decoded or set.
struct stun_message {
    uint16_t type = 0;
    uint16_t length = 0;  // bytes of attributes after the header
    stun_id id{};
    std::optional<stun_address> mapped_address;
    std::optional<stun_address> response_address;
    std::optional<uint32_t> change_request;
    std::optional<stun_address> source_address;
    std::optional<stun_address> changed_address;
    std::optional<stun_string> username;
    std::optional<stun_string> password;
    std::optional<std::array<uint8_t, 20>> message_integrity;
    std::optional<stun_error_code> error_code;
    std::optional<stun_unknown_attributes> unknown_attributes;
    std::optional<stun_address> reflected_from;
};

// The next word of the process's random generator (core/random.h), so that
// transaction ids cannot be guessed from the clock.
uint32_t stunRand();

// Clears `msg` and makes a Binding Request: the id is one stunRand() word
// repeated four times (each stored least significant byte first), its first
// word replaced by `first_id_word` when that is not 0; CHANGE-REQUEST is
// always present (STUN_CHANGE_IP and STUN_CHANGE_PORT as asked); USERNAME only
// when `user` is not empty.
void stunBuildReqSimple(stun_message &msg, const stun_string &user, bool change_ip, bool change_port,
                        uint32_t first_id_word);

// Encodes `msg` into `buffer`; returns the encoded length.  MESSAGE-INTEGRITY
// is added when `password` is not empty (its value is never printed).  With
// `verbose` a trace goes to standard output.  A buffer too small for the
// message, or a USERNAME or PASSWORD whose size is not a multiple of 4, is a
// caller's fault and aborts.
int stunEncodeMessage(const stun_message &msg, std::span<uint8_t> buffer, const stun_string &password, bool verbose);

// Parses a datagram: 1 well-formed, 0 malformed.  `msg` is cleared first and
// keeps the header and every attribute decoded before a fault.  The first
// fault is printed on standard output whatever `verbose` says; `verbose` adds
// a trace of what was decoded (a PASSWORD never).
[[nodiscard]] int stun_parse_message(std::span<const uint8_t> datagram, stun_message &msg, bool verbose);

// The transaction ids of the last STUN_RECENT_REQUESTS Binding Requests sent.
// Requests go every 3 s before the first answer and every 30 s after it, so a
// slow answer still finds its request here.
inline constexpr int STUN_RECENT_REQUESTS = 8;
struct stun_request_log {
    std::array<stun_id, STUN_RECENT_REQUESTS> ids{};
    int count = 0;  // ids held, at most STUN_RECENT_REQUESTS
    int next = 0;   // slot the next id goes to
};

void stun_request_log_add(stun_request_log &log, const stun_id &id);
bool stun_request_log_has(const stun_request_log &log, const stun_id &id);

// Builds the Binding Request of the housekeeping (no user, no change flags),
// encodes it with its trace on standard output and remembers its id in `log`.
// Returns the encoded length (STUN_BINDING_REQUEST_SIZE).
int stun_build_binding_request(stun_request_log &log, std::span<uint8_t> buffer);

// Splits a STUN server text "host[:port]" (host at most 63 characters, port
// STUN_DEFAULT_PORT when absent).  The port of `address` is always set.
// Returns 0 for a dotted IPv4 host (`address` complete), 1 for a host name
// (in `host`; the caller resolves it), -1 for an empty or unusable text.
int stun_server_address(const char *text, sockaddr_in &address, std::string &host);

// The check the transport makes before it believes a Binding Response: 0 when
// `datagram` is a well-formed Binding Response with an IPv4 MAPPED-ADDRESS, its
// transaction id is one of `log`, and it came from `server` (address and
// port); `mapped` is then filled.  -1 otherwise (not STUN, or not ours).
[[nodiscard]] int stun_take_binding_response(const stun_request_log &log, std::span<const uint8_t> datagram,
                                             const sockaddr_in &source, const sockaddr_in &server,
                                             stun_address &mapped);
