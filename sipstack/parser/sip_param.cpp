#include "parser/sip_param.h"

#include "parser/sip_util.h"

int sip_param_add(sip_param_list &params, std::string name, std::optional<std::string> value)
{
    auto param = std::make_unique<sip_param>();
    sip_trim(name);
    param->name = std::move(name);
    if (value) {
        sip_trim(*value);
        param->value = std::move(value);
    }
    sip_list_add(params, std::move(param), -1);
    return 0;
}

int sip_param_find(const sip_param_list &params, std::string_view name, sip_param *&out)
{
    out = nullptr;
    if (name.empty())
        return -1;
    for (const auto &param : params) {
        if (param->name.size() == name.size() && sip_strcasecmp(param->name, name) == 0) {
            out = param.get();
            return 0;
        }
    }
    return -1;
}

const std::string *sip_param_get_value(const sip_param *param)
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
    out = std::make_unique<sip_param>(*param);
    return 0;
}

int sip_param_list_clone(const sip_param_list &src, sip_param_list &dst)
{
    for (const auto &param : src) {
        std::unique_ptr<sip_param> copy;
        if (sip_param_clone(param.get(), copy) != 0)
            return -1;
        sip_list_add(dst, std::move(copy), -1);
    }
    return 0;
}

void sip_param_free(std::unique_ptr<sip_param>) {}

void sip_param_list_free(sip_param_list *params)
{
    sip_list_free_all(params);
}

int sip_param_list_parse(sip_param_list &params, std::string_view text)
{
    std::size_t pos = 0; // at a ";"
    while (pos < text.size()) {
        std::size_t start = pos + 1;
        std::size_t end = text.find(';', start);
        if (end == SIP_NPOS)
            end = text.size();
        std::string_view item = text.substr(start, end - start);
        std::size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        if (name.empty())
            return -1;
        std::optional<std::string> value;
        if (eq != SIP_NPOS) {
            // A "=" followed only by blanks up to a "," or the end of the whole
            // text gives a flag; followed directly by the next ";" it is an error.
            std::size_t v = start + eq + 1;
            std::size_t look = v;
            while (look < text.size() && (text[look] == ' ' || text[look] == '\t'))
                look++;
            if (look == text.size() || text[look] == ',') {
                // no value
            } else if (v == end) {
                return -1;
            } else {
                value.emplace(text.substr(v, end - v));
            }
        }
        sip_param_add(params, std::string(name), std::move(value));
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
