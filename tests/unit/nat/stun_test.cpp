/*
 * Checks how STUN messages are decoded and encoded, how Binding Responses are matched to logged
 * requests, and how a server text is split into host and port. Byte builders make the attributes,
 * message() puts the 20-byte header before them, and parse() gathers the decoder's result, its
 * printed text and the decoded record. Printed text is compared exactly, so a changed word in a
 * trace fails here. The StunTake fixture keeps one request log that send() fills and take() reads,
 * so the order of those calls decides which answers are accepted.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/random.h"
#include "nat/stun.h"
#include "test_net.h"

namespace {

using bytes = std::vector<uint8_t>;

const stun_id test_id{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The length field states the real size of the value unless `length` is 0 or more, which lets the
// head lie. No padding is added: attr(1, ipv4(1, 1, 1), 12) carries 8 value bytes but claims 12.
bytes attr(uint16_t type, const bytes &value, int length = -1)
{
    const int len = length < 0 ? static_cast<int>(value.size()) : length;
    bytes b{static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(len >> 8),
            static_cast<uint8_t>(len)};
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// Eight bytes of address value, with port and address written high byte first. Port 40000 is
// 0x9C40 and goes out as 9C 40; 0xC0000207 goes out as C0 00 02 07, which is 192.0.2.7.
bytes ipv4(uint8_t family, uint16_t port, uint32_t a)
{
    return {0, family, static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), static_cast<uint8_t>(a >> 24),
            static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
}

// A message with the given attributes; `length_delta` falsifies the header length.
bytes message(uint16_t type, const std::vector<bytes> &attrs, int length_delta = 0, const stun_id &id = test_id)
{
    bytes body;
    for (const bytes &a : attrs)
        body.insert(body.end(), a.begin(), a.end());
    // The header length counts the attributes only, not the 20 header bytes. With the 12 bytes of
    // good_mapped as body, a delta of 4 writes 16 and a delta of -4 writes 8.
    const int len = static_cast<int>(body.size()) + length_delta;
    bytes m{static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(len >> 8),
            static_cast<uint8_t>(len)};
    m.insert(m.end(), id.begin(), id.end());
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

const bytes good_mapped = attr(STUN_ATTR_MAPPED_ADDRESS, ipv4(1, 40000, 0xC0000207));

struct parsed {
    int result;
    std::string out;
    stun_message msg;
};

parsed parse(const bytes &b, bool verbose = false)
{
    parsed p;
    // Makes the decoder's printing comparable. gtest allows one stdout capture at a time, so
    // GetCapturedStdout must end this one before anything else captures.
    testing::internal::CaptureStdout();
    p.result = stun_parse_message(b, p.msg, verbose);
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

struct parse_case {
    const char *name;
    bytes datagram;
    int result;
    const char *out;
};

TEST(StunParse, EveryFaultPrintsItsLinesAndFails)
{
    // Sizes sit just outside the limits: 19 bytes is one short of the header, a username of 5 is
    // no multiple of 4, and error codes of 3 and 262 lie beside the accepted 4 and 261. Type
    // 0x0022 fails without a word while 0x8022 is passed over, since the 0x8000 bit marks types a
    // receiver may skip. Family 0x20 is printed as 20, so in hex. A lone byte 0x80 is reported as
    // type 8000, its absent low byte counted as zero.
    const std::vector<parse_case> cases = {
        {"19 bytes", bytes(19, 0), 0, "Bad message\n"},
        {"length off by 4", message(0x0101, {good_mapped}, 4), 0, ""},
        {"length short by 4", message(0x0101, {good_mapped}, -4), 0, ""},
        {"ipv6 mapped", message(0x0101, {attr(1, ipv4(2, 1, 1))}), 0,
         "ipv6 not supported\nproblem parsing MappedAaddress\n"},
        {"family 3", message(0x0101, {attr(1, ipv4(3, 1, 1))}), 0,
         "bad address family: 3\nproblem parsing MappedAaddress\n"},
        {"address of 4 bytes", message(0x0101, {attr(1, {0, 1, 0, 1})}), 0,
         "hdrlen wrong for Address\nproblem parsing MappedAaddress\n"},
        {"response address", message(0x0101, {attr(2, bytes(12, 0))}), 0,
         "hdrlen wrong for Address\nproblem parsing ResponseAddress\n"},
        {"source address", message(0x0101, {attr(4, ipv4(0x20, 1, 1))}), 0,
         "bad address family: 20\nproblem parsing SourceAddress\n"},
        {"changed address", message(0x0101, {attr(5, ipv4(2, 1, 1))}), 0,
         "ipv6 not supported\nproblem parsing ChangeAddress\n"},
        {"reflected from", message(0x0101, {attr(11, bytes(7, 0))}), 0,
         "hdrlen wrong for Address\nproblem parsing ReflectedFrom\n"},
        {"change request of 8", message(0x0101, {attr(3, bytes(8, 0))}), 0,
         "hdr length = 8 expecting 4\nIncorrect size for ChangRequest\nproblem parsing ChangeRequest\n"},
        {"username of 5", message(0x0101, {attr(6, bytes(5, 'a'))}), 0,
         "Bad length string 5\nproblem parsing Username\n"},
        {"username of 256", message(0x0101, {attr(6, bytes(256, 'a'))}), 0,
         "String is too large\nproblem parsing Username\n"},
        {"password of 6", message(0x0101, {attr(7, bytes(6, 'p'))}), 0,
         "Bad length string 6\nproblem parsing Password\n"},
        {"integrity of 16", message(0x0101, {attr(8, bytes(16, 0))}), 0,
         "MessageIntegrity must be 20 bytes\nproblem parsing MessageIntegrity\n"},
        {"error code of 3", message(0x0101, {attr(9, bytes(3, 0))}), 0,
         "head on Error too large\nproblem parsing ErrorCode\n"},
        {"error code of 262", message(0x0101, {attr(9, bytes(262, 'r'))}), 0,
         "head on Error too large\nproblem parsing ErrorCode\n"},
        {"unknown attributes of 20", message(0x0101, {attr(10, bytes(20, 0))}), 0,
         "problem parsing UnknownAttribute\n"},
        {"unknown attributes of 6", message(0x0101, {attr(10, bytes(6, 0))}), 0,
         "problem parsing UnknownAttribute\n"},
        {"mandatory unknown type", message(0x0101, {attr(0x0022, bytes(4, 0)), good_mapped}), 0, ""},
        {"value past the end", message(0x0101, {attr(1, ipv4(1, 1, 1), 12)}), 0,
         "claims attribute is larger than size of message (attribute type=1)\n"},
        {"head cut short", message(0x0101, {good_mapped, bytes{0x80, 0x22}}), 0,
         "claims attribute is larger than size of message (attribute type=8022)\n"},
        {"one stray byte", message(0x0101, {good_mapped, bytes{0x80}}), 0,
         "claims attribute is larger than size of message (attribute type=8000)\n"},
        {"optional unknown type", message(0x0101, {attr(0x8022, bytes(4, 0)), good_mapped}), 1, ""},
        {"header alone", message(0x0101, {}), 1, ""},
    };
    for (const parse_case &c : cases) {
        SCOPED_TRACE(c.name);
        const parsed p = parse(c.datagram);
        EXPECT_EQ(c.result, p.result);
        EXPECT_EQ(c.out, p.out);
    }
}

TEST(StunParse, MappedAddressAndHeaderAreTaken)
{
    // The mapped address is found only if the decoder steps over exactly the 8 bytes of the
    // optional attribute before it. The header length is then 8 + 12 = 20.
    const parsed p = parse(message(0x0101, {attr(0x8022, bytes(4, 0)), good_mapped}));
    ASSERT_EQ(1, p.result);
    EXPECT_EQ(STUN_BINDING_RESPONSE, p.msg.type);
    EXPECT_EQ(20, p.msg.length);
    EXPECT_EQ(test_id, p.msg.id);
    ASSERT_TRUE(p.msg.mapped_address);
    EXPECT_EQ(40000, p.msg.mapped_address->port);
    EXPECT_EQ(0xC0000207u, p.msg.mapped_address->addr);
    EXPECT_EQ(STUN_FAMILY_IPV4, p.msg.mapped_address->family);
}

TEST(StunParse, AFaultKeepsWhatCameBeforeItAndNothingAfter)
{
    // The header is stored before the attributes are decoded: the type is there although the only
    // attribute was refused and left its field empty.
    const parsed ipv6 = parse(message(0x0101, {attr(1, ipv4(2, 1, 1))}));
    EXPECT_FALSE(ipv6.msg.mapped_address);
    EXPECT_EQ(0x0101, ipv6.msg.type);

    // The fault is in the middle: the mapped address stays, the 5-byte username is not stored, and
    // the well-formed source address behind it is never reached.
    const parsed p = parse(message(0x0101, {good_mapped, attr(6, bytes(5, 'a')), attr(4, ipv4(1, 9, 9))}));
    EXPECT_EQ(0, p.result);
    EXPECT_TRUE(p.msg.mapped_address);
    EXPECT_FALSE(p.msg.username);
    EXPECT_FALSE(p.msg.source_address);

    const parsed mandatory = parse(message(0x0101, {attr(0x0022, bytes(4, 0)), good_mapped}));
    EXPECT_FALSE(mandatory.msg.mapped_address);

    // A record used before is cleared by the next parse.
    stun_message reused;
    ASSERT_EQ(1, stun_parse_message(message(0x0101, {good_mapped}), reused, false));
    testing::internal::CaptureStdout();
    // Five bytes cannot hold a header, yet the old mapped address must go, or a caller reusing the
    // record could read an address from an earlier message.
    EXPECT_EQ(0, stun_parse_message(bytes(5, 0), reused, false));
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(reused.mapped_address);
}

TEST(StunParse, LongErrorReasonIsCutToItsField)
{
    bytes value{0, 0, 4, 1};
    value.insert(value.end(), 257, 'x');  // 261 bytes: the longest taken
    // The next attribute starts right after the 261 bytes, without padding. The decoder must
    // advance by the full length even though it stores only STUN_MAX_REASON characters, or it
    // would read x bytes as an attribute head.
    const parsed p = parse(message(0x0111, {attr(9, value), good_mapped}));
    ASSERT_EQ(1, p.result);
    ASSERT_TRUE(p.msg.error_code);
    EXPECT_EQ(4, p.msg.error_code->error_class);
    EXPECT_EQ(1, p.msg.error_code->number);
    EXPECT_EQ(std::string(STUN_MAX_REASON, 'x'), p.msg.error_code->reason);
    EXPECT_TRUE(p.msg.mapped_address);  // decoding went on after it
}

TEST(StunParse, ShortestErrorCodeAndUnknownAttributesLayout)
{
    // ERROR-CODE of 4 bytes: no reason at all, still well-formed.
    const parsed e = parse(message(0x0111, {attr(9, {0, 0, 4, 20})}));
    ASSERT_EQ(1, e.result);
    EXPECT_EQ(20, e.msg.error_code->number);
    EXPECT_EQ("", e.msg.error_code->reason);

    // UNKNOWN-ATTRIBUTES: length / 4 types, read as 2-byte words from the start.
    const parsed u = parse(message(0x0111, {attr(10, {0x00, 0x22, 0x00, 0x23, 0x80, 0x01, 0x80, 0x02})}));
    ASSERT_EQ(1, u.result);
    // The value is 8 bytes, so 8 / 4 = 2 types are taken, the words 0x0022 and 0x0023. The words
    // 0x8001 and 0x8002 are not stored, which leaves entry 2 at zero.
    ASSERT_EQ(2, u.msg.unknown_attributes->num_attributes);
    EXPECT_EQ(0x0022, u.msg.unknown_attributes->attr_type[0]);
    EXPECT_EQ(0x0023, u.msg.unknown_attributes->attr_type[1]);
    EXPECT_EQ(0, u.msg.unknown_attributes->attr_type[2]);
}

TEST(StunParse, VerboseTraceNamesEachAttributeButNeverThePassword)
{
    bytes err{0, 0, 4, 20};
    for (char c : std::string("Unauthorized"))
        err.push_back(static_cast<uint8_t>(c));
    // Trace lines follow the order of the attributes in the datagram. The password (7) and the
    // reflected-from address (11) pass without a line of their own, and 0x8055 is a bare head with
    // no value.
    const bytes m = message(0x0101, {good_mapped, attr(2, ipv4(1, 1, 0x0A000001)), attr(3, {0, 0, 0, 6}),
                                     attr(4, ipv4(1, 3478, 0x7F000001)), attr(5, ipv4(1, 3479, 0x7F000002)),
                                     attr(6, {'a', 'l', 'i', 'c'}), attr(7, {'s', 'e', 'c', 'r'}), attr(9, err),
                                     attr(11, ipv4(1, 7, 7)), attr(0x8055, {})});
    const parsed p = parse(m, true);
    EXPECT_EQ(1, p.result);
    EXPECT_EQ("Received stun message: " + std::to_string(m.size()) +
                  " bytes\n"
                  "mappedAddress is 192.0.2.7:40000\n"
                  "responseAddress is 10.0.0.1:1\n"
                  "ChangeRequest = 6\n"
                  "sourceAddress is 127.0.0.1:3478\n"
                  "changedAddress is 127.0.0.2:3479\n"
                  "Username = alic\n"
                  "Error = 4 20 Unauthorized\n"
                  "Unknown attribute: 8055\n",
              p.out);
    EXPECT_EQ("secr", p.msg.password->value);
    EXPECT_EQ(std::string::npos, p.out.find("secr"));
}

TEST(StunRequest, BindingRequestIs28BytesWithItsTrace)
{
    stun_message req;
    stunBuildReqSimple(req, stun_string{}, false, false, 0);
    std::vector<uint8_t> buf(2048);
    testing::internal::CaptureStdout();
    const int n = stunEncodeMessage(req, buf, stun_string{}, true);
    EXPECT_EQ("Encoding stun message: \nEncoding ChangeRequest: 0\n\n", testing::internal::GetCapturedStdout());
    // 28 is the 20-byte header plus one change request of 4 + 4 bytes. The check is fatal because
    // the slices below rely on those bytes.
    ASSERT_EQ(STUN_BINDING_REQUEST_SIZE, n);
    EXPECT_EQ((bytes{0x00, 0x01, 0x00, 0x08}), bytes(buf.begin(), buf.begin() + 4));
    EXPECT_EQ(std::vector<uint8_t>(req.id.begin(), req.id.end()), bytes(buf.begin() + 4, buf.begin() + 20));
    EXPECT_EQ((bytes{0x00, 0x03, 0x00, 0x04, 0, 0, 0, 0}), bytes(buf.begin() + 20, buf.begin() + 28));
    // Four equal words.
    for (int w = 1; w < 4; w++)
        EXPECT_TRUE(std::equal(req.id.begin(), req.id.begin() + 4, req.id.begin() + 4 * w));
}

TEST(StunRequest, IdsAreNotTheClockAndDifferBetweenRequests)
{
    // The words come from the process's keyed generator.
    random_set_key({});
    // This must be the first draw after the key is set: each draw moves the generator on, so an
    // earlier one would shift the expected word.
    EXPECT_EQ(0xade0b876u, stunRand());
    stun_message a, b;
    stunBuildReqSimple(a, stun_string{}, false, false, 0);
    stunBuildReqSimple(b, stun_string{}, false, false, 0);
    EXPECT_NE(a.id, b.id);
    // Many words drawn within the same second: hardly any repeat.
    std::vector<uint32_t> words;
    for (int i = 0; i < 64; i++)
        words.push_back(stunRand());
    // Sorting puts equal words side by side, where adjacent_find sees them; it returns end() when
    // there is no pair. 64 words form 2016 pairs against about 4.3 billion values, so a repeat
    // points to a poor source.
    std::sort(words.begin(), words.end());
    EXPECT_EQ(words.end(), std::adjacent_find(words.begin(), words.end()));
}

TEST(StunRequest, FirstWordChangeFlagsAndUser)
{
    stun_message req;
    stunBuildReqSimple(req, stun_string{"abcd"}, true, true, 0x11223344);
    // A nonzero last argument supplies the first word of the id, low byte first: 0x11223344 puts
    // 0x44 at index 0 and 0x11 at index 3.
    EXPECT_EQ((stun_id::value_type{0x44}), req.id[0]);
    EXPECT_EQ(0x11, req.id[3]);
    EXPECT_EQ(STUN_CHANGE_IP | STUN_CHANGE_PORT, *req.change_request);
    ASSERT_TRUE(req.username);
    // Building into the same record again must drop the old state: the empty string clears the
    // username, and the port flag goes.
    stunBuildReqSimple(req, stun_string{}, true, false, 0);
    EXPECT_EQ(STUN_CHANGE_IP, *req.change_request);
    EXPECT_FALSE(req.username);
}

TEST(StunRequest, EncodedAttributesParseBackInOrder)
{
    stun_message m;
    m.type = STUN_BINDING_RESPONSE;
    m.id = test_id;
    m.reflected_from = stun_address{0, 1, 7, 0x01020304};
    m.mapped_address = stun_address{0, 1, 5060, 0xC0A80001};
    m.response_address = stun_address{0, 1, 1, 2};
    m.change_request = STUN_CHANGE_PORT;
    m.source_address = stun_address{0, 1, 3478, 0x7F000001};
    m.changed_address = stun_address{0, 1, 3479, 0x7F000002};
    m.username = stun_string{"user"};
    m.password = stun_string{"pass"};
    m.error_code = stun_error_code{0, 4, 1, "Bad!"};
    stun_unknown_attributes u;
    u.attr_type[0] = 0x0022;
    u.attr_type[1] = 0x0023;
    u.num_attributes = 2;
    m.unknown_attributes = u;

    std::vector<uint8_t> buf(512);
    testing::internal::CaptureStdout();
    // A password argument that is not empty adds the integrity attribute, type 8; the 28-byte
    // request above, encoded with an empty one, has none.
    const int n = stunEncodeMessage(m, buf, stun_string{"pass"}, true);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ("Encoding stun message: \n"
              "mappedAddress is 192.168.0.1:5060\n"
              "reponseAddress is 0.0.0.2:1\n"
              "Encoding ChangeRequest: 2\n"
              "sourceAddress is 127.0.0.1:3478\n"
              "changedAddress is 127.0.0.2:3479\n"
              "Encoding Username: user\n"
              "Encoding ErrorCode: class=4 number=1 reason=Bad!\n"
              "Encoding UnknownAttribute: ???\n"
              "reflectedFrom is 1.2.3.4:7\n"
              "\n",
              trace);
    EXPECT_EQ(std::string::npos, trace.find("pass"));
    // Cuts off the unused tail: the walk below would read its zero bytes as further attributes,
    // and the decoder would find more bytes than the header length states.
    buf.resize(static_cast<size_t>(n));
    // Types in the order 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 8.
    std::vector<int> order;
    // Starts behind the header and jumps over each 4-byte head plus its big-endian length. The
    // first value has 8 bytes, so the next head is at 20 + 4 + 8 = 32.
    for (size_t at = 20; at + 4 <= buf.size(); at += 4 + static_cast<size_t>(buf[at + 2] << 8 | buf[at + 3]))
        order.push_back(buf[at] << 8 | buf[at + 1]);
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 8}), order);
    EXPECT_EQ("hmac-not-implemented", std::string(buf.end() - 20, buf.end()));
    EXPECT_EQ(n - 20, buf[2] << 8 | buf[3]);

    const parsed p = parse(buf);
    ASSERT_EQ(1, p.result);
    EXPECT_EQ(5060, p.msg.mapped_address->port);
    EXPECT_EQ(0x01020304u, p.msg.reflected_from->addr);
    EXPECT_EQ("Bad!", p.msg.error_code->reason);
    EXPECT_EQ("user", p.msg.username->value);
    EXPECT_TRUE(p.msg.message_integrity);
}

// gtest runs suites whose names end in DeathTest before the others. Each EXPECT_DEATH statement
// runs in a child process, so the abort leaves this test and its records untouched.
TEST(StunRequestDeathTest, EncoderMisuseAborts)
{
    stun_message m;
    std::vector<uint8_t> small(19);
    EXPECT_DEATH(stunEncodeMessage(m, small, stun_string{}, false), "bufLen >= sizeof\\(StunMsgHdr\\)");
    // Three characters are no multiple of 4. The 64-byte buffer has room for the message, so its
    // size is not what aborts.
    m.username = stun_string{"abc"};
    std::vector<uint8_t> buf(64);
    EXPECT_DEATH(stunEncodeMessage(m, buf, stun_string{}, false), "Assertion");
    stun_message req;
    stunBuildReqSimple(req, stun_string{}, false, false, 0);
    // One byte less than the request needs: the header fits, the change request does not.
    std::vector<uint8_t> tight(27);
    EXPECT_DEATH(stunEncodeMessage(req, tight, stun_string{}, false), "Assertion");
}

// Holds the log of sent ids and the server that answers must come from. gtest builds a new fixture
// for each test, so no requests carry over.
struct StunTake : ::testing::Test {
    stun_request_log log;
    sockaddr_in server = sockaddr_of("198.51.100.1", 3478);
    // log.next is the slot to be written next, so the latest id is in the slot before it. Adding
    // STUN_RECENT_REQUESTS - 1 keeps the dividend from going negative: next == 0 gives the last
    // slot.
    stun_id sent_id() const { return log.ids[static_cast<size_t>((log.next + STUN_RECENT_REQUESTS - 1) % STUN_RECENT_REQUESTS)]; }
    stun_id send()
    {
        std::vector<uint8_t> buf(2048);
        testing::internal::CaptureStdout();
        EXPECT_EQ(STUN_BINDING_REQUEST_SIZE, stun_build_binding_request(log, buf));
        testing::internal::GetCapturedStdout();
        stun_message req;
        // The decoder wants the header length to match the datagram exactly, so it gets the 28
        // bytes written and not the whole 2048-byte buffer.
        EXPECT_EQ(1, stun_parse_message(std::span<const uint8_t>(buf.data(), 28), req, false));
        EXPECT_EQ(req.id, sent_id());
        return req.id;
    }
    int take(const bytes &b, const sockaddr_in &from, stun_address &mapped)
    {
        testing::internal::CaptureStdout();
        const int r = stun_take_binding_response(log, b, from, server, mapped);
        testing::internal::GetCapturedStdout();
        return r;
    }
};

TEST_F(StunTake, OnlyAnswersToRecentRequestsFromTheServerAreTaken)
{
    const stun_id first = send();
    // With the first request this makes exactly STUN_RECENT_REQUESTS, so the log is full but
    // nothing has been overwritten.
    for (int i = 0; i < STUN_RECENT_REQUESTS - 1; i++)
        send();
    stun_address mapped;
    // The oldest of the last STUN_RECENT_REQUESTS still counts: a slow answer.
    ASSERT_EQ(0, take(message(0x0101, {good_mapped}, 0, first), server, mapped));
    EXPECT_EQ(40000, mapped.port);
    EXPECT_EQ(0xC0000207u, mapped.addr);

    const stun_id latest = send();  // pushes `first` out
    EXPECT_EQ(-1, take(message(0x0101, {good_mapped}, 0, first), server, mapped));
    EXPECT_EQ(0, take(message(0x0101, {good_mapped}, 0, latest), server, mapped));

    stun_id forged = latest;
    forged[15] ^= 1;
    EXPECT_EQ(-1, take(message(0x0101, {good_mapped}, 0, forged), server, mapped));
    // A right id is not enough: this call changes the sender's address and the next one its port,
    // and both must equal the server's.
    EXPECT_EQ(-1, take(message(0x0101, {good_mapped}, 0, latest), sockaddr_of("198.51.100.2", 3478), mapped));
    EXPECT_EQ(-1, take(message(0x0101, {good_mapped}, 0, latest), sockaddr_of("198.51.100.1", 3479), mapped));
    // Not a Binding Response, malformed, or without an IPv4 mapped address.
    EXPECT_EQ(-1, take(message(0x0001, {good_mapped}, 0, latest), server, mapped));
    EXPECT_EQ(-1, take(message(0x0101, {good_mapped}, 4, latest), server, mapped));
    EXPECT_EQ(-1, take(message(0x0101, {attr(1, ipv4(2, 1, 1))}, 0, latest), server, mapped));
    EXPECT_EQ(-1, take(message(0x0101, {}, 0, latest), server, mapped));
    const std::string sip = "SIP/2.0 200 OK\r\n\r\n";
    EXPECT_EQ(-1, take(bytes(sip.begin(), sip.end()), server, mapped));
}

TEST_F(StunTake, EmptyLogTakesNothing)
{
    stun_address mapped;
    // An id of zero bytes would match a log slot that was zero-filled and never used, so unused
    // slots must not count as requests.
    EXPECT_EQ(-1, take(message(0x0101, {good_mapped}, 0, stun_id{}), server, mapped));
}

TEST(StunServerAddress, HostAndPortAreSplit)
{
    // Kept in a variable so that the c_str() pointer in the table stays valid. The 70-character
    // host is cut to 63, while the port is still found behind it.
    const std::string long_text = std::string(70, 'h') + ":1";
    struct {
        const char *text;
        int result;
        const char *ip;
        int port;
        std::string host;
    } cases[] = {
        {"192.0.2.1", 0, "192.0.2.1", 3478, ""},
        {"192.0.2.1:3479", 0, "192.0.2.1", 3479, ""},
        {"stun.example", 1, "0.0.0.0", 3478, "stun.example"},
        {"stun.example:10000", 1, "0.0.0.0", 10000, "stun.example"},
        {long_text.c_str(), 1, "0.0.0.0", 1, std::string(63, 'h')},
        {"", -1, "0.0.0.0", 3478, ""},
        {":5000", -1, "0.0.0.0", 5000, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        sockaddr_in a{};
        std::string host;
        EXPECT_EQ(c.result, stun_server_address(c.text, a, host));
        char ip[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        EXPECT_STREQ(c.ip, ip);
        EXPECT_EQ(c.port, ntohs(a.sin_port));
        EXPECT_EQ(c.host, host);
    }
    sockaddr_in a{};
    std::string host;
    EXPECT_EQ(-1, stun_server_address(nullptr, a, host));
}

}  // namespace
