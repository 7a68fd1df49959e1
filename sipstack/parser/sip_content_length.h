// The one-text record of Content-Length, Mime-Version and each Allow and
// Content-Encoding entry.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sip_content_length {
    std::optional<std::string> value;
};

int sip_content_length_init(std::unique_ptr<sip_content_length> &out);
void sip_content_length_free(std::unique_ptr<sip_content_length> record);
// A copy of the value; an empty value fails.
int sip_content_length_parse(sip_content_length &record, std::string_view text);
int sip_content_length_to_str(const sip_content_length *record, std::string &out);
int sip_content_length_clone(const sip_content_length *record, std::unique_ptr<sip_content_length> &out);
