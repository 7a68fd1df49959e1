#include "parser/sip_uri.h"

#include <array>

#include "core/hexdigit.h"
#include "sip_append.h"
#include "parser/sip_util.h"

namespace {

bool pound_as_pound = false;


// The bytes an escaping keeps as they are: letters, digits and an allowed
// set, and "#" as well while the pound switch is on.
using kept_bytes = std::array<bool, 256>;

constexpr kept_bytes make_kept(std::string_view allowed, bool pound)
{
    kept_bytes table{};
    for (int c = 0; c < 256; c++)
        table[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (char c : allowed) {
        if (c != '\0')
            table[static_cast<unsigned char>(c)] = true;
    }
    if (pound)
        table['#'] = true;
    return table;
}

// A set as the pound switch has it.
struct kept_set {
    kept_bytes plain;
    kept_bytes pound;
    const kept_bytes &now() const { return pound_as_pound ? pound : plain; }
};

constexpr kept_set make_set(std::string_view allowed)
{
    return {make_kept(allowed, false), make_kept(allowed, true)};
}

constexpr kept_set user_kept = make_set(SIP_URI_USER_ALLOWED);
constexpr kept_set password_kept = make_set(SIP_URI_PASSWORD_ALLOWED);
constexpr kept_set param_kept = make_set(SIP_URI_PARAM_ALLOWED);
constexpr kept_set header_kept = make_set(SIP_URI_HEADER_ALLOWED);

bool is_escape(std::string_view text, std::size_t i)
{
    return text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
           hex_digit_value(text[i + 2]) >= 0;
}

// Appends text with every byte that kept refuses written as "%" and two
// upper-case hexadecimal digits; the runs of kept bytes go in whole.
// also_kept(text, i) may keep a refused byte after all, looking at what
// follows it.
template <typename Out, typename AlsoKept>
void append_escaped(std::string_view text, const kept_bytes &kept, AlsoKept also_kept, Out &out)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const std::size_t n = text.size();
    std::size_t run = 0; // start of the bytes not yet appended
    std::size_t i = 0;
    for (;;) {
        while (i < n && kept[static_cast<unsigned char>(text[i])])
            i++;
        if (i == n)
            break;
        if (also_kept(text, i)) {
            i++;
            continue;
        }
        out.append(text.data() + run, i - run);
        unsigned char b = static_cast<unsigned char>(text[i]);
        const char escaped[3] = {'%', hex[b >> 4], hex[b & 0x0f]};
        out.append(escaped, 3);
        run = ++i;
    }
    out.append(text.data() + run, n - run);
}

template <typename Out>
void escape_append(std::string_view text, const kept_bytes &kept, Out &out)
{
    // Most parts need no escape: one look at each byte, then one copy.
    std::size_t i = 0;
    while (i < text.size() && kept[static_cast<unsigned char>(text[i])])
        i++;
    if (i == text.size())
        out.append(text.data(), text.size());
    else
        append_escaped(text, kept, [](std::string_view, std::size_t) { return false; }, out);
}

// URI header names and values are kept in their wire form, escapes and all.
// Printing escapes every byte that may not stand raw in a header name or
// value and keeps the escapes already there, so a received value prints as
// it came, and a value set raw by a caller prints escaped once.
void append_header_text(std::string_view text, sip_out &out)
{
    append_escaped(text, header_kept.now(), is_escape, out);
}

// Decodes every "%" followed by two hex digits of text[0, n) in place; the
// decoded length.
std::size_t unescape_in_place(char *text, std::size_t n)
{
    std::string_view t(text, n);
    std::size_t w = 0;
    for (std::size_t r = 0; r < n; r++) {
        if (is_escape(t, r)) {
            text[w++] = static_cast<char>(hex_digit_value(t[r + 1]) * 16 + hex_digit_value(t[r + 2]));
            r += 2;
        } else {
            text[w++] = t[r];
        }
    }
    return w;
}

// A decoded copy of text in the arena.
std::string_view unescaped_copy(sip_arena &arena, std::string_view text)
{
    char *copy = arena.allocate_text(text.size());
    text.copy(copy, text.size());
    std::size_t n = unescape_in_place(copy, text.size());
    copy[n] = '\0';
    return {copy, n};
}

// text unescaped: text itself when it holds no "%" (most parts), else a
// decoded copy in the arena.  escapes: whether the whole URI holds a "%".
std::string_view unescaped(sip_arena &arena, std::string_view text, bool escapes)
{
    if (!escapes || text.find('%') == SIP_NPOS)
        return text;
    return unescaped_copy(arena, text);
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
        sip_param_add_kept(headers, pair.substr(0, eq), value);
        if (last)
            return;
        pos = amp + 1;
    }
}

