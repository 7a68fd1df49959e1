/*
 * Drives the media gateway for a call: opens and closes its session, tells the channel which codec
 * and which addresses to use, and switches the channel between its modes. The channel functions
 * reach the gateway client through the call's line, build a request from the call's ids, fill it
 * from the SDP descriptions and hand it over. The shared state is the call's mg_session and
 * mg_channel, so a session has to be opened before settings or modes can be sent. Host names in a
 * peer's description end in sdp_c_addr_resolver, which turns them into IPv4 addresses.
 */
#include "phone/media.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/options.h"
#include "core/resolv.h"
#include "line/line.h"
#include "line/line_sdp.h"
#include "mg/mgcli.h"
#include "mg/mgmap.h"
#include "parser/sdp_message.h"
#include "parser/sip_util.h"
#include "phone/call.h"
#include "phone/ct_session.h"
#include "phone/phone.h"
#include "sip/alias.h"

namespace {

// The channel id that open_media gives a call. It has to be nonzero, because call_holds_media
// takes channel 0 as holding nothing.
constexpr int MEDIA_CHANNEL_ID = 1;

// The line and client of a call; false for a null call, a call without line
// (with "FUNCTION FAILED" when `loud`) or a line without client.
struct media_link {
    line *l = nullptr;
    mgcli *client = nullptr;
};

// A non-null client implies a non-null line here, so callers test only the client. A line without
// client gives no debug line, even when loud.
media_link reach(call *c, bool loud)
{
    line *l = call_line(c);
    if (!l && loud)
        DBG_ERR("FUNCTION FAILED\n");
    return l ? media_link{l, l->mgcli.get()} : media_link{};
}

// The caller's phone wins; otherwise it is found up the call's owner chain, which is what
// call_open_media depends on, since it passes no phone.
phone *phone_for(phone *ph, call *c) { return ph ? ph : phone_of(c); }

// Fills only the identity of the channel from the call. The caller adds addresses and format, and
// mg_channel must already be set in the call when this runs.
mg_channel channel_request(const call *c, int kind = MG_KIND_MEDIA)
{
    mg_channel req;
    req.id = static_cast<uint32_t>(c->mg_channel);
    req.param = MG_CHANNEL_PARAM;
    req.kind = kind;
    return req;
}

// The value of the first attribute `field` of section n, or nullptr.
const std::string *first_attr(const sdp_message *sdp, int n, const char *field)
{
    for (int k = 0; sdp_get_attribute(sdp, n, k); k++)
        if (sdp_attr_is(sdp, n, k, field))
            return sdp_get_attr_value(sdp, n, k);
    return nullptr;
}

// A whole decimal number; false for anything else.
template <typename T>
bool whole_number(std::string_view text, T &out)
{
    // from_chars takes no leading blank or plus sign and reports a value too large for T, and the
    // end check refuses trailing text. For a uint16_t port, 5004 passes while 65536 and 5004/2
    // fail.
    const char *end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && at == end && !text.empty();
}

// The number after the first "/" of an encoding name, 0 when none.
int clock_rate_of(std::string_view name)
{
    const auto slash = name.find('/');
    // For PCMU/8000 the slash is at 4, so the text 8000 is converted.
    return slash == std::string_view::npos ? 0 : sip_atoi(name.substr(slash + 1));
}

// An rtpmap value "PT NAME[/RATE...]" read within the value: the number,
// blanks, then the name up to the next blank.
bool read_rtpmap(std::string_view value, int &pt, std::string_view &name)
{
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t'; };
    size_t at = 0;
    while (at < value.size() && blank(value[at]))
        at++;
    const char *end = value.data() + value.size();
    auto [after, ec] = std::from_chars(value.data() + at, end, pt);
    if (ec != std::errc())
        return false;
    at = static_cast<size_t>(after - value.data());
    while (at < value.size() && blank(value[at]))
        at++;
    size_t stop = at;
    while (stop < value.size() && !blank(value[stop]))
        stop++;
    // The name is a view into value, so the caller's text must outlive it. From "97 iLBC/8000"
    // come pt 97 and the name iLBC/8000; from "97" alone the name is empty and the result is
    // false.
    name = value.substr(at, stop - at);
    return !name.empty();
}

// The codec that a description shares with the gateway.
struct codec_choice {
    mg_map_row *row = nullptr;
    int pt = 0;
    int clock_rate = 0;
    int ptime = 0;
};

// By payload number first, then by rtpmap name, section by section; the
// payload type and clock rate are those of the match itself.
bool codec_search(const sdp_message *sdp, codec_choice &out)
{
    // A section without a match does not end the search; the next audio section is tried. True is
    // returned only with out.row set, which audio_format relies on when it dereferences the row.
    for (int n = 0; sdp_endof_media(sdp, n) == 0; n++) {
        if (!sdp_media_is(sdp, n, "audio"))
            continue;
        for (int k = 0; const std::string *format = sdp_get_payload(sdp, n, k); k++) {
            int number = 0;
            // The row is assigned inside the test, so a number unknown to the map leaves it null
            // and the rtpmap pass below still runs.
            if (!whole_number(*format, number) || !(out.row = mg_map_find_by_pt(number)))
                continue;
            DBG("find payload type: %s\n", format->c_str());
            out.pt = out.row->pt;
            out.clock_rate = clock_rate_of(out.row->rtpmap);
            break;
        }
        // Runs only when no payload number matched, because out.row is then still null; the same
        // test ends the loop after the first rtpmap hit.
        for (int k = 0; !out.row && sdp_get_attribute(sdp, n, k); k++) {
            const std::string *value = sdp_get_attr_value(sdp, n, k);
            if (!sdp_attr_is(sdp, n, k, "rtpmap") || !value)
                continue;
            DBG("attribute:%s=%s\n", sdp_get_attr_field(sdp, n, k)->c_str(), value->c_str());
            int pt = 0;
            std::string_view name;
            if (!read_rtpmap(*value, pt, name))
                continue;
            DBG("li_type=%d\n", pt);
            if (!(out.row = mg_map_find_by_rtpmap(name)))
                continue;
            // The number comes from the description, not from the row: with rtpmap 97 and a row
            // whose own pt is 98, 97 is kept, since RTP packets carry the number the description
            // assigned.
            out.pt = pt;
            // A rate written in the attribute wins; a bare name without a slash takes the rate
            // from the row's rtpmap.
            out.clock_rate = name.find('/') != std::string_view::npos ? clock_rate_of(name)
                                                                      : clock_rate_of(out.row->rtpmap);
        }
        if (out.row) {
            const std::string *ptime = first_attr(sdp, n, "ptime");
            if (ptime)
                DBG("ptime = %s\n", ptime->c_str());
            // Zero stands for no packet time, and audio_format then falls back on the row's frames
            // per packet.
            out.ptime = ptime ? sip_atoi(*ptime) : 0;
            return true;
        }
    }
    DBG("No match codec with MG\n");
    return false;
}

// Merges the row's frame data with the payload number, rate and packet time found by codec_search.
// The row must be non-null, so this may run only after a successful search.
media_fmt audio_format(const codec_choice &codec)
{
    const mg_map_row &r = *codec.row;
    media_fmt f;
    f.name = r.gw_name;
    f.pt = codec.pt;
    // A negative rate would turn into a huge unsigned number, so it becomes 0 first.
    f.clock_rate = static_cast<uint32_t>(std::max(codec.clock_rate, 0));
    f.frame_bytes = static_cast<uint16_t>(r.frame_bytes);
    // The frame length is a divisor in the other branch, so a row without a positive one has to
    // take its fixed packet size here.
    if (codec.ptime == 0 || r.frame_ms <= 0) {
        f.frames_per_packet = static_cast<uint16_t>(r.frames_per_packet);
    } else {
        // Whole frames nearest the packet time, at least one.
        const long long frames = (r.frame_ms / 2 + static_cast<long long>(codec.ptime)) / r.frame_ms;
        // With 20 ms frames a ptime of 30 gives (10 + 30) / 20 = 2 frames, and a ptime of 5 gives
        // 15 / 20 = 0, raised to 1. The upper bound keeps the count within uint16_t.
        f.frames_per_packet = static_cast<uint16_t>(std::clamp(frames, 1LL, 65535LL));
    }
    f.frame_ms = static_cast<uint16_t>(r.frame_ms);
    return f;
}

// The T.38 parameters of every image section, a later value replacing an
// earlier one; 0 when absent.
struct t38_params {
    unsigned long version = 0;
    unsigned long max_buffer = 0;
    unsigned long max_datagram = 0;
    int fec = 0;
};

// Values persist across sections because p lives outside both loops. The numbers are read with
// base 0, so 0x10 is 16 and 010 is 8; text without a number gives 0.
t38_params t38_read(const sdp_message *sdp)
{
    t38_params p;
    for (int n = 0; sdp_endof_media(sdp, n) == 0; n++) {
        if (!sdp_media_is(sdp, n, "image"))
            continue;
        for (int k = 0; sdp_get_attribute(sdp, n, k); k++) {
            const std::string *v = sdp_get_attr_value(sdp, n, k);
            // An attribute without value still needs a real string, because strtoul cannot take a
            // null pointer.
            const char *value = v ? v->c_str() : "";
            if (sdp_attr_is(sdp, n, k, "T38FaxVersion"))
                p.version = strtoul(value, nullptr, 0);
            else if (sdp_attr_is(sdp, n, k, "T38FaxMaxBuffer"))
                p.max_buffer = strtoul(value, nullptr, 0);
            else if (sdp_attr_is(sdp, n, k, "T38FaxMaxDatagram"))
                p.max_datagram = strtoul(value, nullptr, 0);
            else if (sdp_attr_is(sdp, n, k, "T38FaxUdpEC"))
                p.fec = sip_strcasecmp(value, "t38UDPFEC") == 0 ? 1 : 0;
        }
    }
    return p;
}

// Reuses the general fields of media_fmt for fax: the version travels in pt, the flags in
// bit_rate, the buffer size in frame_bytes, the datagram size in samples_per_frame and the error
// correction choice in frames_per_packet. Whoever reads the format must decode them the same way.
media_fmt t38_format(const t38_params &p, int flags)
{
    media_fmt f;
    f.name = "t38fax";
    f.pt = static_cast<int>(p.version);
    f.bit_rate = static_cast<uint32_t>(flags);
    f.clock_rate = 1;  // rate management: transferredTCF
    f.frame_bytes = static_cast<uint16_t>(p.max_buffer);
    f.samples_per_frame = static_cast<uint16_t>(p.max_datagram);
    f.frames_per_packet = static_cast<uint16_t>(p.fec);
    f.frame_ms = 0;
    return f;
}

// The first section of `type`, or -1; with `trace` a debug line per section
// looked at.
int first_section(const sdp_message *sdp, const char *type, bool trace = false)
{
    // A section is traced before it is compared, so the matching one is logged too.
    for (int n = 0; sdp_endof_media(sdp, n) == 0; n++) {
        if (trace)
            DBG("media %s\n", sdp_get_media_type(sdp, n) ? sdp_get_media_type(sdp, n)->c_str() : "(null)");
        if (sdp_media_is(sdp, n, type))
            return n;
    }
    return -1;
}

// The remote's audio section that our answers accept: the first audio
// section that the answer builders keep (RTP/SAVP ones leave the answer, so
// media sent there would go to a section we refused).
int remote_audio_section(const sdp_message *sdp)
{
    for (int n = 0; sdp_endof_media(sdp, n) == 0; n++)
        if (sdp_media_is(sdp, n, "audio") && !sdp_media_is_stripped(sdp, n))
            return n;
    return -1;
}

// The RTP and RTCP ends of a section: its own first connection address, else
// the session's, and its port (RTCP one above).
struct media_ends {
    std::optional<sockaddr_in> rtp;
    std::optional<sockaddr_in> rtcp;
};

// False as well when the section has no port text; the uint16_t target makes whole_number refuse a
// port above 65535.
bool section_port(const sdp_message *sdp, int n, uint16_t &port)
{
    const std::string *text = sdp_get_media_port(sdp, n);
    return text && whole_number(*text, port);
}

const std::string *section_address(const sdp_message *sdp, int n)
{
    const std::string *a = sdp_get_conn_addr(sdp, n, 0);
    return a ? a : sdp_get_conn_addr(sdp, -1, 0);
}

// The address is already in network order and the port is in host order, so only the port is
// converted. Port 5004 gives RTP 5004 and RTCP 5005.
media_ends ends_at(in_addr address, uint16_t port)
{
    sockaddr_in rtp{};
    rtp.sin_family = AF_INET;
    rtp.sin_addr = address;
    rtp.sin_port = htons(port);
    sockaddr_in rtcp = rtp;
    rtcp.sin_port = htons(static_cast<uint16_t>(port + 1));
    return {rtp, rtcp};
}

// Our own ends: the address must be dotted text.
media_ends local_ends(const sdp_message *sdp, int n)
{
    uint16_t port = 0;
    const std::string *text = section_address(sdp, n);
    in_addr a{};
    // A search without match passes n = -1, which ends here. A failure leaves both ends empty,
    // never just one of the two.
    if (n < 0 || !section_port(sdp, n, port) || !text || inet_pton(AF_INET, text->c_str(), &a) != 1)
        return {};
    return ends_at(a, port);
}

// The peer's ends: with --nat-fw the host of the dialog's remote target
// stands for the address; a host name goes to the resolver, and an address
// that cannot be had stays 0.0.0.0.
media_ends remote_ends(phone *ph, call *c, const sdp_message *sdp, int n)
{
    uint16_t port = 0;
    // Without a usable port there are no ends at all, whatever the address; an address that fails
    // later still gives both ends with their ports set.
    if (n < 0 || !section_port(sdp, n, port))
        return {};
    const std::string *text = section_address(sdp, n);
    std::string host = text ? *text : "";
    // The dialog's host replaces the SDP address before any parsing, so a name from there goes to
    // the resolver as well. A call without dialog keeps the SDP address.
    if (cmdline.nat_fw && c->dialog)
        if (const sip_str *target = sip_uri_get_host(sip_from_get_url(c->dialog->remote_target.get()))) {
            host = *target;
            DBG("remote_rtp_addr=%s\n", host.c_str());
        }
    sockaddr_in out{};
    // The result is ignored because out starts zeroed and a failed look-up does not touch it. This
    // may block the caller for the length of a look-up.
    if (inet_pton(AF_INET, host.c_str(), &out.sin_addr) != 1 && !host.empty())
        sdp_c_addr_resolver(ph, host.c_str(), &out, c->alias);
    return ends_at(out.sin_addr, port);
}

void set_remote(mg_channel &req, const media_ends &e)
{
    req.remote_rtp = e.rtp;
    req.remote_rtcp = e.rtcp;
}

void set_local(mg_channel &req, const media_ends &e)
{
    req.local_rtp = e.rtp;
    req.local_rtcp = e.rtcp;
}

std::string address_text(const std::optional<sockaddr_in> &ep)
{
    // Starts as a dash so that logging a channel without this end still prints something.
    char text[INET_ADDRSTRLEN] = "-";
    if (ep)
        inet_ntop(AF_INET, &ep->sin_addr, text, sizeof text);
    return text;
}

void set_attr(line *l, call *c, const char *name, const char *value)
{
    (void)mg_set_session_attr(l->mgcli.get(), c->mg_session, name, value);
}

// Closes what the call holds and forgets it.
void release_session(call *c, mgcli *client)
{
    // Closing needs the old id, so it is cleared only afterwards. It is cleared even without a
    // client, and a second release then finds no session and sends nothing.
    if (call_holds_media(c) && client)
        (void)mg_close_session(client, c->mg_session);
    c->mg_session = -1;
}

// Covers the active call, the pending ones and both legs of each ct_session. Null calls are fine,
// since call_holds_media refuses them.
bool line_holds_session(line *l, int id)
{
    const auto holds = [id](const call *c) { return call_holds_media(c) && c->mg_session == id; };
    if (holds(l->call))
        return true;
    for (const call *c : l->pending)
        if (holds(c))
            return true;
    for (const ct_session *s : l->ct_sessions)
        if (holds(s->first_call) || holds(s->second_call))
            return true;
    return false;
}

// After a failed creation: the gateway may be out of sessions, so those left
// behind go, but not the sessions of the line's held, waiting and transfer calls.
void close_unheld_sessions(line *l, mgcli *client)
{
    // Session ids are indexes into the client's table, so the walk starts at 0 and skips the empty
    // entries.
    for (int id = 0; id < MGCLI_MAX_SESSIONS; id++)
        if (client->sessions[static_cast<size_t>(id)] && !line_holds_session(l, id))
            (void)mg_close_session(client, id);
}

// Creates the session, then opens its channel. If either step fails the call ends up without a
// session; a call without client is left untouched.
int open_media(phone *ph, call *c, bool crypt)
{
    const auto [l, client] = reach(c, true);
    if (!client)
        return -1;
    DBG("open media\n");
    c->mg_session = mg_create_session(client, 0);
    if (c->mg_session < 0) {
        DBG_ERR("call media gateway create session fail! release all session....\n");
        // The failed id becomes a plain -1, which matches no index in the sweep that follows. The
        // sweep can only help a later attempt; this one still fails.
        c->mg_session = -1;
        close_unheld_sessions(l, client);
        return -1;
    }
    DBG("session id = %d\n", c->mg_session);
    // Must precede channel_request, which copies it, and release_session, which closes the session
    // only if the channel is nonzero.
    c->mg_channel = MEDIA_CHANNEL_ID;
    if (crypt)
        phone_set_crypt_session_attrs(l, c);
    mg_channel req = channel_request(c);
    // The RTCP end starts as the server address until set_remote supplies the peer's own in a
    // later request; without a phone it is not filled in.
    if (phone *p = phone_for(ph, c))
        req.remote_rtcp = p->server_addr;
    if (mg_open_channel(client, c->mg_session, req, 0) < 0) {
        DBG_ERR("open channel error!\n");
        release_session(c, client);
        return -1;
    }
    return 0;
}

// Uses the quiet lookup, so a call without line fails without a debug line. A negative gateway
// result becomes -1.
int set_mode(call *c, int mode)
{
    const auto [l, client] = reach(c, false);
    if (!client)
        return -1;
    return mg_set_channel_enable(client, c->mg_session, c->mg_channel, mode) < 0 ? -1 : 0;
}

}  // namespace

