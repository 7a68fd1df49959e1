// Content-Type, each Accept entry and the content type of a body part.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_param.h"
#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_content_type : sip_record_of<sip_content_type> {
    sip_text type;
    sip_text subtype;
    sip_param_list parameters{*this};
};

int sip_content_type_init(std::unique_ptr<sip_content_type> &out);
void sip_content_type_free(std::unique_ptr<sip_content_type> record);
// "type/subtype;params"; -1 without "/", with an empty type or subtype, or on
// malformed parameters.
int sip_content_type_parse(sip_content_type &record, std::string_view text);
// "type/subtype", then " ;name=value..." when there are parameters; -1 when a
// parameter has no value.
int sip_content_type_to_str(const sip_content_type *record, std::string &out);
// Deep copy, standalone.
int sip_content_type_clone(const sip_content_type *record, std::unique_ptr<sip_content_type> &out);
// Copies every field into copy (a new, empty record); -1 without type or
// subtype.
int sip_content_type_copy(const sip_content_type &record, sip_content_type &copy);
