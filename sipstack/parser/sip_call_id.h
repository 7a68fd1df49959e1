// Call-ID: the number before the first "@" and the host after it (absent when
// the value has no "@", empty when the "@" ends the value).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_call_id : sip_record_of<sip_call_id> {
    sip_text number;
    sip_text host;
};

int sip_call_id_init(std::unique_ptr<sip_call_id> &out);
void sip_call_id_free(std::unique_ptr<sip_call_id> call_id);
int sip_call_id_parse(sip_call_id &call_id, std::string_view text);
int sip_call_id_to_str(const sip_call_id *call_id, std::string &out);
// Deep copy, standalone.
int sip_call_id_clone(const sip_call_id *call_id, std::unique_ptr<sip_call_id> &out);
// Copies both fields into copy (a new, empty record); -1 without number.
int sip_call_id_copy(const sip_call_id &call_id, sip_call_id &copy);
// Setters store a copy of the text in the record's arena.
void sip_call_id_set_number(sip_call_id &call_id, std::string_view number);
void sip_call_id_set_host(sip_call_id &call_id, std::string_view host);
// 0 when numbers are equal and hosts both absent or equal (case-sensitive),
// else -1.
int sip_call_id_match(const sip_call_id *a, const sip_call_id *b);
