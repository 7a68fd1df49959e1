#include "parser/sip_auth.h"

#include "sip_append.h"
#include "parser/sip_util.h"

namespace {


enum class param_kind { quoted, token };

template <typename Record>
struct setter_row {
    std::string_view name;
    param_kind kind;
    sip_text Record::*field;
};

constexpr setter_row<sip_authorization> credential_setters[] = {
    {"username", param_kind::quoted, &sip_authorization::username},
    {"realm", param_kind::quoted, &sip_authorization::realm},
    {"nonce", param_kind::quoted, &sip_authorization::nonce},
    {"uri", param_kind::quoted, &sip_authorization::uri},
    {"response", param_kind::quoted, &sip_authorization::response},
    {"digest", param_kind::quoted, &sip_authorization::digest},
    {"algorithm", param_kind::token, &sip_authorization::algorithm},
    {"cnonce", param_kind::quoted, &sip_authorization::cnonce},
    {"opaque", param_kind::quoted, &sip_authorization::opaque},
    {"qop", param_kind::token, &sip_authorization::qop},
    {"nc", param_kind::token, &sip_authorization::nc},
};

constexpr setter_row<sip_www_auth> challenge_setters[] = {
    {"realm", param_kind::quoted, &sip_www_auth::realm},
    {"domain", param_kind::quoted, &sip_www_auth::domain},
    {"nonce", param_kind::quoted, &sip_www_auth::nonce},
    {"opaque", param_kind::quoted, &sip_www_auth::opaque},
    {"stale", param_kind::token, &sip_www_auth::stale},
    {"algorithm", param_kind::token, &sip_www_auth::algorithm},
    {"qop", param_kind::quoted, &sip_www_auth::qop},
};

// Every field, for the copies.
constexpr sip_text sip_authorization::*authorization_fields[] = {
    &sip_authorization::scheme, &sip_authorization::username, &sip_authorization::realm,
    &sip_authorization::nonce,  &sip_authorization::uri,      &sip_authorization::response,
    &sip_authorization::digest, &sip_authorization::algorithm, &sip_authorization::cnonce,
    &sip_authorization::opaque, &sip_authorization::qop,      &sip_authorization::nc,
};
constexpr sip_text sip_www_auth::*www_auth_fields[] = {
    &sip_www_auth::scheme, &sip_www_auth::realm,  &sip_www_auth::domain,    &sip_www_auth::nonce,
    &sip_www_auth::opaque, &sip_www_auth::stale, &sip_www_auth::algorithm, &sip_www_auth::qop,
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Past the value: blanks, then line ends, then blanks; nullopt at the end.
std::optional<std::size_t> after_value(std::string_view text, std::size_t q)
{
    while (q < text.size() && is_blank(text[q]))
        q++;
    while (q < text.size() && (text[q] == '\r' || text[q] == '\n'))
        q++;
    if (q >= text.size())
        return std::nullopt;
    while (q < text.size() && is_blank(text[q]))
        q++;
    if (q >= text.size())
        return std::nullopt;
    return q;
}

// As strncasecmp over the name's length; most tries fail at the first letter.
bool starts_with_nocase(std::string_view text, std::size_t p, std::string_view name)
{
    if (text.size() - p < name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); i++) {
        char t = text[p + i];
        char n = name[i];
        // Bytes that differ match only as the two cases of one letter.
        if (t != n && ((t | 0x20) != (n | 0x20) || static_cast<unsigned char>((n | 0x20) - 'a') >= 26))
            return false;
    }
    return true;
}

template <typename Record, std::size_t N>
int parse_header(Record &record, std::string_view text, const setter_row<Record> (&setters)[N])
{
    text = sip_record_keep(record, text);
    std::size_t space = text.find(' ');
    if (space == SIP_NPOS || space == 0)
        return -1;
    record.scheme.refer(text.substr(0, space));
    std::size_t cur = space;
    for (;;) {
        bool moved = false;
        for (const auto &row : setters) {
            std::optional<std::size_t> next;
            int r = row.kind == param_kind::quoted
                        ? sip_quoted_param_set(row.name, text, cur, record.*row.field, next)
                        : sip_token_param_set(row.name, text, cur, record.*row.field, next);
            if (r != 0)
                return -1;
            if (!next)
                return 0;
            if (*next != cur)
                moved = true;
            cur = *next;
        }
        if (moved)
            continue;
        // An unknown parameter: skip to the comma after it, minding a quoted value.
        if (cur >= text.size())
            return 0;
        std::size_t comma = text.find(',', cur + 1);
        if (comma == SIP_NPOS)
            return 0;
        std::size_t quote = sip_quote_find(sip_tail(text, cur));
        if (quote != SIP_NPOS && cur + quote < comma) {
            std::size_t open = cur + quote;
            std::size_t rel = sip_quote_find(sip_tail(text, open + 1));
            if (rel == SIP_NPOS)
                return -1;
            std::size_t close = open + 1 + rel;
            if (comma < close) {
                comma = text.find(',', close + 1);
                if (comma == SIP_NPOS)
                    return 0;
            }
        }
        cur = comma;
    }
}

void append_field(sip_out &out, std::string_view label, const sip_text &value)
{
    if (value) {
        out += label;
        out += *value;
    }
}

const sip_str *get(const sip_text &field)
{
    return field ? &*field : nullptr;
}

} // namespace

