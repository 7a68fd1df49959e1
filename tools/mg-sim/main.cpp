// mg-sim: a stand-in for the media-gateway process, for tests and the demo.
//
//   mg-sim --listen ADDRESS [--name NAME] [--device TYPE:NAME:FMT[,FMT...]]...
//          [--refuse] [--error-on KIND[=TEXT]]... [--silent-on KIND]...
//          [--reply-on KIND=HEX]...
//          [--drop-watch-after MS] [--rtp-base PORT] [--log FILE]
//
// ADDRESS is a Unix path (/tmp/mg0, or unix:PATH) or HOST:PORT.  It serves the
// watch, main and session connections of any number of clients at once: a
// connection that says hello is a main connection (its events get no reply);
// a watch is, over Unix, one bound to "/tmp/.mg_cli0", and over TCP one that
// has never sent anything.  The hello describes gateway NAME
// (default "mg-sim") with the --device entries (default one device of type
// audio named "audio" with ulaw, alaw and g729).  Open answers the requested
// channel id with a local RTP endpoint on loopback (RTP and RTCP ports in
// pairs from --rtp-base, 1 to 65534, default 40000, starting again from it
// past 65535), set-info the merged channel.  KIND is hello, open, set-info,
// enable, close, event, attr or all: --error-on answers those requests with
// an error reply, --silent-on never answers them, --reply-on answers them
// with the payload HEX as it stands (empty, cut short, any code).  --refuse
// closes every connection at once.  SIGUSR1, or --drop-watch-after, closes the
// watch connections.  Every connection and request is logged as one line,
// stamped with the wall-clock time in microseconds (to FILE with --log,
// opened once listening); a Unix watch's accept says "accept watch".
#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

#include "core/clock.h"
#include "core/hexdigit.h"
#include "mg/mgaddr.h"
#include "mg/mgmap.h"
#include "mg/mgtrans.h"
#include "../stand_in.h"
#include "sim.h"

