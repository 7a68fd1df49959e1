#include "parser/sip_uri.h"

#include <array>

#include "core/hexdigit.h"
#include "sip_append.h"
#include "parser/sip_util.h"

namespace {

bool pound_as_pound = false;


// The bytes an escaping keeps as they are: letters, digits and an allowed set
// ("#" is looked at apart, for the pound switch).
using kept_bytes = std::array<bool, 256>;

constexpr kept_bytes make_kept(std::string_view allowed)
{
    kept_bytes table{};
    for (int c = 0; c < 256; c++)
        table[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (char c : allowed) {
        if (c != '\0')
            table[static_cast<unsigned char>(c)] = true;
    }
    return table;
}

constexpr kept_bytes user_kept = make_kept(SIP_URI_USER_ALLOWED);
constexpr kept_bytes password_kept = make_kept(SIP_URI_PASSWORD_ALLOWED);
constexpr kept_bytes param_kept = make_kept(SIP_URI_PARAM_ALLOWED);
constexpr kept_bytes header_kept = make_kept(SIP_URI_HEADER_ALLOWED);

// Appends text with every byte that keep refuses written as "%" and two
// upper-case hexadecimal digits; the runs of kept bytes go in whole.  keep
// sees the text and the position, so that it can look at what follows.
template <typename Keep>
void append_escaped(std::string_view text, Keep keep, std::string &out)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::size_t kept = 0; // start of the bytes not yet appended
    for (std::size_t i = 0;; i++) {
        while (i < text.size() && keep(text, i))
            i++;
        if (i == text.size())
            break;
        out.append(text.data() + kept, i - kept);
        unsigned char b = static_cast<unsigned char>(text[i]);
        const char escaped[3] = {'%', hex[b >> 4], hex[b & 0x0f]};
        out.append(escaped, 3);
        kept = i + 1;
    }
    out.append(text.data() + kept, text.size() - kept);
}

bool kept_byte(const kept_bytes &kept_set, char c)
{
    return kept_set[static_cast<unsigned char>(c)] || (c == '#' && pound_as_pound);
}

void escape_append(std::string_view text, const kept_bytes &kept_set, std::string &out)
{
    append_escaped(text, [&kept_set](std::string_view t, std::size_t i) { return kept_byte(kept_set, t[i]); }, out);
}

bool is_escape(std::string_view text, std::size_t i)
{
    return text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
           hex_digit_value(text[i + 2]) >= 0;
}

// URI header names and values are kept in their wire form, escapes and all.
// Printing escapes every byte that may not stand raw in a header name or
// value and keeps the escapes already there, so a received value prints as
// it came, and a value set raw by a caller prints escaped once.
void append_header_text(std::string_view text, std::string &out)
{
    append_escaped(
        text,
        [](std::string_view t, std::size_t i) { return kept_byte(header_kept, t[i]) || is_escape(t, i); }, out);
}

// The parts are short and seldom escaped.
void unescape_if_needed(std::string &s)
{
    for (char c : s) {
        if (c == '%') {
            sip_uri_unescape(s);
            return;
        }
    }
}

std::string unescaped(std::string_view text)
{
    std::string s(text);
    unescape_if_needed(s);
    return s;
}

void set_unescaped(std::optional<std::string> &field, std::string_view text)
{
    unescape_if_needed(field.emplace(text));
}

// "name=value" pairs separated by "&", kept as received; a malformed pair
// ends the list quietly.
void parse_headers(sip_param_list &headers, std::string_view text)
{
    std::size_t pos = 0;
    for (;;) {
        std::size_t amp = text.find('&', pos);
        bool last = amp == SIP_NPOS;
        std::string_view pair = text.substr(pos, last ? SIP_NPOS : amp - pos);
        std::size_t eq = pair.find('=');
        if (eq == SIP_NPOS || eq == 0)
            return;
        std::string_view value = pair.substr(eq + 1);
        if (value.empty() && !last)
            return;
        sip_param_add(headers, std::string(pair.substr(0, eq)), std::string(value));
        if (last)
            return;
        pos = amp + 1;
    }
}

// Items "name" or "name=value" separated by ";"; an empty name or an empty
// value after "=" ends the list quietly.
void parse_parameters(sip_param_list &params, std::string_view text)
{
    std::size_t pos = 0; // at a ";"
    while (pos < text.size()) {
        std::size_t start = pos + 1;
        std::size_t end = text.find(';', start);
        if (end == SIP_NPOS)
            end = text.size();
        std::string_view item = text.substr(start, end - start);
        std::size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        if (name.empty())
            return;
        if (eq == SIP_NPOS) {
            sip_param_add(params, unescaped(name), std::nullopt);
        } else {
            std::string_view value = item.substr(eq + 1);
            if (value.empty())
                return;
            sip_param_add(params, unescaped(name), unescaped(value));
        }
        pos = end;
    }
}

// A letter, then letters, digits, "+", "-" or "." (RFC 3986): "200@10.0.0.2"
// in "200@10.0.0.2:5070" is no scheme, so such a text is no URI.
bool valid_scheme(std::string_view scheme)
{
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (scheme.empty() || !letter(scheme[0]))
        return false;
    for (char c : scheme)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

} // namespace

int sip_uri_init(std::unique_ptr<sip_uri> &out)
{
    out = std::make_unique<sip_uri>();
    return 0;
}

void sip_uri_free(std::unique_ptr<sip_uri>) {}

int sip_uri_parse(sip_uri &uri, std::string_view text)
{
    if (text.empty())
        return -1;
    std::size_t colon = text.find(':');
    if (colon == SIP_NPOS || colon < 2)
        return -1;
    std::string_view scheme = text.substr(0, colon);
    if (!valid_scheme(scheme))
        return -1;
    uri.scheme.emplace(scheme);
    std::string_view rest = text.substr(colon + 1);
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    bool sip_scheme =
        scheme.size() >= 3 && lower(scheme[0]) == 's' && lower(scheme[1]) == 'i' && lower(scheme[2]) == 'p';
    if (!sip_scheme) {
        if (rest.size() < 2)
            return -1;
        uri.opaque.emplace(rest);
        return 0;
    }

    // The host-port part starts at its delimiter: the "@" of the user
    // information, or the scheme's ":".
    std::string_view hp = text.substr(colon);
    std::size_t at = rest.find('@');
    if (at != SIP_NPOS) {
        std::string_view userinfo = rest.substr(0, at);
        std::size_t pw = userinfo.find(':');
        if (pw != SIP_NPOS) {
            std::string_view user = userinfo.substr(0, pw);
            std::string_view password = userinfo.substr(pw + 1);
            if (user.empty() || password.empty())
                return -1;
            set_unescaped(uri.username, user);
            set_unescaped(uri.password, password);
        } else {
            if (userinfo.empty())
                return -1;
            set_unescaped(uri.username, userinfo);
        }
        hp = rest.substr(at);
    }

    std::size_t question = hp.find('?');
    if (question != SIP_NPOS)
        parse_headers(uri.headers, hp.substr(question + 1));

    std::size_t semicolon = hp.find(';');
    if (semicolon != SIP_NPOS) {
        if (question != SIP_NPOS && semicolon > question)
            return -1;
        std::size_t stop = question == SIP_NPOS ? hp.size() : question;
        parse_parameters(uri.parameters, hp.substr(semicolon, stop - semicolon));
    }

    std::size_t end = semicolon != SIP_NPOS ? semicolon : (question != SIP_NPOS ? question : hp.size());
    std::size_t host_end = end;
    for (std::size_t i = end; i > 1; i--) {
        char c = hp[i - 1];
        if (c == ']')
            break;
        if (c == ':') {
            std::string_view port = hp.substr(i, end - i);
            if (port.empty() || port.size() > 7)
                return -1;
            uri.port.emplace(sip_trim_view(port));
            host_end = i - 1;
            break;
        }
    }

    std::size_t host_start = 1;
    std::size_t bracket = hp.substr(0, host_end).find(']');
    if (bracket != SIP_NPOS) {
        std::size_t open = hp.substr(0, bracket).find('[');
        if (open == SIP_NPOS)
            return -1;
        host_start = open + 1;
        host_end = bracket;
    }
    if (host_end <= host_start)
        return -1;
    std::string_view host = sip_trim_view(hp.substr(host_start, host_end - host_start));
    if (host.empty())
        return -1;
    uri.host.emplace(host);
    return 0;
}

void sip_uri_escape_append(std::string_view text, std::string_view allowed, std::string &out)
{
    escape_append(text, make_kept(allowed), out);
}

std::string sip_uri_escape(std::string_view text, std::string_view allowed)
{
    std::string out;
    out.reserve(text.size() * 3);
    sip_uri_escape_append(text, allowed, out);
    return out;
}

void sip_uri_unescape(std::string &text)
{
    std::size_t first = text.find('%');
    if (first == SIP_NPOS)
        return;
    std::size_t w = first;
    for (std::size_t r = first; r < text.size(); r++) {
        if (is_escape(text, r)) {
            text[w++] = static_cast<char>(hex_digit_value(text[r + 1]) * 16 + hex_digit_value(text[r + 2]));
            r += 2;
        } else {
            text[w++] = text[r];
        }
    }
    text.resize(w);
}

int sip_uri_header_get_value(const sip_uri *uri, std::string_view name, std::string &value)
{
    value.clear();
    if (!uri || name.empty())
        return -1;
    for (const auto &header : uri->headers) {
        if (!header->value)
            continue;
        std::string header_name = header->name;
        sip_uri_unescape(header_name);
        if (sip_strcasecmp(header_name, name) == 0) {
            value = *header->value;
            sip_uri_unescape(value);
            return 0;
        }
    }
    return -1;
}

int sip_uri_append(const sip_uri *uri, std::string &out)
{
    if (!uri || (!uri->host && !uri->opaque))
        return -1;
    if (uri->opaque) {
        if (!uri->scheme)
            return -1;
        out += *uri->scheme;
        out += ':';
        out += *uri->opaque;
        return 0;
    }
    out += uri->scheme ? std::string_view(*uri->scheme) : std::string_view("sip");
    out += ':';
    if (uri->username) {
        escape_append(*uri->username, user_kept, out);
        if (uri->password) {
            out += ':';
            escape_append(*uri->password, password_kept, out);
        }
        out += '@';
    }
    if (uri->host->find(':') != SIP_NPOS) {
        out += '[';
        out += *uri->host;
        out += ']';
    } else {
        out += *uri->host;
    }
    if (uri->port) {
        out += ':';
        out += *uri->port;
    }
    for (const auto &param : uri->parameters) {
        out += ';';
        escape_append(param->name, param_kept, out);
        if (param->value) {
            out += '=';
            escape_append(*param->value, param_kept, out);
        }
    }
    bool first = true;
    for (const auto &header : uri->headers) {
        if (!header->value)
            return -1;
        out += first ? '?' : '&';
        first = false;
        append_header_text(header->name, out);
        out += '=';
        append_header_text(*header->value, out);
    }
    return 0;
}

int sip_uri_to_str(const sip_uri *uri, std::string &out)
{
    return sip_to_str_by_append(uri, out, sip_uri_append);
}

int sip_uri_clone(const sip_uri *uri, std::unique_ptr<sip_uri> &out)
{
    out.reset();
    if (!uri || (!uri->host && !uri->opaque))
        return -1;
    auto copy = std::make_unique<sip_uri>();
    copy->scheme = uri->scheme;
    copy->username = uri->username;
    copy->password = uri->password;
    copy->host = uri->host;
    copy->port = uri->port;
    copy->opaque = uri->opaque;
    if (sip_param_list_clone(uri->parameters, copy->parameters) != 0 ||
        sip_param_list_clone(uri->headers, copy->headers) != 0)
        return -1;
    out = std::move(copy);
    return 0;
}

void sip_uri_set_scheme(sip_uri &uri, std::string scheme) { uri.scheme = std::move(scheme); }
void sip_uri_set_username(sip_uri &uri, std::string username) { uri.username = std::move(username); }
void sip_uri_set_password(sip_uri &uri, std::string password) { uri.password = std::move(password); }
void sip_uri_set_host(sip_uri &uri, std::string host) { uri.host = std::move(host); }
void sip_uri_set_port(sip_uri &uri, std::string port) { uri.port = std::move(port); }

namespace {
const std::string *field(const sip_uri *uri, std::optional<std::string> sip_uri::*member)
{
    if (!uri || !(uri->*member))
        return nullptr;
    return &*(uri->*member);
}
} // namespace

const std::string *sip_uri_get_scheme(const sip_uri *uri) { return field(uri, &sip_uri::scheme); }
const std::string *sip_uri_get_username(const sip_uri *uri) { return field(uri, &sip_uri::username); }
const std::string *sip_uri_get_password(const sip_uri *uri) { return field(uri, &sip_uri::password); }
const std::string *sip_uri_get_host(const sip_uri *uri) { return field(uri, &sip_uri::host); }
const std::string *sip_uri_get_port(const sip_uri *uri) { return field(uri, &sip_uri::port); }

void sip_uri_set_pound_as_pound(int flag)
{
    if (flag)
        pound_as_pound = true;
}
