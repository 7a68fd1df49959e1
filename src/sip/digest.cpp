/*
 * Builds the MD5 Digest credentials that answer a 401 or 407, and checks the credentials a caller
 * sends for a challenge of ours. On the sending side the add functions differ only in digest-uri,
 * header list and cache; they share add_auth, which has create_auth fill the credentials and then
 * inserts them in the request. Both directions run digest_calc_ha1 first and digest_calc_response
 * second, because the response hash takes HA1 as hexadecimal text. Nothing is remembered here
 * between calls: credentials that must last are kept in the call or the contact.
 */
#include "sip/digest.h"

#include <cstdio>

#include "core/log.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"
#include "phone/call.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/sipmsg.h"

namespace {

// Constant, because the uses of a nonce are not counted here. The same eight characters are hashed
// and sent, without quotes.
constexpr std::string_view NONCE_COUNT = "00000001";

void hash_text(std::string_view text, digest_hex &out)
{
    md5_sum sum;
    md5_digest(text, sum);
    digest_cvt_hex(sum, out);
}

// The qop the credentials use: "auth-int" or "auth" by the prefix of the
// challenge's qop list, else none.
std::string_view qop_kind(std::string_view qop)
{
    // The longer name is tested first, since "auth" is a prefix of it too: in the other order
    // "auth-int,auth" would give "auth". Only the start of the list counts, so "auth,auth-int"
    // gives "auth". The views returned point to literals and outlive the list.
    if (sip_strncasecmp(qop, "auth-int", 8) == 0)
        return "auth-int";
    if (sip_strncasecmp(qop, "auth", 4) == 0)
        return "auth";
    return "";
}

// User 100 at host pbx in the To gives "sip:100@pbx". Only user and host are taken from the To,
// and the result is both hashed and sent, so the two stay equal.
std::string digest_uri(const sip_message &request, const alias &a, digest_uri_rule rule)
{
    if (rule == digest_uri_rule::server)
        return "sip:" + a.server;
    const sip_uri *to = sip_from_get_url(sip_message_get_to(&request));
    const sip_str *user = sip_uri_get_username(to);
    const sip_str *host = sip_uri_get_host(to);
    std::string uri = "sip:";
    if (user && !user->empty())
        uri += *user + "@";
    if (host)
        uri += *host;
    return uri;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

int add_auth(sip_message &request, const alias &a, digest_uri_rule rule, contact &c, const sip_www_auth *challenge,
             bool proxy, std::unique_ptr<sip_authorization> *cache)
{
    std::unique_ptr<sip_authorization> auth;
    // The insertion dereferences auth, so it must stay behind the || and run only when create_auth
    // returned 0.
    if (create_auth(challenge, request, a, rule, c, auth) != 0 ||
        sipmsg_insert_authorization_head(request, *auth, proxy) != 0) {
        DBG_ERR("create auth error!\n");
        return -1;
    }
    // Replaced only after both steps succeeded; a failure leaves the earlier cached credentials in
    // place.
    if (cache)
        *cache = std::move(auth);
    return 0;
}

}  // namespace

void digest_cvt_hex(const md5_sum &digest, digest_hex &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < digest.size(); i++) {
        // High half first: byte 0xa5 at i = 0 becomes 'a' in text[0] and '5' in text[1]. The 16
        // bytes fill places 0 to 31, and the NUL after them lets the array be read as a string.
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 0x0f];
    }
    text[32] = '\0';
}

void digest_calc_ha1(std::string_view algorithm, std::string_view user, std::string_view realm,
                     std::string_view password, std::string_view nonce, std::string_view cnonce, digest_hex &ha1)
{
    md5_ctx ctx;
    md5_init(ctx);
    md5_update(ctx, user);
    md5_update(ctx, ":");
    md5_update(ctx, realm);
    md5_update(ctx, ":");
    md5_update(ctx, password);
    md5_sum sum;
    md5_final(sum, ctx);
    // Any other algorithm name, and the empty text of a challenge that names none, keeps the plain
    // hash. Here sum is the input of the second hash and then takes its result.
    if (sip_strcasecmp(algorithm, "md5-sess") == 0) {
        md5_init(ctx);
        md5_update(ctx, std::span<const unsigned char>(sum));
        md5_update(ctx, ":");
        md5_update(ctx, nonce);
        md5_update(ctx, ":");
        md5_update(ctx, cnonce);
        md5_final(sum, ctx);
    }
    digest_cvt_hex(sum, ha1);
}

