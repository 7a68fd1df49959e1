#include "sip_contact.h"

int sip_contact_parse(sip_from &contact, std::string_view text)
{
    if (!text.empty() && text[0] == '*') {
        contact.display_name = std::string(text);
        return 0;
    }
    return sip_from_parse(contact, text);
}

int sip_contact_to_str(const sip_from *contact, std::string &out)
{
    out.clear();
    if (contact && contact->display_name && !contact->display_name->empty() && (*contact->display_name)[0] == '*') {
        out += '*';
        return 0;
    }
    return sip_from_to_str(contact, out);
}
