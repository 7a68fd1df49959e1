/*
 * Splits "number method" at the first space, and prints, copies and compares the two. The number
 * stays text throughout, so "1" and "01" do not match. Both fields must be set for printing,
 * copying and matching.
 */
#include "parser/sip_cseq.h"

#include "sip_append.h"
#include "parser/sip_util.h"

int sip_cseq_init(std::unique_ptr<sip_cseq> &out)
{
    out = sip_record_make<sip_cseq>();
    return 0;
}

void sip_cseq_free(std::unique_ptr<sip_cseq>) {}

int sip_cseq_parse(sip_cseq &cseq, std::string_view text)
{
    text = sip_record_keep(cseq, text);
    // Only a space separates the two, not a tab. A leading space leaves the number empty and fails
    // the parse.
    std::size_t space = text.find(' ');
    if (space == SIP_NPOS)
        return -1;
    std::string_view number = sip_trim_view(sip_head(text, space));
    if (number.empty())
        return -1;
    cseq.number.refer(number);
    // Extra spaces are trimmed, so "7  ACK" gives "7" and "ACK".
    cseq.method.refer(sip_trim_view(sip_tail(text, space + 1)));
    return 0;
}

int sip_cseq_append(const sip_cseq *cseq, sip_out &out)
{
    if (!cseq || !cseq->number || !cseq->method)
        return -1;
    out += *cseq->number;
    out += ' ';
    out += *cseq->method;
    return 0;
}

int sip_cseq_to_str(const sip_cseq *cseq, std::string &out)
{
    return sip_to_str_by_append(cseq, out, sip_cseq_append);
}

int sip_cseq_clone(const sip_cseq *cseq, std::unique_ptr<sip_cseq> &out)
{
    return sip_record_clone(cseq, out, sip_cseq_copy);
}

int sip_cseq_copy(const sip_cseq &cseq, sip_cseq &copy)
{
    if (!cseq.number || !cseq.method)
        return -1;
    sip_text_set(copy, copy.number, cseq.number);
    sip_text_set(copy, copy.method, cseq.method);
    return 0;
}

void sip_cseq_set_number(sip_cseq &cseq, std::string_view number) { sip_text_set(cseq, cseq.number, number); }
void sip_cseq_set_method(sip_cseq &cseq, std::string_view method) { sip_text_set(cseq, cseq.method, method); }

const sip_str *sip_cseq_get_number(const sip_cseq &cseq)
{
    // Points into the record, so it is good only while cseq lives and its number is not set again.
    return cseq.number ? &*cseq.number : nullptr;
}

int sip_cseq_match(const sip_cseq *a, const sip_cseq *b)
{
    if (!a || !b || !a->number || !b->number || !a->method || !b->method)
        return -1;
    if (*a->number != *b->number)
        return -1;
    auto invite_or_ack = [](const sip_str &m) { return m == "INVITE" || m == "ACK"; };
    // Looking at b first covers both directions: ACK against INVITE gives 0 and INVITE against BYE
    // gives -1. When b is another method, such as BYE, the plain comparison below decides.
    if (invite_or_ack(*b->method))
        return invite_or_ack(*a->method) ? 0 : -1;
    return *a->method == *b->method ? 0 : -1;
}
