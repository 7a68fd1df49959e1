/*
 * Checks the wire framing and RC4 encryption of SIP texts by vos_encrypt and vos_decrypt against a
 * fake message parser and a fake password table. Outgoing, the text is parsed, a user is picked
 * from it, that user's password is looked up, and a header with the identifier goes in front of
 * the ciphertext. Incoming, the identifier in the header selects the password, and the plain text
 * ends up at the start of the same buffer. The lookups and sip_debug are global, so the fixture
 * installs and clears them around each test. In both directions a refusal returns -1 and must
 * leave the buffer as it was.
 */
#include "crypt/voscrypt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/log.h"
#include "crypt/rc4.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes from_text(const std::string &s) { return bytes(s.begin(), s.end()); }

// Length of the text last given to fake_parse, kept so that a test can tell where the parser saw
// the end.
size_t parsed_length = 0;

// Takes the user part of the first sip: URI after the named header; a missing header or a URI
// without a user gives an empty string.
std::string header_user(const std::string &text, const std::string &name)
{
    // The leading line break keeps the name from matching inside the request line or in the middle
    // of another header.
    const size_t at = text.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return "";
    const size_t sip = text.find("sip:", at);
    if (sip == std::string::npos)
        return "";
    const size_t end = text.find_first_of("@;>\r", sip + 4);
    if (end == std::string::npos || text[end] != '@')
        return "";
    return text.substr(sip + 4, end - sip - 4);
}

// Stands in for the message parser: enough of a SIP text for these cases.
std::optional<vos_msg_users> fake_parse(const char *text)
{
    parsed_length = strlen(text);
    const std::string t(text);
    if (t.rfind("garbage", 0) == 0 || t.empty())
        return std::nullopt;
    // A status line marks a response, which decides whether the From or the To user identifies the
    // datagram.
    vos_msg_users u;
    u.response = t.rfind("SIP/2.0 ", 0) == 0;
    u.from_user = header_user(t, "From");
    u.to_user = header_user(t, "To");
    return u;
}

// The key of 127 letters matches a longer user name only after it has been cut, so the 200-letter
// user of the round trip is found through it.
const std::map<std::string, std::string> accounts = {
    {"1001", "secret1001"}, {"2002", "pw2002"}, {"3003", ""}, {std::string(127, 'u'), "long user pw"}};

std::optional<std::string> fake_passwd(const std::string &id)
{
    auto it = accounts.find(id);
    if (it == accounts.end())
        return std::nullopt;
    return it->second;
}

const std::string invite_from_1001 =
    "INVITE sip:2002@example.net SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
    "From: <sip:1001@example.net>;tag=1\r\n"
    "To: <sip:2002@example.net>\r\n"
    "Call-ID: 1@10.0.0.1\r\n"
    "CSeq: 2 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

const std::string ok_to_2002 =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
    "From: <sip:1001@example.net>;tag=1\r\n"
    "To: <sip:2002@example.net>;tag=2\r\n"
    "Call-ID: 1@10.0.0.1\r\n"
    "CSeq: 2 INVITE\r\n"
    "Content-Length: 0\r\n\r\n";

// Computes the expected ciphertext directly from the password with a fresh RC4 state. The data
// comes by value, so the caller's text stays plain.
bytes rc4_with(const std::string &key, bytes data)
{
    rc4_state st;
    rc4_init(st, key);
    rc4_crypt(st, data);
    return data;
}

class Vos : public testing::Test {
protected:
    void SetUp() override { vos_set_lookups(fake_parse, fake_passwd); }
    void TearDown() override
    {
        // Both are process-wide: a test that swaps the lookups or turns debugging on would
        // otherwise change the tests after it.
        vos_set_lookups(nullptr, nullptr);
        sip_debug = 0;
    }
};

TEST_F(Vos, InviteIsFramedWithTheFromUser)
{
    bytes work = from_text(invite_from_1001);
    const size_t n = work.size();
    // The frame adds 10 fixed bytes and the identifier, here the 4 bytes of "1001".
    ASSERT_EQ(vos_encrypt(work), int(n + 14));
    ASSERT_EQ(work.size(), n + 14);
    // The two length bytes, high byte first, count what follows them: 2 bytes of identifier
    // length, 4 of identifier and n of payload. For n = 300 that is 306, or 0x01 0x32.
    const bytes header = {0x4B, 0x53, 0x00, 0x00, 0x00, 0x01, static_cast<unsigned char>((n + 6) >> 8),
                          static_cast<unsigned char>(n + 6), 0x00, 0x04, '1', '0', '0', '1'};
    EXPECT_EQ(bytes(work.begin(), work.begin() + 14), header);
    EXPECT_EQ(bytes(work.begin() + 14, work.end()), rc4_with("secret1001", from_text(invite_from_1001)));
}