int sip_quoted_param_set(std::string_view name, std::string_view text, std::size_t pos, sip_text &field,
                         std::optional<std::size_t> &next)
{
    next = pos;
    if (field)
        return 0;
    next.reset();
    std::size_t p = pos;
    while (p < text.size() && (is_blank(text[p]) || text[p] == ','))
        p++;
    if (p >= text.size() || text.size() - p <= name.size())
        return -1;
    if (!starts_with_nocase(text, p, name)) {
        next = p;
        return 0;
    }
    std::size_t eq = text.find('=', p);
    if (eq == SIP_NPOS)
        return -1;
    std::size_t e = eq;
    while (e > p && text[e - 1] == ' ')
        e--;
    if (e != p + name.size()) {
        next = p;
        return 0;
    }
    std::size_t rel = sip_quote_find(sip_tail(text, p));
    if (rel == SIP_NPOS)
        return -1;
    std::size_t open = p + rel;
    rel = sip_quote_find(sip_tail(text, open + 1));
    if (rel == SIP_NPOS)
        return -1;
    std::size_t close = open + 1 + rel;
    if (close > open + 1)
        field.refer(text.substr(open, close - open + 1));
    next = after_value(text, close + 1);
    return 0;
}

int sip_token_param_set(std::string_view name, std::string_view text, std::size_t pos, sip_text &field,
                        std::optional<std::size_t> &next)
{
    next = pos;
    if (field)
        return 0;
    next.reset();
    if (pos > text.size() || text.find('=', pos) == SIP_NPOS)
        return -1;
    if (text.size() - pos < 6)
        return 0;
    std::size_t p = pos;
    while (p < text.size() && (is_blank(text[p]) || text[p] == ','))
        p++;
    if (!starts_with_nocase(text, p, name)) {
        next = p;
        return 0;
    }
    std::size_t eq = text.find('=', p);
    std::size_t comma = text.find(',', p);
    std::size_t end = comma == SIP_NPOS ? text.size() : comma;
    // A comma before the "=" leaves no value for this name.
    if (eq == SIP_NPOS || end <= eq + 1)
        return -1;
    field.refer(sip_trim_view(text.substr(eq + 1, end - eq - 1)));
    next = after_value(text, comma == SIP_NPOS ? text.size() : comma + 1);
    return 0;
}

int sip_authorization_init(std::unique_ptr<sip_authorization> &out)
{
    out = sip_record_make<sip_authorization>();
    return 0;
}

void sip_authorization_free(std::unique_ptr<sip_authorization>) {}

int sip_authorization_parse(sip_authorization &auth, std::string_view text)
{
    return parse_header(auth, text, credential_setters);
}

int sip_authorization_append(const sip_authorization *auth, sip_out &out)
{
    if (!auth || !auth->scheme || !auth->realm || !auth->nonce)
        return -1;
    out += *auth->scheme;
    append_field(out, " username=", auth->username);
    append_field(out, ", realm=", auth->realm);
    append_field(out, ", nonce=", auth->nonce);
    append_field(out, ", uri=", auth->uri);
    append_field(out, ", response=", auth->response);
    append_field(out, ", digest=", auth->digest);
    append_field(out, ", algorithm=", auth->algorithm);
    append_field(out, ", cnonce=", auth->cnonce);
    append_field(out, ", opaque=", auth->opaque);
    append_field(out, ", qop=", auth->qop);
    append_field(out, ", nc=", auth->nc);
    return 0;
}

int sip_authorization_to_str(const sip_authorization *auth, std::string &out)
{
    return sip_to_str_by_append(auth, out, sip_authorization_append);
}

int sip_authorization_clone(const sip_authorization *auth, std::unique_ptr<sip_authorization> &out)
{
    out.reset();
    if (!auth)
        return -1;
    auto copy = sip_record_make<sip_authorization>();
    sip_authorization_copy(*auth, *copy);
    out = std::move(copy);
    return 0;
}

int sip_authorization_copy(const sip_authorization &auth, sip_authorization &copy)
{
    for (sip_text sip_authorization::*field : authorization_fields)
        sip_text_set(copy, copy.*field, auth.*field);
    return 0;
}

