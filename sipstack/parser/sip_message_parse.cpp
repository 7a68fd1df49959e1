#include "parser/sip_message_parse.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "parser/sip_header_table.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"

namespace {

// The error lines name the parser by this path, whatever the build tree.
constexpr const char *parse_path = "../../sipstack/parser/message_parse";

void header_error()
{
    std::printf("%s %d: error in msg_header_parse().\n", parse_path, 1018);
}

void body_error()
{
    std::printf("%s %d: error in msg_body_parse().\n", parse_path, 1038);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_eol(char c) { return c == '\r' || c == '\n'; }

// Length of the line end at pos: CR LF 2, a lone CR or LF 1, none 0.
std::size_t eol_len(std::string_view t, std::size_t pos)
{
    if (pos >= t.size())
        return 0;
    if (t[pos] == '\r')
        return pos + 1 < t.size() && t[pos + 1] == '\n' ? 2 : 1;
    return t[pos] == '\n' ? 1 : 0;
}

// The first CR or LF at or after from.  Lines mostly end in CR LF, so one
// fast scan for the LF and one for a CR before it find the line end.
std::size_t find_eol(std::string_view t, std::size_t from)
{
    if (from >= t.size())
        return SIP_NPOS;
    if (is_eol(t[from]))
        return from;
    const char *base = t.data();
    std::size_t span = t.size() - from;
    const void *lf = std::memchr(base + from, '\n', span);
    std::size_t lf_pos = lf ? static_cast<std::size_t>(static_cast<const char *>(lf) - base) : t.size();
    const void *cr = std::memchr(base + from, '\r', lf_pos - from);
    if (cr)
        return static_cast<std::size_t>(static_cast<const char *>(cr) - base);
    return lf ? lf_pos : SIP_NPOS;
}

enum class walk { next, stop, fold };

// One step of the unfolding walk, at the line-end character i: the walk
// stops at the first blank line (CR LF CR LF, CR CR or LF LF) or when fewer
// than four characters remain; a line end followed by a blank is a fold.
walk walk_step(std::string_view t, std::size_t i)
{
    if (t.size() - i < 4)
        return walk::stop;
    if ((t[i] == '\r' && t[i + 1] == '\n' && t[i + 2] == '\r' && t[i + 3] == '\n') ||
        (t[i] == '\r' && t[i + 1] == '\r') || (t[i] == '\n' && t[i + 1] == '\n'))
        return walk::stop;
    std::size_t len = t[i] == '\r' && t[i + 1] == '\n' ? 2 : 1;
    return is_blank(t[i + len]) ? walk::fold : walk::next;
}

// The position of the first fold the walk meets from i on, or SIP_NPOS.
std::size_t first_fold(std::string_view t, std::size_t i)
{
    for (;;) {
        // Only line-end characters can start a fold or the blank line.
        i = find_eol(t, i);
        if (i == SIP_NPOS)
            return SIP_NPOS;
        walk w = walk_step(t, i);
        if (w == walk::stop)
            return SIP_NPOS;
        if (w == walk::fold)
            return i;
        i++;
    }
}

// Turns every line end followed by blanks into spaces, up to the first blank
// line, from the fold at i on; the text keeps its length.
void unfold(char *t, std::size_t n, std::size_t i)
{
    while (i != SIP_NPOS) {
        std::size_t len = t[i] == '\r' && t[i + 1] == '\n' ? 2 : 1;
        std::size_t j = i;
        for (; j < i + len; j++)
            t[j] = ' ';
        while (j < n && is_blank(t[j]))
            t[j++] = ' ';
        i = first_fold(std::string_view(t, n), j);
    }
}

// The text the parser reads: the message's copy of the datagram, unfolded in
// place as the parser goes.  The unfolding walk goes over the line ends in
// order, and so does the parser: the walk follows the parser's line ends
// instead of running ahead, and unfolding changes nothing before the fold it
// starts at, so whatever was read before stays right.
struct parse_text {
    std::string_view t;
    char *bytes;
    bool walked = false; // the walk has ended: the text no longer changes

    parse_text(char *text, std::size_t size) : t(text, size), bytes(text) {}

    // The end of the line that starts at pos, once the walk has been over its
    // line end and over the character after it, which the parser looks at.
    std::size_t line_end(std::size_t pos)
    {
        std::size_t eol = find_eol(t, pos);
        if (walked)
            return eol;
        if (eol == SIP_NPOS) {
            walked = true;
            return eol;
        }
        std::size_t next = eol + eol_len(t, eol);
        // The usual CR LF before the next header changes nothing and does not
        // end the walk.
        if (next - eol == 2 && t.size() - eol >= 5 && !is_eol(t[next]) && !is_blank(t[next]))
            return eol;
        for (std::size_t i = eol; i <= next && i < t.size() && is_eol(t[i]); i++) {
            walk w = walk_step(t, i);
            if (w == walk::stop) {
                walked = true;
                return eol;
            }
            if (w == walk::fold) {
                unfold_from(i);
                return find_eol(t, pos);
            }
        }
        return eol;
    }

    // The rest of the walk, past the parser's last line end.
    void finish_walk(std::size_t from)
    {
        if (walked)
            return;
        std::size_t fold = first_fold(t, from);
        if (fold != SIP_NPOS)
            unfold_from(fold);
        walked = true;
    }

    void unfold_from(std::size_t fold)
    {
        unfold(bytes, t.size(), fold);
        walked = true;
    }
};

int parse_start_line(sip_message &m, parse_text &text, std::size_t &headers_start)
{
    std::size_t eol = text.line_end(0);
    std::string_view t = text.t;
    // Every scan stays within the start line.
    std::string_view line = t.substr(0, eol);
    if (t.substr(0, 4) == "SIP/") {
        std::size_t sp1 = line.find(' ');
        if (sp1 == SIP_NPOS)
            return -1;
        m.version.refer(line.substr(0, sp1));
        std::size_t sp2 = line.find(' ', sp1 + 1);
        if (sp2 == SIP_NPOS)
            return -1;
        // A status is three digits, 100 to 999.
        std::string_view code = line.substr(sp1 + 1, sp2 - sp1 - 1);
        if (code.size() != 3 || code[0] < '1' || code[0] > '9' || code[1] < '0' || code[1] > '9' ||
            code[2] < '0' || code[2] > '9')
            return -1;
        m.status_code = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
        if (eol == SIP_NPOS)
            return -1;
        m.reason_phrase.refer(line.substr(sp2 + 1));
    } else {
        std::size_t sp1 = line.find(' ');
        if (sp1 == SIP_NPOS || sp1 == 0)
            return -1;
        m.method.refer(line.substr(0, sp1));
        if (sp1 + 2 > line.size())
            return -1;
        std::size_t sp2 = line.find(' ', sp1 + 2);
        if (sp2 == SIP_NPOS)
            return -1;
        std::string_view uri_text = sip_trim_view(line.substr(sp1 + 1, sp2 - sp1 - 1));
        if (uri_text.empty())
            return -1;
        sip_uri *uri = sip_record_new<sip_uri>(m);
        if (sip_uri_parse_kept(*uri, uri_text) != 0)
            return -1;
        m.req_uri.reset(uri);
        if (eol == SIP_NPOS)
            return -1;
        std::string_view version = line.substr(sp2 + 1);
        if (version.empty())
            return -1;
        m.version.refer(version);
    }
    headers_start = eol + eol_len(t, eol);
    return 0;
}

bool exempt_from_split(std::string_view name)
{
    static constexpr std::string_view exact[] = {"date", "to", "from", "cseq", "proxy-authenticate"};
    static constexpr std::string_view prefixes[] = {
        "organization", "call-id",  "subject", "user-agent",          "server",
        "www-authenticate", "authentication-info", "proxy-authorization",
        "proxy-authentication-info", "expires", "authorization",
    };
    // The first letter tells most names apart before any compare.
    for (std::string_view e : exact) {
        if (name[0] == e[0] && name == e)
            return true;
    }
    for (std::string_view p : prefixes) {
        if (name[0] == p[0] && name.starts_with(p))
            return true;
    }
    return false;
}

int dispatch(sip_message &m, const sip_header_row *row, std::string_view name, std::optional<std::string_view> value)
{
    if (row)
        return row->handler(m, value.value_or(std::string_view()));
    return sip_message_set_header(m, name, value);
}

int attach_header(sip_message &m, std::string_view received_name, std::optional<std::string_view> value)
{
    // The table look-up ignores case; the lower-cased name is needed only
    // for an extension header's name.
    const sip_header_row *row = sip_header_table_lookup(received_name);
    if (!value)
        return dispatch(m, row, received_name, std::nullopt);
    std::string_view v = *value;
    bool split = v.find(',') != SIP_NPOS;
    if (row && !split)
        return dispatch(m, row, received_name, v);
    // A row's name is the received one lower-cased.
    std::string_view name = row ? std::string_view(row->name) : received_name;
    if (!row) {
        // Lower-cased into the message's arena, where an extension header
        // keeps it (one copy for all the elements of a split value).
        char *lower = sip_record_arena(m).allocate_text(received_name.size());
        for (std::size_t i = 0; i < received_name.size(); i++) {
            char c = received_name[i];
            lower[i] = static_cast<unsigned char>(c - 'A') < 26 ? static_cast<char>(c + ('a' - 'A')) : c;
        }
        name = std::string_view(lower, received_name.size());
    }
    if (!split || exempt_from_split(name))
        return dispatch(m, row, name, v);

    std::size_t start = 0;
    std::size_t i = 0;
    std::size_t quote = SIP_NPOS; // the next unescaped quote at or after i, once looked up
    bool quote_known = false;
    for (;;) {
        std::size_t comma = v.find(',', i);
        if (!quote_known || (quote != SIP_NPOS && quote < i)) {
            quote = sip_quote_find(v.substr(i));
            if (quote != SIP_NPOS)
                quote += i;
            quote_known = true;
        }
        if (quote != SIP_NPOS && (comma == SIP_NPOS || quote < comma)) {
            std::size_t close = sip_quote_find(v.substr(quote + 1));
            if (close == SIP_NPOS)
                return -1;
            i = quote + 1 + close + 1;
            quote_known = false;
            continue;
        }
        if (comma == SIP_NPOS)
            break;
        std::string_view element = sip_span(v, start, comma);
        if (element.empty()) {
            // Headers of the table keep their strict rule; for extension
            // headers an empty element carries nothing and is skipped.
            if (row)
                return -1;
        } else if (dispatch(m, row, name, sip_trim_view(element)) != 0) {
            return -1;
        }
        start = i = comma + 1;
    }
    std::string_view rest = v.substr(start);
    if (rest.size() >= 2)
        return dispatch(m, row, name, sip_trim_view(rest));
    return 0;
}

int parse_headers(sip_message &m, parse_text &text, std::size_t pos, std::size_t &body_start)
{
    for (;;) {
        std::size_t eol = text.line_end(pos);
        std::string_view t = text.t;
        if (eol == SIP_NPOS)
            return -1;
        std::size_t next = eol + eol_len(t, eol);
        if (next >= t.size() || is_blank(t[next]))
            return -1;
        std::string_view line = sip_span(t, pos, eol);
        std::size_t colon = line.find(':');
        if (colon == SIP_NPOS)
            return -1;
        std::string_view name = sip_trim_view(sip_head(line, colon));
        if (name.empty())
            return -1;
        std::string_view value = sip_trim_view(sip_tail(line, colon + 1));
        std::optional<std::string_view> v;
        if (!value.empty())
            v = value;
        if (attach_header(m, name, v) != 0)
            return -1;
        if (is_eol(t[next])) {
            body_start = next;
            return 0;
        }
        pos = next;
    }
}

int parse_multipart(sip_message &m, std::string_view t, std::size_t from)
{
    sip_param *boundary = nullptr;
    if (sip_param_find(m.content_type->parameters, "boundary", boundary) != 0 || !boundary->value)
        return -1;
    std::string delimiter = "--" + *boundary->value;
    std::size_t d1 = t.find(delimiter, from);
    if (d1 == SIP_NPOS)
        return -1;
    for (;;) {
        std::size_t d2 = t.find(delimiter, d1 + delimiter.size());
        if (d2 == SIP_NPOS)
            return -1;
        std::size_t part_start = d1 + delimiter.size() + 2;
        // Delimiters too close together leave no part at all.
        if (part_start > d2)
            return -1;
        if (sip_message_set_body_mime(m, t.substr(part_start, d2 - part_start)) != 0)
            return -1;
        if (t.substr(d2 + delimiter.size(), 2) == "--")
            return 0;
        d1 = d2;
    }
}

int parse_single_body(sip_message &m, std::string_view t, std::size_t from)
{
    std::size_t skip = eol_len(t, from);
    if (skip == 0)
        return -1;
    std::size_t start = from + skip;
    std::size_t remaining = t.size() - start;
    int length;
    if (m.content_length) {
        length = sip_atoi(m.content_length->value);
    } else {
        length = static_cast<int>(remaining);
        if (sip_message_set_content_length(m, std::to_string(length)) != 0)
            return -1;
    }
    // Compared without sign, so a negative Content-Length never fits.
    if (static_cast<uint64_t>(remaining) < static_cast<uint64_t>(static_cast<uint32_t>(length)))
        return -1;
    return sip_message_set_body(m, t.substr(start, static_cast<std::size_t>(length)));
}

} // namespace

int sip_message_parse(sip_message &message, std::string_view text)
{
    std::size_t nul = text.find('\0');
    if (nul != SIP_NPOS)
        text = text.substr(0, nul);
    // One block for the copy of the datagram and the records made from it,
    // as a rule: the records take about two and a half times the datagram.
    sip_arena &arena = sip_record_arena(message);
    arena.reserve(text.size() + text.size() * 5 / 2 + 256);
    char *copy = arena.allocate_text(text.size());
    text.copy(copy, text.size());
    parse_text reader(copy, text.size());
    std::size_t headers_start = 0;
    if (parse_start_line(message, reader, headers_start) != 0)
        return -1;
    std::size_t body_start = 0;
    if (parse_headers(message, reader, headers_start, body_start) != 0) {
        header_error();
        return -1;
    }
    reader.finish_walk(body_start);
    std::string_view t = reader.t;

    if (t.size() - body_start > 2) {
        const sip_content_type *ct = message.content_type.get();
        if (ct && ct->type && ct->subtype) {
            int r = sip_strcasecmp(*ct->type, "multipart") == 0 ? parse_multipart(message, t, body_start)
                                                                 : parse_single_body(message, t, body_start);
            if (r != 0) {
                body_error();
                sip_list_free_all(&message.bodies);
                return 0;
            }
        }
    }
    if (!message.content_length)
        sip_message_set_content_length(message, "0");
    return 0;
}

int sip_message_parse(sip_message &message, const char *text)
{
    if (!text)
        return -1;
    return sip_message_parse(message, std::string_view(text));
}
