// The header-name table: 31 rows {lower-case name or compact letter, handler},
// sorted by name in byte order.  Names without a row are extension headers.
#pragma once
#include <string_view>

struct sip_message;

using sip_header_handler = int (*)(sip_message &message, std::string_view value);

struct sip_header_row {
    std::string_view name;
    sip_header_handler handler;
};

inline constexpr int SIP_HEADER_TABLE_ROWS = 31;

// The table is built at compile time; kept for the stack's start-up, which
// calls it once before parsing.  Returns 0.
int sip_header_table_init();
// The row whose name equals name ignoring case (whole name), or -1.
int sip_header_table_find(std::string_view name);
// Runs the row's handler; -1 for a row outside the table.
int sip_header_table_call(int row, sip_message &message, std::string_view value);
// The row itself, or nullptr.
const sip_header_row *sip_header_table_row(int row);
// The row of a name, as sip_header_table_find, or nullptr: what the parser
// dispatches through.
const sip_header_row *sip_header_table_lookup(std::string_view name);