// Session id 0 is valid, so the test is >= 0 and -1 means none. Releasing a session leaves
// mg_channel set, so the channel alone does not prove that media is held.
bool call_holds_media(const call *c) { return c && c->mg_channel != 0 && c->mg_session >= 0; }

void fast_crypt_set_session_attr(line *l, call *c)
{
    if (!cmdline.fast_crypt || !l || !c || !c->remote_sdp)
        return;
    // Only section 0 is asked. Without a key type there, this setter sends nothing.
    const std::string *method = sdp_get_key_type(c->remote_sdp.get(), 0);
    if (!method)
        return;
    DBG("ls_ktype=%s\n", method->c_str());
    set_attr(l, c, "crypt", *method == SDP_ACRYPT_METHOD ? SDP_ACRYPT_METHOD : "");
}

void vos_crypt_set_session_attr(line *l, call *c)
{
    if (!cmdline.vos_crypt || !l || !c)
        return;
    set_attr(l, c, "callReferenceValue", std::to_string(c->vos_ref).c_str());
    set_attr(l, c, "crypt", "VOS2000");
}

void n2c_crypt_set_session_attr(line *l, call *c)
{
    if (cmdline.n2c_crypt && l && c)
        set_attr(l, c, "crypt", "N2C");
}

void ecm_crypt_set_session_attr(line *l, call *c)
{
    if (cmdline.ecm_crypt && l && c)
        set_attr(l, c, "crypt", "ECM");
}

