/*
 * Handles one entry made of an element and its parameters by passing each operation to the shared
 * element-and-parameters helpers; the string form is the append form run into an emptied string.
 */
#include "parser/sip_accept_encoding.h"

#include "sip_append.h"
#include "sip_element_params.h"
#include "parser/sip_util.h"

int sip_accept_encoding_init(std::unique_ptr<sip_accept_encoding> &out)
{
    out = sip_record_make<sip_accept_encoding>();
    return 0;
}

void sip_accept_encoding_free(std::unique_ptr<sip_accept_encoding>) {}

int sip_accept_encoding_parse(sip_accept_encoding &record, std::string_view text)
{
    text = sip_record_keep(record, text);
    // The first ';' ends the element: "gzip;q=0.5" gives position 4, and an entry without
    // parameters gives npos. It is searched in the view sip_record_keep returned, not in the
    // caller's text.
    return sip_element_params_parse(record, text, text.find(';'));
}

int sip_accept_encoding_append(const sip_accept_encoding *record, sip_out &out)
{
    return sip_element_params_append(record, out);
}

int sip_accept_encoding_to_str(const sip_accept_encoding *record, std::string &out)
{
    return sip_to_str_by_append(record, out, sip_accept_encoding_append);
}

int sip_accept_encoding_clone(const sip_accept_encoding *record, std::unique_ptr<sip_accept_encoding> &out)
{
    return sip_element_params_clone(record, out);
}

int sip_accept_encoding_copy(const sip_accept_encoding &record, sip_accept_encoding &copy)
{
    return sip_element_params_copy(record, copy);
}
