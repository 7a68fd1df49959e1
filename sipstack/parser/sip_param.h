// Name/value parameters of URIs, name-address headers, Via entries and the
// parameterised simple headers.  A parameter always has a name; a flag
// parameter such as "lr" has no value.  Parameters live in the arena of the
// list that holds them (sip_list.h), their texts too.
#pragma once
#include <memory>
#include <optional>
#include <string_view>

#include "parser/sip_list.h"
#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_param : sip_record_of<sip_param> {
    sip_str name;
    sip_text value;
};

using sip_param_list = sip_list<sip_param>;

// Appends a parameter made of copies of name and value, both trimmed of
// spaces, tabs, CR and LF; the value may be missing.  Returns 0.
int sip_param_add(sip_param_list &params, std::string_view name, std::optional<std::string_view> value);
// The same for texts that already lie in the list's arena (the records'
// parsers): they are referred to, not copied.
int sip_param_add_kept(sip_param_list &params, std::string_view name, std::optional<std::string_view> value);

// The first parameter whose name equals name ignoring case (whole name).
// 0 with out set, or -1 with out null when there is none or name is empty.
int sip_param_find(const sip_param_list &params, std::string_view name, sip_param *&out);

// The value of a parameter, or nullptr for a missing parameter, one without a
// name or one without a value.
const sip_str *sip_param_get_value(const sip_param *param);

// Copies name and value; -1 (out null) for a missing parameter or one without
// a name.
int sip_param_clone(const sip_param *param, std::unique_ptr<sip_param> &out);
// Copies every parameter of src behind those of dst, into dst's arena; -1
// when one cannot be copied (dst then holds the ones copied before).
int sip_param_list_clone(const sip_param_list &src, sip_param_list &dst);

void sip_param_free(std::unique_ptr<sip_param> param);
// Frees every parameter of the list; a missing list is ignored.
void sip_param_list_free(sip_param_list *params);

// Parses the header parameters of text, which starts at a ";" (as in
// ";tag=1;lr"), and appends them.  Quotes are not looked at and names and
// values are not unescaped.  0, or -1 at the first malformed item (an empty
// name, or "=" directly followed by ";"); the items before it stay.
int sip_param_list_parse(sip_param_list &params, std::string_view text);
// The same for a text that already lies in the list's arena.
int sip_param_list_parse_kept(sip_param_list &params, std::string_view text);

// Appends ";name=value" (";name" for a flag) for every parameter to out,
// nothing escaped: the header-parameter form of the printers.
void sip_param_list_print(const sip_param_list &params, std::string &out);
