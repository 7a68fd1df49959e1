// syscfg-server: a stand-in for the gateway's configuration server.
//
//   syscfg-server [--path PATH] [--keys FILE] [--env] [--silent] [--delay MS]
//                 [--log FILE]
//
// Binds PATH (default /tmp/.syscfg-server) and answers each "?KEY" datagram
// with ">" and the value.  Values come from FILE (KEY=VALUE lines, '#'
// comments; re-read for every request so tests can change it), then, with
// --env, from the environment.  An unknown key gets "!" (never silence).
// --silent takes requests and never answers; --delay answers late.  Every
// request is logged as "?KEY" on its own line (to FILE with --log).
#include <getopt.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace {

std::optional<std::string> lookup_file(const std::string &path, const std::string &key)
{
    if (path.empty())
        return std::nullopt;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto eq = line.find('=');
        if (eq != std::string::npos && line.compare(0, eq, key) == 0)
            return line.substr(eq + 1);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string path = "/tmp/.syscfg-server";
    std::string keys;
    std::string log_path;
    bool use_env = false;
    bool silent = false;
    int delay_ms = 0;
    static const option longopts[] = {
        {"path", required_argument, nullptr, 'P'}, {"keys", required_argument, nullptr, 'k'},
        {"env", no_argument, nullptr, 'e'},        {"silent", no_argument, nullptr, 's'},
        {"delay", required_argument, nullptr, 'd'}, {"log", required_argument, nullptr, 'l'},
        {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        switch (c) {
        case 'P': path = optarg; break;
        case 'k': keys = optarg; break;
        case 'e': use_env = true; break;
        case 's': silent = true; break;
        case 'd': {
            char *end = nullptr;
            const long long v = strtoll(optarg, &end, 10);
            if (*end != '\0' || v < 0 || v > 600000) {
                fprintf(stderr, "syscfg-server: --delay takes 0 to 600000 ms\n");
                return 2;
            }
            delay_ms = static_cast<int>(v);
            break;
        }
        case 'l': log_path = optarg; break;
        default:
            fprintf(stderr, "usage: %s [--path PATH] [--keys FILE] [--env] [--silent] [--delay MS] [--log FILE]\n",
                    argv[0]);
            return 2;
        }
    }
    FILE *log = log_path.empty() ? stdout : fopen(log_path.c_str(), "a");
    if (!log) {
        perror(log_path.c_str());
        return 1;
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof sa.sun_path) {
        perror("socket");
        return 1;
    }
    memcpy(sa.sun_path, path.data(), path.size());
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
        perror("bind");
        return 1;
    }
    for (;;) {
        char buf[600];
        sockaddr_un from{};
        socklen_t fromlen = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf - 1, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            perror("recvfrom");
            return 1;
        }
        buf[n] = '\0';
        fprintf(log, "%s\n", buf);
        fflush(log);
        if (silent)
            continue;
        std::string answer = "!";
        if (n > 0 && buf[0] == '?') {
            const std::string key(buf + 1);
            std::optional<std::string> v = lookup_file(keys, key);
            if (!v && use_env)
                if (const char *e = getenv(key.c_str()))
                    v = e;
            if (v)
                answer = ">" + *v;
        }
        if (delay_ms > 0)
            poll(nullptr, 0, delay_ms);
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), fromlen);
    }
}
