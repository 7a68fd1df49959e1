// Digest authentication (RFC 2617) over MD5: the hash steps, the credentials
// answering a registrar's or proxy's challenge, and the caches of them.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypt/md5.h"
#include "parser/sip_auth.h"

struct alias;
struct call;
struct contact;
struct sip_message;

// A digest as text: 32 lower-case hexadecimal characters and a NUL.
using digest_hex = char[33];

void digest_cvt_hex(const md5_sum &digest, digest_hex &text);
// H(A1) = MD5(user ":" realm ":" password); for "md5-sess" (any case) the 16
// raw bytes of that hash ":" nonce ":" cnonce are hashed again.
void digest_calc_ha1(std::string_view algorithm, std::string_view user, std::string_view realm,
                     std::string_view password, std::string_view nonce, std::string_view cnonce, digest_hex &ha1);
// H(A2) = MD5(method ":" uri), with ":" H(entity-body) for qop "auth-int"
// (any case); response = MD5(HA1 ":" nonce ":" nc ":" cnonce ":" qop ":" HA2)
// with a qop, else MD5(HA1 ":" nonce ":" HA2).
void digest_calc_response(std::string_view ha1, std::string_view nonce, std::string_view nc,
                          std::string_view cnonce, std::string_view qop, std::string_view method,
                          std::string_view uri, std::string_view hentity, digest_hex &response);

// The characters between the first double quote and the next (to the end
// without a second), a plain copy without quote, "" for none.
std::string sipmsg_unquote(std::string_view text);
std::string sipmsg_unquote(const std::string *text);
std::string sipmsg_unquote(const std::optional<std::string> &text);
std::string sipmsg_unquote(const sip_str *text);

// Which digest-uri the credentials name.
enum class digest_uri_rule {
    server,  // "sip:" and the account's server (REGISTER)
    to,      // "sip:" user "@" host of the request's To, "sip:" host without user (calls, re-sends)
};

// The credentials answering `challenge` for a request of identity `c` of
// account `a`: qop by prefix ("auth-int", else "auth", else none), cnonce
// "%08x" of the time and nc 00000001 with a qop, MD5-sess, opaque, quoting.
// 0, or -1 for a missing challenge.  Neither the password nor the digest is
// ever logged.
int create_auth(const sip_www_auth *challenge, const sip_message &request, const alias &a, digest_uri_rule rule,
                const contact &c, std::unique_ptr<sip_authorization> &out);

// Credentials at the head of the request's Authorization (www) or
// Proxy-Authorization (proxy) list, and a copy in the cache: the call's when
// a call is given (digest-uri of the To), else the identity's (digest-uri of
// the server).  0, or -1 ("create auth error!").
int add_www_auth(sip_message &request, const alias &a, call *cl, contact &c, const sip_www_auth *challenge);
int add_proxy_auth(sip_message &request, const alias &a, call *cl, contact &c, const sip_www_auth *challenge);
// The same without caching, digest-uri of the To: the re-sends of REFER, BYE
// and SUBSCRIBE.
int add_www_auth2(sip_message &request, const alias &a, contact &c, const sip_www_auth *challenge);
int add_proxy_auth2(sip_message &request, const alias &a, contact &c, const sip_www_auth *challenge);

// Checks a caller's credentials against our challenge (nonce and realm with
// their quotes): H(A1) of the user (the credentials' username when none is
// given) and the password, the response in the form without qop whatever
// qop the caller used.  0 when they match, -1 otherwise or when the
// credentials, nonce, realm or password is missing.
int do_passwd_auth(const sip_authorization *credentials, const sip_message &request, const std::string *nonce,
                   const std::string *realm, const std::string *user, const std::string *password);

// The credentials of a re-send: from the response's first Proxy-Authenticate
// when it has one (add_proxy_auth2), else from its first WWW-Authenticate
// (add_www_auth2).  0, or -1 ("add proxy auth error!" / "add www auth error!").
int sipmsg_add_challenge_credentials(sip_message &request, const sip_message &response, const alias &a, contact &c);