// Items "name" or "name=value" separated by ";"; an empty name or an empty
// value after "=" ends the list quietly.
void parse_parameters(sip_param_list &params, std::string_view text, bool escapes)
{
    sip_arena &arena = params.arena();
    std::size_t pos = 0; // at a ";"
    while (pos < text.size()) {
        std::size_t start = pos + 1;
        std::size_t end = text.find(';', start);
        if (end == SIP_NPOS)
            end = text.size();
        std::string_view item = sip_span(text, start, end);
        std::size_t eq = item.find('=');
        std::string_view name = eq == SIP_NPOS ? item : sip_head(item, eq);
        if (name.empty())
            return;
        if (eq == SIP_NPOS) {
            sip_param_add_kept(params, unescaped(arena, name, escapes), std::nullopt);
        } else {
            std::string_view value = sip_tail(item, eq + 1);
            if (value.empty())
                return;
            sip_param_add_kept(params, unescaped(arena, name, escapes), unescaped(arena, value, escapes));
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
    out = sip_record_make<sip_uri>();
    return 0;
}

void sip_uri_free(std::unique_ptr<sip_uri>) {}

int sip_uri_parse(sip_uri &uri, std::string_view text)
{
    return sip_uri_parse_kept(uri, sip_record_keep(uri, text));
}

int sip_uri_parse_kept(sip_uri &uri, std::string_view text)
{
    if (text.empty())
        return -1;
    sip_arena &arena = sip_record_arena(uri);
    const bool escapes = text.find('%') != SIP_NPOS;
    std::size_t colon = text.find(':');
    if (colon == SIP_NPOS || colon < 2)
        return -1;
    std::string_view scheme = sip_head(text, colon);
    if (!valid_scheme(scheme))
        return -1;
    uri.scheme.refer(scheme);
    std::string_view rest = sip_tail(text, colon + 1);
    // "sip" in any case: a letter ORed with 0x20 is its lower case.
    bool sip_scheme = scheme.size() >= 3 && (scheme[0] | 0x20) == 's' && (scheme[1] | 0x20) == 'i' &&
                      (scheme[2] | 0x20) == 'p';
    if (!sip_scheme) {
        if (rest.size() < 2)
            return -1;
        uri.opaque.refer(rest);
        return 0;
    }

    // The host-port part starts at its delimiter: the "@" of the user
    // information, or the scheme's ":".
    std::string_view hp = sip_tail(text, colon);
    std::size_t at = rest.find('@');
    if (at != SIP_NPOS) {
        std::string_view userinfo = sip_head(rest, at);
        std::size_t pw = userinfo.find(':');
        if (pw != SIP_NPOS) {
            std::string_view user = sip_head(userinfo, pw);
            std::string_view password = sip_tail(userinfo, pw + 1);
            if (user.empty() || password.empty())
                return -1;
            uri.username.refer(unescaped(arena, user, escapes));
            uri.password.refer(unescaped(arena, password, escapes));
        } else {
            if (userinfo.empty())
                return -1;
            uri.username.refer(unescaped(arena, userinfo, escapes));
        }
        hp = sip_tail(rest, at);
    }

    std::size_t question = hp.find('?');
    if (question != SIP_NPOS)
        parse_headers(uri.headers, sip_tail(hp, question + 1));

    std::size_t semicolon = hp.find(';');
    if (semicolon != SIP_NPOS) {
        if (question != SIP_NPOS && semicolon > question)
            return -1;
        std::size_t stop = question == SIP_NPOS ? hp.size() : question;
        parse_parameters(uri.parameters, sip_span(hp, semicolon, stop), escapes);
    }

    std::size_t end = semicolon != SIP_NPOS ? semicolon : (question != SIP_NPOS ? question : hp.size());
    std::size_t host_end = end;
    // Most hosts have no port: one forward search tells.
    bool colon_after_start = end > 1 && sip_span(hp, 1, end).find(':') != SIP_NPOS;
    for (std::size_t i = end; colon_after_start && i > 1; i--) {
        char c = hp[i - 1];
        if (c == ']')
            break;
        if (c == ':') {
            std::string_view port = sip_span(hp, i, end);
            if (port.empty() || port.size() > 7)
                return -1;
            uri.port.refer(sip_trim_view(port));
            host_end = i - 1;
            break;
        }
    }

    std::size_t host_start = 1;
    std::size_t bracket = sip_head(hp, host_end).find(']');
    if (bracket != SIP_NPOS) {
        std::size_t open = sip_head(hp, bracket).find('[');
        if (open == SIP_NPOS)
            return -1;
        host_start = open + 1;
        host_end = bracket;
    }
    if (host_end <= host_start)
        return -1;
    std::string_view host = sip_trim_view(sip_span(hp, host_start, host_end));
    if (host.empty())
        return -1;
    uri.host.refer(host);
    return 0;
}

void sip_uri_escape_append(std::string_view text, std::string_view allowed, std::string &out)
{
    escape_append(text, make_kept(allowed, pound_as_pound), out);
}

void sip_uri_escape_append(std::string_view text, std::string_view allowed, sip_out &out)
{
    escape_append(text, make_kept(allowed, pound_as_pound), out);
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
    if (text.find('%') != SIP_NPOS)
        text.resize(unescape_in_place(text.data(), text.size()));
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

namespace {

bool all_kept(std::string_view text, const kept_bytes &kept)
{
    for (char c : text) {
        if (!kept[static_cast<unsigned char>(c)])
            return false;
    }
    return true;
}

} // namespace

std::string_view sip_uri_run(const sip_uri &uri)
{
    // The common shapes only: no password, no headers, no IPv6 literal.
    if (!uri.scheme || !uri.host || uri.opaque || uri.password || uri.headers.count() > 0 ||
        uri.host->find(':') != SIP_NPOS)
        return {};
    sip_run run(*uri.scheme);
    if (uri.username) {
        if (!all_kept(*uri.username, user_kept.now()))
            return {};
        run.then(":", *uri.username).then("@", *uri.host);
    } else {
        run.then(":", *uri.host);
    }
    if (uri.port)
        run.then(":", *uri.port);
    const kept_bytes &params = param_kept.now();
    for (const auto &param : uri.parameters) {
        if (!all_kept(param->name, params) || (param->value && !all_kept(*param->value, params)))
            return {};
    }
    run.then_params(uri.parameters);
    return run ? run.text() : std::string_view();
}

int sip_uri_append(const sip_uri *uri, sip_out &out)
{
    if (!uri || (!uri->host && !uri->opaque))
        return -1;
    if (std::string_view run = sip_uri_run(*uri); !run.empty()) {
        out += run;
        return 0;
    }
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
        escape_append(*uri->username, user_kept.now(), out);
        if (uri->password) {
            out += ':';
            escape_append(*uri->password, password_kept.now(), out);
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
    const kept_bytes &params = param_kept.now();
    for (const auto &param : uri->parameters) {
        out += ';';
        escape_append(param->name, params, out);
        if (param->value) {
            out += '=';
            escape_append(*param->value, params, out);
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
    return sip_record_clone(uri, out, sip_uri_copy);
}

int sip_uri_copy(const sip_uri &uri, sip_uri &copy)
{
    sip_text_set(copy, copy.scheme, uri.scheme);
    sip_text_set(copy, copy.username, uri.username);
    sip_text_set(copy, copy.password, uri.password);
    sip_text_set(copy, copy.host, uri.host);
    sip_text_set(copy, copy.port, uri.port);
    sip_text_set(copy, copy.opaque, uri.opaque);
    if (sip_param_list_clone(uri.parameters, copy.parameters) != 0 ||
        sip_param_list_clone(uri.headers, copy.headers) != 0)
        return -1;
    // A URI that cannot be printed is no copy.
    return uri.host || uri.opaque ? 0 : -1;
}

void sip_uri_set_scheme(sip_uri &uri, std::string_view scheme) { sip_text_set(uri, uri.scheme, scheme); }
void sip_uri_set_username(sip_uri &uri, std::string_view username) { sip_text_set(uri, uri.username, username); }
void sip_uri_set_password(sip_uri &uri, std::string_view password) { sip_text_set(uri, uri.password, password); }
void sip_uri_set_host(sip_uri &uri, std::string_view host) { sip_text_set(uri, uri.host, host); }
void sip_uri_set_port(sip_uri &uri, std::string_view port) { sip_text_set(uri, uri.port, port); }

namespace {
const sip_str *field(const sip_uri *uri, sip_text sip_uri::*member)
{
    if (!uri || !(uri->*member))
        return nullptr;
    return &*(uri->*member);
}
} // namespace

const sip_str *sip_uri_get_scheme(const sip_uri *uri) { return field(uri, &sip_uri::scheme); }
const sip_str *sip_uri_get_username(const sip_uri *uri) { return field(uri, &sip_uri::username); }
const sip_str *sip_uri_get_password(const sip_uri *uri) { return field(uri, &sip_uri::password); }
const sip_str *sip_uri_get_host(const sip_uri *uri) { return field(uri, &sip_uri::host); }
const sip_str *sip_uri_get_port(const sip_uri *uri) { return field(uri, &sip_uri::port); }

void sip_uri_set_pound_as_pound(int flag)
{
    if (flag)
        pound_as_pound = true;
}
