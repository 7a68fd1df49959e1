#include "line/line_sdp.h"

#include <arpa/inet.h>

#include <charconv>
#include <ctime>
#include <span>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/options.h"
#include "core/shared_buffer.h"
#include "line/line.h"
#include "mg/mgproto.h"
#include "parser/sdp_parse.h"
#include "parser/sdp_print.h"
#include "parser/sdpneg.h"
#include "parser/sip_util.h"
#include "phone/call.h"
#include "phone/phone.h"
#include "sip/alias.h"

int sdp_ptime = -1;

namespace {

int media_count(const sdp_message *sdp)
{
    int n = 0;
    while (sdp_endof_media(sdp, n) == 0)
        n++;
    return n;
}

int attr_count(const sdp_message *sdp, int n)
{
    int k = 0;
    while (sdp_get_attribute(sdp, n, k))
        k++;
    return k;
}

int payload_count(const sdp_message *sdp, int n)
{
    int k = 0;
    while (sdp_get_payload(sdp, n, k))
        k++;
    return k;
}

// The value of the first rtpmap of section n that names telephone-event.
const std::string *te_rtpmap(const sdp_message *sdp, int n)
{
    for (int k = 0; sdp_get_attribute(sdp, n, k); k++) {
        const std::string *v = sdp_get_attr_value(sdp, n, k);
        if (sdp_attr_is(sdp, n, k, "rtpmap") && v && v->find("telephone-event") != std::string::npos)
            return v;
    }
    return nullptr;
}

const char *text_or_null(const sdp_text &t) { return t ? t->c_str() : "(null)"; }

std::string now_text() { return std::to_string(static_cast<long long>(time(nullptr))); }

const sdpneg_table *codec_table(line *l, alias *account)
{
    if (cmdline.alias_codec && account && account->codecs)
        return account->codecs.get();
    return l->sdpneg.get();
}

// Origin, session name and session connection for `address`.
void set_session_lines(sdp_message *sdp, line *l, const std::string &address)
{
    const phone *ph = phone_of(l);
    const bool agent = ph && ph->user_agent;
    const std::string now = now_text();
    sdp_set_origin(sdp, agent ? *ph->user_agent : "ZUK", now, now, "IN", "IP4", address);
    sdp_set_session_name(sdp, agent ? *ph->user_agent : "ZUK Session");
    sdp_add_connection(sdp, -1, "IN", "IP4", address);
}

// "Only telephone-event was matched": the line judges by a single section
// with a single attribute, the call by a single section with a single format.
bool only_telephone_event(const sdp_message *answer, const sdp_answer_rules &rules)
{
    const std::string *te = te_rtpmap(answer, 0);
    if (media_count(answer) != 1 || !te)
        return false;
    if (!rules.dtmf_only_by_format)
        return attr_count(answer, 0) == 1;
    const std::string *format = sdp_get_payload(answer, 0, 0);
    return payload_count(answer, 0) == 1 && sip_atoi(*format) == sip_atoi(*te);
}

// The origin version as a number; 0 when it is none.
long long version_number(const sdp_text &version)
{
    long long v = 0;
    if (version)
        std::from_chars(version->data(), version->data() + version->size(), v);
    return v;
}

}  // namespace

bool sdp_media_is(const sdp_message *sdp, int n, const char *type)
{
    const std::string *t = sdp_get_media_type(sdp, n);
    return t && sip_strcasecmp(*t, type) == 0;
}

bool sdp_attr_is(const sdp_message *sdp, int n, int k, const char *field)
{
    const std::string *f = sdp_get_attr_field(sdp, n, k);
    return f && sip_strcasecmp(*f, field) == 0;
}

bool sdp_media_is_stripped(const sdp_message *sdp, int n)
{
    const sdp_media *m = sdp_get_media(sdp, n);
    return m && (sdp_media_is(sdp, n, "video") || (m->protocol && sip_strcasecmp(*m->protocol, "RTP/SAVP") == 0));
}

void sdp_strip_answer_media(sdp_message *sdp)
{
    for (int n = 0; sdp_endof_media(sdp, n) == 0;) {
        sdp_get_media(sdp, n)->port = "0";
        if (sdp_media_is_stripped(sdp, n))
            sip_list_remove(sdp->media, n);
        else
            n++;
    }
}

int sdp_get_ptime(const sdp_message *sdp)
{
    int ptime = 0;
    for (int n = 0; sdp_endof_media(sdp, n) == 0 && ptime <= 0; n++) {
        if (!sdp_media_is(sdp, n, "audio"))
            continue;
        for (int k = 0; sdp_get_attribute(sdp, n, k); k++) {
            if (!sdp_attr_is(sdp, n, k, "ptime"))
                continue;
            const std::string *v = sdp_get_attr_value(sdp, n, k);
            DBG("ptime = %s\n", v ? v->c_str() : "(null)");
            ptime = v ? sip_atoi(*v) : 0;
            break;
        }
    }
    return ptime;
}

