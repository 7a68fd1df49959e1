// The name-address record: From, To, every Route and Record-Route entry and
// every Contact entry.  The display name is kept as received (with its quotes
// when quoted); header parameters keep their names and values as received,
// trimmed, not unescaped.  The wildcard Contact keeps its whole value in the
// display name and has no URI.  The URI and the parameters live in the
// record's arena (sip_record.h).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_param.h"
#include "parser/sip_record.h"
#include "parser/sip_text.h"
#include "parser/sip_uri.h"

struct sip_from : sip_record_of<sip_from> {
    sip_text display_name;
    sip_ref<sip_uri> uri;
    sip_param_list parameters{*this};
};

int sip_from_init(std::unique_ptr<sip_from> &out);
void sip_from_free(std::unique_ptr<sip_from> from);
// Parses a name-address or addr-spec value into a new record; 0 or -1 (the
// caller frees the record).
int sip_from_parse(sip_from &from, std::string_view text);
// The same for a text that already lies in the record's arena.
int sip_from_parse_kept(sip_from &from, std::string_view text);
// "display <uri>;params" or "<uri>;params"; -1 for a missing record or URI or
// an unprintable URI.
int sip_from_to_str(const sip_from *from, std::string &out);
// Deep copy, standalone: it outlives the message the record came from.
int sip_from_clone(const sip_from *from, std::unique_ptr<sip_from> &out);
// Copies every field of from into copy (a new, empty record).  0, or -1.
int sip_from_copy(const sip_from &from, sip_from &copy);
// The record's URI, or nullptr.
sip_uri *sip_from_get_url(const sip_from *from);
// The value of its "tag" parameter; nullptr for a missing record or tag, and
// for a tag without value.
const sip_str *sip_from_get_tag(const sip_from *from);

// 0 when both address the same party (same host and, where both have one,
// user; opaque texts for other schemes; tags, where both have one, equal),
// else -1.  Exact compares; the tag is the first parameter whose name starts
// with "tag".
int sip_from_compare(const sip_from *a, const sip_from *b);
// 0 when neither has a "tag" parameter or both have one with equal values;
// -1 when only one has it, a tag has no value, or the values differ.
int sip_from_tag_match(const sip_from *a, const sip_from *b);

// The same operations under the names of the other name-address headers.
inline int sip_to_init(std::unique_ptr<sip_from> &out) { return sip_from_init(out); }
inline int sip_route_init(std::unique_ptr<sip_from> &out) { return sip_from_init(out); }
inline int sip_record_route_init(std::unique_ptr<sip_from> &out) { return sip_from_init(out); }
inline void sip_to_free(std::unique_ptr<sip_from> r) { sip_from_free(std::move(r)); }
inline void sip_route_free(std::unique_ptr<sip_from> r) { sip_from_free(std::move(r)); }
inline void sip_record_route_free(std::unique_ptr<sip_from> r) { sip_from_free(std::move(r)); }
inline int sip_to_parse(sip_from &r, std::string_view text) { return sip_from_parse(r, text); }
inline int sip_route_parse(sip_from &r, std::string_view text) { return sip_from_parse(r, text); }
inline int sip_record_route_parse(sip_from &r, std::string_view text) { return sip_from_parse(r, text); }
inline int sip_to_to_str(const sip_from *r, std::string &out) { return sip_from_to_str(r, out); }
inline int sip_route_to_str(const sip_from *r, std::string &out) { return sip_from_to_str(r, out); }
inline int sip_record_route_to_str(const sip_from *r, std::string &out) { return sip_from_to_str(r, out); }
inline int sip_to_clone(const sip_from *r, std::unique_ptr<sip_from> &out) { return sip_from_clone(r, out); }
inline int sip_to_tag_match(const sip_from *a, const sip_from *b) { return sip_from_tag_match(a, b); }