int sip_www_auth_init(std::unique_ptr<sip_www_auth> &out)
{
    out = sip_record_make<sip_www_auth>();
    return 0;
}

void sip_www_auth_free(std::unique_ptr<sip_www_auth>) {}

int sip_www_auth_parse(sip_www_auth &auth, std::string_view text)
{
    return parse_header(auth, text, challenge_setters);
}

int sip_www_auth_append(const sip_www_auth *auth, sip_out &out)
{
    if (!auth || !auth->scheme || !auth->realm || !auth->nonce)
        return -1;
    out += *auth->scheme;
    append_field(out, " realm=", auth->realm);
    append_field(out, ", domain=", auth->domain);
    append_field(out, ", nonce=", auth->nonce);
    append_field(out, ", opaque=", auth->opaque);
    append_field(out, ", stale=", auth->stale);
    append_field(out, ", algorithm=", auth->algorithm);
    append_field(out, ", qop=", auth->qop);
    return 0;
}

int sip_www_auth_to_str(const sip_www_auth *auth, std::string &out)
{
    return sip_to_str_by_append(auth, out, sip_www_auth_append);
}

int sip_www_auth_clone(const sip_www_auth *auth, std::unique_ptr<sip_www_auth> &out)
{
    out.reset();
    if (!auth)
        return -1;
    auto copy = sip_record_make<sip_www_auth>();
    if (sip_www_auth_copy(*auth, *copy) != 0)
        return -1;
    out = std::move(copy);
    return 0;
}

int sip_www_auth_copy(const sip_www_auth &auth, sip_www_auth &copy)
{
    if (!auth.scheme || !auth.realm || !auth.nonce)
        return -1;
    for (sip_text sip_www_auth::*field : www_auth_fields)
        sip_text_set(copy, copy.*field, auth.*field);
    return 0;
}

void sip_authorization_set_auth_type(sip_authorization &a, std::string_view v) { sip_text_set(a, a.scheme, v); }
void sip_authorization_set_username(sip_authorization &a, std::string_view v) { sip_text_set(a, a.username, v); }
void sip_authorization_set_realm(sip_authorization &a, std::string_view v) { sip_text_set(a, a.realm, v); }
void sip_authorization_set_nonce(sip_authorization &a, std::string_view v) { sip_text_set(a, a.nonce, v); }
void sip_authorization_set_uri(sip_authorization &a, std::string_view v) { sip_text_set(a, a.uri, v); }
void sip_authorization_set_response(sip_authorization &a, std::string_view v) { sip_text_set(a, a.response, v); }
void sip_authorization_set_algorithm(sip_authorization &a, std::string_view v) { sip_text_set(a, a.algorithm, v); }
void sip_authorization_set_cnonce(sip_authorization &a, std::string_view v) { sip_text_set(a, a.cnonce, v); }
void sip_authorization_set_opaque(sip_authorization &a, std::string_view v) { sip_text_set(a, a.opaque, v); }
void sip_authorization_set_qop(sip_authorization &a, std::string_view v) { sip_text_set(a, a.qop, v); }
void sip_authorization_set_nc(sip_authorization &a, std::string_view v) { sip_text_set(a, a.nc, v); }
const sip_str *sip_authorization_get_username(const sip_authorization &a) { return get(a.username); }
const sip_str *sip_authorization_get_uri(const sip_authorization &a) { return get(a.uri); }
const sip_str *sip_authorization_get_response(const sip_authorization &a) { return get(a.response); }
const sip_str *sip_authorization_get_algorithm(const sip_authorization &a) { return get(a.algorithm); }

void sip_www_auth_set_type(sip_www_auth &a, std::string_view v) { sip_text_set(a, a.scheme, v); }
void sip_www_auth_set_realm(sip_www_auth &a, std::string_view v) { sip_text_set(a, a.realm, v); }
void sip_www_auth_set_nonce(sip_www_auth &a, std::string_view v) { sip_text_set(a, a.nonce, v); }
void sip_www_auth_set_algorithm(sip_www_auth &a, std::string_view v) { sip_text_set(a, a.algorithm, v); }
const sip_str *sip_www_auth_get_realm(const sip_www_auth &a) { return get(a.realm); }
const sip_str *sip_www_auth_get_nonce(const sip_www_auth &a) { return get(a.nonce); }
const sip_str *sip_www_auth_get_opaque(const sip_www_auth &a) { return get(a.opaque); }
const sip_str *sip_www_auth_get_algorithm(const sip_www_auth &a) { return get(a.algorithm); }
const sip_str *sip_www_auth_get_qop(const sip_www_auth &a) { return get(a.qop); }
