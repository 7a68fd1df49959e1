#include "sip_call_info.h"

#include "sip_append.h"
#include "sip_util.h"

int sip_call_info_init(std::unique_ptr<sip_call_info> &out)
{
    out = std::make_unique<sip_call_info>();
    return 0;
}

void sip_call_info_free(std::unique_ptr<sip_call_info>) {}

int sip_call_info_parse(sip_call_info &record, std::string_view text)
{
    std::size_t lt = text.find('<');
    if (lt == SIP_NPOS)
        return -1;
    std::size_t gt = text.find('>', lt + 1);
    if (gt == SIP_NPOS)
        return -1;
    std::size_t semi = text.find(';', gt + 1);
    if (semi != SIP_NPOS && sip_param_list_parse(record.parameters, text.substr(semi)) != 0)
        return -1;
    std::string_view element = sip_trim_view(text.substr(0, semi));
    if (element.empty())
        return -1;
    record.element.emplace(element);
    return 0;
}

int sip_call_info_append(const sip_call_info *record, std::string &out)
{
    if (!record || !record->element)
        return -1;
    out += *record->element;
    sip_param_list_print(record->parameters, out);
    return 0;
}

int sip_call_info_to_str(const sip_call_info *record, std::string &out)
{
    return sip_to_str_by_append(record, out, sip_call_info_append);
}

int sip_call_info_clone(const sip_call_info *record, std::unique_ptr<sip_call_info> &out)
{
    out.reset();
    if (!record || !record->element)
        return -1;
    auto copy = std::make_unique<sip_call_info>();
    copy->element = record->element;
    if (sip_param_list_clone(record->parameters, copy->parameters) != 0)
        return -1;
    out = std::move(copy);
    return 0;
}