void xor_crypt_set_session_attr(line *l, call *c)
{
    if (cmdline.xor_crypt && l && c)
        set_attr(l, c, "crypt", "XOR");
}

// Each setter checks its own option, so with no option set this sends nothing. All five write the
// attribute named crypt, so when several options are on, the last one in this order is sent last.
// Repeated calls matter: the fast_crypt setter does nothing until remote_sdp is there, which may
// be after the session was opened.
void phone_set_crypt_session_attrs(line *l, call *c)
{
    fast_crypt_set_session_attr(l, c);
    vos_crypt_set_session_attr(l, c);
    n2c_crypt_set_session_attr(l, c);
    ecm_crypt_set_session_attr(l, c);
    xor_crypt_set_session_attr(l, c);
}

int phone_open_media(phone *ph, call *c) { return open_media(ph, c, true); }

// No phone is passed, so the server address comes through the owner chain; the crypt attributes
// are left to later steps such as phone_enable_media.
int call_open_media(call *c) { return open_media(nullptr, c, false); }

// Looks up the line directly instead of through reach, so that a line without client still gets
// the call's session id cleared by release_session.
int phone_close_media(phone *, call *c)
{
    DBG_CHECKPOINT();
    DBG("phone close media\n");
    line *l = call_line(c);
    if (!l)
        return -1;
    release_session(c, l->mgcli.get());
    return 0;
}