namespace {

FILE *log_out = stdout;

// Each line stamped with the wall clock, as ui-sim stamps its lines.
void sim_log(const std::string &s)
{
    fprintf(log_out, "%s %s\n", wall_stamp().c_str(), s.c_str());
    fflush(log_out);
}

bool parse_device(const std::string &spec, device_info &d)
{
    const auto c1 = spec.find(':');
    const auto c2 = c1 == std::string::npos ? std::string::npos : spec.find(':', c1 + 1);
    if (c2 == std::string::npos)
        return false;
    d = device_info{};
    d.type = spec.substr(0, c1);
    d.name = spec.substr(c1 + 1, c2 - c1 - 1);
    if (d.name.size() > MG_NAME_SIZE)
        return false;
    std::string list = spec.substr(c2 + 1);
    size_t at = 0;
    while (at < list.size()) {
        auto comma = list.find(',', at);
        if (comma == std::string::npos)
            comma = list.size();
        const std::string name = list.substr(at, comma - at);
        at = comma + 1;
        if (name.empty() || name.size() > MG_NAME_SIZE)
            return false;
        media_fmt f;
        for (const media_fmt &b : mg_builtin_formats())
            if (b.name == name)
                f = b;
        f.name = name;
        if (const mg_map_row *row = mg_map_find_by_name(name))
            f.pt = row->pt;
        d.formats.push_back(f);
    }
    return true;
}

// Pairs of hex digits; false for anything else.
bool parse_hex(const std::string &text, std::vector<uint8_t> &out)
{
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit_value(text[i]);
        const int lo = hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// A whole decimal number from `min` to `max`.  atoi would wrap a number beyond
// the int range on a 64-bit host and saturate it on the 32-bit target.
bool number_in(const std::string &text, int min, int max, int &out)
{
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || v < min || v > max)
        return false;
    out = static_cast<int>(v);
    return true;
}

int listen_on(const std::string &text, std::string &unix_path)
{
    mg_address addr;
    if (mg_address_parse(text, MGCLI_DEFAULT_PORT, addr) < 0) {
        // HOST:PORT with a host name.
        const auto colon = text.rfind(':');
        if (colon == std::string::npos)
            return -1;
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *res = nullptr;
        if (getaddrinfo(text.substr(0, colon).c_str(), text.substr(colon + 1).c_str(), &hints, &res) != 0 || !res)
            return -1;
        memcpy(&addr.in, res->ai_addr, sizeof addr.in);
        freeaddrinfo(res);
    }
    const int fd = socket(addr.is_unix ? AF_UNIX : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    if (addr.is_unix) {
        unix_path = addr.un.sun_path;
        unlink(unix_path.c_str());
        rc = bind(fd, reinterpret_cast<const sockaddr *>(&addr.un), addr.un_len);
    } else {
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        rc = bind(fd, reinterpret_cast<const sockaddr *>(&addr.in), sizeof addr.in);
    }
    if (rc < 0 || listen(fd, 64) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_reply(const sim_conn &c, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> pkt{static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
    pkt.insert(pkt.end(), payload.begin(), payload.end());
    size_t sent = 0;
    while (sent < pkt.size()) {
        const ssize_t n = send(c.fd, pkt.data() + sent, pkt.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

// Reads what the connection sent and answers every complete request; false
// when the peer closed.
bool serve(sim_state &st, sim_conn &c)
{
    uint8_t buf[4096];
    const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return true;
    if (n <= 0)
        return false;
    c.spoke = true;
    c.in.insert(c.in.end(), buf, buf + n);
    size_t at = 0;
    while (c.in.size() - at >= 2) {
        const size_t len = static_cast<size_t>(c.in[at] | (c.in[at + 1] << 8));
        if (c.in.size() - at - 2 < len)
            break;
        const sim_result r = sim_handle(st, c, std::span<const uint8_t>(c.in).subspan(at + 2, len));
        sim_log(r.log);
        if (r.answer)
            send_reply(c, r.reply);
        at += 2 + len;
    }
    c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

void drop(std::list<sim_conn> &conns, std::list<sim_conn>::iterator it, const char *why)
{
    sim_log(std::to_string(it->number) + " " + why);
    close(it->fd);
    conns.erase(it);
}

// Over TCP a watch is known only by its silence, so an idle session
// connection goes with it.
bool is_watch(const sim_conn &c) { return c.unix_peer ? c.watch : !c.spoke; }

void drop_watches(std::list<sim_conn> &conns, int64_t older_than_us)
{
    for (auto it = conns.begin(); it != conns.end();) {
        auto next = std::next(it);
        if (is_watch(*it) && it->accepted_us <= older_than_us)
            drop(conns, it, "dropped");
        it = next;
    }
}

}  // namespace

bool sim_parse_args(int argc, char **argv, sim_config &cfg)
{
    static const option longopts[] = {
        {"listen", required_argument, nullptr, 'l'},    {"name", required_argument, nullptr, 'n'},
        {"device", required_argument, nullptr, 'd'},    {"refuse", no_argument, nullptr, 'r'},
        {"error-on", required_argument, nullptr, 'e'},  {"silent-on", required_argument, nullptr, 's'},
        {"drop-watch-after", required_argument, nullptr, 'w'}, {"rtp-base", required_argument, nullptr, 'p'},
        {"log", required_argument, nullptr, 'o'},       {"reply-on", required_argument, nullptr, 'x'},
        {nullptr, 0, nullptr, 0},
    };
    bool devices_given = false;
    int c;
    while ((c = getopt_long(argc, argv, "", longopts, nullptr)) != -1) {
        const std::string arg = optarg ? optarg : "";
        switch (c) {
        case 'l': cfg.listen = arg; break;
        case 'n':
            if (arg.size() > MG_NAME_SIZE) {
                fprintf(stderr, "mg-sim: name longer than %d\n", MG_NAME_SIZE);
                return false;
            }
            cfg.name = arg;
            break;
        case 'd': {
            device_info d;
            if (!parse_device(arg, d)) {
                fprintf(stderr, "mg-sim: bad device %s\n", arg.c_str());
                return false;
            }
            if (!devices_given)
                cfg.devices.clear();
            devices_given = true;
            cfg.devices.push_back(d);
            break;
        }
        case 'r': cfg.refuse = true; break;
        case 'e': {
            const auto eq = arg.find('=');
            const int code = sim_kind_code(arg.substr(0, eq));
            if (code < 0) {
                fprintf(stderr, "mg-sim: bad kind %s\n", arg.c_str());
                return false;
            }
            cfg.error_on[code] = eq == std::string::npos ? "mg-sim error" : arg.substr(eq + 1);
            break;
        }
        case 's': {
            const int code = sim_kind_code(arg);
            if (code < 0) {
                fprintf(stderr, "mg-sim: bad kind %s\n", arg.c_str());
                return false;
            }
            cfg.silent_on.insert(code);
            break;
        }
        case 'x': {
            const auto eq = arg.find('=');
            const int code = sim_kind_code(arg.substr(0, eq));
            std::vector<uint8_t> payload;
            if (code < 0 || eq == std::string::npos || !parse_hex(arg.substr(eq + 1), payload)) {
                fprintf(stderr, "mg-sim: bad reply %s\n", arg.c_str());
                return false;
            }
            cfg.raw_on[code] = payload;
            break;
        }
        case 'w':
            if (!number_in(arg, 0, INT_MAX, cfg.drop_watch_after_ms)) {
                fprintf(stderr, "mg-sim: bad --drop-watch-after %s\n", arg.c_str());
                return false;
            }
            break;
        case 'p':
            // The RTCP port is the next one up.
            if (!number_in(arg, 1, 65534, cfg.rtp_base)) {
                fprintf(stderr, "mg-sim: bad --rtp-base %s\n", arg.c_str());
                return false;
            }
            break;
        case 'o': cfg.log_path = arg; break;
        default: return false;
        }
    }
    if (cfg.listen.empty()) {
        fprintf(stderr, "usage: mg-sim --listen ADDRESS [options]\n");
        return false;
    }
    if (!devices_given) {
        device_info d;
        parse_device("audio:audio:ulaw,alaw,g729", d);
        cfg.devices.push_back(d);
    }
    if (sim_hello_reply(cfg).empty()) {
        fprintf(stderr, "mg-sim: the devices do not fit a hello reply of %d bytes\n", MG_HELLO_REPLY_SIZE);
        return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    sim_state st;
    if (!sim_parse_args(argc, argv, st.cfg))
        return 2;
    st.next_rtp_port = st.cfg.rtp_base;

    const int sfd = blocked_signals_fd({SIGUSR1, SIGTERM, SIGINT});

    std::string unix_path;
    const int lfd = listen_on(st.cfg.listen, unix_path);
    if (lfd < 0 || sfd < 0) {
        fprintf(stderr, "mg-sim: cannot listen on %s: %s\n", st.cfg.listen.c_str(), strerror(errno));
        return 1;
    }
    if (!st.cfg.log_path.empty()) {
        log_out = fopen(st.cfg.log_path.c_str(), "a");
        if (!log_out) {
            fprintf(stderr, "mg-sim: cannot open %s\n", st.cfg.log_path.c_str());
            return 1;
        }
    }
    sim_log("listen " + st.cfg.listen);

    std::list<sim_conn> conns;
    int next_number = 1;
    for (bool running = true; running;) {
        std::vector<pollfd> fds{{lfd, POLLIN, 0}, {sfd, POLLIN, 0}};
        for (const sim_conn &c : conns)
            fds.push_back({c.fd, POLLIN, 0});
        int timeout = -1;
        if (st.cfg.drop_watch_after_ms >= 0) {
            const int64_t now = clock_now_us();
            for (const sim_conn &c : conns) {
                if (!is_watch(c))
                    continue;
                take_earlier(timeout, (c.accepted_us + int64_t{st.cfg.drop_watch_after_ms} * 1000 - now + 999) / 1000);
            }
        }
        const int rc = poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
        if (rc < 0 && errno != EINTR)
            break;
        if (rc > 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo si{};
            if (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGUSR1)
                    drop_watches(conns, INT64_MAX);
                else
                    running = false;
            }
        }
        if (rc > 0) {
            size_t i = 2;
            for (auto it = conns.begin(); it != conns.end() && i < fds.size(); i++) {
                auto next = std::next(it);
                if (it->fd == fds[i].fd && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !serve(st, *it))
                    drop(conns, it, "closed");
                it = next;
            }
        }
        if (rc > 0 && (fds[0].revents & POLLIN)) {
            const int cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (cfd >= 0) {
                const int number = next_number++;
                if (st.cfg.refuse) {
                    close(cfd);
                    sim_log(std::to_string(number) + " refused");
                } else {
                    sim_conn c;
                    c.fd = cfd;
                    c.number = number;
                    c.accepted_us = clock_now_us();
                    sockaddr_un peer{};
                    socklen_t plen = sizeof peer;
                    if (!unix_path.empty() && getpeername(cfd, reinterpret_cast<sockaddr *>(&peer), &plen) == 0) {
                        c.unix_peer = true;
                        c.watch = plen > offsetof(sockaddr_un, sun_path) &&
                                  strncmp(peer.sun_path, MG_WATCH_LOCAL_PATH, sizeof peer.sun_path) == 0;
                    }
                    sim_log(std::to_string(number) + (c.watch ? " accept watch" : " accept"));
                    conns.push_back(std::move(c));
                }
            }
        }
        if (st.cfg.drop_watch_after_ms >= 0)
            drop_watches(conns, clock_now_us() - int64_t{st.cfg.drop_watch_after_ms} * 1000);
    }
    for (sim_conn &c : conns)
        close(c.fd);
    close(lfd);
    if (!unix_path.empty())
        unlink(unix_path.c_str());
    return 0;
}
