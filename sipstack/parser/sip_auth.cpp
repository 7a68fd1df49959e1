/*
 * Reads digest credentials and challenges into records of text fields, and prints and copies those
 * records. Tables pair each parameter name with its field, so one templated parser and one
 * templated printer serve both record types. The parser first has the record keep the text, then
 * offers the current position to a reader for each table row, pass after pass; the readers make
 * fields refer into the kept text. Parsing does not insist on realm or nonce: the printers, and
 * the challenge copy, refuse a record that lacks them.
 */
#include "parser/sip_auth.h"

#include "sip_append.h"
#include "parser/sip_util.h"

namespace {


enum class param_kind { quoted, token };

// A new parameter needs a row in a setter table, an entry in the field list used for copying and a
// row in the print table; if one is left out, the parameter is silently not read, not copied or
// not printed.
template <typename Record>
struct setter_row {
    std::string_view name;
    param_kind kind;
    sip_text Record::*field;
};

// Rows are tried in this order, each from where the last one stopped, so parameters that arrive in
// table order are read in one pass and others take further passes.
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

// qop is quoted here, so a list such as "auth,auth-int" stays whole; in credentials it is a token
// and would end at the comma.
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

// The printed form: the scheme, then each field present as its label and value.
template <typename Record>
struct print_row {
    std::string_view label;
    sip_text Record::*field;
};

constexpr print_row<sip_authorization> credential_print[] = {
    {" username=", &sip_authorization::username}, {", realm=", &sip_authorization::realm},
    {", nonce=", &sip_authorization::nonce},       {", uri=", &sip_authorization::uri},
    {", response=", &sip_authorization::response}, {", digest=", &sip_authorization::digest},
    {", algorithm=", &sip_authorization::algorithm}, {", cnonce=", &sip_authorization::cnonce},
    {", opaque=", &sip_authorization::opaque},     {", qop=", &sip_authorization::qop},
    {", nc=", &sip_authorization::nc},
};

// Only the first label lacks a comma, as it follows the scheme; append_record insists on realm, so
// that label is always printed.
constexpr print_row<sip_www_auth> challenge_print[] = {
    {" realm=", &sip_www_auth::realm},     {", domain=", &sip_www_auth::domain},
    {", nonce=", &sip_www_auth::nonce},    {", opaque=", &sip_www_auth::opaque},
    {", stale=", &sip_www_auth::stale},    {", algorithm=", &sip_www_auth::algorithm},
    {", qop=", &sip_www_auth::qop},
};

template <typename Record, std::size_t N>
int append_record(const Record *auth, sip_out &out, const print_row<Record> (&rows)[N])
{
    // Checked before anything is written, so a failure leaves out as it was.
    if (!auth || !auth->scheme || !auth->realm || !auth->nonce)
        return -1;
    // As it stood in a received header, when every label is the printer's.
    sip_run run(*auth->scheme);
    for (const auto &row : rows) {
        if (auth->*row.field)
            run.then(row.label, *(auth->*row.field));
    }
    if (run) {
        out += run.text();
        return 0;
    }
    out += *auth->scheme;
    for (const auto &row : rows) {
        if (auth->*row.field) {
            out += row.label;
            out += *(auth->*row.field);
        }
    }
    return 0;
}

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

// Whether name stands at p of text, as strncasecmp over the name's length.
// The parsers' own names are lower-case letters (LowerCase), compared a word
// at a time; any other name is compared byte by byte.
template <bool LowerCase>
bool name_at(std::string_view text, std::size_t p, std::string_view name)
{
    // The subtraction is unsigned, so p must not pass the end of text; both readers see to that
    // before calling.
    if (text.size() - p < name.size())
        return false;
    if constexpr (LowerCase) {
        return sip_equals_lower(sip_span(text, p, p + name.size()), name);
    } else {
        // Setting bit 0x20 alone would also pair '[' with '{': both become '{', which is 26 past
        // 'a', so the range test turns them down. 'N' and 'n' both give 13 and match.
        for (std::size_t i = 0; i < name.size(); i++) {
            char t = text[p + i];
            char n = name[i];
            // Bytes that differ match only as the two cases of one letter.
            if (t != n && ((t | 0x20) != (n | 0x20) || static_cast<unsigned char>((n | 0x20) - 'a') >= 26))
                return false;
        }
        return true;
    }
}

template <typename Record, std::size_t N>
constexpr bool lower_case_names(const setter_row<Record> (&rows)[N])
{
    for (const auto &row : rows) {
        for (char c : row.name) {
            if (c < 'a' || c > 'z')
                return false;
        }
    }
    return true;
}
static_assert(lower_case_names(credential_setters) && lower_case_names(challenge_setters),
              "the parameter names are compared as lower-case letters");

// What a parameter reader gives: where to go on, or one of these two.
constexpr std::size_t header_ended = SIP_NPOS;
// Text positions never come near the two highest values, so one std::size_t can carry either a
// position or an outcome.
constexpr std::size_t read_failed = SIP_NPOS - 1;

// The first "=" at or after from, given that the bytes from `from` to name_end
// hold none: most often the byte right at name_end.
std::size_t find_equals(std::string_view text, std::size_t from, std::size_t name_end)
{
    if (name_end < text.size() && text[name_end] == '=')
        return name_end;
    return from > text.size() ? SIP_NPOS : text.find('=', from);
}

// sip_quoted_param_set, with its outcome as one position.
template <bool LowerCase>
std::size_t read_quoted(std::string_view name, std::string_view text, std::size_t pos, sip_text &field)
{
    // A filled field is left alone and pos comes back unmoved, so the first value stored for a
    // repeated parameter stands; parse_header then skips the repeat as it does an unknown name.
    if (field)
        return pos;
    std::size_t p = pos;
    while (p < text.size() && (is_blank(text[p]) || text[p] == ','))
        p++;
    if (p >= text.size() || text.size() - p <= name.size())
        return read_failed;
    // When another name stands here, p and not pos is returned, so the next reader starts past the
    // blanks and commas already skipped.
    if (!name_at<LowerCase>(text, p, name))
        return p;
    // The name holds no "=".
    std::size_t eq = find_equals(text, p, p + name.size());
    if (eq == SIP_NPOS)
        return read_failed;
    // Steps back over spaces before the "=" to find where the name in the text really ends. For
    // nonce, "nonce =" ends 5 past p and matches, while "nonces=" ends 6 past p and is left to
    // other rows.
    std::size_t e = eq;
    while (e > p && text[e - 1] == ' ')
        e--;
    if (e != p + name.size())
        return p;
    // The name, blanks and "=" hold no quote: a quote right after the "="
    // is the first one from p, and nothing escapes it.
    std::size_t open;
    if (eq + 1 < text.size() && text[eq + 1] == '"') {
        open = eq + 1;
    } else {
        std::size_t rel = sip_quote_find(sip_tail(text, p));
        if (rel == SIP_NPOS)
            return read_failed;
        open = p + rel;
    }
    std::size_t rel = sip_quote_find(sip_tail(text, open + 1));
    if (rel == SIP_NPOS)
        return read_failed;
    std::size_t close = open + 1 + rel;
    // The field keeps both quotes. For realm="ab" read at 0, eq is 5, open 6 and close 9, so the
    // field covers 6 up to 10. An empty pair of quotes leaves the field unset, yet reading still
    // goes on after it.
    if (close > open + 1)
        field.refer(sip_span(text, open, close + 1));
    return after_value(text, close + 1).value_or(header_ended);
}

// sip_token_param_set, with its outcome as one position.
template <bool LowerCase>
std::size_t read_token(std::string_view name, std::string_view text, std::size_t pos, sip_text &field)
{
    if (field)
        return pos;
    std::size_t p = pos;
    while (p < text.size() && (is_blank(text[p]) || text[p] == ','))
        p++;
    bool named = p <= text.size() && name_at<LowerCase>(text, p, name);
    // Blanks, commas and the name hold no "=".
    std::size_t eq = find_equals(text, pos, named ? p + name.size() : SIP_NPOS);
    if (eq == SIP_NPOS)
        return read_failed;
    if (text.size() - pos < 6)
        return header_ended;
    if (!named)
        return p;
    // The "=" may lie beyond this comma: in "stale, nonce=" it belongs to the next name. With
    // "stale=," eq is 5 and end is 6, so there is no value either and the read fails.
    std::size_t comma = text.find(',', p);
    std::size_t end = comma == SIP_NPOS ? text.size() : comma;
    // A comma before the "=" leaves no value for this name.
    if (end <= eq + 1)
        return read_failed;
    field.refer(sip_trim_view(sip_span(text, eq + 1, end)));
    // Goes on after the comma, where read_quoted stops at it. Without a comma the value ran to the
    // end, and after_value reports the end of the header.
    return after_value(text, comma == SIP_NPOS ? text.size() : comma + 1).value_or(header_ended);
}

int reader_result(std::size_t at, std::optional<std::size_t> &next)
{
    // Cleared first, so a failure and the end of the header both leave next empty; only the return
    // value tells them apart.
    next.reset();
    if (at == read_failed)
        return -1;
    if (at != header_ended)
        next = at;
    return 0;
}

template <typename Record, std::size_t N>
int parse_header(Record &record, std::string_view text, const setter_row<Record> (&setters)[N])
{
    // The fields will refer into the view returned here, so it replaces text before anything is
    // read.
    text = sip_record_keep(record, text);
    std::size_t space = text.find(' ');
    if (space == SIP_NPOS || space == 0)
        return -1;
    record.scheme.refer(sip_head(text, space));
    std::size_t cur = space;
    // In Digest nonce="n", realm="r" the first pass starts at 6, the nonce row moves cur from 7 to
    // the comma at 16, and the row after it to 18. No later row matches realm, so a second pass
    // reads it and meets the end.
    for (;;) {
        bool moved = false;
        for (const auto &row : setters) {
            std::size_t next = row.kind == param_kind::quoted
                                  ? read_quoted<true>(row.name, text, cur, record.*row.field)
                                  : read_token<true>(row.name, text, cur, record.*row.field);
            if (next == read_failed)
                return -1;
            if (next == header_ended)
                return 0;
            // Skipping blanks or commas counts as a move too. Readers never step back, so each
            // repeated pass starts further on and the loop ends.
            if (next != cur)
                moved = true;
            cur = next;
        }
        if (moved)
            continue;
        // An unknown parameter: skip to the comma after it, minding a quoted value.
        if (cur >= text.size())
            return 0;
        // Once every field is filled, no reader skips separators and cur can itself rest on a
        // comma; starting at cur + 1 keeps it moving.
        std::size_t comma = text.find(',', cur + 1);
        if (comma == SIP_NPOS)
            return 0;
        // In x="a,b",nc=1 with cur at 0, the comma at 4 lies between the quotes at 2 and 6, so the
        // search resumes after 6 and finds the one at 7. A quote beyond the comma belongs to a
        // later parameter and is left alone.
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

const sip_str *get(const sip_text &field)
{
    return field ? &*field : nullptr;
}

} // namespace

// Callers may pass any name, so letters are compared by the code that ignores case on both sides.
// The name must hold no "=", which the search for that sign relies on.
int sip_quoted_param_set(std::string_view name, std::string_view text, std::size_t pos, sip_text &field,
                         std::optional<std::size_t> &next)
{
    return reader_result(read_quoted<false>(name, text, pos, field), next);
}

int sip_token_param_set(std::string_view name, std::string_view text, std::size_t pos, sip_text &field,
                        std::optional<std::size_t> &next)
{
    return reader_result(read_token<false>(name, text, pos, field), next);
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
    return append_record(auth, out, credential_print);
}

int sip_authorization_to_str(const sip_authorization *auth, std::string &out)
{
    return sip_to_str_by_append(auth, out, sip_authorization_append);
}

int sip_authorization_clone(const sip_authorization *auth, std::unique_ptr<sip_authorization> &out)
{
    return sip_record_clone(auth, out, sip_authorization_copy);
}

// No field is required here, so incomplete credentials can be copied, unlike an incomplete
// challenge.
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
    return append_record(auth, out, challenge_print);
}

int sip_www_auth_to_str(const sip_www_auth *auth, std::string &out)
{
    return sip_to_str_by_append(auth, out, sip_www_auth_append);
}

int sip_www_auth_clone(const sip_www_auth *auth, std::unique_ptr<sip_www_auth> &out)
{
    return sip_record_clone(auth, out, sip_www_auth_copy);
}

int sip_www_auth_copy(const sip_www_auth &auth, sip_www_auth &copy)
{
    // Checked before the first field is set, so a refused copy leaves the target untouched.
    if (!auth.scheme || !auth.realm || !auth.nonce)
        return -1;
    for (sip_text sip_www_auth::*field : www_auth_fields)
        sip_text_set(copy, copy.*field, auth.*field);
    return 0;
}

// digest has no setter here; parsing or copying fills it. Setting a field again leaves its earlier
// text in the arena, which gives nothing back singly.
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
