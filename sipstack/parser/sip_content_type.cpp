/*
 * Splits "type/subtype;params" into its parts, prints them in the same order and makes deep
 * copies. Parsing keeps the text in the record, and type and subtype refer to trimmed slices of
 * it. Both must be set before a record can be printed or copied.
 */
#include "parser/sip_content_type.h"

#include "sip_append.h"
#include "parser/sip_util.h"

int sip_content_type_init(std::unique_ptr<sip_content_type> &out)
{
    out = sip_record_make<sip_content_type>();
    return 0;
}

void sip_content_type_free(std::unique_ptr<sip_content_type>) {}

int sip_content_type_parse(sip_content_type &record, std::string_view text)
{
    text = sip_record_keep(record, text);
    std::size_t slash = text.find('/');
    if (slash == SIP_NPOS)
        return -1;
    std::size_t semi = text.find(';');
    // A ";" before the "/" leaves no subtype.
    if (semi != SIP_NPOS && semi < slash)
        return -1;
    // Parameters are read first, so a later failure on an empty type or subtype can leave them in
    // the record while type and subtype stay untouched.
    if (semi != SIP_NPOS && sip_param_list_parse_kept(record.parameters, sip_tail(text, semi)) != 0)
        return -1;
    std::string_view type = sip_trim_view(sip_head(text, slash));
    if (type.empty())
        return -1;
    // For "text/plain;a=b" the slash is at 4 and semi at 10, so the subtype is the span from 5 to
    // 10, "plain".
    std::size_t sub_end = semi == SIP_NPOS ? text.size() : semi;
    std::string_view subtype = sip_trim_view(sip_span(text, slash + 1, sub_end));
    if (subtype.empty())
        return -1;
    record.type.refer(type);
    record.subtype.refer(subtype);
    return 0;
}

int sip_content_type_append(const sip_content_type *record, sip_out &out)
{
    if (!record || !record->type || !record->subtype)
        return -1;
    out += *record->type;
    out += '/';
    out += *record->subtype;
    if (record->parameters.count() > 0)
        out += ' ';
    for (const auto &param : record->parameters) {
        // When a parameter without a value turns up, the type, subtype and earlier parameters are
        // already in out.
        if (!param->value)
            return -1;
        out += ';';
        out += param->name;
        out += '=';
        out += *param->value;
    }
    return 0;
}

int sip_content_type_to_str(const sip_content_type *record, std::string &out)
{
    return sip_to_str_by_append(record, out, sip_content_type_append);
}

int sip_content_type_clone(const sip_content_type *record, std::unique_ptr<sip_content_type> &out)
{
    return sip_record_clone(record, out, sip_content_type_copy);
}

int sip_content_type_copy(const sip_content_type &record, sip_content_type &copy)
{
    if (!record.type || !record.subtype)
        return -1;
    sip_text_set(copy, copy.type, record.type);
    sip_text_set(copy, copy.subtype, record.subtype);
    return sip_param_list_clone(record.parameters, copy.parameters);
}