void sdp_ptime_from_remote(const sdp_message *remote)
{
    const int p = sdp_get_ptime(remote);
    sdp_ptime = p < 1 ? cmdline.ptime : p > 199 ? 20 : p;
}

int sdp_get_telephone_event_pt(const sdp_message *sdp, const char *media_type, const char *)
{
    if (!media_type)
        return -1;
    for (int n = 0; sdp_endof_media(sdp, n) == 0; n++)
        if (sdp_media_is(sdp, n, media_type))
            if (const std::string *v = te_rtpmap(sdp, n))
                return sip_atoi(*v);
    return -1;
}

void sdp_set_acrypt_key(sdp_message *local, const sdp_message *remote)
{
    if (!cmdline.fast_crypt || !local || !remote)
        return;
    const std::string *method = sdp_get_key_type(remote, 0);
    if (!method)
        return;
    DBG("ls_ktype=%s\n", method->c_str());
    if (*method == SDP_ACRYPT_METHOD)
        sdp_set_key(local, 0, SDP_ACRYPT_METHOD);
}

int sdp_add_dtmf_fmtp_ptime(sdp_message *sdp)
{
    for (int n = 0; sdp_endof_media(sdp, n) == 0; n++) {
        if (!sdp_media_is(sdp, n, "audio"))
            continue;
        if (const std::string *te = te_rtpmap(sdp, n))
            sdp_add_attribute(sdp, n, "fmtp", std::to_string(sip_atoi(*te)) + " 0-15");
        if (sdp_ptime > 0)
            sdp_add_attribute(sdp, n, "ptime", std::to_string(sdp_ptime));
    }
    return 0;
}

bool sdp_media_address(call *c, bool wan, std::string &address, int &port)
{
    mg_channel *channel = call_get_channel_info(c);
    if (!channel || !channel->local_rtp)
        return false;
    std::optional<sockaddr_in> &rtp = channel->local_rtp;
    in_addr a{};
    if (wan && cmdline.proxy_mode && cmdline.wan_addr && inet_pton(AF_INET, cmdline.wan_addr->c_str(), &a) == 1)
        rtp->sin_addr = a;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &rtp->sin_addr, text, sizeof text);
    address = text;
    port = ntohs(rtp->sin_port);
    return true;
}

std::unique_ptr<sdp_message> sdp_new_description(line *l, const std::string &address)
{
    std::unique_ptr<sdp_message> sdp;
    if (sdp_init(sdp) != 0 || !sdp) {
        DBG_ERR("sdp message init error!\n");
        return nullptr;
    }
    sdp_set_version(sdp.get(), "0");
    set_session_lines(sdp.get(), l, address);
    sdp_add_time(sdp.get(), "0", "0");
    return sdp;
}

std::unique_ptr<sdp_message> sdp_build_answer(line *l, call *c, const sdp_message *remote,
                                              const sdp_answer_rules &rules)
{
    std::string address;
    int port = 0;
    const sdpneg_table *table = l ? codec_table(l, rules.account) : nullptr;
    if (!remote || !table || !sdp_media_address(c, true, address, port))
        return nullptr;
    std::unique_ptr<sdp_message> answer;
    if (sdp_init(answer) != 0 || !answer) {
        DBG_ERR("sdp message init error!\n");
        return nullptr;
    }
    // The skeleton is complete up to the first line that did not fit; what
    // stands is answered.
    std::vector<char> spare;
    std::span<char> text;
    if (shared_buffer) {
        text = std::span<char>(reinterpret_cast<char *>(shared_buffer), SHARED_BUFFER_SIZE);
    } else {
        spare.resize(SHARED_BUFFER_SIZE);
        text = spare;
    }
    text[0] = '\0';
    (void)sdpneg_prepare_answer(table, remote, text);
    if (sdp_parse(*answer, text.data()) != 0) {
        DBG_ERR("sdp parse error!\n");
        return nullptr;
    }

    // The first section that can carry our audio: video and RTP/SAVP
    // sections leave the answer below, so codecs put there would be lost.
    int n = 0;
    bool matched = false;
    sdpneg_matches audio{}, video{};
    const sdp_media *t38 = nullptr, *application = nullptr;
    for (; sdpneg_match_media(table, remote, audio, video, t38, application, n) == 0; n++) {
        if (!audio[0] || sdp_media_is_stripped(remote, n))
            continue;
        for (const sdp_media *codec : audio) {
            if (!codec)
                break;
            DBG("media:%s:%s:%s\n", text_or_null(codec->media_type), text_or_null(codec->port),
                text_or_null(codec->protocol));
            if (sdpneg_complete_answer(table, remote, answer.get(), codec, n) != 0) {
                DBG_ERR("complete answer error!\n");
                return nullptr;
            }
        }
        matched = true;
        break;
    }
    if (cmdline.obddtmf == DTMF_OB_RFC2833 && sdp_get_telephone_event_pt(answer.get(), "audio") < 0) {
        const std::string pt = std::to_string(rules.te_payload);
        if (sdp_add_attribute(answer.get(), n, "rtpmap", pt + " telephone-event/8000") == 0 && rules.te_in_payloads)
            sdp_add_payload(answer.get(), n, pt);
    }
    if (!matched) {
        DBG("no match audio codec\n");
        return nullptr;
    }
    if (only_telephone_event(answer.get(), rules)) {
        DBG("only dtmf payload matched!\n");
        return nullptr;
    }
    set_session_lines(answer.get(), l, address);

    // The port goes to the section that holds our codecs, wherever the strip
    // leaves it; every other section is refused with port 0.
    int at = 0;
    for (int k = 0; k < n; k++)
        at += sdp_media_is_stripped(answer.get(), k) ? 0 : 1;
    sdp_strip_answer_media(answer.get());
    sdp_media *ours = sdp_get_media(answer.get(), at);
    if (!ours) {
        DBG("no media found!\n");
        return nullptr;
    }
    ours->port = std::to_string(port);
    sdp_set_acrypt_key(answer.get(), remote);
    sdp_add_dtmf_fmtp_ptime(answer.get());
    return answer;
}

