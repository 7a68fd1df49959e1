// Call-ID: the number before the first "@" and the host after it (absent when
// the value has no "@", empty when the "@" ends the value).
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sip_call_id {
    std::optional<std::string> number;
    std::optional<std::string> host;
};

int sip_call_id_init(std::unique_ptr<sip_call_id> &out);
void sip_call_id_free(std::unique_ptr<sip_call_id> call_id);
int sip_call_id_parse(sip_call_id &call_id, std::string_view text);
int sip_call_id_to_str(const sip_call_id *call_id, std::string &out);
int sip_call_id_clone(const sip_call_id *call_id, std::unique_ptr<sip_call_id> &out);
void sip_call_id_set_number(sip_call_id &call_id, std::string number);
void sip_call_id_set_host(sip_call_id &call_id, std::string host);
// 0 when numbers are equal and hosts both absent or equal (case-sensitive),
// else -1.
int sip_call_id_match(const sip_call_id *a, const sip_call_id *b);
