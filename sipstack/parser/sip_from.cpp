/*
 * Reads, prints, copies and compares name-address values such as "Bob <sip:bob@host>;tag=1".
 * sip_from_parse keeps the text and hands it to sip_from_parse_kept, which needs text the record
 * already keeps, since the parsed fields refer into it. Printing first tries to write the stored
 * text as one run and otherwise goes piece by piece. sip_from_compare overlooks a tag that one
 * side lacks; sip_from_tag_match does not.
 */
#include "parser/sip_from.h"

#include "sip_append.h"
#include "parser/sip_util.h"

int sip_from_init(std::unique_ptr<sip_from> &out)
{
    out = sip_record_make<sip_from>();
    return 0;
}

void sip_from_free(std::unique_ptr<sip_from>) {}

int sip_from_parse(sip_from &from, std::string_view text)
{
    return sip_from_parse_kept(from, sip_record_keep(from, text));
}

int sip_from_parse_kept(sip_from &from, std::string_view text)
{
    // Without a "<" the value is a bare address. A "<" with no ">" after it fails at once.
    std::size_t lt = text.find('<');
    std::size_t first_gt = lt == SIP_NPOS ? SIP_NPOS : text.find('>', lt);
    if (lt != SIP_NPOS && first_gt == SIP_NPOS)
        return -1;

    std::size_t addr_start = 0;
    if (lt != SIP_NPOS) {
        // A quote can count only before the "<".
        std::size_t quote = lt == 0 ? SIP_NPOS : sip_quote_find(text);
        if (quote == SIP_NPOS || quote > lt) {
            // With the "<" at 0 there is no display name, and the field stays unset.
            if (lt > 0)
                from.display_name.refer(sip_trim_view(sip_head(text, lt)));
            addr_start = lt + 1;
        } else {
            // rel counts from the character after the opening quote, so quote + 1 is added back.
            // For a value starting with "A" in quotes, quote is 0, rel is 1 and close is 2. The
            // display name keeps both quotes.
            std::size_t rel = sip_quote_find(sip_tail(text, quote + 1));
            if (rel == SIP_NPOS)
                return -1;
            std::size_t close = quote + 1 + rel;
            from.display_name.refer(sip_span(text, quote, close + 1));
            // The first "<" may lie inside the quoted name, so the one that opens the address is
            // looked for after the closing quote.
            std::size_t open = text.find('<', close + 1);
            if (open == SIP_NPOS)
                return -1;
            addr_start = open + 1;
        }
    }

    std::size_t addr_end;
    std::size_t params = SIP_NPOS;
    // first_gt is reused when it lies at or after the address start. One inside a quoted name lies
    // before it, and then a new search is needed.
    std::size_t gt = lt == SIP_NPOS || first_gt >= addr_start ? first_gt : text.find('>', addr_start);
    if (gt != SIP_NPOS) {
        addr_end = gt;
        // Starting after the ">" leaves a ";" inside the brackets to the URI.
        params = text.find(';', gt + 1);
    } else {
        // addr-spec: a ";" in the user part stays in the address.
        std::size_t at = text.find('@', addr_start);
        // In "sip:a;b@h;tag=1" the "@" is at 7, so semi is 9 and the address is "sip:a;b@h".
        // Without an "@" the first ";" ends the address.
        std::size_t semi = text.find(';', at == SIP_NPOS ? addr_start : at);
        addr_end = semi == SIP_NPOS ? text.size() : semi;
        params = semi;
    }

    if (params != SIP_NPOS && sip_param_list_parse_kept(from.parameters, sip_tail(text, params)) != 0)
        return -1;

    std::string_view address = sip_span(text, addr_start, addr_end);
    // "sip:a" has 5 characters and is refused here; "sip:ab" goes on to the URI parser.
    if (address.size() < 6)
        return -1;
    sip_uri *uri = sip_record_new<sip_uri>(from);
    if (sip_uri_parse_kept(*uri, address) != 0)
        return -1;
    // Attached only once it has parsed. A failure before this can still leave a display name or
    // parameters in from.
    from.uri.reset(uri);
    return 0;
}