int call_close_media(call *c)
{
    DBG("call close media\n");
    line *l = call_line(c);
    if (!l)
        return -1;
    release_session(c, l->mgcli.get());
    return 0;
}

// Sends a further request for the same channel, of kind MG_KIND_RFC2833, with the payload number
// the peer gave for telephone events. A peer that offers none gives -1, which the audio setup
// functions ignore, so their audio settings still stand.
int phone_set_rfc2833_channel_info(phone *, call *c)
{
    DBG_CHECKPOINT();
    const auto [l, client] = reach(c, true);
    if (!client)
        return -1;
    const int pt = c->remote_sdp ? sdp_get_telephone_event_pt(c->remote_sdp.get(), "audio") : -1;
    if (pt < 0) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    DBG("name:%s payload type:%d\n", "rfc2833", pt);
    mg_channel req = channel_request(c, MG_KIND_RFC2833);
    req.format = media_fmt{};
    req.format->name = "rfc2833";
    req.format->pt = pt;
    return mg_set_channel_info(client, c->mg_session, c->mg_channel, req) < 0 ? -1 : 0;
}

// Sets up the channel from the peer's description: codec and remote ends first, telephone events
// last. It does not enable the channel; phone_enable_media does that.
int phone_set_channel_info(phone *ph, call *c)
{
    DBG_CHECKPOINT();
    const auto [l, client] = reach(c, true);
    if (!client)
        return -1;
    phone_set_crypt_session_attrs(l, c);
    const sdp_message *remote = c->remote_sdp.get();
    if (!remote) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    codec_choice codec;
    if (!codec_search(remote, codec))
        return -1;
    DBG("name=%s %s\n", codec.row->rtpmap, codec.row->gw_name.c_str());
    mg_channel req = channel_request(c);
    const int n = remote_audio_section(remote);
    set_remote(req, remote_ends(phone_for(ph, c), c, remote, n));
    // Without a usable audio section in the local description the local ends stay empty and the
    // request is sent all the same, unlike phone_set_t38_channel_info, which refuses.
    set_local(req, local_ends(c->local_sdp.get(), first_section(c->local_sdp.get(), "audio")));
    req.format = audio_format(codec);
    DBG("addr:%s  port:%s  type:%d type_name:%s rate:%d\n", address_text(req.remote_rtp).c_str(),
        sdp_get_media_port(remote, n) ? sdp_get_media_port(remote, n)->c_str() : "(null)", codec.pt,
        req.format->name.c_str(), codec.clock_rate);
    if (mg_set_channel_info(client, c->mg_session, c->mg_channel, req) < 0)
        return -1;
    (void)phone_set_rfc2833_channel_info(ph, c);
    return 0;
}

