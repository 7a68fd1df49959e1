/*
 * Splits a Call-ID at its first "@" into number and host, prints it back and compares two of them.
 * Parsing keeps the text in the record and both fields refer to trimmed slices of it, while the
 * setters and the copy store their own text. Parsing, printing, copying and matching need a
 * number; the host may be absent.
 */
#include "parser/sip_call_id.h"

#include "sip_append.h"
#include "parser/sip_util.h"

int sip_call_id_init(std::unique_ptr<sip_call_id> &out)
{
    out = sip_record_make<sip_call_id>();
    return 0;
}

void sip_call_id_free(std::unique_ptr<sip_call_id>) {}

int sip_call_id_parse(sip_call_id &call_id, std::string_view text)
{
    text = sip_record_keep(call_id, text);
    std::size_t at = text.find('@');
    // Without an "@", at is the largest size, so substr takes the whole text as the number. In
    // "a1@h" at is 2, which gives "a1" and "h".
    std::string_view number = sip_trim_view(text.substr(0, at));
    if (number.empty())
        return -1;
    call_id.number.refer(number);
    if (at != SIP_NPOS)
        call_id.host.refer(sip_trim_view(sip_tail(text, at + 1)));
    return 0;
}

int sip_call_id_append(const sip_call_id *call_id, sip_out &out)
{
    if (!call_id || !call_id->number)
        return -1;
    out += *call_id->number;
    if (call_id->host) {
        out += '@';
        out += *call_id->host;
    }
    return 0;
}

int sip_call_id_to_str(const sip_call_id *call_id, std::string &out)
{
    return sip_to_str_by_append(call_id, out, sip_call_id_append);
}

int sip_call_id_clone(const sip_call_id *call_id, std::unique_ptr<sip_call_id> &out)
{
    return sip_record_clone(call_id, out, sip_call_id_copy);
}

int sip_call_id_copy(const sip_call_id &call_id, sip_call_id &copy)
{
    if (!call_id.number)
        return -1;
    sip_text_set(copy, copy.number, call_id.number);
    sip_text_set(copy, copy.host, call_id.host);
    return 0;
}

void sip_call_id_set_number(sip_call_id &call_id, std::string_view number)
{
    sip_text_set(call_id, call_id.number, number);
}

void sip_call_id_set_host(sip_call_id &call_id, std::string_view host)
{
    sip_text_set(call_id, call_id.host, host);
}

int sip_call_id_match(const sip_call_id *a, const sip_call_id *b)
{
    if (!a || !b || !a->number || !b->number || *a->number != *b->number)
        return -1;
    // The numbers are equal from here on. A host on one side only is a mismatch, so "1@h" does not
    // match "1".
    if (!a->host && !b->host)
        return 0;
    if (a->host && b->host && *a->host == *b->host)
        return 0;
    return -1;
}
