// The one-text record of Content-Length, Mime-Version and each Allow and
// Content-Encoding entry.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_content_length : sip_record_of<sip_content_length> {
    sip_text value;
};

int sip_content_length_init(std::unique_ptr<sip_content_length> &out);
void sip_content_length_free(std::unique_ptr<sip_content_length> record);
// A copy of the value; an empty value fails.
int sip_content_length_parse(sip_content_length &record, std::string_view text);
int sip_content_length_to_str(const sip_content_length *record, std::string &out);
// Deep copy, standalone.
int sip_content_length_clone(const sip_content_length *record, std::unique_ptr<sip_content_length> &out);
// Copies the value into copy (a new, empty record).
int sip_content_length_copy(const sip_content_length &record, sip_content_length &copy);
