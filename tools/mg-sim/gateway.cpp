// What the gateway answers: the hello description and every request.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "mg/mgmap.h"
#include "sim.h"

namespace {

std::string endpoint_text(const std::optional<sockaddr_in> &ep)
{
    if (!ep)
        return "-";
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &ep->sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(ep->sin_port));
}

// Keeps log lines one line each, whatever a peer sends.
std::string printable(std::string_view s)
{
    // Blanks are escaped along with control and non-ASCII bytes because the log separates its
    // fields with blanks: "a b" becomes "a\x20b". The backslash is escaped too, so a peer that
    // sends the four characters "\x20" can't be mistaken for an escaped blank.
    std::string out;
    for (const char c : s) {
        // Without the unsigned cast, a byte from 0x80 up could be negative as a plain char and
        // print as "ffffff..", cut to the wrong digits by the five-byte buffer.
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F && c != '\\') {
            out += c;
        } else {
            char esc[5];
            snprintf(esc, sizeof esc, "\\x%02x", b);
            out += esc;
        }
    }
    return out;
}

// Only the format's name goes through printable(), being the one text among the numbers and
// addresses. A channel without a format ends in "fmt=-".
std::string channel_text(const mg_channel &c)
{
    std::string s = "id=" + std::to_string(c.id) + " param=" + std::to_string(c.param) +
                    " kind=" + std::to_string(c.kind) + " lrtp=" + endpoint_text(c.local_rtp) +
                    " lrtcp=" + endpoint_text(c.local_rtcp) + " rrtp=" + endpoint_text(c.remote_rtp) +
                    " rrtcp=" + endpoint_text(c.remote_rtcp);
    if (!c.format)
        return s + " fmt=-";
    const media_fmt &f = *c.format;
    return s + " fmt=" + printable(f.name) + " pt=" + std::to_string(f.pt) + " rate=" + std::to_string(f.bit_rate) +
           " clock=" + std::to_string(f.clock_rate) + " fbytes=" + std::to_string(f.frame_bytes) +
           " spf=" + std::to_string(f.samples_per_frame) + " fpp=" + std::to_string(f.frames_per_packet) +
           " fms=" + std::to_string(f.frame_ms);
}

std::vector<uint8_t> error_reply(const std::string &text)
{
    std::vector<uint8_t> r(1 + text.size(), 0);  // code 0, then the text
    std::copy(text.begin(), text.end(), r.begin() + 1);
    return r;
}

// Builds code, optional id and encoded channel in a buffer sized for the longest case, then trims
// it to what was written. An open reply passes no id, so its channel starts at byte 1; a set-info
// reply passes one, so its channel starts at byte 5.
std::vector<uint8_t> channel_reply(uint8_t code, const uint32_t *id, const mg_channel &c)
{
    std::vector<uint8_t> r(1 + 4 + MG_CHANNEL_FMT_SIZE, 0);
    byte_writer w(r);
    w.u8(code);
    if (id)
        w.le32(*id);
    const int n = encode_mg_channel(c, std::span<uint8_t>(r).subspan(w.size()));
    if (n < 0)
        return error_reply("cannot encode channel");
    r.resize(w.size() + static_cast<size_t>(n));
    return r;
}

sockaddr_in loopback(int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<uint16_t>(port));
    return sa;
}

// Gives two digits per byte, so 01 ff becomes "01ff". No bytes give "-", which keeps the "data="
// field from being blank.
std::string hex(std::span<const uint8_t> b)
{
    std::string s;
    char two[3];
    for (const uint8_t x : b) {
        snprintf(two, sizeof two, "%02x", x);
        s += two;
    }
    return s.empty() ? "-" : s;
}

const char *kind_name(int code)
{
    switch (code) {
    case MG_HELLO: return "HELLO";
    case MG_OPEN_CHANNEL: return "OPEN";
    case MG_SET_CHANNEL_INFO: return "SET_INFO";
    case MG_SET_CHANNEL_ENABLE: return "ENABLE";
    case MG_CLOSE_CHANNEL: return "CLOSE";
    case MG_EVENT: return "EVENT";
    case MG_SET_SESSION_ATTR: return "ATTR";
    default: return "UNKNOWN";
    }
}

