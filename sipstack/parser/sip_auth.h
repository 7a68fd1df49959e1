// Digest credentials (Authorization, Proxy-Authorization) and challenges
// (WWW-Authenticate, Proxy-Authenticate).  Values are kept exactly as they
// stand in the header: quoted fields keep their double quotes, and the
// printers write every value back verbatim, so callers filling a record supply
// quoted fields with their quotes.  Setters store a copy of the text in the
// record's arena (sip_record.h); they are meant for fresh records.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "parser/sip_record.h"
#include "parser/sip_text.h"

struct sip_authorization : sip_record_of<sip_authorization> {
    sip_text scheme; // "Digest"
    sip_text username;
    sip_text realm;
    sip_text nonce;
    sip_text uri;
    sip_text response;
    sip_text digest;
    sip_text algorithm; // token
    sip_text cnonce;
    sip_text opaque;
    sip_text qop; // token
    sip_text nc;  // token
};

struct sip_www_auth : sip_record_of<sip_www_auth> {
    sip_text scheme;
    sip_text realm;
    sip_text domain;
    sip_text nonce;
    sip_text opaque;
    sip_text stale;     // token
    sip_text algorithm; // token
    sip_text qop;       // quoted list
};

int sip_authorization_init(std::unique_ptr<sip_authorization> &out);
void sip_authorization_free(std::unique_ptr<sip_authorization> auth);
int sip_authorization_parse(sip_authorization &auth, std::string_view text);
// Needs scheme, realm and nonce.
int sip_authorization_to_str(const sip_authorization *auth, std::string &out);
// Deep copy, standalone.
int sip_authorization_clone(const sip_authorization *auth, std::unique_ptr<sip_authorization> &out);
// Copies every field into copy (a new, empty record).
int sip_authorization_copy(const sip_authorization &auth, sip_authorization &copy);

int sip_www_auth_init(std::unique_ptr<sip_www_auth> &out);
void sip_www_auth_free(std::unique_ptr<sip_www_auth> auth);
int sip_www_auth_parse(sip_www_auth &auth, std::string_view text);
// Needs scheme, realm and nonce.
int sip_www_auth_to_str(const sip_www_auth *auth, std::string &out);
// Deep copy, standalone; needs scheme, realm and nonce.
int sip_www_auth_clone(const sip_www_auth *auth, std::unique_ptr<sip_www_auth> &out);
// Copies every field into copy (a new, empty record); needs scheme, realm and
// nonce.
int sip_www_auth_copy(const sip_www_auth &auth, sip_www_auth &copy);

// The two parameter readers the parsers are built on.  Each reads the
// parameter called name at pos of text into field when the field is still
// empty; next is the position to go on from, or nullopt when the header has
// ended.  0 or -1.  The field refers into text, which must be kept by the
// record's arena, as the parsers' own text is.
int sip_quoted_param_set(std::string_view name, std::string_view text, std::size_t pos, sip_text &field,
                         std::optional<std::size_t> &next);
int sip_token_param_set(std::string_view name, std::string_view text, std::size_t pos, sip_text &field,
                        std::optional<std::size_t> &next);

void sip_authorization_set_auth_type(sip_authorization &auth, std::string_view value);
void sip_authorization_set_username(sip_authorization &auth, std::string_view value);
void sip_authorization_set_realm(sip_authorization &auth, std::string_view value);
void sip_authorization_set_nonce(sip_authorization &auth, std::string_view value);
void sip_authorization_set_uri(sip_authorization &auth, std::string_view value);
void sip_authorization_set_response(sip_authorization &auth, std::string_view value);
void sip_authorization_set_algorithm(sip_authorization &auth, std::string_view value);
void sip_authorization_set_cnonce(sip_authorization &auth, std::string_view value);
void sip_authorization_set_opaque(sip_authorization &auth, std::string_view value);
void sip_authorization_set_qop(sip_authorization &auth, std::string_view value);
void sip_authorization_set_nc(sip_authorization &auth, std::string_view value);
// The stored text (quotes included), or nullptr.
const sip_str *sip_authorization_get_username(const sip_authorization &auth);
const sip_str *sip_authorization_get_uri(const sip_authorization &auth);
const sip_str *sip_authorization_get_response(const sip_authorization &auth);
const sip_str *sip_authorization_get_algorithm(const sip_authorization &auth);

void sip_www_auth_set_type(sip_www_auth &auth, std::string_view value);
void sip_www_auth_set_realm(sip_www_auth &auth, std::string_view value);
void sip_www_auth_set_nonce(sip_www_auth &auth, std::string_view value);
void sip_www_auth_set_algorithm(sip_www_auth &auth, std::string_view value);
const sip_str *sip_www_auth_get_realm(const sip_www_auth &auth);
const sip_str *sip_www_auth_get_nonce(const sip_www_auth &auth);
const sip_str *sip_www_auth_get_opaque(const sip_www_auth &auth);
const sip_str *sip_www_auth_get_algorithm(const sip_www_auth &auth);
const sip_str *sip_www_auth_get_qop(const sip_www_auth &auth);
