// Extension headers of a message (every header without a slot of its own) and
// the part headers of a MIME body.  A header received by the parser has a
// lower-cased name; one added by the system keeps the case it was given.
#pragma once
#include <memory>
#include <optional>
#include <string>

struct sip_header {
    std::optional<std::string> name;
    std::optional<std::string> value; // trimmed; missing prints as empty
};

int sip_header_init(std::unique_ptr<sip_header> &out);
void sip_header_free(std::unique_ptr<sip_header> header);
// "name: value" ("name: " without a value); -1 for a missing header or name.
int sip_header_to_str(const sip_header *header, std::string &out);
int sip_header_clone(const sip_header *header, std::unique_ptr<sip_header> &out);
// The value, or nullptr.
const std::string *sip_header_get_value(const sip_header *header);
