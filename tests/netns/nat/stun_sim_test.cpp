// The STUN client against the stand-in STUN server over loopback, in the
// test's own network namespace: every answer the server can be told to give,
// parsed as the transport parses it and checked before it is believed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "nat/stun.h"
#include "test_net.h"

namespace {

using bytes = std::vector<uint8_t>;

const std::string sim_bin = BINARY_DIR "/stun-sim";
const std::string log_path = "/tmp/stun-sim.log";

// parse and taken are separate expectations because a datagram can be well formed and still be
// refused: the other-id and other-address rows have parse 1 with taken false.
struct stun_case {
    const char *mode;
    int parse;           // stun_parse_message, or -1 for no answer at all
    const char *out;     // its lines on standard output
    bool taken;          // believed by the transport's check
};

TEST(StunSim, EveryAnswerIsParsedAndCheckedAsTheTransportDoes)
{
    // out holds the text of a single parse. An empty out beside parse 0 means the parser must
    // reject without printing, as for bad-length and mandatory-unknown.
    const std::vector<stun_case> cases = {
        {"normal", 1, "", true},
        {"silent", -1, "", false},
        {"short", 0, "Bad message\n", false},
        {"bad-length", 0, "", false},
        {"ipv6", 0, "ipv6 not supported\nproblem parsing MappedAaddress\n", false},
        {"bad-family", 0, "bad address family: 3\nproblem parsing MappedAaddress\n", false},
        {"address-length", 0, "hdrlen wrong for Address\nproblem parsing MappedAaddress\n", false},
        {"change-request", 0, "hdr length = 8 expecting 4\nIncorrect size for ChangRequest\nproblem parsing ChangeRequest\n",
         false},
        {"username-5", 0, "Bad length string 5\nproblem parsing Username\n", false},
        {"username-256", 0, "String is too large\nproblem parsing Username\n", false},
        {"integrity-16", 0, "MessageIntegrity must be 20 bytes\nproblem parsing MessageIntegrity\n", false},
        {"error-short", 0, "head on Error too large\nproblem parsing ErrorCode\n", false},
        {"error-long-reason", 1, "", true},
        {"unknown-list", 0, "problem parsing UnknownAttribute\n", false},
        {"overrun", 0, "claims attribute is larger than size of message (attribute type=1)\n", false},
        {"optional-unknown", 1, "", true},
        {"mandatory-unknown", 0, "", false},
        {"other-id", 1, "", false},
        {"other-address", 1, "", false},
    };
    const sockaddr_in server = sockaddr_of("127.0.0.1", 3478);
    for (const stun_case &c : cases) {
        SCOPED_TRACE(c.mode);
        // The rounds share one log path. A log left by the previous round already holds
        // "listening" and would end the wait below before the new server is up.
        unlink(log_path.c_str());
        child_process sim({sim_bin, "--listen", "127.0.0.1:3478", "--mapped", "203.0.113.9:40123", "--mode", c.mode,
                           "--log", log_path});
        // At most 300 looks 10 ms apart, about 3 s. Running out of tries is not a failure here; it
        // shows further down as a missing answer or a missing request line in the log.
        for (int i = 0; i < 300 && read_file(log_path).find("listening") == std::string::npos; i++)
            usleep(10000);

        // The SIP socket's part: one request out, whatever comes back in.
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        stun_request_log log;
        uint8_t req[2048];
        // gtest allows one stdout capture at a time, so the text of building is collected and
        // compared before the capture around parsing begins.
        testing::internal::CaptureStdout();
        const int n = stun_build_binding_request(log, req);
        EXPECT_EQ("Encoding stun message: \nEncoding ChangeRequest: 0\n\n", testing::internal::GetCapturedStdout());
        // 28 bytes are the 20-byte STUN header plus one ChangeRequest attribute, 4 bytes of type
        // and length and 4 of value.
        ASSERT_EQ(28, n);
        ASSERT_EQ(n, sendto(fd, req, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr *>(&server),
                            sizeof server));
        pollfd p{fd, POLLIN, 0};
        // Silence can only be shown by letting the wait run out, so that case gets a short 300 ms.
        // The others may take up to 2 s but go on as soon as the answer arrives.
        const bool answered = poll(&p, 1, c.parse < 0 ? 300 : 2000) == 1;
        EXPECT_EQ(c.parse >= 0, answered);
        if (answered) {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t got = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            ASSERT_GT(got, 0);
            // The span ends at the bytes received, not at the 2048 of the buffer, so a message
            // that claims more than was sent is caught as in the overrun row.
            const std::span<const uint8_t> dgram(buf, static_cast<size_t>(got));
            stun_message msg;
            testing::internal::CaptureStdout();
            EXPECT_EQ(c.parse, stun_parse_message(dgram, msg, false));
            stun_address mapped;
            const int taken = stun_take_binding_response(log, dgram, from, server, mapped);
            const std::string out = testing::internal::GetCapturedStdout();
            // The transport's check parses again: the same lines twice.
            EXPECT_EQ(std::string(c.out) + c.out, out);
            EXPECT_EQ(c.taken ? 0 : -1, taken);
            if (c.taken) {
                EXPECT_EQ(40123, mapped.port);
                EXPECT_EQ(0xCB007109u, mapped.addr);
            }
        }
        close(fd);
        sim.stop();
        // Checked for the silent mode as well: it proves that the request reached the server, so
        // the missing answer is the server's doing and not a failed start.
        EXPECT_NE(std::string::npos, read_file(log_path).find("request from 127.0.0.1:"));
    }
}

}  // namespace
