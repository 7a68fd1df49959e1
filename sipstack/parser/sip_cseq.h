// CSeq: the sequence number as written and the method.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_cseq : sip_record_of<sip_cseq> {
    sip_text method;
    sip_text number;
};

int sip_cseq_init(std::unique_ptr<sip_cseq> &out);
void sip_cseq_free(std::unique_ptr<sip_cseq> cseq);
int sip_cseq_parse(sip_cseq &cseq, std::string_view text);
int sip_cseq_to_str(const sip_cseq *cseq, std::string &out);
// Deep copy, standalone.
int sip_cseq_clone(const sip_cseq *cseq, std::unique_ptr<sip_cseq> &out);
// Copies both fields into copy (a new, empty record); -1 when one is missing.
int sip_cseq_copy(const sip_cseq &cseq, sip_cseq &copy);
// Setters store a copy of the text in the record's arena.
void sip_cseq_set_number(sip_cseq &cseq, std::string_view number);
void sip_cseq_set_method(sip_cseq &cseq, std::string_view method);
// The number text (nullptr when unset).
const sip_str *sip_cseq_get_number(const sip_cseq &cseq);
// 0 when the numbers are equal texts and the methods match: INVITE and ACK
// match each other, any other method only itself (case-sensitive); else -1.
int sip_cseq_match(const sip_cseq *a, const sip_cseq *b);
