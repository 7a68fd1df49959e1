// The sdp-roundtrip tool run on the sample descriptions.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// The compiler joins BINARY_DIR to the literal beside it, so the macro has to be a string literal,
// as does SOURCE_DIR below.
const std::string tool = BINARY_DIR "/sdp-roundtrip";
const std::string data = SOURCE_DIR "/tests/data/sdp/";

struct run_result {
    // The exit code, or -1 when the command could not be started or did not exit normally.
    int status;
    std::string out;
};

// The shell splits args at its spaces. With && a failed cd keeps the tool from running and shows
// as a nonzero status.
run_result run(const std::string &args)
{
    // Run from the data directory so that the file names print short.
    std::string command = "cd " + data + " && " + tool + " " + args + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    EXPECT_NE(p, nullptr);
    run_result r{-1, ""};
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    // Reads to the end before pclose, so the tool is not held up by a full pipe or cut off by a
    // closed one.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A refused file still gives status 0. A missing one gives 1 and no output line, and the file
// after it is handled all the same.
TEST(SdpRoundtripTool, OneLinePerFile)
{
    run_result r = run("rfc4566.sdp port-count.sdp no-formats.sdp lf-lines.sdp no-time.sdp no-line-end.sdp "
                       "video-audio-hold.sdp");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "rfc4566.sdp ok\nport-count.sdp ok\nno-formats.sdp ok\nlf-lines.sdp ok\n"
                     "no-time.sdp refused\nno-line-end.sdp refused\nvideo-audio-hold.sdp ok\n");

    r = run("missing.sdp t38-offer.sdp");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "t38-offer.sdp ok\n");
}

// A refused offer gets no answer, and an answer that is dropped still leaves the status at 0.
TEST(SdpRoundtripTool, Answers)
{
    run_result r = run("--answer PCMU/8000/0,PCMA/8000/8,telephone-event/8000/101 "
                       "phone-offer.sdp no-time.sdp t38-offer.sdp long-protocol.sdp");
    EXPECT_EQ(r.status, 0);
    const std::string skeleton =
        "v=0\r\no=userX 20000001 20000001 IN IP4 TOREPLACE\r\ns=-\r\nc=IN IP4 TOREPLACE\r\nt=0 0\r\n";
    EXPECT_EQ(r.out, "phone-offer.sdp ok\n" + skeleton +
                         "m=audio X RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                         "a=rtpmap:101 telephone-event/8000\r\n"
                         "no-time.sdp refused\n"
                         "t38-offer.sdp ok\n" + skeleton + "m=image X udptl\r\n"
                         "long-protocol.sdp ok\nlong-protocol.sdp answer dropped\n");
}

// In turn: no arguments, no list, no file, no payload number, a number of 300 and an empty entry.
TEST(SdpRoundtripTool, UsageErrors)
{
    for (const char *args : {"", "--answer", "--answer PCMU/8000/0", "--answer PCMU/8000 rfc4566.sdp",
                             "--answer PCMU/8000/300 rfc4566.sdp", "--answer PCMU/8000/0,,PCMA/8000/8 rfc4566.sdp"}) {
        run_result r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

} // namespace