int sip_from_append(const sip_from *from, sip_out &out)
{
    if (!from || !from->uri)
        return -1;
    if (std::string_view uri = sip_uri_run(*from->uri); !uri.empty()) {
        // "display <uri>;params" as it stood, or "<" and "uri>;params".
        sip_run run(from->display_name ? std::string_view(*from->display_name) : uri);
        if (from->display_name)
            run.then(" <", uri);
        run.then('>').then_params(from->parameters);
        // Nothing has gone to out yet, so falling through to the piecewise form below repeats no
        // text.
        if (run) {
            // Without a display name the run starts at the URI itself, so its "<" has to be
            // written first.
            if (!from->display_name)
                out += '<';
            out += run.text();
            return 0;
        }
    }
    if (from->display_name) {
        out += *from->display_name;
        out += ' ';
    }
    // Brackets are written even when the value was read as a bare address, which keeps the header
    // parameters apart from the URI.
    out += '<';
    if (sip_uri_append(from->uri.get(), out) != 0)
        return -1;
    out += '>';
    sip_param_list_append(from->parameters, out);
    return 0;
}

int sip_from_to_str(const sip_from *from, std::string &out)
{
    return sip_to_str_by_append(from, out, sip_from_append);
}

int sip_from_clone(const sip_from *from, std::unique_ptr<sip_from> &out)
{
    return sip_record_clone(from, out, sip_from_copy);
}

int sip_from_copy(const sip_from &from, sip_from &copy)
{
    sip_text_set(copy, copy.display_name, from.display_name);
    // A record without a URI can be copied, though sip_from_append refuses to print it.
    if (from.uri) {
        copy.uri.reset(sip_record_new<sip_uri>(copy));
        if (sip_uri_copy(*from.uri, *copy.uri) != 0)
            return -1;
    }
    return sip_param_list_clone(from.parameters, copy.parameters);
}

sip_uri *sip_from_get_url(const sip_from *from)
{
    // The URI still belongs to from, so the caller must not free it.
    return from ? from->uri.get() : nullptr;
}

const sip_str *sip_from_get_tag(const sip_from *from)
{
    sip_param *param = nullptr;
    if (!from || sip_param_find(from->parameters, "tag", param) != 0)
        return nullptr;
    return sip_param_get_value(param);
}

namespace {

// The value of the first parameter whose name starts with "tag" (exact case).
const sip_text *prefix_tag(const sip_from &from)
{
    for (const auto &param : from.parameters) {
        // A name shorter than three characters simply compares unequal.
        if (param->name.compare(0, 3, "tag") == 0)
            return &param->value;
    }
    return nullptr;
}

} // namespace

int sip_from_compare(const sip_from *a, const sip_from *b)
{
    if (!a || !b || !a->uri || !b->uri)
        return -1;
    const sip_uri &ua = *a->uri;
    const sip_uri &ub = *b->uri;
    // With no host on either side the opaque texts decide, and equal ones match without a look at
    // the tags. Unequal ones fall through to the host test, which fails them.
    if (!ua.host && !ub.host) {
        if (!ua.opaque || !ub.opaque)
            return -1;
        if (*ua.opaque == *ub.opaque)
            return 0;
    }
    if (!ua.host || !ub.host || *ua.host != *ub.host)
        return -1;
    // User names count only when both sides have one, so "sip:a@h" and "sip:h" pass this test.
    if (ua.username && ub.username && *ua.username != *ub.username)
        return -1;
    const sip_text *ta = prefix_tag(*a);
    const sip_text *tb = prefix_tag(*b);
    // The pointer tells whether a tag parameter exists and the text whether it has a value; both
    // are needed on both sides before a difference counts.
    if (ta && tb && *ta && *tb && **ta != **tb)
        return -1;
    return 0;
}

int sip_from_tag_match(const sip_from *a, const sip_from *b)
{
    if (!a || !b)
        return -1;
    sip_param *ta = nullptr;
    sip_param *tb = nullptr;
    // A missing tag is a valid case, so the result codes are not checked and a null pointer stands
    // for it.
    sip_param_find(a->parameters, "tag", ta);
    sip_param_find(b->parameters, "tag", tb);
    // Two values without tags match, but a tag on one side only does not, nor does a tag without a
    // value.
    if (!ta && !tb)
        return 0;
    if (!ta || !tb || !ta->value || !tb->value)
        return -1;
    return *ta->value == *tb->value ? 0 : -1;
}