// The request's own answer, and the text of its log line after the kind.
void answer(sim_state &st, sim_conn &conn, std::span<const uint8_t> req, sim_result &res, std::string &what)
{
    byte_reader r(req);
    const uint8_t code = r.u8();
    switch (code) {
    case MG_HELLO: {
        // Remembered for the connection's later requests: an MG_EVENT that comes after a hello
        // gets no answer.
        conn.main = true;
        res.reply = sim_hello_reply(st.cfg);
        return;
    }
    case MG_OPEN_CHANNEL: {
        mg_channel c;
        if (decode_mg_channel(req.subspan(1), c) < 0) {
            what = "bad";
            res.reply = error_reply("bad open request");
            return;
        }
        // Set before the checks below, so a refused open is logged with its full description. It
        // shows the addresses the peer sent, not the local ports given out further down.
        what = channel_text(c);
        // Ids are unique per connection only; two connections may both have a channel 1. The port
        // counter is in sim_state, shared by the connections that use that state.
        if (conn.channels.count(c.id)) {
            res.reply = error_reply("channel " + std::to_string(c.id) + " already open");
            return;
        }
        // Past the last pair of ports it starts again from the base.
        if (st.next_rtp_port > 65534)
            st.next_rtp_port = st.cfg.rtp_base;
        const int port = st.next_rtp_port;
        // A channel takes two ports, RTP and then RTCP: with the counter at 10000 it gets 10000
        // and 10001, and the next one starts at 10002. Closing a channel doesn't move the counter
        // back.
        st.next_rtp_port += 2;
        c.local_rtp = loopback(port);
        c.local_rtcp = loopback(port + 1);
        conn.channels[c.id] = c;
        res.reply = channel_reply(MG_OPEN_CHANNEL_REPLY, nullptr, c);
        return;
    }
    case MG_SET_CHANNEL_INFO: {
        const uint32_t id = r.le32();
        mg_channel c;
        if (r.failed() || decode_mg_channel(r.rest(), c) < 0) {
            what = "bad";
            res.reply = error_reply("bad set-info request");
            return;
        }
        // The channel is looked up by the id ahead of the block; the id inside the block is only
        // logged.
        what = "chan=" + std::to_string(id) + " " + channel_text(c);
        auto it = conn.channels.find(id);
        if (it == conn.channels.end()) {
            res.reply = error_reply("no channel " + std::to_string(id));
            return;
        }
        // A reference into the connection's map, so the assignments below change the stored
        // channel and the reply describes the merged result.
        mg_channel &m = it->second;
        if (c.kind == MG_KIND_RFC2833) {
            // Only the telephone-event payload type changes; the audio stays.
            if (c.format && m.format)
                what += " te_pt=" + std::to_string(c.format->pt);
        } else {
            // Kind and param are replaced every time, but an address or format the request leaves
            // out keeps its stored value. A request carrying just a remote RTP address therefore
            // leaves both local addresses as the open set them.
            m.kind = c.kind;
            m.param = c.param;
            for (auto [from, to] : {std::pair{&c.local_rtp, &m.local_rtp}, std::pair{&c.local_rtcp, &m.local_rtcp},
                                    std::pair{&c.remote_rtp, &m.remote_rtp},
                                    std::pair{&c.remote_rtcp, &m.remote_rtcp}})
                if (*from)
                    *to = *from;
            if (c.format)
                m.format = c.format;
        }
        res.reply = channel_reply(MG_SET_CHANNEL_INFO_REPLY, &id, m);
        return;
    }
    case MG_SET_CHANNEL_ENABLE: {
        const uint32_t id = r.le32();
        const int mode = r.u8();
        if (r.failed()) {
            what = "bad";
            res.reply = error_reply("bad enable request");
            return;
        }
        // The mode is only logged; an open channel accepts any value and stores nothing.
        what = "id=" + std::to_string(id) + " mode=" + std::to_string(mode);
        if (!conn.channels.count(id)) {
            res.reply = error_reply("no channel " + std::to_string(id));
            return;
        }
        res.reply = {MG_SET_CHANNEL_ENABLE_REPLY};
        return;
    }
    case MG_CLOSE_CHANNEL: {
        const uint32_t id = r.le32();
        if (r.failed()) {
            what = "bad";
            res.reply = error_reply("bad close request");
            return;
        }
        what = "id=" + std::to_string(id);
        // erase() returns how many entries it removed, so closing the same id twice gets an error
        // the second time.
        if (!conn.channels.erase(id)) {
            res.reply = error_reply("no channel " + std::to_string(id));
            return;
        }
        res.reply = {MG_CLOSE_CHANNEL_REPLY};
        return;
    }
    case MG_EVENT: {
        const int type = r.u8();
        const uint32_t id = r.le32();
        const int len = r.le16();
        // The length must be checked against the bytes left before first() below, which is
        // undefined beyond the end of the span. Bytes after the stated length are ignored.
        if (r.failed() || static_cast<size_t>(len) > r.remaining()) {
            what = "bad";
            res.reply = error_reply("bad event request");
            return;
        }
        what = "type=" + std::to_string(type) + " id=" + std::to_string(id) + " len=" + std::to_string(len) +
               " data=" + hex(r.rest().first(static_cast<size_t>(len)));
        // On the main connection an event is only logged. Clearing the answer flag also makes
        // sim_handle return before it looks at the configured silent, raw and error replies.
        if (conn.main) {
            what += " main";
            res.answer = false;
            return;
        }
        res.reply = {MG_EVENT_REPLY};
        return;
    }
    case MG_SET_SESSION_ATTR: {
        const int nlen = r.u8();
        // The length is a single byte, so a peer can ask for at most 255 characters here, and
        // likewise for the value.
        std::string name(static_cast<size_t>(nlen), '\0');
        r.raw(name.data(), name.size());
        const int vlen = r.u8();
        std::string value(static_cast<size_t>(vlen), '\0');
        r.raw(value.data(), value.size());
        if (r.failed()) {
            what = "bad";
            res.reply = error_reply("bad attribute request");
            return;
        }
        what = printable(name) + "=" + printable(value);
        res.reply = {MG_SET_SESSION_ATTR_REPLY};
        return;
    }
    default:
        what = "code=" + std::to_string(code) + " len=" + std::to_string(req.size());
        res.reply = error_reply("unknown request " + std::to_string(code));
        return;
    }
}

}  // namespace

