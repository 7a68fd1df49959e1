/*
 * Handles the "*" wildcard itself and passes other contact values on to the sip_from parser and
 * printer.
 */
#include "parser/sip_contact.h"

#include "sip_append.h"

int sip_contact_parse(sip_from &contact, std::string_view text)
{
    text = sip_record_keep(contact, text);
    if (!text.empty() && text[0] == '*') {
        contact.display_name.refer(text);
        return 0;
    }
    return sip_from_parse_kept(contact, text);
}

int sip_contact_append(const sip_from *contact, sip_out &out)
{
    // The wildcard has no URI, so this test must come before sip_from_append, which returns -1
    // without one.
    if (contact && contact->display_name && !contact->display_name->empty() && (*contact->display_name)[0] == '*') {
        out += '*';
        return 0;
    }
    return sip_from_append(contact, out);
}

int sip_contact_to_str(const sip_from *contact, std::string &out)
{
    return sip_to_str_by_append(contact, out, sip_contact_append);
}