// Chooses the codec from our side of the exchange, either the stored local description or one
// built here from the remote, but takes the ends from the remote. A nonzero no_enable sets up the
// channel without switching it on.
int phone_init_media(phone *ph, call *c, int use_local, int no_enable)
{
    DBG("phone init media\n");
    const auto [l, client] = reach(c, true);
    if (!client)
        return -1;
    phone_set_crypt_session_attrs(l, c);
    // Owns the built description until return, because searched only points to it. It is not
    // stored in the call.
    std::unique_ptr<sdp_message> fresh;
    const sdp_message *searched = c->local_sdp.get();
    if (!use_local) {
        fresh = line_create_local_sdp(l, c->remote_sdp.get());
        searched = fresh.get();
    }
    if (!searched) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    codec_choice codec;
    if (!codec_search(searched, codec))
        return -1;
    mg_channel req = channel_request(c);
    const sdp_message *remote = c->remote_sdp.get();
    set_remote(req, remote_ends(phone_for(ph, c), c, remote, remote_audio_section(remote)));
    req.format = audio_format(codec);
    if (mg_set_channel_info(client, c->mg_session, c->mg_channel, req) < 0)
        return -1;
    // Enabling comes after the channel info is accepted, so media starts with the codec and ends
    // already in place.
    if (!no_enable && mg_set_channel_enable(client, c->mg_session, c->mg_channel, MG_CHAN_ENABLE) < 0)
        return -1;
    (void)phone_set_rfc2833_channel_info(ph, c);
    return 0;
}

