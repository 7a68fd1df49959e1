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
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parser/sip_param.h"

struct sip_uri {
    std::optional<std::string> scheme;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> host; // without the brackets of an IPv6 literal
    std::optional<std::string> port;
    sip_param_list parameters;
    sip_param_list headers;
    std::optional<std::string> opaque;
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
int sip_uri_to_str(const sip_uri *uri, std::string &out);
// Deep copy; -1 for a missing URI or one with neither host nor opaque text.
int sip_uri_clone(const sip_uri *uri, std::unique_ptr<sip_uri> &out);

void sip_uri_set_scheme(sip_uri &uri, std::string scheme);
void sip_uri_set_username(sip_uri &uri, std::string username); // unescaped
void sip_uri_set_password(sip_uri &uri, std::string password); // unescaped
void sip_uri_set_host(sip_uri &uri, std::string host);
void sip_uri_set_port(sip_uri &uri, std::string port);
// The field, or nullptr for a missing URI or field.
const std::string *sip_uri_get_scheme(const sip_uri *uri);
const std::string *sip_uri_get_username(const sip_uri *uri);
const std::string *sip_uri_get_password(const sip_uri *uri);
const std::string *sip_uri_get_host(const sip_uri *uri);
const std::string *sip_uri_get_port(const sip_uri *uri);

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
