/*
 * Holds the configured codecs in one slot table and answers remote offers from it.
 * sdpneg_match_media picks the codecs that fit one remote m= line, sdpneg_prepare_answer writes a
 * text skeleton with one m= line per remote m= line, and sdpneg_complete_answer adds a chosen
 * codec to the description read from that skeleton. Both descriptions therefore share the same m=
 * index n. Matches and looked-up codecs are pointers into the table and end with the record in
 * their slot.
 */
#include "parser/sdpneg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "parser/sip_util.h"

namespace {

struct slot_group {
    int first;
    int slots;
};

// The order matters: it defines the global codec index, sdpneg_audio_match and sdpneg_video_match
// use entries 0 and 1, and the titles in sdpneg_print run parallel to it.
constexpr slot_group codec_groups[] = {
    {SDPNEG_AUDIO_FIRST, SDPNEG_AUDIO_SLOTS},
    {SDPNEG_VIDEO_FIRST, SDPNEG_VIDEO_SLOTS},
    {SDPNEG_T38_FIRST, SDPNEG_T38_SLOTS},
    {SDPNEG_APPLICATION_FIRST, SDPNEG_APPLICATION_SLOTS},
};

// slot is an absolute table index and must lie in 0 to SDPNEG_SLOTS - 1; callers build it from a
// group's first slot plus an offset below the group's size.
const sdp_media *slot_at(const sdpneg_table &table, int slot)
{
    return table.slots[static_cast<std::size_t>(slot)].get();
}

// Codecs of a group up to its first empty slot.
int group_count(const sdpneg_table &table, const slot_group &g)
{
    // With slots 0, 1 and 3 filled the count is 2: the codec in slot 3 is left out of the global
    // index, though find_codec still reaches it.
    int n = 0;
    while (n < g.slots && slot_at(table, g.first + n))
        n++;
    return n;
}

bool is_rtpmap(const sdp_attribute &a)
{
    return a.field && a.value && sip_strcasecmp(*a.field, "rtpmap") == 0;
}

// The text of an rtpmap value from its first space on; false when it has no
// space.
bool encoding_part(const std::string &value, std::string_view &out)
{
    std::size_t sp = value.find(' ');
    if (sp == SIP_NPOS)
        return false;
    // The space stays in the view, so "0 PCMU/8000" gives " PCMU/8000". The payload number is cut
    // off, and the view points into value, which must outlive it.
    out = std::string_view(value).substr(sp);
    return true;
}

// Equal sizes are required first, so that the length-limited comparison covers both texts whole
// and "9" does not match "96".
bool first_payload_matches(const sdp_media &codec, const std::string &payload)
{
    const std::string *p = sip_list_get(codec.payloads, 0);
    return p && p->size() == payload.size() && sip_strncasecmp(*p, payload, payload.size()) == 0;
}

bool audio_encodings_match(std::string_view configured, std::string_view offered)
{
    // Only the shorter length is compared, so a configured " PCMU/8000" answers an offered "
    // PCMU/8000/1", and the other way round.
    std::size_t n = std::min(configured.size(), offered.size());
    if (sip_strncasecmp(configured, offered, n) == 0)
        return true;
    // Any two G.723 or G.729 names (G7231, G729a ...) answer each other.
    auto both_contain = [&](std::string_view word) {
        return configured.find(word) != SIP_NPOS && offered.find(word) != SIP_NPOS;
    };
    return both_contain("723") || both_contain("729");
}

// Video needs the whole text to agree apart from case: " H263/90000" does not answer "
// H263-1998/90000".
bool video_encodings_match(std::string_view configured, std::string_view offered)
{
    return sip_strcasecmp(configured, offered) == 0;
}

// With an rtpmap the payload text is ignored: an offered "97 iLBC/8000" finds a codec configured
// as "98 iLBC/8000". An rtpmap without a space matches nothing, and there is no fall back to the
// payload.
template <typename Match>
const sdp_media *find_codec(const sdpneg_table &table, slot_group g, const std::string &payload,
                            const std::string *rtpmap, Match encodings_match)
{
    std::string_view offered;
    if (rtpmap && !encoding_part(*rtpmap, offered))
        return nullptr;
    for (int slot = g.first; slot < g.first + g.slots; slot++) {
        const sdp_media *codec = slot_at(table, slot);
        if (!codec)
            continue;
        if (!rtpmap) {
            if (first_payload_matches(*codec, payload))
                return codec;
            continue;
        }
        for (const auto &a : codec->attributes) {
            std::string_view configured;
            if (is_rtpmap(*a) && encoding_part(*a->value, configured) &&
                encodings_match(configured, offered))
                return codec;
        }
    }
    return nullptr;
}

// The offer's rtpmap for a format: the first attribute whose field begins with
// "rtpmap" and whose value begins with the format text (so format 9 can take
// the rtpmap of 96 when that comes first).
const std::string *offered_rtpmap(const sdp_media &m, const std::string &payload)
{
    for (const auto &a : m.attributes) {
        if (a->field && a->value && sip_strncasecmp(*a->field, "rtpmap", 6) == 0 &&
            sip_strncasecmp(*a->value, payload, payload.size()) == 0)
            return &*a->value;
    }
    return nullptr;
}

// Formats without a matching codec take no entry, and two formats that match the same codec enter
// it twice. The caller must have filled out with nullptr, since no end mark is written here.
template <typename Matcher>
void match_formats(const sdpneg_table &table, const sdp_media &m, sdpneg_matches &out,
                   Matcher matcher)
{
    std::size_t count = 0;
    for (const auto &payload : m.payloads) {
        // The last entry is kept free as the nullptr end mark: of 10 entries, 9 can be used.
        if (count == out.size() - 1)
            break;
        if (const sdp_media *codec = matcher(table, *payload, offered_rtpmap(m, *payload)))
            out[count++] = codec;
    }
}

// The skeleton under construction: a NUL-terminated text in the caller's
// buffer, grown only by whole lines.
class skeleton_writer {
public:
    // Writes the first byte at once, so the buffer must not be empty; sdpneg_prepare_answer checks
    // that beforehand.
    explicit skeleton_writer(std::span<char> buffer) : buffer_(buffer) { buffer_[0] = '\0'; }

