// The records made of one element text and a parameter list (Call-Info and
// its kin, Accept-Encoding and its kin) share their reading, printing and
// copying.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_param.h"
#include "parser/sip_util.h"

// Reads the element (the text before `semi`, trimmed) and the parameters
// from `semi` on (none when `semi` is SIP_NPOS).
template <class R>
int sip_element_params_parse(R &record, std::string_view text, std::size_t semi)
{
    if (semi != SIP_NPOS && sip_param_list_parse(record.parameters, text.substr(semi)) != 0)
        return -1;
    std::string_view element = sip_trim_view(text.substr(0, semi));
    if (element.empty())
        return -1;
    record.element.emplace(element);
    return 0;
}

template <class R>
int sip_element_params_append(const R *record, std::string &out)
{
    if (!record || !record->element)
        return -1;
    out += *record->element;
    sip_param_list_print(record->parameters, out);
    return 0;
}

template <class R>
int sip_element_params_clone(const R *record, std::unique_ptr<R> &out)
{
    out.reset();
    if (!record || !record->element)
        return -1;
    auto copy = std::make_unique<R>();
    copy->element = record->element;
    if (sip_param_list_clone(record->parameters, copy->parameters) != 0)
        return -1;
    out = std::move(copy);
    return 0;
}
