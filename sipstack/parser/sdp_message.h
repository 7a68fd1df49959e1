// The SDP session description as the stack holds it: one sdp_message per
// description, one sdp_media per m= section, and the records of the c=, b=,
// t= (with its r= lines), k= and a= lines.  Every value stays the text of its
// line (ports, times and payload numbers are never converted); an unset value
// is std::nullopt, distinct from an empty text.
//
// Media index convention: accessors that take a media index address the
// session level with -1 and the m= sections with 0, 1, 2 ... in order; a
// further index k addresses the k-th entry of a list.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "parser/sip_list.h"

using sdp_text = std::optional<std::string>;

struct sdp_connection {
    sdp_text network_type;  // "IN"
    sdp_text address_type;  // "IP4"
    sdp_text address;
    sdp_text ttl;           // multicast time-to-live, after the first "/"
    sdp_text address_count; // after the second "/"
};

struct sdp_bandwidth {
    sdp_text type;  // before the ":" of a b= line
    sdp_text value; // after it
};

struct sdp_time {
    sdp_text start;
    sdp_text stop;
    sip_list<std::string> repeats; // the values of the r= lines that follow the t= line
};

struct sdp_key {
    sdp_text method; // before the first ":" of a k= line
    sdp_text data;   // after it; unset when the line has no ":"
};

struct sdp_attribute {
    sdp_text field; // before the first ":" of an a= line
    sdp_text value; // after it; unset for a flag such as sendonly
};

// One m= section; also one codec record of an sdpneg_table.
struct sdp_media {
    sdp_text media_type; // "audio", "video", "image", "application"
    sdp_text port;
    sdp_text port_count; // after the "/" of the port field
    sdp_text protocol;   // "RTP/AVP"
    sip_list<std::string> payloads; // the format fields, in order
    sdp_text information;
    sip_list<sdp_connection> connections;
    sip_list<sdp_bandwidth> bandwidths;
    sip_list<sdp_attribute> attributes;
    std::unique_ptr<sdp_key> key;
};

struct sdp_message {
    sdp_text version;
    sdp_text origin_username;
    sdp_text origin_session_id;
    sdp_text origin_session_version;
    sdp_text origin_network_type;
    sdp_text origin_address_type;
    sdp_text origin_address;
    sdp_text session_name;
    sdp_text information;
    sdp_text uri;
    sip_list<std::string> emails;
    sip_list<std::string> phones;
    std::unique_ptr<sdp_connection> connection; // session level
    sip_list<sdp_bandwidth> bandwidths;         // session level
    sip_list<sdp_time> times;
    sdp_text time_zones;
    std::unique_ptr<sdp_key> key;               // session level
    sip_list<sdp_attribute> attributes;         // session level
    sip_list<sdp_media> media;
};

// Constructors hand a new empty record back through out (0); the free
// operations release the record with everything it owns and accept nullptr.
int sdp_init(std::unique_ptr<sdp_message> &out);
void sdp_free(std::unique_ptr<sdp_message> sdp);
int sdp_media_init(std::unique_ptr<sdp_media> &out);
void sdp_media_free(std::unique_ptr<sdp_media> media);
int sdp_connection_init(std::unique_ptr<sdp_connection> &out);
void sdp_connection_free(std::unique_ptr<sdp_connection> connection);
int sdp_bandwidth_init(std::unique_ptr<sdp_bandwidth> &out);
void sdp_bandwidth_free(std::unique_ptr<sdp_bandwidth> bandwidth);
int sdp_time_init(std::unique_ptr<sdp_time> &out);
void sdp_time_free(std::unique_ptr<sdp_time> time);
int sdp_key_init(std::unique_ptr<sdp_key> &out);
void sdp_key_free(std::unique_ptr<sdp_key> key);
int sdp_attribute_init(std::unique_ptr<sdp_attribute> &out);
void sdp_attribute_free(std::unique_ptr<sdp_attribute> attribute);

// Setters take the texts they are given.  A value already in a single slot is
// replaced (and so released by its owner).  0, or -1 for a null description,
// a media index that is neither -1 nor an existing section, or as stated.
int sdp_set_version(sdp_message *sdp, std::string version);
int sdp_set_session_name(sdp_message *sdp, std::string name);
int sdp_set_origin(sdp_message *sdp, std::string username, std::string session_id,
                   std::string session_version, std::string network_type,
                   std::string address_type, std::string address);
// Media -1 sets the session connection; media n appends to the connections of m= n.
int sdp_add_connection(sdp_message *sdp, int media, std::string network_type,
                       std::string address_type, std::string address,
                       sdp_text ttl = std::nullopt, sdp_text count = std::nullopt);
// Appends a t= line without repeats.
int sdp_add_time(sdp_message *sdp, std::string start, std::string stop);
// Media -1 sets the session key, media n the key of m= n.
int sdp_set_key(sdp_message *sdp, int media, std::string method, sdp_text data = std::nullopt);
// Appends to the session attributes (media -1) or to those of m= n; an unset
// value makes a flag.
int sdp_add_attribute(sdp_message *sdp, int media, std::string field, sdp_text value = std::nullopt);
// Appends a new m= section with empty lists; returns 0.
int sdp_add_media(sdp_message &sdp, std::string media_type, std::string port, sdp_text port_count,
                  std::string protocol);
// Appends a format to m= n; -1 when m= n does not exist.
int sdp_add_payload(sdp_message *sdp, int n, std::string payload);

// Getters: the records and texts stay owned by the description; nullptr when
// absent.
// 0 while m= n exists, and always 0 for n = -1; -1 past the last m= section or
// for a null description.  Walk: for (n = 0; sdp_endof_media(sdp, n) == 0; n++).
int sdp_endof_media(const sdp_message *sdp, int n);
sdp_media *sdp_get_media(sdp_message *sdp, int n);
const sdp_media *sdp_get_media(const sdp_message *sdp, int n);
const std::string *sdp_get_media_type(const sdp_message *sdp, int n);
const std::string *sdp_get_media_port(const sdp_message *sdp, int n);
// The k-th format of m= n.
const std::string *sdp_get_payload(const sdp_message *sdp, int n, int k);
// The address of the session connection (media -1, k ignored) or of the k-th
// connection of m= n.
const std::string *sdp_get_conn_addr(const sdp_message *sdp, int media, int k);
// The method of the session key (media -1) or of the key of m= n.
const std::string *sdp_get_key_type(const sdp_message *sdp, int media);
// The k-th attribute of the session (media -1) or of m= n, and its parts.
sdp_attribute *sdp_get_attribute(sdp_message *sdp, int media, int k);
const sdp_attribute *sdp_get_attribute(const sdp_message *sdp, int media, int k);
const std::string *sdp_get_attr_field(const sdp_message *sdp, int media, int k);
const std::string *sdp_get_attr_value(const sdp_message *sdp, int media, int k);
