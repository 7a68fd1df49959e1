// One Via entry.  The message keeps its Via entries in order, position 0 being
// the top Via.  Texts are stored trimmed and as received; the port stays text.
// Texts and parameters live in the record's arena (sip_record.h).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_param.h"
#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_via : sip_record_of<sip_via> {
    sip_text version;                   // "2.0"
    sip_text transport;                 // "UDP", "TCP" ...
    sip_text host;                      // without IPv6 brackets
    sip_text port;
    sip_text comment;                   // between "(" and ")", not trimmed
    sip_param_list parameters{*this};   // "branch", "received", "rport" ...
};

int sip_via_init(std::unique_ptr<sip_via> &out);
void sip_via_free(std::unique_ptr<sip_via> via);
// Parses one Via value into a new record; 0 or -1.  Malformed parameters end
// the parameter list without failing the Via.
int sip_via_parse(sip_via &via, std::string_view text);
// "SIP/version/transport host[:port];params[ (comment)]"; -1 when version,
// transport or host is missing.
int sip_via_to_str(const sip_via *via, std::string &out);
// Deep copy, standalone.
int sip_via_clone(const sip_via *via, std::unique_ptr<sip_via> &out);
// Copies every field of via into copy (a new, empty record); -1 when version,
// transport or host is missing.
int sip_via_copy(const sip_via &via, sip_via &copy);
// 0 when both print to the same text (exact compare), else -1.
int sip_via_compare(const sip_via *a, const sip_via *b);

// The field, or nullptr for a missing record or field.
const sip_str *sip_via_get_protocol(const sip_via *via); // the transport
const sip_str *sip_via_get_host(const sip_via *via);
const sip_str *sip_via_get_port(const sip_via *via);
// Record-level setters, storing a copy of the text in the record's arena.
// They do not touch the message's render state.
void sip_via_set_host(sip_via &via, std::string_view host);
void sip_via_set_port(sip_via &via, std::string_view port);
