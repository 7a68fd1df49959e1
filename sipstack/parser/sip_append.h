// Append forms of the record printers, for the message printer, which writes
// every line straight into its one text.  Each appends to out the text that
// the record's _to_str gives and returns 0, or returns -1 having appended
// part of it (the caller drops the whole text then).  The _to_str operations
// are these with out emptied first and emptied again on failure.
#pragma once
#include <string>

struct sip_accept_encoding;
struct sip_authorization;
struct sip_body;
struct sip_call_id;
struct sip_call_info;
struct sip_content_length;
struct sip_content_type;
struct sip_cseq;
struct sip_from;
struct sip_header;
struct sip_uri;
struct sip_via;
struct sip_www_auth;

int sip_uri_append(const sip_uri *uri, std::string &out);
int sip_from_append(const sip_from *from, std::string &out);
int sip_contact_append(const sip_from *contact, std::string &out);
int sip_via_append(const sip_via *via, std::string &out);
int sip_call_id_append(const sip_call_id *call_id, std::string &out);
int sip_cseq_append(const sip_cseq *cseq, std::string &out);
int sip_content_type_append(const sip_content_type *record, std::string &out);
int sip_content_length_append(const sip_content_length *record, std::string &out);
int sip_header_append(const sip_header *header, std::string &out);
int sip_authorization_append(const sip_authorization *auth, std::string &out);
int sip_www_auth_append(const sip_www_auth *auth, std::string &out);
int sip_call_info_append(const sip_call_info *record, std::string &out);
int sip_accept_encoding_append(const sip_accept_encoding *record, std::string &out);
int sip_body_append(const sip_body *body, std::string &out);

// The _to_str form of an append form.
template <typename T, typename Append>
int sip_to_str_by_append(const T *record, std::string &out, Append append)
{
    out.clear();
    if (append(record, out) != 0) {
        out.clear();
        return -1;
    }
    return 0;
}