void digest_calc_response(std::string_view ha1, std::string_view nonce, std::string_view nc,
                          std::string_view cnonce, std::string_view qop, std::string_view method,
                          std::string_view uri, std::string_view hentity, digest_hex &response)
{
    std::string a2 = std::string(method) + ":" + std::string(uri);
    // A start of 0 is valid for an empty text too, so substr cannot throw when there is no entity
    // hash.
    if (sip_strcasecmp(qop, "auth-int") == 0)
        a2 += ":" + std::string(hentity.substr(0, 32));
    digest_hex ha2;
    hash_text(a2, ha2);
    std::string text = std::string(ha1) + ":" + std::string(nonce) + ":";
    // Without a qop, nc and cnonce stay out of the hash even if the caller passed them.
    if (!qop.empty())
        text += std::string(nc) + ":" + std::string(cnonce) + ":" + std::string(qop) + ":";
    text += ha2;
    hash_text(text, response);
}

// For "abc" with its quotes, open is 0 and close is 4, so 3 characters from place 1 are copied.
// Without a second quote the length is npos, which substr takes as "to the end"; a lone quote
// gives "".
std::string sipmsg_unquote(std::string_view text)
{
    const std::size_t open = text.find('"');
    if (open == std::string_view::npos)
        return std::string(text);
    const std::size_t close = text.find('"', open + 1);
    return std::string(text.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
}

std::string sipmsg_unquote(const std::string *text) { return text ? sipmsg_unquote(std::string_view(*text)) : ""; }

std::string sipmsg_unquote(const std::optional<std::string> &text)
{
    return text ? sipmsg_unquote(std::string_view(*text)) : "";
}

std::string sipmsg_unquote(const sip_str *text) { return text ? sipmsg_unquote(text->view()) : ""; }

int create_auth(const sip_www_auth *challenge, const sip_message &request, const alias &a, digest_uri_rule rule,
                const contact &c, std::unique_ptr<sip_authorization> &out)
{
    // Emptied first and filled only at the end, so after -1 the caller never holds old or
    // half-built credentials.
    out.reset();
    if (!challenge)
        return -1;
    // These two pointers are kept besides the unquoted texts because they tell a missing parameter
    // from an empty one: algorithm and opaque are sent back only when the challenge named them.
    const sip_str *named_algorithm = sip_www_auth_get_algorithm(*challenge);
    const sip_str *named_opaque = sip_www_auth_get_opaque(*challenge);
    const std::string algorithm = sipmsg_unquote(named_algorithm);
    const std::string nonce = sipmsg_unquote(sip_www_auth_get_nonce(*challenge));
    const std::string opaque = sipmsg_unquote(named_opaque);
    const std::string realm = sipmsg_unquote(sip_www_auth_get_realm(*challenge));
    const std::string qop_list = sipmsg_unquote(sip_www_auth_get_qop(*challenge));
    const std::string_view qop = qop_kind(qop_list);
    const std::string method = request.method.value_or("");
    const std::string uri = digest_uri(request, a, rule);

    std::string cnonce;
    digest_hex hentity = "";
    // A cnonce and an entity hash are made only for a qop; otherwise both stay empty and the
    // response takes the short form.
    if (!qop.empty()) {
        char text[16];
        snprintf(text, sizeof text, "%08x", static_cast<unsigned>(sipmsg_time()));
        cnonce = text;
        sip_body *body = nullptr;
        (void)sip_message_get_body(&request, 0, body);
        // Hashes the first body as it stands now, so the body must be set before the credentials
        // are made, or an auth-int response would not cover it. No body counts as the empty text.
        hash_text(body && body->text ? std::string_view(*body->text) : std::string_view(), hentity);
    }
    digest_hex ha1;
    digest_hex response;
    digest_calc_ha1(algorithm, c.login, realm, c.password, nonce, cnonce, ha1);
    // The nc, cnonce, qop and uri given here must be the ones written into the header below, since
    // the receiver repeats the hash from those.
    digest_calc_response(ha1, nonce, qop.empty() ? "" : NONCE_COUNT, cnonce, qop, method, uri, hentity, response);

    std::unique_ptr<sip_authorization> auth;
    if (sip_authorization_init(auth) != 0)
        return -1;
    sip_authorization_set_auth_type(*auth, "Digest");
    sip_authorization_set_username(*auth, quoted(c.login));
    sip_authorization_set_realm(*auth, quoted(realm));
    sip_authorization_set_nonce(*auth, quoted(nonce));
    sip_authorization_set_uri(*auth, quoted(uri));
    sip_authorization_set_response(*auth, quoted(response));
    // Algorithm, qop and nc go out bare, while the other values get back the quotes that were
    // removed for hashing.
    if (named_algorithm)
        sip_authorization_set_algorithm(*auth, algorithm);
    if (!qop.empty()) {
        sip_authorization_set_qop(*auth, std::string(qop));
        sip_authorization_set_cnonce(*auth, quoted(cnonce));
        sip_authorization_set_nc(*auth, std::string(NONCE_COUNT));
    }
    if (named_opaque)
        sip_authorization_set_opaque(*auth, quoted(opaque));
    out = std::move(auth);
    return 0;
}

// A request within a call stores its credentials in the call, so they do not overwrite those the
// identity keeps for its REGISTER.
int add_www_auth(sip_message &request, const alias &a, call *cl, contact &c, const sip_www_auth *challenge)
{
    return add_auth(request, a, cl ? digest_uri_rule::to : digest_uri_rule::server, c, challenge, false,
                    cl ? &cl->authorization : &c.authorization);
}

int add_proxy_auth(sip_message &request, const alias &a, call *cl, contact &c, const sip_www_auth *challenge)
{
    return add_auth(request, a, cl ? digest_uri_rule::to : digest_uri_rule::server, c, challenge, true,
                    cl ? &cl->proxy_authorization : &c.proxy_authorization);
}

// The null cache leaves the credentials stored in the call and the identity untouched.
int add_www_auth2(sip_message &request, const alias &a, contact &c, const sip_www_auth *challenge)
{
    return add_auth(request, a, digest_uri_rule::to, c, challenge, false, nullptr);
}

int add_proxy_auth2(sip_message &request, const alias &a, contact &c, const sip_www_auth *challenge)
{
    return add_auth(request, a, digest_uri_rule::to, c, challenge, true, nullptr);
}

int do_passwd_auth(const sip_authorization *credentials, const sip_message &request, const std::string *nonce,
                   const std::string *realm, const std::string *user, const std::string *password)
{
    // A null user is allowed, unlike the other arguments: the name then comes from the
    // credentials. A given user replaces the name the caller sent.
    if (!credentials || !nonce || !realm || !password)
        return -1;
    const std::string login = user ? *user : sipmsg_unquote(sip_authorization_get_username(*credentials));
    const std::string bare_nonce = sipmsg_unquote(nonce);
    digest_hex ha1;
    digest_hex expected;
    digest_calc_ha1(sipmsg_unquote(sip_authorization_get_algorithm(*credentials)), login, sipmsg_unquote(realm),
                    *password, bare_nonce, "", ha1);
    // The method is that of the request itself, so credentials computed for another method give a
    // different hash.
    digest_calc_response(ha1, bare_nonce, "", "", "", request.method.value_or(""),
                         sipmsg_unquote(sip_authorization_get_uri(*credentials)), "", expected);
    const std::string given = sipmsg_unquote(sip_authorization_get_response(*credentials));
    // Compared in full whatever differs first, so the time taken tells nothing.
    unsigned char diff = given.size() == 32 ? 0 : 1;
    // A shorter text is read as 0 past its end, which keeps the index in range; a wrong length has
    // already set diff, so extra characters cannot match.
    for (std::size_t i = 0; i < 32; i++)
        diff |= static_cast<unsigned char>((i < given.size() ? given[i] : 0) ^ expected[i]);
    return diff == 0 ? 0 : -1;
}

int sipmsg_add_challenge_credentials(sip_message &request, const sip_message &response, const alias &a, contact &c)
{
    sip_www_auth *challenge = nullptr;
    // Once a Proxy-Authenticate is found it decides the result: if answering it fails,
    // WWW-Authenticate is not tried.
    if (sip_message_get_proxy_authenticate(&response, 0, challenge) >= 0) {
        if (add_proxy_auth2(request, a, c, challenge) == 0)
            return 0;
        DBG_ERR("add proxy auth error!\n");
        return -1;
    }
    (void)sip_message_get_www_authenticate(&response, 0, challenge);
    // The lookup's result is not tested: a challenge left null makes create_auth return -1, which
    // ends in the error below.
    if (add_www_auth2(request, a, c, challenge) == 0)
        return 0;
    DBG_ERR("add www auth error!\n");
    return -1;
}
