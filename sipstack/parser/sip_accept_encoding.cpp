#include "sip_accept_encoding.h"

#include "sip_append.h"
#include "sip_util.h"

int sip_accept_encoding_init(std::unique_ptr<sip_accept_encoding> &out)
{
    out = std::make_unique<sip_accept_encoding>();
    return 0;
}

void sip_accept_encoding_free(std::unique_ptr<sip_accept_encoding>) {}

int sip_accept_encoding_parse(sip_accept_encoding &record, std::string_view text)
{
    std::size_t semi = text.find(';');
    if (semi != SIP_NPOS && sip_param_list_parse(record.parameters, text.substr(semi)) != 0)
        return -1;
    std::string_view element = sip_trim_view(text.substr(0, semi));
    if (element.empty())
        return -1;
    record.element.emplace(element);
    return 0;
}

int sip_accept_encoding_append(const sip_accept_encoding *record, std::string &out)
{
    if (!record || !record->element)
        return -1;
    out += *record->element;
    sip_param_list_print(record->parameters, out);
    return 0;
}

int sip_accept_encoding_to_str(const sip_accept_encoding *record, std::string &out)
{
    return sip_to_str_by_append(record, out, sip_accept_encoding_append);
}

int sip_accept_encoding_clone(const sip_accept_encoding *record, std::unique_ptr<sip_accept_encoding> &out)
{
    out.reset();
    if (!record || !record->element)
        return -1;
    auto copy = std::make_unique<sip_accept_encoding>();
    copy->element = record->element;
    if (sip_param_list_clone(record->parameters, copy->parameters) != 0)
        return -1;
    out = std::move(copy);
    return 0;
}