// Matches whole words, case included. "all" gives 0, the key sim_handle falls back to when a
// request's own code has no entry; an unknown word gives -1.
int sim_kind_code(const std::string &word)
{
    static const std::pair<const char *, int> words[] = {
        {"all", 0},          {"hello", MG_HELLO},       {"open", MG_OPEN_CHANNEL},
        {"set-info", MG_SET_CHANNEL_INFO}, {"enable", MG_SET_CHANNEL_ENABLE}, {"close", MG_CLOSE_CHANNEL},
        {"event", MG_EVENT}, {"attr", MG_SET_SESSION_ATTR},
    };
    for (const auto &[w, code] : words)
        if (word == w)
            return code;
    return -1;
}

// Returns an empty vector if the configuration can't be described: too many devices or formats, an
// unknown device type, or a format that won't encode. Otherwise the full-size buffer is trimmed to
// the bytes written.
std::vector<uint8_t> sim_hello_reply(const sim_config &cfg)
{
    if (cfg.devices.size() > MG_MAX_DEVICES)
        return {};
    std::vector<uint8_t> r(MG_HELLO_REPLY_SIZE, 0);
    byte_writer w(r);
    w.u8(MG_HELLO_REPLY);
    w.text(cfg.name, MG_NAME_SIZE);
    w.u8(0);
    w.u8(0);
    w.u8(static_cast<uint32_t>(cfg.devices.size()));
    for (const device_info &d : cfg.devices) {
        // Finds the type number by comparing names over the known range; 0 means that none
        // matched.
        int type = 0;
        for (int t = MG_DEVICE_AUDIO; t <= MG_DEVICE_DATA; t++)
            if (d.type == mg_device_type_name(t))
                type = t;
        if (type == 0 || d.formats.size() > MG_MAX_FORMATS)
            return {};
        w.u8(static_cast<uint32_t>(type));
        w.text(d.name, MG_NAME_SIZE);
        w.u8(static_cast<uint32_t>(d.formats.size()));
        for (const media_fmt &f : d.formats) {
            // Each format takes a whole block, zeroed first, so bytes the encoder leaves alone go
            // out as 0.
            uint8_t block[MG_MEDIA_FMT_SIZE] = {};
            if (encode_media_fmt(f, block) < 0)
                return {};
            w.raw(block, sizeof block);
        }
    }
    if (w.failed())
        return {};
    r.resize(w.size());
    return r;
}

// Works out the normal answer first, then applies the configured overrides in the order silent,
// raw, error; the first that matches wins. An override for code 0 applies to every kind that gets
// this far.
sim_result sim_handle(sim_state &st, sim_conn &conn, std::span<const uint8_t> request)
{
    sim_result res;
    res.answer = true;
    // An empty request has no code byte to read; -1 stands in for it, and overrides set for 0
    // still match.
    const int code = request.empty() ? -1 : request[0];
    std::string what;
    // A request answered with an error changes nothing.
    const auto channels = conn.channels;
    const int next_port = st.next_rtp_port;
    answer(st, conn, request, res, what);
    res.log = std::to_string(conn.number) + " " + (request.empty() ? "EMPTY" : kind_name(code));
    if (!what.empty())
        res.log += " " + what;
    if (!res.answer)
        return res;
    // Silence withholds the reply but keeps the effects: after a silent open the channel exists,
    // and a repeat of it would be refused as already open.
    if (st.cfg.silent_on.count(code) || st.cfg.silent_on.count(0)) {
        res.answer = false;
        res.log += " silent";
        return res;
    }
    auto raw = st.cfg.raw_on.find(code);
    // The entry for the exact code comes before the one for 0: with raw replies for both "open"
    // and "all", an open gets its own and a close gets the general one.
    if (raw == st.cfg.raw_on.end())
        raw = st.cfg.raw_on.find(0);
    if (raw != st.cfg.raw_on.end()) {
        res.reply = raw->second;
        res.log += " raw";
        // Undoes what answer() did. If an open moved the port counter from 10000 to 10002, the
        // channel is dropped and the counter returns to 10000, so a retry gets the same ports.
        conn.channels = channels;
        st.next_rtp_port = next_port;
        return res;
    }
    auto err = st.cfg.error_on.find(code);
    if (err == st.cfg.error_on.end())
        err = st.cfg.error_on.find(0);
    if (err != st.cfg.error_on.end()) {
        res.reply = error_reply(err->second);
        res.log += " error";
        conn.channels = channels;
        st.next_rtp_port = next_port;
    }
    return res;
}
