// The transport's cipher rules, in the unit and through the cipher tool as a
// peer's test would drive it.
#include "crypt/sip_cipher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "crypt/voscrypt.h"

namespace {

using bytes = std::vector<unsigned char>;

// The status stays -1 when the tool did not exit by itself, which no expected exit code equals.
struct tool_result {
    int status = -1;
    bytes out;
};

// Runs the built tool through the shell with files as its standard input and output. The arguments
// are pasted in unquoted, so the shell splits them into words and an empty string means no
// arguments.
tool_result run_tool(const std::string &args, const bytes &in)
{
    const std::string dir = testing::TempDir();
    // ctest runs the cases of this program side by side.
    const std::string tag = std::to_string(getpid());
    const std::string in_path = dir + "sip_cipher_in." + tag, out_path = dir + "sip_cipher_out." + tag;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the tool reads it.
    std::ofstream(in_path, std::ios::binary).write(reinterpret_cast<const char *>(in.data()), std::streamsize(in.size()));
    const std::string cmd = std::string(BINARY_DIR) + "/sip-cipher " + args + " < " + in_path + " > " + out_path +
                            " 2>/dev/null";
    const int raw = system(cmd.c_str());
    tool_result r;
    // system() returns a wait status, not the exit code; a tool ended by a signal gives -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream f(out_path, std::ios::binary);
    r.out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    return r;
}

bytes from_text(const std::string &s) { return bytes(s.begin(), s.end()); }

// The user 1001 is what the VOS framing carries in clear, and the length of 139 bytes fits in one
// byte of the N2C header.
const std::string request = "REGISTER sip:example.net SIP/2.0\r\n"
                            "From: <sip:1001@example.net>;tag=7\r\n"
                            "To: <sip:1001@example.net>\r\n"
                            "Call-ID: 9@10.0.0.1\r\n"
                            "CSeq: 2 REGISTER\r\n\r\n";

TEST(SipCipher, EveryCipherRoundTrips)
{
    // Each entry is a cipher name with an optional key text; the direction goes between the two.
    const char *ciphers[] = {"fast", "fast 000102030405060708090a0b0c0d0e0f", "ecm", "ecm keytext", "xor",
                             "xor 1234", "rc4", "rc4 secret", "qv418", "qv418 3:16", "n2c", "avs", "vos pw"};
    for (const char *c : ciphers) {
        const std::string name = c;
        const size_t space = name.find(' ');
        // The key keeps its leading space, so "xor 1234" becomes "xor enc 1234". Without a space,
        // substr takes the whole name.
        const std::string cipher = name.substr(0, space), key = space == std::string::npos ? "" : name.substr(space);
        const tool_result enc = run_tool(cipher + " enc" + key, from_text(request));
        ASSERT_EQ(enc.status, 0) << c;
        // A tool that merely copied its input would pass the round trip, so the middle step must
        // differ.
        EXPECT_NE(enc.out, from_text(request)) << c;
        const tool_result dec = run_tool(cipher + " dec" + key, enc.out);
        ASSERT_EQ(dec.status, 0) << c;
        // The length is compared too, so headers and padding must be gone from the output and not
        // just zeroed.
        EXPECT_EQ(dec.out, from_text(request)) << c;
    }
}

TEST(SipCipher, FramingsSeenFromOutside)
{
    const tool_result fast3 = run_tool("fast enc", from_text("abc"));
    // Four spaces, three characters and the zero byte.
    EXPECT_EQ(fast3.out.size(), 8u);
    // Texts under 3 bytes are not framed, and the tool then succeeds with its input unchanged.
    EXPECT_EQ(run_tool("fast enc", from_text("ab")).out, from_text("ab"));
    const tool_result n2c = run_tool("n2c enc", from_text(request));
    ASSERT_GE(n2c.out.size(), 4u);
    EXPECT_EQ(bytes(n2c.out.begin(), n2c.out.begin() + 4),
              (bytes{0, 1, 0, static_cast<unsigned char>(request.size())}));
    const tool_result vos = run_tool("vos enc pw", from_text(request));
    // The frame puts 14 bytes in front: 10, and then the 4 of the account name, which stays
    // readable.
    ASSERT_EQ(vos.out.size(), request.size() + 14);
    EXPECT_EQ(std::string(vos.out.begin() + 10, vos.out.begin() + 14), "1001");
    // RC4 with the empty key: the stream of one zero byte.
    EXPECT_EQ(run_tool("rc4 enc", from_text("Hello, world")).out,
              (bytes{0x96, 0x7d, 0xe5, 0x2d, 0xcc, 0x1b, 0x7d, 0x4d, 0xe5, 0x74, 0x72, 0x03}));
}

TEST(SipCipher, RefusalsExitWithOne)
{
    // The arguments are well formed and it is the cipher that declines: 12 bytes are not whole
    // FAST blocks, for instance, and a depth of 3 is below the 4-byte group of qv418 type 1. Hence
    // 1 and not the 2 of a usage error.
    const struct {
        const char *args;
        bytes in;
    } cases[] = {
        {"fast dec", bytes(12, 'x')},
        {"n2c dec", bytes(8, 0)},
        {"n2c enc", bytes()},
        {"avs dec", from_text(request)},
        {"avs enc", bytes()},
        {"vos enc", from_text(request)},  // no password for the account
        {"vos dec pw", from_text(request)},
        {"qv418 enc 1:3", from_text(request)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run_tool(c.args, c.in).status, 1) << c.args;
}

// Includes values that would pass if they were merely converted: 4294967298 is 2^32 + 2 and would
// wrap to the valid type 2. The FAST key "00" is refused here, although fast_load_key itself would
// fall back to the built-in key.
TEST(SipCipher, UsageErrorsExitWithTwo)
{
    // A qv418 type or depth beyond the int range would wrap on a 64-bit host
    // and saturate on the 32-bit target: refused on both.
    for (const char *args : {"", "rot13 enc", "xor sideways", "xor enc 12", "fast enc 00", "qv418 enc x",
                             "xor enc 1234 extra", "qv418 enc 4294967298", "qv418 enc 1:4294967298",
                             "qv418 enc 1:-2147483649"})
        EXPECT_EQ(run_tool(args, from_text(request)).status, 2) << args;
    // Input of 65536 bytes counts as a usage error, not as a refusal by the cipher.
    EXPECT_EQ(run_tool("xor enc", bytes(65536, 'a')).status, 2);
}

// The unit: which cipher acts, in which direction, on what.

std::optional<vos_msg_users> any_request(const char *)
{
    // The message is not parsed: whatever the text, the sender is 1001.
    vos_msg_users u;
    u.from_user = "1001";
    return u;
}

// The same password for every account, so VOS works in both directions.
std::optional<std::string> known_password(const std::string &) { return std::string("pw"); }

// The fields of the switches in the sending order.
bool cipher_switches::*const send_order[] = {
    &cipher_switches::fast_crypt, &cipher_switches::rc4_crypt, &cipher_switches::qv418_crypt,
    &cipher_switches::vos_crypt,  &cipher_switches::avs_crypt, &cipher_switches::n2c_crypt,
    &cipher_switches::ecm_crypt,  &cipher_switches::xor_crypt,
};
// Not the sending order reversed: FAST and RC4 move from the front to the back and also change
// places. With both on, sending uses FAST but receiving uses RC4.
bool cipher_switches::*const receive_order[] = {
    &cipher_switches::qv418_crypt, &cipher_switches::vos_crypt, &cipher_switches::avs_crypt,
    &cipher_switches::n2c_crypt,   &cipher_switches::ecm_crypt, &cipher_switches::xor_crypt,
    &cipher_switches::rc4_crypt,   &cipher_switches::fast_crypt,
};

// Gives the cipher the spare room it needs to add a framing in place, then cuts the buffer to the
// length it reports. The real length is passed separately, because the vector's size now includes
// the room.
cipher_result apply(bytes &data, cipher_direction d, const cipher_switches &on)
{
    const size_t length = data.size();
    data.resize(length + SIP_CIPHER_ROOM);
    const cipher_result r = sip_cipher_apply(data, length, d, on);
    data.resize(r.length);
    return r;
}

// The VOS lookups are global to the process, so they are set for each test and cleared afterwards,
// even when a test ends early on a failed assertion.
struct SipCipherRules : ::testing::Test {
    void SetUp() override { vos_set_lookups(any_request, known_password); }
    void TearDown() override { vos_set_lookups(nullptr, nullptr); }
};

// With a cipher and every one after it in a direction's order switched on,
// that cipher acts: what it makes is undone by it alone (sending), or it
// alone undoes what it made (receiving).
TEST_F(SipCipherRules, TheFirstSwitchedOnCipherOfEachDirectionActs)
{
    const bytes clear = from_text(request);
    const struct {
        std::span<bool cipher_switches::*const> order;
        bool sending;
    } directions[] = {{send_order, true}, {receive_order, false}};
    for (const auto &d : directions) {
        // Switching on only the ciphers from this place onward lets each one be the first in turn.
        // At 0 all eight are on; at the last place just one is.
        for (size_t first = 0; first < d.order.size(); first++) {
            SCOPED_TRACE(testing::Message() << (d.sending ? "sending " : "receiving ") << first);
            cipher_switches from_first, alone;
            for (size_t i = first; i < d.order.size(); i++)
                from_first.*d.order[i] = true;
            alone.*d.order[first] = true;
            bytes data = clear;
            // The mixed switches go on the side under test and the single cipher on the other. If
            // a later cipher had acted, the single one could not bring the text back.
            ASSERT_EQ(cipher_outcome::applied,
                      apply(data, cipher_direction::send, d.sending ? from_first : alone).outcome);
            EXPECT_NE(clear, data);
            ASSERT_EQ(cipher_outcome::applied,
                      apply(data, cipher_direction::receive, d.sending ? alone : from_first).outcome);
            EXPECT_EQ(clear, data);
        }
    }
}

TEST_F(SipCipherRules, ThresholdsRefusalsAndDrops)
{
    cipher_switches fast, fast_rc4, n2c, vos;
    fast.fast_crypt = true;
    fast_rc4.fast_crypt = fast_rc4.rc4_crypt = true;
    n2c.n2c_crypt = true;
    vos.vos_crypt = true;
    const auto send = cipher_direction::send;
    const auto receive = cipher_direction::receive;
    // FAST shows the thresholds: sending frames from 3 bytes, so 7 become 8 + 7 + 1 = 16, and 2
    // bytes pass to the next cipher, where RC4 keeps them at 2. Receiving takes 7 bytes as clear,
    // but drops 12, which are not whole blocks. A refusal by N2C or VOS is a different outcome
    // from a drop.
    const struct {
        const char *what;
        bytes in;
        cipher_direction direction;
        cipher_switches on;
        cipher_outcome outcome;
        size_t length;
    } cases[] = {
        {"no cipher", from_text(request), send, {}, cipher_outcome::clear, request.size()},
        {"2 bytes are not framed", bytes(2, 'a'), send, fast, cipher_outcome::clear, 2},
        {"3 bytes are framed", bytes(3, 'a'), send, fast, cipher_outcome::applied, 8},
        {"7 bytes: 8 spaces", bytes(7, 'a'), send, fast, cipher_outcome::applied, 16},
        {"short: the next cipher", bytes(2, 'a'), send, fast_rc4, cipher_outcome::applied, 2},
        {"7 received bytes are clear", bytes(7, 'a'), receive, fast, cipher_outcome::clear, 7},
        {"12 received bytes", bytes(12, 'a'), receive, fast, cipher_outcome::drop, 12},
        {"receiving: RC4 before FAST", bytes(12, 'a'), receive, fast_rc4, cipher_outcome::applied, 12},
        {"not an N2C packet", from_text(request), receive, n2c, cipher_outcome::refused, request.size()},
        {"not a VOS packet", from_text(request), receive, vos, cipher_outcome::refused, request.size()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bytes data = c.in;
        const cipher_result r = apply(data, c.direction, c.on);
        EXPECT_EQ(c.outcome, r.outcome);
        EXPECT_EQ(c.length, r.length);
        // Whatever the reason for not applying a cipher, the bytes must be as they came.
        if (c.outcome != cipher_outcome::applied) {
            EXPECT_EQ(c.in, data);
        }
    }

    // A framing the buffer cannot hold does not leave.
    bytes tight = from_text(request);
    // VOS needs 14 bytes more for this sender, so 13 is one too few.
    tight.resize(tight.size() + 13);
    EXPECT_EQ(cipher_outcome::drop, sip_cipher_apply(tight, request.size(), send, vos).outcome);
    // The sender is still found but has no password, which is a refusal and not a drop. TearDown
    // clears this lookup as well.
    vos_set_lookups(any_request, [](const std::string &) { return std::optional<std::string>(); });
    bytes no_account = from_text(request);
    EXPECT_EQ(cipher_outcome::refused, apply(no_account, send, vos).outcome);  // leaves in clear
}

} // namespace
