/*
 * Builds responses from the request they answer and queues some of them on its server transaction.
 * build_response_msg and build_3xx_msg fill a sipmsg_draft through response_head, check the draft
 * once with ok(), try to add a Route and release the message to the caller. sipmsg_respond and
 * build_401_response start from build_response_msg, complete the message and queue it. For a
 * challenge, passwd_auth_challenge first obtains the identity's realm and a new nonce, then passes
 * both to build_401_response.
 */
#include "sip/sipmsg_response.h"

#include "core/log.h"
#include "parser/sip_message.h"
#include "phone/phone.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/nonce_store.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_route.h"
#include "transaction/sip_event.h"
#include "transaction/sip_transaction.h"

namespace {

// Counts both quotes, which leaves 61 characters for the text between them.
constexpr std::size_t REALM_MAX = 63;

// The part every response shares; the Route is the caller's.
void response_head(sipmsg_draft &d, const sip_message &request, const phone *ph, int status)
{
    DBG("build response msg !!!!!!!!!!!!!!!!!!\n");
    d.response(status, sipmsg_reason_phrase(status));
    d.to(sip_message_get_to(&request));
    d.from(sip_message_get_from(&request));
    d.call_id(sip_message_get_call_id(&request));
    // A request without a CSeq, or with an incomplete one, passes empty text on instead of
    // dereferencing null. This function returns nothing, so its callers must ask d.ok() before
    // taking the message.
    const sip_cseq *cseq = request.cseq.get();
    const sip_str *number = cseq ? sip_cseq_get_number(*cseq) : nullptr;
    d.cseq(number ? number->view() : std::string_view(), cseq && cseq->method ? cseq->method->view() : std::string_view());
    d.vias_of(request);
    d.user_agent(ph);
    d.record_routes_of(request);
}

}  // namespace

// The row count is part of the type here and in the header's declaration, so adding a code means
// changing both.
const std::array<sip_reason_row, 19> sip_reason_table = {{
    {100, "Trying"},
    {180, "Ringing"},
    {183, "Ringing"},
    {200, "OK"},
    {202, "Accepted"},
    {302, "Moved Temporarily"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {408, "Request Timeout"},
    {480, "Temporarily Unavailable"},
    {481, "Call/Transaction Does Not Exist"},
    {486, "Busy Here"},
    {487, "Request Terminated"},
    {488, "Not Acceptable Here"},
    {503, "Service Unavailable"},
    {603, "Decline"},
    {606, "Not Acceptable"},
}};

// The result is a string literal: never null, and valid for the whole run.
const char *sipmsg_reason_phrase(int status)
{
    for (const sip_reason_row &row : sip_reason_table)
        if (row.code == status)
            return row.phrase;
    return "Unknown";
}

int build_response_msg(std::unique_ptr<sip_message> &out, const sip_message &request, phone *ph, int status)
{
    out.reset();
    sipmsg_draft d;
    response_head(d, request, ph, status);
    if (!d.ok()) {
        DBG_ERR("sip message init error!\n");
        return -1;
    }
    // A failed Route is logged but does not fail the response, since set_route2 also gives -1 when
    // the account has no outbound proxy.
    if (!ph || set_route2(*d.get(), *ph, request) != 0)
        DBG_ERR("set route fail!\n");
    out = d.take();
    return 0;
}

int sipmsg_respond(phone &ph, sip_transaction *txn, const sip_message &request, int status,
                   const sipmsg_answer_texts &texts, bool new_tag, const std::function<void(sip_message &)> &edit)
{
    std::unique_ptr<sip_message> response;
    if (build_response_msg(response, request, &ph, status) != 0) {
        DBG_ERR("%s\n", texts.build);
        return -1;
    }
    // The tag goes in before `edit` runs, so the callback sees it. A failure to add it does not
    // stop the response.
    if (new_tag)
        (void)sipmsg_add_to_tag(*response, sipmsg_new_random_str());
    if (edit)
        edit(*response);
    if (sipmsg_queue_on(txn, std::move(response)) != 0) {
        DBG_ERR("%s\n", texts.queue);
        return -1;
    }
    return 0;
}

// The result of set_route_by_alias is dropped because -1 is normal for an alias without an
// outbound proxy; the redirect then has no Route.
int build_3xx_msg(std::unique_ptr<sip_message> &out, const sip_message &invite, alias &a, int status)
{
    out.reset();
    sipmsg_draft d;
    response_head(d, invite, phone_of(&a), status);
    d.contact("<sip:" + sip_uri_escape(a.forward_number, SIP_URI_USER_ALLOWED) + "@" + a.server + ">");
    if (!d.ok()) {
        DBG_ERR("sip message init error!\n");
        return -1;
    }
    (void)set_route_by_alias(*d.get(), &a);
    out = d.take();
    return 0;
}

int build_401_response(phone *ph, alias *a, const std::string &nonce, const std::string &realm,
                       sip_transaction *txn, const sip_message &request, bool stale)
{
    std::unique_ptr<sip_message> response;
    if (build_response_msg(response, request, ph, 401) != 0) {
        DBG_ERR("build invite response error!\n");
        return -1;
    }
    // Without an alias this step is skipped, so the 401 gets neither Contact nor To tag here.
    if (a && (sipmsg_set_contact_alias(*response, a) != 0 ||
              sipmsg_add_to_tag(*response, sipmsg_new_random_str()) != 0)) {
        DBG_ERR("build invite response error!\n");
        return -1;
    }
    // Realm and nonce are inserted as they come, so they must already carry their quotes.
    std::string challenge = "Digest realm=" + realm + ", nonce=" + nonce;
    if (stale)
        challenge += ", stale=TRUE";
    challenge += ", algorithm=MD5";
    if (sip_message_set_www_authenticate(*response, challenge) != 0) {
        DBG_ERR("build invite response error!\n");
        return -1;
    }
    std::unique_ptr<sip_event> event = sipevt_from_message(response);
    if (!event || txn_add_event(txn, std::move(event)) != 0) {
        DBG_ERR("build invite response error!\n");
        return -1;
    }
    return 0;
}

const std::string &sipmsg_identity_realm(contact &c, const phone *ph)
{
    // Cached in the contact: a later change of login or User-Agent leaves an existing realm as it
    // is. The returned reference points into the contact.
    if (!c.realm) {
        std::string inner = std::string(ph && ph->user_agent ? *ph->user_agent : "ZUK") + c.login;
        // Login 1001 without a User-Agent gives ZUK1001, 9 characters with the quotes. A longer
        // text is cut at its end, so the login loses characters first.
        if (inner.size() > REALM_MAX - 2)
            inner.resize(REALM_MAX - 2);
        c.realm = "\"" + inner + "\"";
    }
    return *c.realm;
}

int passwd_auth_challenge(phone *ph, alias *a, contact &c, sip_transaction *txn, const sip_message &request,
                          bool stale)
{
    const std::string &realm = sipmsg_identity_realm(c, ph);
    // Replaces the identity's last nonce before the response is built, so the new one stays even
    // when the 401 cannot be queued.
    c.nonce = sip_nonce_store().issue(realm, nonce_form::identity);
    return build_401_response(ph, a, c.nonce, realm, txn, request, stale);
}
