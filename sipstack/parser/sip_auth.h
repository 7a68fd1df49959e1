// Digest credentials (Authorization, Proxy-Authorization) and challenges
// (WWW-Authenticate, Proxy-Authenticate).  Values are kept exactly as they
// stand in the header: quoted fields keep their double quotes, and the
// printers write every value back verbatim, so callers filling a record supply
// quoted fields with their quotes.  Setters take the text; they are meant for
// fresh records.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sip_authorization {
    std::optional<std::string> scheme; // "Digest"
    std::optional<std::string> username;
    std::optional<std::string> realm;
    std::optional<std::string> nonce;
    std::optional<std::string> uri;
    std::optional<std::string> response;
    std::optional<std::string> digest;
    std::optional<std::string> algorithm; // token
    std::optional<std::string> cnonce;
    std::optional<std::string> opaque;
    std::optional<std::string> qop; // token
    std::optional<std::string> nc;  // token
};

struct sip_www_auth {
    std::optional<std::string> scheme;
    std::optional<std::string> realm;
    std::optional<std::string> domain;
    std::optional<std::string> nonce;
    std::optional<std::string> opaque;
    std::optional<std::string> stale;     // token
    std::optional<std::string> algorithm; // token
    std::optional<std::string> qop;       // quoted list
};

int sip_authorization_init(std::unique_ptr<sip_authorization> &out);
void sip_authorization_free(std::unique_ptr<sip_authorization> auth);
int sip_authorization_parse(sip_authorization &auth, std::string_view text);
// Needs scheme, realm and nonce.
int sip_authorization_to_str(const sip_authorization *auth, std::string &out);
int sip_authorization_clone(const sip_authorization *auth, std::unique_ptr<sip_authorization> &out);

int sip_www_auth_init(std::unique_ptr<sip_www_auth> &out);
void sip_www_auth_free(std::unique_ptr<sip_www_auth> auth);
int sip_www_auth_parse(sip_www_auth &auth, std::string_view text);
// Needs scheme, realm and nonce.
int sip_www_auth_to_str(const sip_www_auth *auth, std::string &out);
// Needs scheme, realm and nonce.
int sip_www_auth_clone(const sip_www_auth *auth, std::unique_ptr<sip_www_auth> &out);

// The two parameter readers the parsers are built on.  Each reads the
// parameter called name at pos of text into field when the field is still
// empty; next is the position to go on from, or nullopt when the header has
// ended.  0 or -1.
int sip_quoted_param_set(std::string_view name, std::string_view text, std::size_t pos,
                         std::optional<std::string> &field, std::optional<std::size_t> &next);
int sip_token_param_set(std::string_view name, std::string_view text, std::size_t pos,
                        std::optional<std::string> &field, std::optional<std::size_t> &next);

void sip_authorization_set_auth_type(sip_authorization &auth, std::string value);
void sip_authorization_set_username(sip_authorization &auth, std::string value);
void sip_authorization_set_realm(sip_authorization &auth, std::string value);
void sip_authorization_set_nonce(sip_authorization &auth, std::string value);
void sip_authorization_set_uri(sip_authorization &auth, std::string value);
void sip_authorization_set_response(sip_authorization &auth, std::string value);
void sip_authorization_set_algorithm(sip_authorization &auth, std::string value);
void sip_authorization_set_cnonce(sip_authorization &auth, std::string value);
void sip_authorization_set_opaque(sip_authorization &auth, std::string value);
void sip_authorization_set_qop(sip_authorization &auth, std::string value);
void sip_authorization_set_nc(sip_authorization &auth, std::string value);
// The stored text (quotes included), or nullptr.
const std::string *sip_authorization_get_username(const sip_authorization &auth);
const std::string *sip_authorization_get_uri(const sip_authorization &auth);
const std::string *sip_authorization_get_response(const sip_authorization &auth);
const std::string *sip_authorization_get_algorithm(const sip_authorization &auth);

void sip_www_auth_set_type(sip_www_auth &auth, std::string value);
void sip_www_auth_set_realm(sip_www_auth &auth, std::string value);
void sip_www_auth_set_nonce(sip_www_auth &auth, std::string value);
void sip_www_auth_set_algorithm(sip_www_auth &auth, std::string value);
const std::string *sip_www_auth_get_realm(const sip_www_auth &auth);
const std::string *sip_www_auth_get_nonce(const sip_www_auth &auth);
const std::string *sip_www_auth_get_opaque(const sip_www_auth &auth);
const std::string *sip_www_auth_get_algorithm(const sip_www_auth &auth);
const std::string *sip_www_auth_get_qop(const sip_www_auth &auth);
