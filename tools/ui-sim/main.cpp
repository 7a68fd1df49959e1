// ui-sim: the UI side of one or more lines, for tests and the demo.
//
//   ui-sim --line ADDRESS[,to=TARGET][,noread][,auto[=RINGS:SECONDS]]...
//          [--control PATH] [--log FILE]
//
// Each --line binds the line's UI address before sipua starts: a Unix
// datagram path (/tmp/.ippui0, or unix:PATH) or HOST:PORT over UDP.  Lines are
// numbered from 0 in the order given.  Every datagram received is logged as
// one line "STAMP N recv TEXT" (STAMP the wall-clock time, seconds and
// microseconds; TEXT escaped: \n \r \t \0 \\ and \xHH for other bytes outside
// printable ASCII), every datagram sent as "STAMP N send TEXT".  Commands go
// from the bound socket to TARGET: to= when given, else the source of the
// last datagram received from the line (sipua's UI socket), else, for a path
// ending in .ippuiK, the same folder's .ippui_cliK.  noread never reads the
// line's socket, so its queue fills.
//
// auto makes the line a person who answers every call: a ring text ("rg...")
// starts the rings (one a second, each logged "STAMP N ring K"); after RINGS
// of them (default 2) the line picks up ("hd"), and SECONDS (default 20)
// later it hangs up ("hu").  When the caller gives up ("idle") the ringing
// stops; when the other side ends the call ("bz" or "display CALL END") the
// line hangs up at once.
//
// Commands, one per line, from standard input or from any connection to the
// Unix stream socket PATH; each gets one answer line ("ok ...", "timeout" or
// "err ..."):
//   send N TEXT        send the unescaped TEXT as one datagram
//   send-other N TEXT  the same from another address (PATH.other, or port 0)
//   wait N MS TEXT     the next datagram of line N, after the line's mark,
//                      whose escaped form holds TEXT: "ok ESCAPED"; the mark
//                      moves behind it
//   next N MS          the next datagram after the mark: "ok ESCAPED"
//   count N TEXT       how many datagrams of line N so far hold TEXT: "ok K"
//   mark N             forget what line N received so far
//   quit               end ui-sim
// "STAMP - ready" is logged once every line and the control socket are bound.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "../stand_in.h"
#include "core/hexdigit.h"

namespace {

// The state of a line that answers by itself.
struct auto_answer {
    int rings = 2;
    int64_t hangup_ms = 20000;
    enum class phase { idle, ringing, talking } now = phase::idle;
    int rung = 0;              // rings so far
    int64_t deadline_ms = 0;   // next ring, pick-up or hang-up
};

struct sim_line {
    std::string address;
    bool is_unix = false;
    int fd = -1;
    int other_fd = -1;  // made at the first send-other
    bool noread = false;
    std::optional<auto_answer> answers;
    std::optional<sockaddr_storage> to;  // the to= target
    socklen_t to_len = 0;
    std::optional<sockaddr_storage> peer;  // source of the last datagram received
    socklen_t peer_len = 0;
    std::vector<std::string> received;  // escaped
    size_t mark = 0;
};

struct pending_wait {
    size_t line = 0;
    bool any = false;  // "next": any datagram
    std::string needle;
    int64_t deadline_ms = 0;
};

struct control_conn {
    int fd = -1;
    bool console = false;  // standard input, answered on standard output
    bool ended = false;    // standard input reached its end
    std::string in;
    std::optional<pending_wait> wait;
};

FILE *log_out = stdout;
std::vector<sim_line> lines;
std::string control_path;

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// `stamp` when given is the time the line's event happened, taken before it.
void log_line(const std::string &who, const std::string &what, const std::string &stamp = wall_stamp())
{
    fprintf(log_out, "%s %s %s\n", stamp.c_str(), who.c_str(), what.c_str());
    fflush(log_out);
}

std::string escape(const char *data, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++) {
        const auto b = static_cast<unsigned char>(data[i]);
        switch (b) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        case '\\': out += "\\\\"; break;
        default:
            if (b >= 0x20 && b < 0x7F) {
                out += static_cast<char>(b);
            } else {
                char esc[5];
                snprintf(esc, sizeof esc, "\\x%02x", b);
                out += esc;
            }
        }
    }
    return out;
}

