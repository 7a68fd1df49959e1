/*
 * Maps a header name or compact letter to the handler that parses its value into a message. The
 * table is constant and checked at compile time, and an index by first letter and name length
 * gives each lookup its starting row. From there the lookup scans forward, never past the rows of
 * that letter. Find builds on the same lookup, while call and row take a position and check its
 * range first.
 */
#include "parser/sip_header_table.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "parser/sip_message.h"
#include "parser/sip_util.h"

namespace {

// A compact letter is a row of its own sharing the long name's handler, as "c" and "content-type"
// do. A new row goes in at its sorted place and the row count grows with it; a count too large
// leaves an empty name, which the check below rejects.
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

// Longer than any name of the table.
constexpr std::size_t max_name = 20;

constexpr bool sorted_lower_case()
{
    for (int i = 0; i < SIP_HEADER_TABLE_ROWS; i++) {
        for (char c : table[i].name) {
            if (c >= 'A' && c <= 'Z')
                return false;
        }
        std::string_view name = table[i].name;
        // These bounds keep both index subscripts in range: the letter gives 0 to 25 and the
        // length stays below 20. The longest name, "proxy-authorization", has 19 characters.
        if (name.empty() || name.size() >= max_name || name[0] < 'a' || name[0] > 'z')
            return false;
        // Strictly less, so a duplicate name fails as well as a misplaced one.
        if (i > 0 && !(table[i - 1].name < table[i].name))
            return false;
    }
    return true;
}
static_assert(sorted_lower_case(),
              "the header table must stay sorted, in lower case, each name short and starting with a letter");

// The first row of each first letter and length (-1 for none); the other
// rows of that letter follow it in the sorted table.
using row_index = std::array<std::array<signed char, max_name>, 26>;

constexpr row_index make_row_index()
{
    row_index index{};
    for (auto &letter : index)
        letter.fill(-1);
    // Walking backwards lets the lowest row overwrite later ones. "call-id" (row 7) and "contact"
    // (row 9) both start with c and have 7 characters, so that cell ends as 7.
    for (int row = SIP_HEADER_TABLE_ROWS - 1; row >= 0; row--) {
        std::string_view name = table[row].name;
        index[static_cast<std::size_t>(name[0] - 'a')][name.size()] = static_cast<signed char>(row);
    }
    return index;
}

constexpr row_index first_rows = make_row_index();

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

int sip_header_table_init()
{
    return 0;
}

const sip_header_row *sip_header_table_lookup(std::string_view name)
{
    // Also guards the subscripts below, since received names can have any length.
    if (name.empty() || name.size() >= max_name)
        return nullptr;
    char first = ascii_lower(name[0]);
    if (first < 'a' || first > 'z')
        return nullptr;
    int row = first_rows[static_cast<std::size_t>(first - 'a')][name.size()];
    if (row < 0)
        return nullptr;
    // Rows of other lengths may lie in between and simply fail the compare. "Contact" starts at
    // row 7, passes "call-id" and "call-info", and matches at row 9.
    for (; row < SIP_HEADER_TABLE_ROWS && table[row].name[0] == first; row++) {
        std::string_view candidate = table[row].name;
        if (sip_equals_lower(name, candidate))
            return &table[row];
    }
    return nullptr;
}

int sip_header_table_find(std::string_view name)
{
    const sip_header_row *row = sip_header_table_lookup(name);
    // The lookup returns a pointer into the table, so the difference is the row number.
    return row ? static_cast<int>(row - table) : -1;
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