// The text carries 1001 in From and 2002 in To, so finding 2002 and its password shows that a
// response goes by To.
TEST_F(Vos, ResponseIsFramedWithTheToUser)
{
    bytes work = from_text(ok_to_2002);
    ASSERT_EQ(vos_encrypt(work), int(ok_to_2002.size() + 14));
    EXPECT_EQ(std::string(work.begin() + 10, work.begin() + 14), "2002");
    EXPECT_EQ(bytes(work.begin() + 14, work.end()), rc4_with("pw2002", from_text(ok_to_2002)));
}

TEST_F(Vos, RoundTripOnTextsOfKnownAccounts)
{
    const std::string from_3003 = "MESSAGE sip:x@y SIP/2.0\r\nFrom: <sip:3003@y>\r\nTo: <sip:x@y>\r\n\r\nhi";
    const std::string long_user =
        "OPTIONS sip:x@y SIP/2.0\r\nFrom: <sip:" + std::string(200, 'u') + "@y>\r\nTo: <sip:x@y>\r\n\r\n";
    for (const std::string &text : {invite_from_1001, ok_to_2002, from_3003, long_user}) {
        bytes work = from_text(text);
        ASSERT_GT(vos_encrypt(work), int(text.size())) << text;
        // As the receive buffer holds it: a zero byte after the datagram.
        const size_t size = work.size();
        // This byte lies outside the span given to vos_decrypt, so the datagram length still
        // agrees with the header.
        work.push_back(0);
        const int payload = vos_decrypt(std::span<unsigned char>(work.data(), size));
        ASSERT_EQ(payload, int(text.size()));
        // Building the string from a pointer stops at the first zero, so this also needs the text
        // to be terminated.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(work.data())), text);
        // The bytes freed by removing the header must be zeroed, or old ciphertext would follow
        // the text. For user 1001 that is 14 bytes plus the one added above, 15 zeros.
        EXPECT_EQ(bytes(work.begin() + payload, work.end()), bytes(size + 1 - text.size(), 0));
    }
}

// Identifiers taken from a message are cut to 127 characters.
TEST_F(Vos, IdentifierIsCutTo127Characters)
{
    const std::string text = "OPTIONS sip:x@y SIP/2.0\r\nFrom: <sip:" + std::string(200, 'u') + "@y>\r\n\r\n";
    EXPECT_EQ(get_vos_id_by_msg(from_text(text)), std::string(127, 'u'));
    bytes work = from_text(text);
    ASSERT_EQ(vos_encrypt(work), int(text.size() + 10 + 127));
    EXPECT_EQ(work[9], 127);
}

// The outgoing datagram has no terminator: only its own bytes are parsed.
TEST_F(Vos, ParsesABoundedCopyOfTheDatagram)
{
    // The extra text follows the span directly in memory, so a parser reading on from the
    // datagram's pointer would report a larger parsed_length.
    std::string buffer = invite_from_1001 + "TRAILING BYTES THAT ARE NOT PART OF IT";
    const std::span<const unsigned char> datagram(reinterpret_cast<const unsigned char *>(buffer.data()),
                                                  invite_from_1001.size());
    EXPECT_EQ(get_vos_id_by_msg(datagram), "1001");
    EXPECT_EQ(parsed_length, invite_from_1001.size());
}

// The three texts fail at different steps: no password for 9999, no user in the URI, and no parse
// result at all.
TEST_F(Vos, OutgoingRefusalsLeaveTheDatagramInClear)
{
    const std::string unknown_user = "OPTIONS sip:x@y SIP/2.0\r\nFrom: <sip:9999@y>\r\n\r\n";
    const std::string no_user = "OPTIONS sip:x@y SIP/2.0\r\nFrom: <sip:y>\r\n\r\n";
    const std::string unparsable = "garbage";
    for (const std::string &text : {unknown_user, no_user, unparsable}) {
        bytes work = from_text(text);
        EXPECT_EQ(vos_encrypt(work), -1) << text;
        EXPECT_EQ(work, from_text(text));
    }
    vos_set_lookups(nullptr, nullptr);
    bytes work = from_text(invite_from_1001);
    EXPECT_EQ(vos_encrypt(work), -1);
    EXPECT_EQ(work, from_text(invite_from_1001));
}

