// One Accept-Encoding or Accept-Language entry: the coding or language token
// and its parameters.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_param.h"
#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_accept_encoding : sip_record_of<sip_accept_encoding> {
    sip_text element;
    sip_param_list parameters{*this};
};

int sip_accept_encoding_init(std::unique_ptr<sip_accept_encoding> &out);
void sip_accept_encoding_free(std::unique_ptr<sip_accept_encoding> record);
int sip_accept_encoding_parse(sip_accept_encoding &record, std::string_view text);
int sip_accept_encoding_to_str(const sip_accept_encoding *record, std::string &out);
int sip_accept_encoding_clone(const sip_accept_encoding *record, std::unique_ptr<sip_accept_encoding> &out);
// Copies every field into copy (a new, empty record); -1 without element.
int sip_accept_encoding_copy(const sip_accept_encoding &record, sip_accept_encoding &copy);
