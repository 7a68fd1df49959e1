/*
 * Creates, fills and queries SDP descriptions held as plain records. Setters check the description
 * and the media index first, then build a complete record and move it into a single slot or to the
 * end of a list, so a rejected call changes nothing. Getters go through the shared look-up
 * helpers, which turn a null description or a missing entry into nullptr, and return pointers into
 * the description. Such pointers last only until the record or text concerned is replaced or
 * released.
 */
#include "parser/sdp_message.h"

#include <utility>

namespace {

// Assigning to out releases a record it already held. The result is always 0, since a failed
// allocation throws instead of returning.
template <typename T>
int make_record(std::unique_ptr<T> &out)
{
    out = std::make_unique<T>();
    return 0;
}

// Points into the optional itself, without a copy. An empty but set text gives a valid pointer to
// "", and only an unset one gives nullptr.
const std::string *text_of(const sdp_text &text)
{
    return text ? &*text : nullptr;
}

// The section addressed by a media index, nullptr for -1 or a missing one.
sdp_media *media_at(const sdp_message *sdp, int n)
{
    return sdp ? sip_list_get(sdp->media, n) : nullptr;
}

// Media -1 has to be handled before media_at, which would answer nullptr for it. The result is
// mutable even from a const description; the public const overload adds the const back.
sdp_attribute *attribute_at(const sdp_message *sdp, int media, int k)
{
    if (!sdp)
        return nullptr;
    if (media == -1)
        return sip_list_get(sdp->attributes, k);
    sdp_media *m = media_at(sdp, media);
    return m ? sip_list_get(m->attributes, k) : nullptr;
}

// With two sections, -1, 0 and 1 pass while -2 and 2 fail. Setters that have passed this check may
// dereference media_at without a null test, except for -1, which they must branch on first.
bool media_index_valid(const sdp_message &sdp, int media)
{
    return media == -1 || (media >= 0 && media < sdp.media.count());
}

} // namespace

int sdp_init(std::unique_ptr<sdp_message> &out) { return make_record(out); }
// The empty body is enough: the by-value parameter takes ownership and deletes the record as the
// call ends. Callers have to move their pointer in and are left with an empty one. The other free
// operations work the same way.
void sdp_free(std::unique_ptr<sdp_message>) {}
int sdp_media_init(std::unique_ptr<sdp_media> &out) { return make_record(out); }
void sdp_media_free(std::unique_ptr<sdp_media>) {}
int sdp_connection_init(std::unique_ptr<sdp_connection> &out) { return make_record(out); }
void sdp_connection_free(std::unique_ptr<sdp_connection>) {}
int sdp_bandwidth_init(std::unique_ptr<sdp_bandwidth> &out) { return make_record(out); }
void sdp_bandwidth_free(std::unique_ptr<sdp_bandwidth>) {}
int sdp_time_init(std::unique_ptr<sdp_time> &out) { return make_record(out); }
void sdp_time_free(std::unique_ptr<sdp_time>) {}
int sdp_key_init(std::unique_ptr<sdp_key> &out) { return make_record(out); }
void sdp_key_free(std::unique_ptr<sdp_key>) {}
int sdp_attribute_init(std::unique_ptr<sdp_attribute> &out) { return make_record(out); }
void sdp_attribute_free(std::unique_ptr<sdp_attribute>) {}

int sdp_set_version(sdp_message *sdp, std::string version)
{
    if (!sdp)
        return -1;
    sdp->version = std::move(version);
    return 0;
}

int sdp_set_session_name(sdp_message *sdp, std::string name)
{
    if (!sdp)
        return -1;
    sdp->session_name = std::move(name);
    return 0;
}

// The six texts are replaced together, and none of them is checked for being empty or well formed.
int sdp_set_origin(sdp_message *sdp, std::string username, std::string session_id,
                   std::string session_version, std::string network_type,
                   std::string address_type, std::string address)
{
    if (!sdp)
        return -1;
    sdp->origin_username = std::move(username);
    sdp->origin_session_id = std::move(session_id);
    sdp->origin_session_version = std::move(session_version);
    sdp->origin_network_type = std::move(network_type);
    sdp->origin_address_type = std::move(address_type);
    sdp->origin_address = std::move(address);
    return 0;
}

int sdp_add_connection(sdp_message *sdp, int media, std::string network_type,
                       std::string address_type, std::string address, sdp_text ttl,
                       sdp_text count)
{
    if (!sdp || !media_index_valid(*sdp, media))
        return -1;
    auto c = std::make_unique<sdp_connection>();
    c->network_type = std::move(network_type);
    c->address_type = std::move(address_type);
    c->address = std::move(address);
    c->ttl = std::move(ttl);
    c->address_count = std::move(count);
    // The session has one connection slot, so a second call with -1 replaces the first record,
    // whereas a section keeps a list and gains another entry.
    if (media == -1)
        sdp->connection = std::move(c);
    else
        sip_list_add(media_at(sdp, media)->connections, std::move(c), -1);
    return 0;
}

int sdp_add_time(sdp_message *sdp, std::string start, std::string stop)
{
    if (!sdp)
        return -1;
    auto t = std::make_unique<sdp_time>();
    t->start = std::move(start);
    t->stop = std::move(stop);
    sip_list_add(sdp->times, std::move(t), -1);
    return 0;
}

