// The records made of one element text and a parameter list (Call-Info and
// its kin, Accept-Encoding and its kin) share their reading, printing and
// copying.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_param.h"
#include "parser/sip_record.h"
#include "parser/sip_util.h"
#include "sip_append.h"

// Reads the element (the text before `semi`, trimmed) and the parameters
// from `semi` on (none when `semi` is SIP_NPOS); text is kept by the record.
template <class R>
int sip_element_params_parse(R &record, std::string_view text, std::size_t semi)
{
    if (semi != SIP_NPOS && sip_param_list_parse_kept(record.parameters, text.substr(semi)) != 0)
        return -1;
    std::string_view element = sip_trim_view(text.substr(0, semi));
    if (element.empty())
        return -1;
    record.element.refer(element);
    return 0;
}

template <class R>
int sip_element_params_append(const R *record, sip_out &out)
{
    if (!record || !record->element)
        return -1;
    out += *record->element;
    sip_param_list_append(record->parameters, out);
    return 0;
}

template <class R>
int sip_element_params_copy(const R &record, R &copy)
{
    if (!record.element)
        return -1;
    sip_text_set(copy, copy.element, record.element);
    return sip_param_list_clone(record.parameters, copy.parameters);
}

template <class R>
int sip_element_params_clone(const R *record, std::unique_ptr<R> &out)
{
    return sip_record_clone(record, out, sip_element_params_copy<R>);
}
