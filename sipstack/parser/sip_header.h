// Extension headers of a message (every header without a slot of its own) and
// the part headers of a MIME body.  A header received by the parser has a
// lower-cased name; one added by the system keeps the case it was given.
// Texts live in the record's arena (sip_record.h).
#pragma once
#include <memory>
#include <string>

#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_header : sip_record_of<sip_header> {
    sip_text name;
    sip_text value; // trimmed; missing prints as empty
};

int sip_header_init(std::unique_ptr<sip_header> &out);
void sip_header_free(std::unique_ptr<sip_header> header);
// "name: value" ("name: " without a value); -1 for a missing header or name.
int sip_header_to_str(const sip_header *header, std::string &out);
// Deep copy, standalone.
int sip_header_clone(const sip_header *header, std::unique_ptr<sip_header> &out);
// Copies name and value into copy (a new, empty record); -1 without a name.
int sip_header_copy(const sip_header &header, sip_header &copy);
// The value, or nullptr.
const sip_str *sip_header_get_value(const sip_header *header);
