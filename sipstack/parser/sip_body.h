// One message body or MIME part.  The text is the body data; a body set from
// raw bytes holds exactly those bytes (NULs included), which only the binary
// printer sends.  A MIME part keeps its Content-Type line as content_type and
// its other header lines as part headers.  Text, headers and content type
// live in the record's arena (sip_record.h); a body that came in a datagram
// refers to the message's copy of it.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_content_type.h"
#include "parser/sip_header.h"
#include "parser/sip_list.h"
#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_body : sip_record_of<sip_body> {
    sip_text text;
    sip_list<sip_header> headers{*this};
    sip_ref<sip_content_type> content_type;
};

int sip_body_init(std::unique_ptr<sip_body> &out);
void sip_body_free(std::unique_ptr<sip_body> body);
// Deep copy, standalone; the data is copied whole, raw bytes included.
int sip_body_clone(const sip_body *body, std::unique_ptr<sip_body> &out);
// Copies every part into copy (a new, empty record).  0, or -1.
int sip_body_copy(const sip_body &body, sip_body &copy);
// The text becomes a copy of text up to its first NUL.
int sip_body_set_data(sip_body &body, std::string_view text);
// The text becomes a copy of exactly those bytes, followed by a NUL.
int sip_body_set_data_bytes(sip_body &body, const unsigned char *bytes, int length);
// Parses value as a Content-Type into the body's content type; -1 (and no
// content type) when it cannot be parsed.
int sip_body_set_content_type(sip_body &body, std::string_view value);
int sip_body_set_header(sip_body &body, std::string_view name, std::string_view value);
// Reads the header lines of a MIME part from the start of text; 0 with next
// at the empty line that ends them, or -1.
int sip_body_parse_headers(sip_body &body, std::string_view text, std::size_t &next);
// Reads a whole MIME part: header lines, one empty line, then the data.
int sip_body_parse_mime(sip_body &body, std::string_view text);
// "content-type: ..." and part headers, each with CR LF, one empty line when
// there was any, then the text up to its first NUL.
int sip_body_to_str(const sip_body *body, std::string &out);
