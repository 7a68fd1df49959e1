#include "sip_header_table.h"

#include "sip_message.h"

namespace {

constexpr sip_header_row table[SIP_HEADER_TABLE_ROWS] = {
    {"accept", sip_message_set_accept},
    {"accept-encoding", sip_message_set_accept_encoding},
    {"accept-language", sip_message_set_accept_language},
    {"alert-info", sip_message_set_alert_info},
    {"allow", sip_message_set_allow},
    {"authorization", sip_message_set_authorization},
    {"c", sip_message_set_content_type},
    {"call-id", sip_message_set_call_id},
    {"call-info", sip_message_set_call_info},
    {"contact", sip_message_set_contact},
    {"content-encoding", sip_message_set_content_encoding},
    {"content-length", sip_message_set_content_length},
    {"content-type", sip_message_set_content_type},
    {"cseq", sip_message_set_cseq},
    {"e", sip_message_set_content_encoding},
    {"error-info", sip_message_set_error_info},
    {"f", sip_message_set_from},
    {"from", sip_message_set_from},
    {"i", sip_message_set_call_id},
    {"l", sip_message_set_content_length},
    {"m", sip_message_set_contact},
    {"mime-version", sip_message_set_mime_version},
    {"proxy-authenticate", sip_message_set_proxy_authenticate},
    {"proxy-authorization", sip_message_set_proxy_authorization},
    {"record-route", sip_message_set_record_route},
    {"route", sip_message_set_route},
    {"t", sip_message_set_to},
    {"to", sip_message_set_to},
    {"v", sip_message_set_via},
    {"via", sip_message_set_via},
    {"www-authenticate", sip_message_set_www_authenticate},
};

constexpr bool sorted()
{
    for (int i = 1; i < SIP_HEADER_TABLE_ROWS; i++) {
        if (!(table[i - 1].name < table[i].name))
            return false;
    }
    return true;
}
static_assert(sorted(), "the header table must stay sorted for the binary search");

// Longer than any name of the table.
constexpr std::size_t max_name = 32;

} // namespace

int sip_header_table_init()
{
    return 0;
}

int sip_header_table_find(std::string_view name)
{
    if (name.empty() || name.size() > max_name)
        return -1;
    char buf[max_name];
    for (std::size_t i = 0; i < name.size(); i++) {
        char c = name[i];
        buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view lower(buf, name.size());
    int lo = 0;
    int hi = SIP_HEADER_TABLE_ROWS - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2; // row 15 first
        int c = lower.compare(table[mid].name);
        if (c == 0)
            return mid;
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

int sip_header_table_call(int row, sip_message &message, std::string_view value)
{
    if (row < 0 || row >= SIP_HEADER_TABLE_ROWS)
        return -1;
    return table[row].handler(message, value);
}

const sip_header_row *sip_header_table_row(int row)
{
    if (row < 0 || row >= SIP_HEADER_TABLE_ROWS)
        return nullptr;
    return &table[row];
}