// The bytes of an escaped text; an unknown escape keeps its character.
std::string unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'x':
            if (i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
                out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
                i += 2;
            } else {
                out += c;
            }
            break;
        default: out += c;
        }
    }
    return out;
}

bool unix_address(const std::string &path, sockaddr_storage &ss, socklen_t &len)
{
    auto *un = reinterpret_cast<sockaddr_un *>(&ss);
    ss = sockaddr_storage{};
    if (path.empty() || path.size() >= sizeof un->sun_path)
        return false;
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, path.data(), path.size());
    len = sizeof(sockaddr_un);
    return true;
}

// A Unix path (with "unix:" or a "/") or HOST:PORT.
bool parse_address(const std::string &text, bool &is_unix, sockaddr_storage &ss, socklen_t &len)
{
    std::string t = text;
    if (t.rfind("unix:", 0) == 0)
        t = t.substr(5);
    is_unix = t.find('/') != std::string::npos;
    if (is_unix)
        return unix_address(t, ss, len);
    sockaddr_in in{};
    if (!parse_host_port(t.c_str(), in))
        return false;
    ss = sockaddr_storage{};
    memcpy(&ss, &in, sizeof in);
    len = sizeof in;
    return true;
}

std::string path_of(const std::string &address)
{
    return address.rfind("unix:", 0) == 0 ? address.substr(5) : address;
}

// The configuration's local path of a line whose UI path is ".../.ippuiK".
std::optional<std::string> conventional_target(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const std::string base = path.substr(slash + 1);
    if (base.rfind(".ippui", 0) != 0 || base.size() == 6 || base.find_first_not_of("0123456789", 6) != std::string::npos)
        return std::nullopt;
    return path.substr(0, slash + 1) + ".ippui_cli" + base.substr(6);
}

bool parse_line(const std::string &spec, sim_line &l)
{
    size_t at = spec.find(',');
    l.address = spec.substr(0, at);
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!parse_address(l.address, l.is_unix, ss, len))
        return false;
    while (at != std::string::npos) {
        const size_t next = spec.find(',', at + 1);
        const std::string opt = spec.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next;
        if (opt == "noread") {
            l.noread = true;
        } else if (opt == "auto" || opt.rfind("auto=", 0) == 0) {
            auto_answer a;
            if (opt != "auto") {
                int rings = 0, seconds = 0;
                char end = 0;
                if (sscanf(opt.c_str() + 5, "%d:%d%c", &rings, &seconds, &end) != 2 || rings < 0 || rings > 100 ||
                    seconds < 0 || seconds > 86400)
                    return false;
                a.rings = rings;
                a.hangup_ms = int64_t{seconds} * 1000;
            }
            l.answers = a;
        } else if (opt.rfind("to=", 0) == 0) {
            bool u = false;
            sockaddr_storage to;
            socklen_t to_len = 0;
            if (!parse_address(opt.substr(3), u, to, to_len))
                return false;
            l.to = to;
            l.to_len = to_len;
        } else {
            return false;
        }
    }
    if (!l.to && l.is_unix)
        if (const auto conv = conventional_target(path_of(l.address))) {
            sockaddr_storage to;
            socklen_t to_len = 0;
            if (unix_address(*conv, to, to_len)) {
                l.to = to;
                l.to_len = to_len;
            }
        }
    return true;
}