std::unique_ptr<sdp_message> line_create_sdp_with_call(line *l, call *c)
{
    std::string address;
    int port = 0;
    if (!l || !sdp_media_address(c, true, address, port)) {
        DBG_ERR("get channel info error!\n");
        return nullptr;
    }
    auto sdp = sdp_new_description(l, address);
    const sdpneg_table *table = sdp ? codec_table(l, l->alias) : nullptr;
    for (int i = 0; table && sdpneg_endof_codecs(table, i) == 0; i++) {
        DBG("ls_pos1 = %d\n", i);
        const sdp_media *codec = sdpneg_get_codec(table, i);
        const std::string *format = sip_list_get(codec->payloads, 0);
        const sdp_attribute *attr = sip_list_get(codec->attributes, 0);
        if (!format || !attr || !attr->field || !codec->media_type)
            continue;
        int n = 0;
        while (sdp_endof_media(sdp.get(), n) == 0 && !sdp_media_is(sdp.get(), n, codec->media_type->c_str()))
            n++;
        if (sdp_endof_media(sdp.get(), n) == 0)
            DBG("found same media!\n");
        else
            sdp_add_media(*sdp, *codec->media_type, std::to_string(port), codec->port_count,
                          codec->protocol.value_or(""));
        sdp_add_payload(sdp.get(), n, *format);
        sdp_add_attribute(sdp.get(), n, *attr->field, attr->value);
    }
    if (sdp)
        sdp_add_dtmf_fmtp_ptime(sdp.get());
    return sdp;
}

std::unique_ptr<sdp_message> line_create_sdp(line *l)
{
    if (!l || !l->call) {
        DBG_ERR("current call is NULL\n");
        return nullptr;
    }
    if (!call_get_channel_info(l->call)) {
        DBG_ERR("cannot get channel info\n");
        return nullptr;
    }
    auto sdp = line_create_sdp_with_call(l, l->call);
    if (sdp && cmdline.fast_crypt)
        sdp_set_key(sdp.get(), 0, SDP_ACRYPT_METHOD);
    return sdp;
}

std::unique_ptr<sdp_message> line_create_local_sdp(line *l, const sdp_message *remote)
{
    if (!l || !l->call) {
        DBG_ERR("current call is NULL\n");
        return nullptr;
    }
    if (!call_get_channel_info(l->call))
        return nullptr;
    sdp_ptime_from_remote(remote);
    const sdp_answer_rules rules{.account = l->alias, .te_payload = cmdline.dtmf};
    return sdp_build_answer(l, l->call, remote, rules);
}

std::unique_ptr<sdp_message> line_create_t38_sdp(line *l)
{
    if (!l || !l->call) {
        DBG_ERR("current call is NULL\n");
        return nullptr;
    }
    return call_create_t38_sdp(l->call);
}

std::unique_ptr<sdp_message> sdp_create_hold(sdp_message *local)
{
    std::unique_ptr<sdp_message> hold;
    if (!local || sdp_clone(local, hold) != 0)
        return nullptr;
    const long long v = version_number(local->origin_session_version) + 1;
    hold->origin_session_version = std::to_string(v);
    sdp_add_connection(hold.get(), -1, "IN", "IP4", "0.0.0.0");
    sdp_add_attribute(hold.get(), 0, "sendonly");
    local->origin_session_version = std::to_string(v + 1);
    return hold;
}
