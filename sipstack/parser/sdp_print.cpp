/*
 * Turns a description into SDP text, and copies one by printing it and reading the text back.
 * Helpers write their lines into one shared sdp_writer and return false at the first record
 * without a required part. That false passes up through print_message to sdp_to_str, which drops
 * the writer with its partial text, so a caller's string receives a complete description or stays
 * empty.
 */
#include "parser/sdp_print.h"

#include <initializer_list>
#include <string_view>
#include <utility>

#include "parser/sdp_parse.h"
#include "parser/sip_util.h"

namespace {

constexpr int SDP_PRINT_BUFFER = 4000;

// The output buffer: its size is the capacity, pos_ the end of the text.
class sdp_writer {
public:
    sdp_writer() : buffer_(SDP_PRINT_BUFFER, '\0') {}

    void put(std::string_view piece) { pos_ = sip_str_append(buffer_, pos_, piece); }

    // One line made of pieces, ended by CR LF.
    void line(std::initializer_list<std::string_view> pieces)
    {
        for (std::string_view p : pieces)
            put(p);
        put("\r\n");
    }

    // Cuts the unused NUL filling off behind pos_ and gives the buffer away. pos_ is not reset, so
    // take() must be the last call on a writer.
    std::string take()
    {
        buffer_.resize(static_cast<std::size_t>(pos_));
        return std::move(buffer_);
    }

private:
    std::string buffer_;
    int pos_ = 0;
};

// The required parts are checked before the first put. A ttl of 127 and a count of 3 end the line
// in "/127/3"; without a ttl the count alone follows the address, as "/3".
bool print_connection(sdp_writer &w, const sdp_connection &c)
{
    if (!c.network_type || !c.address_type || !c.address)
        return false;
    w.put("c=");
    w.put(*c.network_type);
    w.put(" ");
    w.put(*c.address_type);
    w.put(" ");
    w.put(*c.address);
    if (c.ttl) {
        w.put("/");
        w.put(*c.ttl);
    }
    if (c.address_count) {
        w.put("/");
        w.put(*c.address_count);
    }
    w.put("\r\n");
    return true;
}

bool print_bandwidths(sdp_writer &w, const sip_list<sdp_bandwidth> &list)
{
    for (const auto &b : list) {
        if (!b->type || !b->value)
            return false;
        w.line({"b=", *b->type, ":", *b->value});
    }
    return true;
}

// A description or section without a key is normal, so null counts as success and prints nothing;
// only a key without a method fails.
bool print_key(sdp_writer &w, const sdp_key *k)
{
    if (!k)
        return true;
    if (!k->method)
        return false;
    if (k->data)
        w.line({"k=", *k->method, ":", *k->data});
    else
        w.line({"k=", *k->method});
    return true;
}

// An attribute without a value prints without the colon, as "a=sendrecv"; one with a value prints
// as "a=rtpmap:0 PCMU/8000".
bool print_attributes(sdp_writer &w, const sip_list<sdp_attribute> &list)
{
    for (const auto &a : list) {
        if (!a->field)
            return false;
        if (a->value)
            w.line({"a=", *a->field, ":", *a->value});
        else
            w.line({"a=", *a->field});
    }
    return true;
}

// Writes one media section in the order m=, i=, c=, b=, k=, a=. A port of 5000 with a count of 2
// prints as "5000/2". With no payloads the m= line ends right after the protocol, a form sdp_parse
// accepts.
bool print_media(sdp_writer &w, const sdp_media &m)
{
    if (!m.media_type || !m.port || !m.protocol)
        return false;
    w.put("m=");
    w.put(*m.media_type);
    w.put(" ");
    w.put(*m.port);
    if (m.port_count) {
        w.put("/");
        w.put(*m.port_count);
    }
    w.put(" ");
    w.put(*m.protocol);
    for (const auto &format : m.payloads) {
        w.put(" ");
        w.put(*format);
    }
    w.put("\r\n");
    if (m.information)
        w.line({"i=", *m.information});
    for (const auto &c : m.connections) {
        if (!print_connection(w, *c))
            return false;
    }
    return print_bandwidths(w, m.bandwidths) && print_key(w, m.key.get()) &&
           print_attributes(w, m.attributes);
}

// The order of the steps is the line order sdp_parse demands, so lines cannot be moved freely.
// Media sections must come last: in SDP, whatever follows an m= line belongs to that section and
// no longer to the session.
bool print_message(sdp_writer &w, const sdp_message &sdp)
{
    if (!sdp.version || !sdp.origin_username || !sdp.origin_session_id ||
        !sdp.origin_session_version || !sdp.origin_network_type || !sdp.origin_address_type ||
        !sdp.origin_address)
        return false;
    w.line({"v=", *sdp.version});
    w.line({"o=", *sdp.origin_username, " ", *sdp.origin_session_id, " ",
            *sdp.origin_session_version, " ", *sdp.origin_network_type, " ",
            *sdp.origin_address_type, " ", *sdp.origin_address});
    if (sdp.session_name)
        w.line({"s=", *sdp.session_name});
    if (sdp.information)
        w.line({"i=", *sdp.information});
    if (sdp.uri)
        w.line({"u=", *sdp.uri});
    for (const auto &e : sdp.emails)
        w.line({"e=", *e});
    for (const auto &p : sdp.phones)
        w.line({"p=", *p});
    if (sdp.connection && !print_connection(w, *sdp.connection))
        return false;
    if (!print_bandwidths(w, sdp.bandwidths))
        return false;
    for (const auto &t : sdp.times) {
        if (!t->start || !t->stop)
            return false;
        w.line({"t=", *t->start, " ", *t->stop});
        // The r= lines belong to the t= line before them, so they are written inside the loop over
        // the times.
        for (const auto &r : t->repeats)
            w.line({"r=", *r});
    }
    if (sdp.time_zones)
        w.line({"z=", *sdp.time_zones});
    if (!print_key(w, sdp.key.get()) || !print_attributes(w, sdp.attributes))
        return false;
    for (const auto &m : sdp.media) {
        if (!print_media(w, *m))
            return false;
    }
    return true;
}

} // namespace

int sdp_to_str(const sdp_message *sdp, std::string &out)
{
    out.clear();
    if (!sdp)
        return -1;
    sdp_writer w;
    if (!print_message(w, *sdp))
        return -1;
    out = w.take();
    return 0;
}

int sdp_clone(const sdp_message *sdp, std::unique_ptr<sdp_message> &out)
{
    // The old content of out is released before the source is read, so out must not own sdp
    // itself.
    out.reset();
    std::string text;
    if (sdp_to_str(sdp, text) != 0)
        return -1;
    std::unique_ptr<sdp_message> copy;
    sdp_init(copy);
    // Reading back can fail where printing did not: a description without times prints, but the
    // reader requires a t= line.
    if (sdp_parse(*copy, text) != 0)
        return -1;
    out = std::move(copy);
    return 0;
}
