// URIs: the Request-URI of a message and the address inside every
// name-address header.  User, password and parameter names and values are
// stored unescaped, and the printer escapes them.  URI header names and values
// are stored in their wire form, escapes included: the printer keeps every
// "%" followed by two hex digits and escapes every other byte that may not
// stand raw there, so a value set already escaped is not escaped twice and a
// value set raw comes out escaped once.  sip_uri_header_get_value gives the
// unescaped value, for the code that uses it.  The port stays text.  A URI
// whose scheme is not a SIP scheme keeps everything after "scheme:" as its
// opaque text.  A URI is printable when it has a host or an opaque text.
// Texts and parameters live in the URI's arena (sip_record.h): a URI of a
// message lives as long as the message.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_param.h"
#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_uri : sip_record_of<sip_uri> {
    sip_text scheme;
    sip_text username;
    sip_text password;
    sip_text host; // without the brackets of an IPv6 literal
    sip_text port;
    sip_param_list parameters{*this};
    sip_param_list headers{*this};
    sip_text opaque;
};

// Characters kept as they are by the escaping, besides letters and digits.
inline constexpr std::string_view SIP_URI_USER_ALLOWED = "-_.!~*'()&=+$,;?/";
inline constexpr std::string_view SIP_URI_PASSWORD_ALLOWED = "-_.!~*'()&=+$,";
inline constexpr std::string_view SIP_URI_PARAM_ALLOWED = "-_.!~*'()[]/:&+$";
inline constexpr std::string_view SIP_URI_HEADER_ALLOWED = "-_.!~*'()[]/?:+$";

int sip_uri_init(std::unique_ptr<sip_uri> &out);
void sip_uri_free(std::unique_ptr<sip_uri> uri);
// Fills a new URI from text; 0, or -1 on a syntax error (the fields read so
// far stay; the caller frees the URI).
int sip_uri_parse(sip_uri &uri, std::string_view text);
// The same for a text that already lies in the URI's arena (the parsers of the
// records that hold a URI).
int sip_uri_parse_kept(sip_uri &uri, std::string_view text);
int sip_uri_to_str(const sip_uri *uri, std::string &out);
// Deep copy, standalone; -1 for a missing URI or one with neither host nor
// opaque text.
int sip_uri_clone(const sip_uri *uri, std::unique_ptr<sip_uri> &out);
// Copies every field of uri into copy (a new, empty URI: standalone or
// resident where the copy is to live).  0, or -1 when a list cannot be copied
// or the URI has neither host nor opaque text.
int sip_uri_copy(const sip_uri &uri, sip_uri &copy);

// Setters store a copy of the text in the URI's arena.
void sip_uri_set_scheme(sip_uri &uri, std::string_view scheme);
void sip_uri_set_username(sip_uri &uri, std::string_view username); // unescaped
void sip_uri_set_password(sip_uri &uri, std::string_view password); // unescaped
void sip_uri_set_host(sip_uri &uri, std::string_view host);
void sip_uri_set_port(sip_uri &uri, std::string_view port);
// The field, or nullptr for a missing URI or field.
const sip_str *sip_uri_get_scheme(const sip_uri *uri);
const sip_str *sip_uri_get_username(const sip_uri *uri);
const sip_str *sip_uri_get_password(const sip_uri *uri);
const sip_str *sip_uri_get_host(const sip_uri *uri);
const sip_str *sip_uri_get_port(const sip_uri *uri);

// The unescaped value of the first URI header whose unescaped name equals
// name ignoring case (the Replaces of a transfer target, for one): 0, or -1
// with value empty when there is none.
int sip_uri_header_get_value(const sip_uri *uri, std::string_view name, std::string &value);

// A non-zero flag keeps "#" unescaped for the rest of the process; zero
// changes nothing.
void sip_uri_set_pound_as_pound(int flag);

// Every byte that is not a letter, a digit, "#" while the pound switch is on,
// or in allowed becomes "%" and two upper-case hex digits.
std::string sip_uri_escape(std::string_view text, std::string_view allowed);
// Appends the escaped text to out.
void sip_uri_escape_append(std::string_view text, std::string_view allowed, std::string &out);
// Decodes every "%" followed by two hex digits in place; any other "%" stays.
void sip_uri_unescape(std::string &text);