// A datagram socket bound to the line's address, or with `other` to another
// one: PATH.other, or the same host on port 0.
int bind_line(const sim_line &l, bool other)
{
    sockaddr_storage ss;
    socklen_t len = 0;
    bool is_unix = false;
    parse_address(l.address, is_unix, ss, len);
    std::string path = path_of(l.address);
    if (other && is_unix) {
        path += ".other";
        unix_address(path, ss, len);
    } else if (other) {
        reinterpret_cast<sockaddr_in *>(&ss)->sin_port = 0;
    }
    const int fd = socket(is_unix ? AF_UNIX : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (is_unix)
        unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int other_socket(sim_line &l)
{
    if (l.other_fd < 0)
        l.other_fd = bind_line(l, true);
    return l.other_fd;
}

std::string send_text(size_t n, const std::string &escaped, bool from_other)
{
    sim_line &l = lines[n];
    const sockaddr_storage *to = l.to ? &*l.to : (l.peer ? &*l.peer : nullptr);
    const socklen_t to_len = l.to ? l.to_len : l.peer_len;
    if (!to)
        return "err no target for line " + std::to_string(n);
    const int fd = from_other ? other_socket(l) : l.fd;
    if (fd < 0)
        return std::string("err socket: ") + strerror(errno);
    const std::string data = unescape(escaped);
    const std::string stamp = wall_stamp();  // sipua may act on it before the log line is written
    if (sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(to), to_len) < 0) {
        const std::string err = strerror(errno);
        log_line(std::to_string(n), "send-error " + err);
        return "err send: " + err;
    }
    log_line(std::to_string(n), std::string(from_other ? "send-other " : "send ") + escape(data.data(), data.size()),
             stamp);
    return "ok";
}

constexpr int64_t ring_ms = 1000;

// A line that answers by itself hears one text of sipua (its NUL removed).
void auto_hear(size_t n, const std::string &text)
{
    if (!lines[n].answers)
        return;
    using phase = auto_answer::phase;
    auto_answer &a = *lines[n].answers;
    const auto starts = [&text](const char *prefix) { return text.rfind(prefix, 0) == 0; };
    if (a.now == phase::idle && starts("rg")) {
        a.now = phase::ringing;
        a.rung = 0;
        a.deadline_ms = now_ms();
    } else if (a.now == phase::ringing && text == "idle") {
        a.now = phase::idle;
        log_line(std::to_string(n), "ringing stops");
    } else if (a.now == phase::talking && (starts("bz") || starts("display CALL END"))) {
        a.now = phase::idle;
        send_text(n, "hu", false);
    } else if (a.now == phase::talking && text == "idle") {
        a.now = phase::idle;
    }
}

// Rings, picks up or hangs up when a line that answers by itself is due.
void auto_tick(size_t n)
{
    using phase = auto_answer::phase;
    auto_answer &a = *lines[n].answers;
    if (a.now == phase::idle || now_ms() < a.deadline_ms)
        return;
    if (a.now == phase::ringing && a.rung < a.rings) {
        log_line(std::to_string(n), "ring " + std::to_string(++a.rung));
        a.deadline_ms += ring_ms;
    } else if (a.now == phase::ringing) {
        a.now = phase::talking;
        a.deadline_ms = now_ms() + a.hangup_ms;
        send_text(n, "hd", false);
    } else {
        a.now = phase::idle;
        send_text(n, "hu", false);
    }
}

// The answer to a pending wait when a datagram already satisfies it.
std::optional<std::string> try_wait(pending_wait &w)
{
    sim_line &l = lines[w.line];
    for (size_t i = l.mark; i < l.received.size(); i++) {
        if (w.any || l.received[i].find(w.needle) != std::string::npos) {
            l.mark = i + 1;
            return "ok " + l.received[i];
        }
    }
    return std::nullopt;
}

void answer(control_conn &c, const std::string &text)
{
    const std::string line = text + "\n";
    if (c.console) {
        fputs(line.c_str(), stdout);
        fflush(stdout);
        return;
    }
    (void)send(c.fd, line.data(), line.size(), MSG_NOSIGNAL);
}

// The line number that starts `args`, and the rest after one blank.
bool line_arg(std::string &args, size_t &n)
{
    char *end = nullptr;
    const long v = strtol(args.c_str(), &end, 10);
    if (end == args.c_str() || v < 0 || static_cast<size_t>(v) >= lines.size())
        return false;
    n = static_cast<size_t>(v);
    args = *end == ' ' ? std::string(end + 1) : std::string(end);
    return true;
}

bool running = true;

void command(control_conn &c, const std::string &text)
{
    if (text.empty() || text[0] == '#')
        return;
    const size_t blank = text.find(' ');
    const std::string verb = text.substr(0, blank);
    std::string args = blank == std::string::npos ? "" : text.substr(blank + 1);
    if (verb == "quit") {
        running = false;
        answer(c, "ok");
        return;
    }
    size_t n = 0;
    if (!line_arg(args, n)) {
        answer(c, "err bad line in: " + text);
        return;
    }
    if (verb == "send" || verb == "send-other") {
        answer(c, send_text(n, args, verb == "send-other"));
    } else if (verb == "wait" || verb == "next") {
        pending_wait w;
        w.line = n;
        w.any = verb == "next";
        char *end = nullptr;
        const long ms = strtol(args.c_str(), &end, 10);
        if (end == args.c_str() || ms < 0) {
            answer(c, "err bad time in: " + text);
            return;
        }
        w.needle = *end == ' ' ? std::string(end + 1) : std::string(end);
        w.deadline_ms = now_ms() + ms;
        if (const auto found = try_wait(w))
            answer(c, *found);
        else
            c.wait = w;
    } else if (verb == "count") {
        size_t k = 0;
        for (const std::string &r : lines[n].received)
            k += r.find(args) != std::string::npos;
        answer(c, "ok " + std::to_string(k));
    } else if (verb == "mark") {
        lines[n].mark = lines[n].received.size();
        answer(c, "ok");
    } else {
        answer(c, "err unknown command: " + verb);
    }
}

// Takes what a connection sent and runs each complete command; false at its end.
bool serve(control_conn &c)
{
    char buf[4096];
    const ssize_t n = read(c.console ? STDIN_FILENO : c.fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false;
    c.in.append(buf, static_cast<size_t>(n));
    for (size_t nl; !c.wait && (nl = c.in.find('\n')) != std::string::npos;) {
        std::string cmd = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        if (!cmd.empty() && cmd.back() == '\r')
            cmd.pop_back();
        command(c, cmd);
    }
    return true;
}

// Runs the commands that waited behind a finished wait.
void resume(control_conn &c)
{
    for (size_t nl; !c.wait && (nl = c.in.find('\n')) != std::string::npos;) {
        std::string cmd = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        command(c, cmd);
    }
}

void receive(size_t n)
{
    sim_line &l = lines[n];
    char buf[65536];
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    const ssize_t got = recvfrom(l.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &from_len);
    if (got < 0)
        return;
    const bool named = from.ss_family == AF_INET || from_len > offsetof(sockaddr_un, sun_path);
    if (named) {
        l.peer = from;
        l.peer_len = from_len;
    }
    const std::string text = escape(buf, static_cast<size_t>(got));
    l.received.push_back(text);
    log_line(std::to_string(n), "recv " + text);
    std::string heard(buf, static_cast<size_t>(got));
    if (!heard.empty() && heard.back() == '\0')
        heard.pop_back();
    auto_hear(n, heard);
}

int listen_control(const std::string &path)
{
    sockaddr_storage ss;
    socklen_t len = 0;
    if (!unix_address(path, ss, len))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) < 0 || listen(fd, 16) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void usage()
{
    fprintf(stderr, "usage: ui-sim --line ADDRESS[,to=TARGET][,noread][,auto[=RINGS:SECONDS]]... [--control PATH] "
                    "[--log FILE]\n");
}

}  // namespace

int main(int argc, char **argv)
{
    static const option longopts[] = {
        {"line", required_argument, nullptr, 'l'},
        {"control", required_argument, nullptr, 'c'},
        {"log", required_argument, nullptr, 'o'},
        {nullptr, 0, nullptr, 0},
    };
    std::string log_path;
    int opt;
    while ((opt = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        switch (opt) {
        case 'l': {
            sim_line l;
            if (!parse_line(optarg, l)) {
                fprintf(stderr, "ui-sim: bad line %s\n", optarg);
                return 2;
            }
            lines.push_back(std::move(l));
            break;
        }
        case 'c': control_path = optarg; break;
        case 'o': log_path = optarg; break;
        default: usage(); return 2;
        }
    }
    if (lines.empty()) {
        usage();
        return 2;
    }
    if (!log_path.empty() && !(log_out = fopen(log_path.c_str(), "a"))) {
        fprintf(stderr, "ui-sim: cannot open %s\n", log_path.c_str());
        return 1;
    }
    const int sfd = blocked_signals_fd({SIGTERM, SIGINT});
    for (sim_line &l : lines) {
        l.fd = bind_line(l, false);
        if (l.fd < 0) {
            fprintf(stderr, "ui-sim: cannot bind %s: %s\n", l.address.c_str(), strerror(errno));
            return 1;
        }
    }
    const int cfd = control_path.empty() ? -1 : listen_control(control_path);
    if (!control_path.empty() && cfd < 0) {
        fprintf(stderr, "ui-sim: cannot listen on %s: %s\n", control_path.c_str(), strerror(errno));
        return 1;
    }
    log_line("-", "ready");

    std::list<control_conn> conns;
    control_conn console;
    console.console = true;
    conns.push_back(std::move(console));
    while (running) {
        std::vector<pollfd> fds{{sfd, POLLIN, 0}, {cfd, POLLIN, 0}};
        for (const sim_line &l : lines)
            fds.push_back({l.noread ? -1 : l.fd, POLLIN, 0});
        int timeout = -1;
        for (const sim_line &l : lines)
            if (l.answers && l.answers->now != auto_answer::phase::idle)
                take_earlier(timeout, l.answers->deadline_ms - now_ms());
        for (const control_conn &c : conns) {
            const int fd = c.console ? (c.ended ? -1 : STDIN_FILENO) : c.fd;
            fds.push_back({c.wait ? -1 : fd, POLLIN, 0});
            if (c.wait)
                take_earlier(timeout, c.wait->deadline_ms - now_ms());
        }
        const int rc = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
        if (rc < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN)
            break;
        for (size_t i = 0; i < lines.size(); i++)
            if (fds[2 + i].revents & POLLIN)
                receive(i);
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].answers)
                auto_tick(i);
        size_t i = 2 + lines.size();
        for (auto it = conns.begin(); it != conns.end() && running; i++) {
            auto next = std::next(it);
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!serve(*it)) {
                    if (it->console) {
                        it->ended = true;
                    } else {
                        close(it->fd);
                        conns.erase(it);
                    }
                }
            }
            it = next;
        }
        for (control_conn &c : conns) {
            if (!c.wait)
                continue;
            if (const auto found = try_wait(*c.wait)) {
                c.wait.reset();
                answer(c, *found);
            } else if (now_ms() >= c.wait->deadline_ms) {
                c.wait.reset();
                answer(c, "timeout");
            }
            if (!c.wait)
                resume(c);
        }
        if (cfd >= 0 && (fds[1].revents & POLLIN)) {
            const int fd = accept4(cfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                control_conn c;
                c.fd = fd;
                conns.push_back(std::move(c));
            }
        }
    }
    for (const sim_line &l : lines) {
        if (l.is_unix) {
            unlink(path_of(l.address).c_str());
            if (l.other_fd >= 0)
                unlink((path_of(l.address) + ".other").c_str());
        }
    }
    if (!control_path.empty())
        unlink(control_path.c_str());
    return 0;
}