int phone_set_t38_channel_info(phone *ph, call *c, int flags)
{
    DBG_CHECKPOINT();
    const auto [l, client] = reach(c, true);
    if (!client)
        return -1;
    const sdp_message *remote = c->remote_sdp.get();
    if (!remote) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    phone_set_crypt_session_attrs(l, c);
    mg_channel req = channel_request(c);
    set_remote(req, remote_ends(phone_for(ph, c), c, remote, first_section(remote, "image", true)));
    req.format = t38_format(t38_read(remote), flags);
    DBG("name:%s\n", req.format->name.c_str());
    const sdp_message *local = c->local_sdp.get();
    set_local(req, local_ends(local, first_section(local, "image")));
    // A missing image section or an unusable port on either side stops here, before the gateway is
    // asked and with c->t38 unchanged.
    if (!req.remote_rtp || !req.local_rtp) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    // Cleared before the request, so it is 0 after a refused request too.
    c->t38 = 0;
    if (mg_set_channel_info(client, c->mg_session, c->mg_channel, req) < 0) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    return 0;
}

// use_local selects only where the fax parameters come from; the ends are taken from the remote
// description in both cases, and no local ends are set.
int phone_init_t38_media(phone *ph, call *c, int use_local, int flags)
{
    DBG("phone init T38Fax media\n");
    const auto [l, client] = reach(c, true);
    if (!client)
        return -1;
    if (use_local)
        DBG("use local sdp\n");
    else
        DBG("use remote sdp\n");
    const sdp_message *params = use_local ? c->local_sdp.get() : c->remote_sdp.get();
    if (!params) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    mg_channel req = channel_request(c);
    req.format = t38_format(t38_read(params), flags);
    phone_set_crypt_session_attrs(l, c);
    const sdp_message *remote = c->remote_sdp.get();
    set_remote(req, remote_ends(phone_for(ph, c), c, remote, first_section(remote, "image")));
    if (!req.remote_rtp) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    c->t38 = 0;
    DBG("fmt.name=%s\n", req.format->name.c_str());
    // The short circuit keeps the channel from being enabled when its settings were refused.
    if (mg_set_channel_info(client, c->mg_session, c->mg_channel, req) < 0 ||
        mg_set_channel_enable(client, c->mg_session, c->mg_channel, MG_CHAN_ENABLE) < 0)
        return -1;
    return 0;
}

