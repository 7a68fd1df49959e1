// One Call-Info, Alert-Info or Error-Info entry: the bracketed element as
// received and its parameters.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_param.h"
#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_call_info : sip_record_of<sip_call_info> {
    sip_text element; // "<uri>", brackets kept
    sip_param_list parameters{*this};
};

int sip_call_info_init(std::unique_ptr<sip_call_info> &out);
void sip_call_info_free(std::unique_ptr<sip_call_info> record);
// -1 without "<" and a ">" after it, or on malformed parameters.
int sip_call_info_parse(sip_call_info &record, std::string_view text);
int sip_call_info_to_str(const sip_call_info *record, std::string &out);
int sip_call_info_clone(const sip_call_info *record, std::unique_ptr<sip_call_info> &out);
// Copies every field into copy (a new, empty record); -1 without element.
int sip_call_info_copy(const sip_call_info &record, sip_call_info &copy);
