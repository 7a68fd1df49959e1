// Contact entries are name-address records (sip_from).  The wildcard Contact
// ("*") keeps its whole value in the display name and has no URI.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_from.h"

inline int sip_contact_init(std::unique_ptr<sip_from> &out) { return sip_from_init(out); }
inline void sip_contact_free(std::unique_ptr<sip_from> contact) { sip_from_free(std::move(contact)); }
inline int sip_contact_clone(const sip_from *contact, std::unique_ptr<sip_from> &out)
{
    return sip_from_clone(contact, out);
}
int sip_contact_parse(sip_from &contact, std::string_view text);
// "*" for the wildcard, else the name-address text.
int sip_contact_to_str(const sip_from *contact, std::string &out);