// Sends the crypt attributes first, so they are in place before the channel is enabled.
int phone_enable_media(phone *, call *c)
{
    DBG("enable media\n");
    line *l = call_line(c);
    if (l)
        phone_set_crypt_session_attrs(l, c);
    return set_mode(c, MG_CHAN_ENABLE);
}

int phone_disable_media(phone *, call *c)
{
    DBG_CHECKPOINT();
    return set_mode(c, MG_CHAN_DISABLE);
}

// Goes through the disabled state before conference mode. If the second step fails, nothing here
// enables the channel again.
int phone_enable_media_conf(phone *, call *c)
{
    if (set_mode(c, MG_CHAN_DISABLE) < 0) {
        DBG_ERR("disable media error!\n");
        return -1;
    }
    if (set_mode(c, MG_CHAN_CONF) < 0) {
        DBG_ERR("enable conference error!\n");
        return -1;
    }
    return 0;
}

// Closes only the channel. The call keeps both ids, so call_holds_media stays true and the session
// still has to be closed by phone_close_media or call_close_media.
int phone_close_channel(phone *, call *c)
{
    const auto [l, client] = reach(c, false);
    if (!client)
        return -1;
    return mg_close_channel(client, c->mg_session, c->mg_channel) < 0 ? -1 : 0;
}

