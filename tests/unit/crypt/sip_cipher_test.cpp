// The cipher tool, driven as a peer's test would drive it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

struct tool_result {
    int status = -1;
    bytes out;
};

tool_result run_tool(const std::string &args, const bytes &in)
{
    const std::string dir = testing::TempDir();
    // ctest runs the cases of this program side by side.
    const std::string tag = std::to_string(getpid());
    const std::string in_path = dir + "sip_cipher_in." + tag, out_path = dir + "sip_cipher_out." + tag;
    std::ofstream(in_path, std::ios::binary).write(reinterpret_cast<const char *>(in.data()), std::streamsize(in.size()));
    const std::string cmd = std::string(BINARY_DIR) + "/sip-cipher " + args + " < " + in_path + " > " + out_path +
                            " 2>/dev/null";
    const int raw = system(cmd.c_str());
    tool_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream f(out_path, std::ios::binary);
    r.out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    return r;
}

bytes from_text(const std::string &s) { return bytes(s.begin(), s.end()); }

const std::string request = "REGISTER sip:example.net SIP/2.0\r\n"
                            "From: <sip:1001@example.net>;tag=7\r\n"
                            "To: <sip:1001@example.net>\r\n"
                            "Call-ID: 9@10.0.0.1\r\n"
                            "CSeq: 2 REGISTER\r\n\r\n";

TEST(SipCipher, EveryCipherRoundTrips)
{
    const char *ciphers[] = {"fast", "fast 000102030405060708090a0b0c0d0e0f", "ecm", "ecm keytext", "xor",
                             "xor 1234", "rc4", "rc4 secret", "qv418", "qv418 3:16", "n2c", "avs", "vos pw"};
    for (const char *c : ciphers) {
        const std::string name = c;
        const size_t space = name.find(' ');
        const std::string cipher = name.substr(0, space), key = space == std::string::npos ? "" : name.substr(space);
        const tool_result enc = run_tool(cipher + " enc" + key, from_text(request));
        ASSERT_EQ(enc.status, 0) << c;
        EXPECT_NE(enc.out, from_text(request)) << c;
        const tool_result dec = run_tool(cipher + " dec" + key, enc.out);
        ASSERT_EQ(dec.status, 0) << c;
        EXPECT_EQ(dec.out, from_text(request)) << c;
    }
}

TEST(SipCipher, FramingsSeenFromOutside)
{
    const tool_result fast3 = run_tool("fast enc", from_text("abc"));
    EXPECT_EQ(fast3.out.size(), 8u);
    EXPECT_EQ(run_tool("fast enc", from_text("ab")).out, from_text("ab"));
    const tool_result n2c = run_tool("n2c enc", from_text(request));
    ASSERT_GE(n2c.out.size(), 4u);
    EXPECT_EQ(bytes(n2c.out.begin(), n2c.out.begin() + 4),
              (bytes{0, 1, 0, static_cast<unsigned char>(request.size())}));
    const tool_result vos = run_tool("vos enc pw", from_text(request));
    ASSERT_EQ(vos.out.size(), request.size() + 14);
    EXPECT_EQ(std::string(vos.out.begin() + 10, vos.out.begin() + 14), "1001");
    // RC4 with the empty key: the stream of one zero byte.
    EXPECT_EQ(run_tool("rc4 enc", from_text("Hello, world")).out,
              (bytes{0x96, 0x7d, 0xe5, 0x2d, 0xcc, 0x1b, 0x7d, 0x4d, 0xe5, 0x74, 0x72, 0x03}));
}

TEST(SipCipher, RefusalsExitWithOne)
{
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

TEST(SipCipher, UsageErrorsExitWithTwo)
{
    // A qv418 type or depth beyond the int range would wrap on a 64-bit host
    // and saturate on the 32-bit target: refused on both.
    for (const char *args : {"", "rot13 enc", "xor sideways", "xor enc 12", "fast enc 00", "qv418 enc x",
                             "xor enc 1234 extra", "qv418 enc 4294967298", "qv418 enc 1:4294967298",
                             "qv418 enc 1:-2147483649"})
        EXPECT_EQ(run_tool(args, from_text(request)).status, 2) << args;
    EXPECT_EQ(run_tool("xor enc", bytes(65536, 'a')).status, 2);
}

} // namespace
