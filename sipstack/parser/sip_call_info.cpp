/*
 * Checks that an entry has its angle brackets and finds where its parameters start, then leaves
 * the reading to the shared sip_element_params templates. Printing, copying and cloning pass
 * straight through to the same templates.
 */
#include "parser/sip_call_info.h"

#include "sip_append.h"
#include "sip_element_params.h"
#include "parser/sip_util.h"

int sip_call_info_init(std::unique_ptr<sip_call_info> &out)
{
    out = sip_record_make<sip_call_info>();
    return 0;
}

void sip_call_info_free(std::unique_ptr<sip_call_info>) {}

int sip_call_info_parse(sip_call_info &record, std::string_view text)
{
    text = sip_record_keep(record, text);
    std::size_t lt = text.find('<');
    if (lt == SIP_NPOS)
        return -1;
    std::size_t gt = text.find('>', lt + 1);
    if (gt == SIP_NPOS)
        return -1;
    // The search starts after the ">", so a ";" inside the brackets stays part of the element: in
    // "<a;b>;c=d" the parameters start at 5, not at 2.
    return sip_element_params_parse(record, text, text.find(';', gt + 1));
}

int sip_call_info_append(const sip_call_info *record, sip_out &out)
{
    return sip_element_params_append(record, out);
}

int sip_call_info_to_str(const sip_call_info *record, std::string &out)
{
    return sip_to_str_by_append(record, out, sip_call_info_append);
}

int sip_call_info_clone(const sip_call_info *record, std::unique_ptr<sip_call_info> &out)
{
    return sip_element_params_clone(record, out);
}

int sip_call_info_copy(const sip_call_info &record, sip_call_info &copy)
{
    return sip_element_params_copy(record, copy);
}