    // Appends text when its length plus the given reserve stays below the
    // buffer size.
    bool append(std::string_view text, std::size_t reserve = 1)
    {
        // With a 100-byte buffer and the default reserve the text can reach 98 characters, with
        // the NUL at index 98. A refused text leaves the earlier content and its NUL untouched.
        if (length_ + text.size() + reserve >= buffer_.size())
            return false;
        std::memcpy(buffer_.data() + length_, text.data(), text.size());
        length_ += text.size();
        buffer_[length_] = '\0';
        return true;
    }

private:
    std::span<char> buffer_;
    std::size_t length_ = 0;
};

// The c= line stands at session level and serves every section, as append_media writes no c= of
// its own. The t= lines that must follow come from append_times.
constexpr std::string_view skeleton_session =
    "v=0\r\no=userX 20000001 20000001 IN IP4 TOREPLACE\r\ns=-\r\nc=IN IP4 TOREPLACE\r\n";
// The longest t= and m= lines a skeleton carries; a longer one is refused
// rather than cut, since a cut line loses its line end.
constexpr std::size_t skeleton_time_max = 99;
constexpr std::size_t skeleton_media_max = 199;

// Repeats the offer's times in the answer. A record lacking start or stop becomes "t=0 0", which
// in SDP means an unbounded session. The length limit counts the CR LF too.
bool append_times(skeleton_writer &w, const sdp_message &remote)
{
    for (const auto &t : remote.times) {
        std::string line = t->start && t->stop ? "t=" + *t->start + " " + *t->stop + "\r\n"
                                               : std::string("t=0 0\r\n");
        if (line.size() > skeleton_time_max || !w.append(line))
            return false;
        for (const auto &r : t->repeats) {
            // Room for "r=", the value, CR LF and the NUL, and one more byte.
            if (!w.append("r=" + *r + "\r\n", 2))
                return false;
        }
    }
    return true;
}

// The answer's direction for an offered section and its port character.
void answer_direction(const sdp_media &m, std::string_view &direction, char &port)
{
    // direction also carries the line end of the m= line, so even without an attribute it must be
    // CR LF and not empty.
    direction = "\r\n";
    port = 'X';
    for (const auto &a : m.attributes) {
        // The four direction names all have eight letters and take no value, so other attributes
        // are passed over here. The first direction found decides; with none, or with "sendrecv",
        // no attribute is written, since SDP takes sendrecv as the default.
        if (!a->field || a->field->size() != 8 || a->value)
            continue;
        const std::string &f = *a->field;
        if (f == "sendonly") {
            direction = "\r\na=recvonly\r\n";
            return;
        }
        if (f == "recvonly") {
            direction = "\r\na=sendonly\r\n";
            return;
        }
        if (f == "sendrecv")
            return;
        if (f == "inactive") {
            direction = "\r\na=inactive\r\n";
            port = '0';
            return;
        }
    }
}

// Each remote section yields one m= line in the same order, which keeps index n valid for
// sdpneg_complete_answer.
bool append_media(skeleton_writer &w, const sdp_message &remote)
{
    for (const auto &m : remote.media) {
        std::string_view direction;
        char port = 'X';
        answer_direction(*m, direction, port);
        if (!m->media_type || !m->protocol)
            return false;
        // An offered port count is answered with a single port: the media
        // gateway gives a call one RTP port.
        std::string line = "m=" + *m->media_type + " " + port + " " + *m->protocol + " ";
        if (line.size() > skeleton_media_max)
            return false;
        // The m= line goes in with its line end, never without.
        line += direction;
        if (!w.append(line))
            return false;
    }
    return true;
}

void print_text(std::string &out, const sdp_text &text)
{
    out += text ? std::string_view(*text) : std::string_view("(null)");
}

void print_attributes(std::string &out, const sdp_media &codec)
{
    for (const auto &a : codec.attributes) {
        out += "\ta=";
        print_text(out, a->field);
        out += ':';
        print_text(out, a->value);
        out += '\n';
    }
}

// Visits every slot of the group, including those behind a gap that the global index leaves out.
// rtp selects the form with a leading tab and the first payload; otherwise "X" stands in the
// payload's place.
void print_group(std::string &out, const sdpneg_table &table, const slot_group &g, bool rtp)
{
    for (int slot = g.first; slot < g.first + g.slots; slot++) {
        const sdp_media *codec = slot_at(table, slot);
        if (!codec)
            continue;
        out += rtp ? "\tm=" : "m=";
        print_text(out, codec->media_type);
        out += ' ';
        print_text(out, codec->port);
        out += ' ';
        print_text(out, codec->protocol);
        out += ' ';
        if (rtp) {
            const std::string *payload = sip_list_get(codec->payloads, 0);
            out += payload ? std::string_view(*payload) : std::string_view("(null)");
        } else {
            out += 'X';
        }
        out += '\n';
        print_attributes(out, *codec);
        out += '\n';
    }
}

} // namespace