TEST_F(Vos, PacketLengthMustFitItsField)
{
    voscrypt_ptr ctx = create_voscrypt("1001", "pw");
    ASSERT_TRUE(ctx);
    // The length field holds 16 bits: 65529 + 6 = 65535 just fits, one byte more would need 65536.
    // The 8 bytes up to the end of the field are not counted, so the whole packet may exceed
    // 65535.
    EXPECT_EQ(vos_crypt_encrypt(*ctx, bytes(65529, 'a')), 65529 + 14);
    EXPECT_EQ(vos_crypt_encrypt(*ctx, bytes(65530, 'a')), -1);
    EXPECT_FALSE(create_voscrypt(std::string(256, 'i'), "pw"));
    EXPECT_TRUE(create_voscrypt(std::string(255, 'i'), "pw"));
}

// Builds a packet without the lookups, so it can also carry an identifier that has no account,
// such as 4004.
bytes packet_for(const std::string &id, const std::string &password, const std::string &text)
{
    voscrypt_ptr ctx = create_voscrypt(id, password);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns
    // bytes.
    EXPECT_GT(vos_crypt_encrypt(*ctx, from_text(text)), 0);
    return ctx->output;
}

// Every receiving check, including the lengths that reached outside the datagram.
TEST_F(Vos, IncomingRefusalsLeaveThePacketUnchanged)
{
    const bytes good = packet_for("1001", "secret1001", invite_from_1001);
    bytes other_protocol = good;
    other_protocol[1] = 0x54;
    bytes one_more = good;
    // The datagram must be exactly 8 bytes longer than its length field says, so one surplus byte
    // is refused. The short packets below keep that sum right (8 = 8 + 0, 9 = 8 + 1, 12 = 8 + 4),
    // which leaves the identifier checks to refuse them.
    one_more.push_back(0);
    bytes unknown = packet_for("4004", "x", invite_from_1001);
    bytes seven = {0x4B, 0x53, 0, 0, 0, 1, 0};
    // Length 0 and 1: the identifier header lies outside the datagram.
    bytes length_zero = {0x4B, 0x53, 0, 0, 0, 1, 0, 0};
    bytes length_one = {0x4B, 0x53, 0, 0, 0, 1, 0, 1, 0};
    // The identifier runs past the length.
    bytes id_too_long = {0x4B, 0x53, 0, 0, 0, 1, 0, 4, 0, 3, '1', '0'};
    // Well formed and of a known user, but a packet without payload is refused on receipt although
    // it can be built.
    bytes empty_payload = packet_for("1001", "secret1001", "");
    bytes none;
    for (bytes *p : {&other_protocol, &one_more, &unknown, &seven, &length_zero, &length_one, &id_too_long,
                     &empty_payload, &none}) {
        const bytes before = *p;
        EXPECT_EQ(vos_decrypt(*p), -1);
        EXPECT_EQ(*p, before);
    }
    // Shows that the packet the variants were made from is accepted, so each refusal comes from
    // its own change.
    bytes ok = good;
    EXPECT_EQ(vos_decrypt(ok), int(invite_from_1001.size()));
}

// An identifier of length 0 is looked up as the empty user.
TEST_F(Vos, EmptyIdentifierOnReceive)
{
    // Only the empty identifier gets a password here, so a successful decryption proves that the
    // lookup was asked for it.
    vos_set_lookups(fake_parse, [](const std::string &id) -> std::optional<std::string> {
        if (id.empty())
            return std::string("anon");
        return std::nullopt;
    });
    bytes p = packet_for("", "anon", "hello");
    EXPECT_EQ(p[9], 0);
    EXPECT_EQ(vos_decrypt(p), 5);
    EXPECT_EQ(std::string(p.begin(), p.begin() + 5), "hello");
}

TEST_F(Vos, NoPasswordInTheLog)
{
    sip_debug = 1;
    testing::internal::CaptureStderr();
    bytes work = from_text(invite_from_1001);
    ASSERT_GT(vos_encrypt(work), 0);
    ASSERT_GT(vos_decrypt(work), 0);
    bytes unknown = packet_for("4004", "secret1001", "x");
    (void)vos_decrypt(unknown);
    const std::string log = testing::internal::GetCapturedStderr();
    // The two expected messages prove that the log was written; an empty log would pass the last
    // check without showing anything.
    EXPECT_NE(log.find("identifier = 1001"), std::string::npos);
    EXPECT_NE(log.find("can not get password!"), std::string::npos);
    EXPECT_EQ(log.find("secret1001"), std::string::npos);
}

} // namespace