// Unlike connections, a key has a single slot at both levels, so setting it again for the same
// section drops the earlier key.
int sdp_set_key(sdp_message *sdp, int media, std::string method, sdp_text data)
{
    if (!sdp || !media_index_valid(*sdp, media))
        return -1;
    auto k = std::make_unique<sdp_key>();
    k->method = std::move(method);
    k->data = std::move(data);
    if (media == -1)
        sdp->key = std::move(k);
    else
        media_at(sdp, media)->key = std::move(k);
    return 0;
}

int sdp_add_attribute(sdp_message *sdp, int media, std::string field, sdp_text value)
{
    if (!sdp || !media_index_valid(*sdp, media))
        return -1;
    auto a = std::make_unique<sdp_attribute>();
    a->field = std::move(field);
    a->value = std::move(value);
    // Picks the target list by reference, so that both levels share one append; a copy would lose
    // the new attribute.
    sip_list<sdp_attribute> &list = media == -1 ? sdp->attributes : media_at(sdp, media)->attributes;
    sip_list_add(list, std::move(a), -1);
    return 0;
}

// The new section's index is the previous count, so the first one added is addressed as 0 in later
// calls such as sdp_add_payload.
int sdp_add_media(sdp_message &sdp, std::string media_type, std::string port, sdp_text port_count,
                  std::string protocol)
{
    auto m = std::make_unique<sdp_media>();
    m->media_type = std::move(media_type);
    m->port = std::move(port);
    m->port_count = std::move(port_count);
    m->protocol = std::move(protocol);
    sip_list_add(sdp.media, std::move(m), -1);
    return 0;
}

int sdp_add_payload(sdp_message *sdp, int n, std::string payload)
{
    // A null description, -1 and a missing section all come back as nullptr here, so one test
    // covers them; formats cannot be added at session level.
    sdp_media *m = media_at(sdp, n);
    if (!m)
        return -1;
    sip_list_add(m->payloads, std::make_unique<std::string>(std::move(payload)), -1);
    return 0;
}

int sdp_endof_media(const sdp_message *sdp, int n)
{
    if (!sdp)
        return -1;
    // media_at has no section for -1, so the session level is answered before the look-up. With
    // two sections, n = 0 and 1 give 0 and n = 2 gives -1, which ends a walk.
    if (n == -1)
        return 0;
    return media_at(sdp, n) ? 0 : -1;
}

sdp_media *sdp_get_media(sdp_message *sdp, int n)
{
    return media_at(sdp, n);
}

const sdp_media *sdp_get_media(const sdp_message *sdp, int n)
{
    return media_at(sdp, n);
}

// nullptr can mean a missing section as well as an unset type; sdp_get_media tells the two apart.
const std::string *sdp_get_media_type(const sdp_message *sdp, int n)
{
    const sdp_media *m = media_at(sdp, n);
    return m ? text_of(m->media_type) : nullptr;
}

const std::string *sdp_get_media_port(const sdp_message *sdp, int n)
{
    const sdp_media *m = media_at(sdp, n);
    return m ? text_of(m->port) : nullptr;
}

const std::string *sdp_get_payload(const sdp_message *sdp, int n, int k)
{
    const sdp_media *m = media_at(sdp, n);
    return m ? sip_list_get(m->payloads, k) : nullptr;
}

// There is no fallback between levels: a section without its own connection gives nullptr even if
// the session has one, so a caller wanting the session address must ask again with -1.
const std::string *sdp_get_conn_addr(const sdp_message *sdp, int media, int k)
{
    if (!sdp)
        return nullptr;
    const sdp_connection *c = nullptr;
    if (media == -1) {
        c = sdp->connection.get();
    } else if (const sdp_media *m = media_at(sdp, media)) {
        c = sip_list_get(m->connections, k);
    }
    return c ? text_of(c->address) : nullptr;
}

// As with connections, a section without a key does not inherit the session key here.
const std::string *sdp_get_key_type(const sdp_message *sdp, int media)
{
    if (!sdp)
        return nullptr;
    const sdp_key *k = nullptr;
    if (media == -1) {
        k = sdp->key.get();
    } else if (const sdp_media *m = media_at(sdp, media)) {
        k = m->key.get();
    }
    return k ? text_of(k->method) : nullptr;
}

sdp_attribute *sdp_get_attribute(sdp_message *sdp, int media, int k)
{
    return attribute_at(sdp, media, k);
}

const sdp_attribute *sdp_get_attribute(const sdp_message *sdp, int media, int k)
{
    return attribute_at(sdp, media, k);
}

const std::string *sdp_get_attr_field(const sdp_message *sdp, int media, int k)
{
    const sdp_attribute *a = sdp_get_attribute(sdp, media, k);
    return a ? text_of(a->field) : nullptr;
}

// A flag attribute and a missing attribute both give nullptr; use sdp_get_attribute to distinguish
// them. An attribute whose value is set but empty gives a pointer to "".
const std::string *sdp_get_attr_value(const sdp_message *sdp, int media, int k)
{
    const sdp_attribute *a = sdp_get_attribute(sdp, media, k);
    return a ? text_of(a->value) : nullptr;
}