int sdpneg_init(std::unique_ptr<sdpneg_table> &out)
{
    out = std::make_unique<sdpneg_table>();
    return 0;
}

void sdpneg_free(std::unique_ptr<sdpneg_table>) {}

int sdpneg_reset(sdpneg_table *table)
{
    if (!table)
        return -1;
    // Pointers handed out by sdpneg_get_codec or sdpneg_match_media dangle after this.
    for (auto &slot : table->slots)
        slot.reset();
    return 0;
}

int sdpneg_add_audio(sdpneg_table *table, std::unique_ptr<sdp_media> &codec, int slot)
{
    if (!table || !codec || slot < -1 || slot >= SDPNEG_AUDIO_SLOTS)
        return -1;
    // Here slot is both the request and the result: the loop stops once it is no longer -1. With
    // slots 0 and 1 taken it becomes 2.
    if (slot == -1) {
        for (int s = 0; s < SDPNEG_AUDIO_SLOTS && slot == -1; s++) {
            if (!slot_at(*table, SDPNEG_AUDIO_FIRST + s))
                slot = s;
        }
        if (slot == -1)
            return -1;
    }
    // An explicitly given slot may be occupied; the codec there is released and replaced.
    table->slots[static_cast<std::size_t>(SDPNEG_AUDIO_FIRST + slot)] = std::move(codec);
    return 0;
}

int sdpneg_endof_codecs(const sdpneg_table *table, int index)
{
    if (!table)
        return -1;
    // A negative index on a valid table also gives 1, because the lookup returns nullptr for it.
    return sdpneg_get_codec(table, index) ? 0 : 1;
}

