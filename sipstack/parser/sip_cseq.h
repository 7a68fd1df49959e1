// CSeq: the sequence number as written and the method.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sip_cseq {
    std::optional<std::string> method;
    std::optional<std::string> number;
};

int sip_cseq_init(std::unique_ptr<sip_cseq> &out);
void sip_cseq_free(std::unique_ptr<sip_cseq> cseq);
int sip_cseq_parse(sip_cseq &cseq, std::string_view text);
int sip_cseq_to_str(const sip_cseq *cseq, std::string &out);
int sip_cseq_clone(const sip_cseq *cseq, std::unique_ptr<sip_cseq> &out);
void sip_cseq_set_number(sip_cseq &cseq, std::string number);
void sip_cseq_set_method(sip_cseq &cseq, std::string method);
// The number text (nullptr when unset).
const std::string *sip_cseq_get_number(const sip_cseq &cseq);
// 0 when the numbers are equal texts and the methods match: INVITE and ACK
// match each other, any other method only itself (case-sensitive); else -1.
int sip_cseq_match(const sip_cseq *a, const sip_cseq *b);
