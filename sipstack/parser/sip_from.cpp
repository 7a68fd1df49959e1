#include "parser/sip_from.h"

#include "sip_append.h"
#include "parser/sip_util.h"

int sip_from_init(std::unique_ptr<sip_from> &out)
{
    out = std::make_unique<sip_from>();
    return 0;
}

void sip_from_free(std::unique_ptr<sip_from>) {}

int sip_from_parse(sip_from &from, std::string_view text)
{
    std::size_t lt = text.find('<');
    if (lt != SIP_NPOS && text.find('>', lt) == SIP_NPOS)
        return -1;

    std::size_t addr_start = 0;
    if (lt != SIP_NPOS) {
        std::size_t quote = sip_quote_find(text);
        if (quote == SIP_NPOS || quote > lt) {
            if (lt > 0)
                from.display_name.emplace(sip_trim_view(text.substr(0, lt)));
            addr_start = lt + 1;
        } else {
            std::size_t rel = sip_quote_find(text.substr(quote + 1));
            if (rel == SIP_NPOS)
                return -1;
            std::size_t close = quote + 1 + rel;
            from.display_name.emplace(text.substr(quote, close - quote + 1));
            std::size_t open = text.find('<', close + 1);
            if (open == SIP_NPOS)
                return -1;
            addr_start = open + 1;
        }
    }

    std::size_t addr_end;
    std::size_t params = SIP_NPOS;
    std::size_t gt = lt == SIP_NPOS ? SIP_NPOS : text.find('>', addr_start);
    if (gt != SIP_NPOS) {
        addr_end = gt;
        params = text.find(';', gt + 1);
    } else {
        // addr-spec: a ";" in the user part stays in the address.
        std::size_t at = text.find('@', addr_start);
        std::size_t semi = text.find(';', at == SIP_NPOS ? addr_start : at);
        addr_end = semi == SIP_NPOS ? text.size() : semi;
        params = semi;
    }

    if (params != SIP_NPOS && sip_param_list_parse(from.parameters, text.substr(params)) != 0)
        return -1;

    std::string_view address = text.substr(addr_start, addr_end - addr_start);
    if (address.size() < 6)
        return -1;
    auto uri = std::make_unique<sip_uri>();
    if (sip_uri_parse(*uri, address) != 0)
        return -1;
    from.uri = std::move(uri);
    return 0;
}

int sip_from_append(const sip_from *from, std::string &out)
{
    if (!from || !from->uri)
        return -1;
    if (from->display_name) {
        out += *from->display_name;
        out += ' ';
    }
    out += '<';
    if (sip_uri_append(from->uri.get(), out) != 0)
        return -1;
    out += '>';
    sip_param_list_print(from->parameters, out);
    return 0;
}

int sip_from_to_str(const sip_from *from, std::string &out)
{
    return sip_to_str_by_append(from, out, sip_from_append);
}

int sip_from_clone(const sip_from *from, std::unique_ptr<sip_from> &out)
{
    out.reset();
    if (!from)
        return -1;
    auto copy = std::make_unique<sip_from>();
    copy->display_name = from->display_name;
    if (from->uri && sip_uri_clone(from->uri.get(), copy->uri) != 0)
        return -1;
    if (sip_param_list_clone(from->parameters, copy->parameters) != 0)
        return -1;
    out = std::move(copy);
    return 0;
}

sip_uri *sip_from_get_url(const sip_from *from)
{
    return from ? from->uri.get() : nullptr;
}

const std::string *sip_from_get_tag(const sip_from *from)
{
    sip_param *param = nullptr;
    if (!from || sip_param_find(from->parameters, "tag", param) != 0)
        return nullptr;
    return sip_param_get_value(param);
}

namespace {

// The value of the first parameter whose name starts with "tag" (exact case).
const std::optional<std::string> *prefix_tag(const sip_from &from)
{
    for (const auto &param : from.parameters) {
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
    if (!ua.host && !ub.host) {
        if (!ua.opaque || !ub.opaque)
            return -1;
        if (*ua.opaque == *ub.opaque)
            return 0;
    }
    if (!ua.host || !ub.host || *ua.host != *ub.host)
        return -1;
    if (ua.username && ub.username && *ua.username != *ub.username)
        return -1;
    const std::optional<std::string> *ta = prefix_tag(*a);
    const std::optional<std::string> *tb = prefix_tag(*b);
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
    sip_param_find(a->parameters, "tag", ta);
    sip_param_find(b->parameters, "tag", tb);
    if (!ta && !tb)
        return 0;
    if (!ta || !tb || !ta->value || !tb->value)
        return -1;
    return *ta->value == *tb->value ? 0 : -1;
}
