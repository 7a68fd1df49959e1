#include "parser/sip_content_type.h"

#include "sip_append.h"
#include "parser/sip_util.h"

int sip_content_type_init(std::unique_ptr<sip_content_type> &out)
{
    out = std::make_unique<sip_content_type>();
    return 0;
}

void sip_content_type_free(std::unique_ptr<sip_content_type>) {}

int sip_content_type_parse(sip_content_type &record, std::string_view text)
{
    std::size_t slash = text.find('/');
    if (slash == SIP_NPOS)
        return -1;
    std::size_t semi = text.find(';');
    // A ";" before the "/" leaves no subtype.
    if (semi != SIP_NPOS && semi < slash)
        return -1;
    if (semi != SIP_NPOS && sip_param_list_parse(record.parameters, text.substr(semi)) != 0)
        return -1;
    std::string_view type = sip_trim_view(text.substr(0, slash));
    if (type.empty())
        return -1;
    std::size_t sub_end = semi == SIP_NPOS ? text.size() : semi;
    std::string_view subtype = sip_trim_view(text.substr(slash + 1, sub_end - slash - 1));
    if (subtype.empty())
        return -1;
    record.type.emplace(type);
    record.subtype.emplace(subtype);
    return 0;
}

int sip_content_type_append(const sip_content_type *record, std::string &out)
{
    if (!record || !record->type || !record->subtype)
        return -1;
    out += *record->type;
    out += '/';
    out += *record->subtype;
    if (record->parameters.count() > 0)
        out += ' ';
    for (const auto &param : record->parameters) {
        if (!param->value)
            return -1;
        out += ';';
        out += param->name;
        out += '=';
        out += *param->value;
    }
    return 0;
}

int sip_content_type_to_str(const sip_content_type *record, std::string &out)
{
    return sip_to_str_by_append(record, out, sip_content_type_append);
}

int sip_content_type_clone(const sip_content_type *record, std::unique_ptr<sip_content_type> &out)
{
    out.reset();
    if (!record || !record->type || !record->subtype)
        return -1;
    auto copy = std::make_unique<sip_content_type>();
    copy->type = record->type;
    copy->subtype = record->subtype;
    if (sip_param_list_clone(record->parameters, copy->parameters) != 0)
        return -1;
    out = std::move(copy);
    return 0;
}
