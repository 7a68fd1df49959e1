/*
 * Makes, prints, clones and reads one name/value header; printing and cloning hand the local
 * append and copy functions to shared record helpers, which deal with the output.
 */
#include "parser/sip_header.h"

#include "sip_append.h"

int sip_header_init(std::unique_ptr<sip_header> &out)
{
    out = sip_record_make<sip_header>();
    return 0;
}

void sip_header_free(std::unique_ptr<sip_header>) {}

int sip_header_append(const sip_header *header, sip_out &out)
{
    // Checked before anything is written, so a refused header adds nothing to out.
    if (!header || !header->name)
        return -1;
    out += *header->name;
    out += ": ";
    if (header->value)
        out += *header->value;
    return 0;
}

int sip_header_to_str(const sip_header *header, std::string &out)
{
    return sip_to_str_by_append(header, out, sip_header_append);
}

int sip_header_clone(const sip_header *header, std::unique_ptr<sip_header> &out)
{
    return sip_record_clone(header, out, sip_header_copy);
}

int sip_header_copy(const sip_header &header, sip_header &copy)
{
    // Refused before either text is set, leaving copy as it was.
    if (!header.name)
        return -1;
    sip_text_set(copy, copy.name, header.name);
    sip_text_set(copy, copy.value, header.value);
    return 0;
}

const sip_str *sip_header_get_value(const sip_header *header)
{
    if (!header || !header->value)
        return nullptr;
    // No copy is made, so the pointer must not outlive the header.
    return &*header->value;
}