inline constexpr int SDP_RESOLVE_SECONDS = 5;

// A dotted address, or an entry of the cache.
static std::optional<uint32_t> address_at_hand(resolver *res, const std::string &host)
{
    in_addr dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1)
        return dotted.s_addr;
    // The cache answers 0 for no entry, so 0 is turned into nullopt; a dotted zero address has
    // already been accepted above.
    const uint32_t cached = res ? resolver_cache_lookup(res, host.c_str()) : 0;
    return cached ? std::optional<uint32_t>(cached) : std::nullopt;
}

static std::string host_part(const char *text)
{
    const std::string host(text);
    // Without a colon find gives npos and substr keeps the whole text; "host:5070" gives "host".
    return host.substr(0, host.find(':'));
}

int sdp_c_addr_resolver(phone *p, const char *host, sockaddr_in *out, alias *a)
{
    if (!host || !out)
        return -1;
    // Without a phone there is no resolver, so both the cache and the look-up are skipped and only
    // dotted text, of the host or the proxy, can succeed.
    app *owner = p ? app_of(p) : nullptr;
    resolver *res = owner ? &owner->resolver : nullptr;
    const std::string name = host_part(host);
    std::optional<uint32_t> address = address_at_hand(res, name);
    // The blocking look-up is the last resort for the host itself; an empty name is never asked
    // for.
    if (!address && res && !name.empty()) {
        uint32_t looked_up = 0;
        if (resolver_instant_go(res, name.c_str(), &looked_up, SDP_RESOLVE_SECONDS, 0) == 0)
            address = looked_up;
        else
            DBG_ERR("get server domain %s error!", name.c_str());
    }
    // The proxy gets no look-up of its own, so one call waits for a single look-up at most.
    if (!address && a)
        address = address_at_hand(res, host_part(a->proxy.c_str()));
    if (!address)
        return -1;
    out->sin_addr.s_addr = *address;
    return 0;
}
