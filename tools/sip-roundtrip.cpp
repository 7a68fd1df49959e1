// sip-roundtrip FILE...: parses each file, prints the message, parses that
// text again and compares the two prints.  One line per file on standard
// output: "FILE ok", "FILE refused", "FILE unprintable" or
// "FILE unstable: LINE" with the first line that differs.  Exits non-zero only
// when a file cannot be read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"

namespace {

// The parser prints its error lines on standard output; keep them out of the
// tool's one line per file.
class quiet_stdout {
public:
    quiet_stdout()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~quiet_stdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    quiet_stdout(const quiet_stdout &) = delete;
    quiet_stdout &operator=(const quiet_stdout &) = delete;

private:
    int saved_ = -1;
};

int parse(const std::string &text, std::unique_ptr<sip_message> &message)
{
    quiet_stdout quiet;
    sip_message_init(message);
    return sip_message_parse(*message, text);
}

// The first line (ended by CR LF) at which a and b differ.
std::string first_difference(const std::string &a, const std::string &b)
{
    std::size_t pos = 0;
    for (;;) {
        std::size_t ea = a.find("\r\n", pos);
        std::size_t eb = b.find("\r\n", pos);
        std::string la = a.substr(pos, ea == std::string::npos ? std::string::npos : ea - pos);
        std::string lb = b.substr(pos, eb == std::string::npos ? std::string::npos : eb - pos);
        if (la != lb || ea != eb || ea == std::string::npos)
            return la.empty() && !lb.empty() ? lb : la;
        pos = ea + 2;
    }
}

std::string check(const std::string &text)
{
    std::unique_ptr<sip_message> first;
    if (parse(text, first) != 0)
        return "refused";
    std::string print1;
    if (sip_message_to_str(first.get(), print1) != 0)
        return "unprintable";
    std::unique_ptr<sip_message> second;
    std::string print2;
    if (parse(print1, second) != 0 || sip_message_to_str(second.get(), print2) != 0)
        return "unstable: " + first_difference(print1, "");
    if (print1 != print2)
        return "unstable: " + first_difference(print1, print2);
    return "ok";
}

} // namespace

int main(int argc, char **argv)
{
    int status = 0;
    for (int i = 1; i < argc; i++) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            status = 1;
            continue;
        }
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::printf("%s %s\n", argv[i], check(text).c_str());
    }
    return status;
}