const sdp_media *sdpneg_get_codec(const sdpneg_table *table, int index)
{
    if (!table || index < 0)
        return nullptr;
    // Each group passed over lowers index by its count. With 3 audio and 2 video codecs, index 4
    // becomes 1 in the video group and yields slot 101.
    for (const slot_group &g : codec_groups) {
        int n = group_count(*table, g);
        if (index < n)
            return slot_at(*table, g.first + index);
        index -= n;
    }
    return nullptr;
}

const sdp_media *sdpneg_audio_match(const sdpneg_table &table, const std::string &payload,
                                    const std::string *rtpmap)
{
    return find_codec(table, codec_groups[0], payload, rtpmap, audio_encodings_match);
}

const sdp_media *sdpneg_video_match(const sdpneg_table &table, const std::string &payload,
                                    const std::string *rtpmap)
{
    return find_codec(table, codec_groups[1], payload, rtpmap, video_encodings_match);
}

int sdpneg_match_media(const sdpneg_table *table, const sdp_message *remote,
                       sdpneg_matches &audio, sdpneg_matches &video, const sdp_media *&t38,
                       const sdp_media *&application, int n)
{
    // Clearing comes before the checks, so the outputs are defined even when -1 is returned.
    audio.fill(nullptr);
    video.fill(nullptr);
    t38 = nullptr;
    application = nullptr;
    if (!table)
        return -1;
    const sdp_media *m = sdp_get_media(remote, n);
    if (!m)
        return -1;
    // A section without a media type counts as one without matches, not as an error, so a caller's
    // loop over n goes on to the next section.
    if (!m->media_type)
        return 0;
    if (sip_strcasecmp(*m->media_type, "audio") == 0)
        match_formats(*table, *m, audio, sdpneg_audio_match);
    else if (sip_strcasecmp(*m->media_type, "video") == 0)
        match_formats(*table, *m, video, sdpneg_video_match);
    return 0;
}

int sdpneg_prepare_answer(const sdpneg_table *table, const sdp_message *remote,
                          std::span<char> buffer)
{
    if (!table || !remote || buffer.empty())
        return -1;
    skeleton_writer w(buffer);
    // The order follows SDP: session lines, times, then media. The first failure stops the chain,
    // leaving the complete lines written so far.
    if (!w.append(skeleton_session) || !append_times(w, *remote) || !append_media(w, *remote))
        return -1;
    return 0;
}

int sdpneg_complete_answer(const sdpneg_table *table, const sdp_message *remote,
                           sdp_message *local, const sdp_media *codec, int n)
{
    if (!table || !remote || !local || !codec || n < 0)
        return -1;
    sdp_media *answer = sdp_get_media(local, n);
    if (sdp_endof_media(remote, n) != 0 || !answer)
        return -1;
    const sdp_attribute *rtpmap = nullptr;
    for (const auto &a : codec->attributes) {
        if (is_rtpmap(*a)) {
            rtpmap = a.get();
            break;
        }
    }
    // Both parts are checked before the answer is touched, so a failure never leaves a payload
    // without its rtpmap.
    const std::string *payload = sip_list_get(codec->payloads, 0);
    if (!rtpmap || !payload)
        return -1;
    // Payload and rtpmap are copied, so the table keeps its record. The number answered is the
    // configured one, even if the offer used another for the same encoding.
    sip_list_add(answer->payloads, std::make_unique<std::string>(*payload), -1);
    auto a = std::make_unique<sdp_attribute>();
    a->field = rtpmap->field;
    a->value = rtpmap->value;
    sip_list_add(answer->attributes, std::move(a), -1);
    return 0;
}

int sdpneg_print(const sdpneg_table *table)
{
    if (!table)
        return -1;
    static constexpr const char *titles[] = {
        "Audio codecs Supported:\n",
        "Video codecs Supported:\n",
        "t38 configs Supported:\n",
        "Application config Supported:\n",
    };
    std::string out;
    for (std::size_t i = 0; i < std::size(codec_groups); i++) {
        out += titles[i];
        // Only the first two groups, audio and video, print in the RTP form.
        print_group(out, *table, codec_groups[i], i < 2);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}
