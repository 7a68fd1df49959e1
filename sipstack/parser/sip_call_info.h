// One Call-Info, Alert-Info or Error-Info entry: the bracketed element as
// received and its parameters.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parser/sip_param.h"

struct sip_call_info {
    std::optional<std::string> element; // "<uri>", brackets kept
    sip_param_list parameters;
};

int sip_call_info_init(std::unique_ptr<sip_call_info> &out);
void sip_call_info_free(std::unique_ptr<sip_call_info> record);
// -1 without "<" and a ">" after it, or on malformed parameters.
int sip_call_info_parse(sip_call_info &record, std::string_view text);
int sip_call_info_to_str(const sip_call_info *record, std::string &out);
int sip_call_info_clone(const sip_call_info *record, std::unique_ptr<sip_call_info> &out);
