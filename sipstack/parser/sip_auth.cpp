#include "parser/sip_auth.h"

#include "sip_append.h"
#include "parser/sip_util.h"

namespace {


enum class param_kind { quoted, token };

template <typename Record>
struct setter_row {
    const char *name;
    param_kind kind;
    std::optional<std::string> Record::*field;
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
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < name.size(); i++) {
        char c = lower(text[p + i]);
        if (c != lower(name[i]))
            return false;
        if (c == '\0')
            return true;
    }
    return true;
}

template <typename Record, std::size_t N>
int parse_header(Record &record, std::string_view text, const setter_row<Record> (&setters)[N])
{
    std::size_t space = text.find(' ');
    if (space == SIP_NPOS || space == 0)
        return -1;
    record.scheme.emplace(text.substr(0, space));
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
        std::size_t quote = sip_quote_find(text.substr(cur));
        if (quote != SIP_NPOS && cur + quote < comma) {
            std::size_t open = cur + quote;
            std::size_t rel = sip_quote_find(text.substr(open + 1));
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

void append_field(std::string &out, const char *label, const std::optional<std::string> &value)
{
    if (value) {
        out += label;
        out += *value;
    }
}

const std::string *get(const std::optional<std::string> &field)
{
    return field ? &*field : nullptr;
}

} // namespace

int sip_quoted_param_set(std::string_view name, std::string_view text, std::size_t pos,
                         std::optional<std::string> &field, std::optional<std::size_t> &next)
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
    std::size_t rel = sip_quote_find(text.substr(p));
    if (rel == SIP_NPOS)
        return -1;
    std::size_t open = p + rel;
    rel = sip_quote_find(text.substr(open + 1));
    if (rel == SIP_NPOS)
        return -1;
    std::size_t close = open + 1 + rel;
    if (close > open + 1)
        field.emplace(text.substr(open, close - open + 1));
    next = after_value(text, close + 1);
    return 0;
}

int sip_token_param_set(std::string_view name, std::string_view text, std::size_t pos,
                        std::optional<std::string> &field, std::optional<std::size_t> &next)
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
    std::string value(text.substr(eq + 1, end - eq - 1));
    sip_trim(value);
    field = std::move(value);
    next = after_value(text, comma == SIP_NPOS ? text.size() : comma + 1);
    return 0;
}

int sip_authorization_init(std::unique_ptr<sip_authorization> &out)
{
    out = std::make_unique<sip_authorization>();
    return 0;
}

void sip_authorization_free(std::unique_ptr<sip_authorization>) {}

int sip_authorization_parse(sip_authorization &auth, std::string_view text)
{
    return parse_header(auth, text, credential_setters);
}

int sip_authorization_append(const sip_authorization *auth, std::string &out)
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
    out = std::make_unique<sip_authorization>(*auth);
    return 0;
}

int sip_www_auth_init(std::unique_ptr<sip_www_auth> &out)
{
    out = std::make_unique<sip_www_auth>();
    return 0;
}

void sip_www_auth_free(std::unique_ptr<sip_www_auth>) {}

int sip_www_auth_parse(sip_www_auth &auth, std::string_view text)
{
    return parse_header(auth, text, challenge_setters);
}

int sip_www_auth_append(const sip_www_auth *auth, std::string &out)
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
    if (!auth || !auth->scheme || !auth->realm || !auth->nonce)
        return -1;
    out = std::make_unique<sip_www_auth>(*auth);
    return 0;
}

void sip_authorization_set_auth_type(sip_authorization &a, std::string v) { a.scheme = std::move(v); }
void sip_authorization_set_username(sip_authorization &a, std::string v) { a.username = std::move(v); }
void sip_authorization_set_realm(sip_authorization &a, std::string v) { a.realm = std::move(v); }
void sip_authorization_set_nonce(sip_authorization &a, std::string v) { a.nonce = std::move(v); }
void sip_authorization_set_uri(sip_authorization &a, std::string v) { a.uri = std::move(v); }
void sip_authorization_set_response(sip_authorization &a, std::string v) { a.response = std::move(v); }
void sip_authorization_set_algorithm(sip_authorization &a, std::string v) { a.algorithm = std::move(v); }
void sip_authorization_set_cnonce(sip_authorization &a, std::string v) { a.cnonce = std::move(v); }
void sip_authorization_set_opaque(sip_authorization &a, std::string v) { a.opaque = std::move(v); }
void sip_authorization_set_qop(sip_authorization &a, std::string v) { a.qop = std::move(v); }
void sip_authorization_set_nc(sip_authorization &a, std::string v) { a.nc = std::move(v); }
const std::string *sip_authorization_get_username(const sip_authorization &a) { return get(a.username); }
const std::string *sip_authorization_get_uri(const sip_authorization &a) { return get(a.uri); }
const std::string *sip_authorization_get_response(const sip_authorization &a) { return get(a.response); }
const std::string *sip_authorization_get_algorithm(const sip_authorization &a) { return get(a.algorithm); }

void sip_www_auth_set_type(sip_www_auth &a, std::string v) { a.scheme = std::move(v); }
void sip_www_auth_set_realm(sip_www_auth &a, std::string v) { a.realm = std::move(v); }
void sip_www_auth_set_nonce(sip_www_auth &a, std::string v) { a.nonce = std::move(v); }
void sip_www_auth_set_algorithm(sip_www_auth &a, std::string v) { a.algorithm = std::move(v); }
const std::string *sip_www_auth_get_realm(const sip_www_auth &a) { return get(a.realm); }
const std::string *sip_www_auth_get_nonce(const sip_www_auth &a) { return get(a.nonce); }
const std::string *sip_www_auth_get_opaque(const sip_www_auth &a) { return get(a.opaque); }
const std::string *sip_www_auth_get_algorithm(const sip_www_auth &a) { return get(a.algorithm); }
const std::string *sip_www_auth_get_qop(const sip_www_auth &a) { return get(a.qop); }
