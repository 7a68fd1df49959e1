/*
 * Stores, copies and prints one text value without interpreting it. Digits are neither checked nor
 * converted and blanks are not trimmed, so code that needs a number has to convert the text
 * itself. Parsing refuses only an empty value.
 */
#include "parser/sip_content_length.h"

#include "sip_append.h"

int sip_content_length_init(std::unique_ptr<sip_content_length> &out)
{
    out = sip_record_make<sip_content_length>();
    return 0;
}

void sip_content_length_free(std::unique_ptr<sip_content_length>) {}

int sip_content_length_parse(sip_content_length &record, std::string_view text)
{
    if (text.empty())
        return -1;
    sip_text_set(record, record.value, text);
    return 0;
}

int sip_content_length_to_str(const sip_content_length *record, std::string &out)
{
    return sip_to_str_by_append(record, out, sip_content_length_append);
}

int sip_content_length_clone(const sip_content_length *record, std::unique_ptr<sip_content_length> &out)
{
    return sip_record_clone(record, out, sip_content_length_copy);
}

int sip_content_length_copy(const sip_content_length &record, sip_content_length &copy)
{
    // A record without a value is no error here, unlike an empty text at parsing.
    sip_text_set(copy, copy.value, record.value);
    return 0;
}
