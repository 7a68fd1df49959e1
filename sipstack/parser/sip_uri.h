// URIs: the Request-URI of a message and the address inside every
// name-address header.  User, password, parameter names and values and header
// names and values are stored unescaped; the printer escapes user, password and
// parameters and prints header names and values as stored (callers store them
// escaped), except that control bytes (below 0x20, and 0x7F) print as %XX.
// The port stays text.  A URI whose scheme is not a SIP scheme keeps everything
// after "scheme:" as its opaque text.  A URI is printable when it has a host or
// an opaque text.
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
