/*
 * Builds, searches, copies, parses and prints lists of name/value parameters. The adding and
 * parsing functions come in pairs: the plain one first puts its text in the list's arena, then
 * hands over to the kept one, which stores only views of it. Parsing and cloning both append
 * through these adders, so trimming happens there and nowhere else.
 */
#include "parser/sip_param.h"

#include "parser/sip_util.h"

int sip_param_add_kept(sip_param_list &params, std::string_view name, std::optional<std::string_view> value)
{
    sip_param &param = sip_list_add_new(params, -1);
    param.name = sip_trim_view(name);
    // Without a value the field stays missing, a flag; an empty value is still present, because
    // refer never stores a null pointer.
    if (value)
        param.value.refer(sip_trim_view(*value));
    return 0;
}

int sip_param_add(sip_param_list &params, std::string_view name, std::optional<std::string_view> value)
{
    name = sip_arena_keep(params.arena(), sip_trim_view(name));
    if (value)
        value = sip_arena_keep(params.arena(), sip_trim_view(*value));
    return sip_param_add_kept(params, name, value);
}

int sip_param_find(const sip_param_list &params, std::string_view name, sip_param *&out)
{
    out = nullptr;
    if (name.empty())
        return -1;
    for (const auto &param : params) {
        // Comparing sizes first skips the case-blind comparison for names of another length.
        if (param->name.size() == name.size() && sip_strcasecmp(param->name, name) == 0) {
            out = param.get();
            return 0;
        }
    }
    return -1;
}

const sip_str *sip_param_get_value(const sip_param *param)
{
    if (!param || param->name.empty() || !param->value)
        return nullptr;
    return &*param->value;
}

int sip_param_clone(const sip_param *param, std::unique_ptr<sip_param> &out)
{
    out.reset();
    if (!param || param->name.empty())
        return -1;
    auto copy = sip_record_make<sip_param>();
    copy->name = sip_record_keep(*copy, param->name);
    // A missing value stays missing, so a flag is cloned as a flag.
    sip_text_set(*copy, copy->value, param->value);
    out = std::move(copy);
    return 0;
}

int sip_param_list_clone(const sip_param_list &src, sip_param_list &dst)
{
    for (const auto &param : src) {
        if (param->name.empty())
            return -1;
        sip_param_add(dst, param->name, param->value ? std::optional<std::string_view>(*param->value) : std::nullopt);
    }
    return 0;
}

// The by-value pointer deletes a standalone parameter on return; for a resident one that delete
// does nothing.
void sip_param_free(std::unique_ptr<sip_param>) {}

void sip_param_list_free(sip_param_list *params)
{
    sip_list_free_all(params);
}

int sip_param_list_parse(sip_param_list &params, std::string_view text)
{
    return sip_param_list_parse_kept(params, sip_arena_keep(params.arena(), text));
}

int sip_param_list_parse_kept(sip_param_list &params, std::string_view text)
{
    // For ";tag=1;lr" the first item spans 1 to 6 with its value at 5; pos then becomes 6, and the
    // second item, "lr", has no "=" and is a flag.
    std::size_t pos = 0; // at a ";"
    while (pos < text.size()) {
        std::size_t start = pos + 1;
        std::size_t end = text.find(';', start);
        if (end == SIP_NPOS)
            end = text.size();
        std::string_view item = sip_span(text, start, end);
        std::size_t eq = item.find('=');
        std::string_view name = eq == SIP_NPOS ? item : sip_head(item, eq);
        if (name.empty())
            return -1;
        std::optional<std::string_view> value;
        if (eq != SIP_NPOS) {
            // A "=" followed only by blanks up to a "," or the end of the whole
            // text gives a flag; followed directly by the next ";" it is an error.
            std::size_t v = start + eq + 1;
            // The scan runs over the whole text, not just the item, so ";a= ;b" stops at the
            // second ";" and gives a an empty value, not a flag.
            std::size_t look = v;
            while (look < text.size() && (text[look] == ' ' || text[look] == '\t'))
                look++;
            if (look == text.size() || text[look] == ',') {
                // no value
            } else if (v == end) {
                return -1;
            } else {
                value = sip_span(text, v, end);
            }
        }
        sip_param_add_kept(params, name, value);
        pos = end;
    }
    return 0;
}

void sip_param_list_print(const sip_param_list &params, std::string &out)
{
    for (const auto &param : params) {
        out += ';';
        out += param->name;
        if (param->value) {
            out += '=';
            out += *param->value;
        }
    }
}
