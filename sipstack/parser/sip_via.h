// One Via entry.  The message keeps its Via entries in order, position 0 being
// the top Via.  Texts are stored trimmed and as received; the port stays text.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parser/sip_param.h"

struct sip_via {
    std::optional<std::string> version;   // "2.0"
    std::optional<std::string> transport; // "UDP", "TCP" ...
    std::optional<std::string> host;      // without IPv6 brackets
    std::optional<std::string> port;
    std::optional<std::string> comment;   // between "(" and ")", not trimmed
    sip_param_list parameters;            // "branch", "received", "rport" ...
};

int sip_via_init(std::unique_ptr<sip_via> &out);
void sip_via_free(std::unique_ptr<sip_via> via);
// Parses one Via value into a new record; 0 or -1.  Malformed parameters end
// the parameter list without failing the Via.
int sip_via_parse(sip_via &via, std::string_view text);
// "SIP/version/transport host[:port];params[ (comment)]"; -1 when version,
// transport or host is missing.
int sip_via_to_str(const sip_via *via, std::string &out);
int sip_via_clone(const sip_via *via, std::unique_ptr<sip_via> &out);
// 0 when both print to the same text (exact compare), else -1.
int sip_via_compare(const sip_via *a, const sip_via *b);

// The field, or nullptr for a missing record or field.
const std::string *sip_via_get_protocol(const sip_via *via); // the transport
const std::string *sip_via_get_host(const sip_via *via);
const std::string *sip_via_get_port(const sip_via *via);
// Record-level setters: they do not touch the message's render state.
void sip_via_set_host(sip_via &via, std::string host);
void sip_via_set_port(sip_via &via, std::string port);
