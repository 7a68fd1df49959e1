// One Accept-Encoding or Accept-Language entry: the coding or language token
// and its parameters.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parser/sip_param.h"

struct sip_accept_encoding {
    std::optional<std::string> element;
    sip_param_list parameters;
};

int sip_accept_encoding_init(std::unique_ptr<sip_accept_encoding> &out);
void sip_accept_encoding_free(std::unique_ptr<sip_accept_encoding> record);
int sip_accept_encoding_parse(sip_accept_encoding &record, std::string_view text);
int sip_accept_encoding_to_str(const sip_accept_encoding *record, std::string &out);
int sip_accept_encoding_clone(const sip_accept_encoding *record, std::unique_ptr<sip_accept_encoding> &out);
