// Which transaction an arriving message belongs to: the branch rules, with
// the older fall-back for peers whose branches lack the magic cookie.
#include <string_view>

#include "transaction/sip_transaction.h"

namespace {

// Prefix that RFC 3261 requires of branches that are unique on their own. It is compared
// case-sensitively, and both branches must carry it for the short match to apply.
constexpr std::string_view BRANCH_COOKIE = "z9hG4bK";

// Null means no Via or no branch parameter. A branch without a value still returns a parameter
// whose value is null, and the request matching treats these two cases differently.
const sip_param *branch_of(const sip_via *via)
{
    sip_param *param = nullptr;
    if (!via || sip_param_find(via->parameters, "branch", param) != 0)
        return nullptr;
    return param;
}

// Index 0 is the topmost Via, the one added by the hop that sent the message.
const sip_via *top_via(const sip_message &message)
{
    sip_via *via = nullptr;
    if (sip_message_get_via(&message, 0, via) < 0)
        return nullptr;
    return via;
}

// Whether the To carries a "tag" parameter; one without a value counts too,
// and then fails the tag comparison.
bool has_tag(const sip_from *to)
{
    sip_param *param = nullptr;
    return to && sip_param_find(to->parameters, "tag", param) == 0;
}

// Ports of the two sent-by values: equal texts, or an absent one against "5060".
bool ports_match(const sip_str *a, const sip_str *b)
{
    if (a && b)
        return *a == *b;
    if (!a && !b)
        return true;
    // Only one side names a port here, so "host" matches "host:5060" but not "host:5070". The
    // comparison is by text, not by number.
    return *(a ? a : b) == "5060";
}

// Needs equal branches, equal sent-by host and port, and a fitting method. The sent-by check keeps
// apart two clients that happen to pick the same branch.
bool rfc3261_match(const sip_transaction &txn, const sip_message &request, const sip_via &via,
                   const sip_str &branch, const sip_str &txn_branch)
{
    if (branch != txn_branch)
        return false;
    const sip_str *host = sip_via_get_host(&via);
    const sip_str *txn_host = sip_via_get_host(txn.top_via.get());
    if (!host || !txn_host || *host != *txn_host)
        return false;
    if (!ports_match(sip_via_get_port(&via), sip_via_get_port(txn.top_via.get())))
        return false;
    const sip_str &method = *request.cseq->method;
    const sip_text &txn_method = txn.cseq->method;
    if (!txn_method)
        return false;
    // The ACK of a non-2xx final reuses the INVITE's branch and so belongs to the INVITE
    // transaction. A CANCEL shares that branch too but fails here, which gives it a transaction of
    // its own.
    return method == *txn_method || (*txn_method == "INVITE" && method == "ACK");
}

// Without a trustworthy branch the identity is pieced together from Call-ID, To tag, From tag,
// CSeq and the whole top Via; one mismatch is enough to reject.
bool rfc2543_match(const sip_transaction &txn, const sip_message &request, const sip_via &via)
{
    if (sip_call_id_match(request.call_id.get(), txn.call_id.get()) != 0)
        return false;
    if (*request.cseq->method == "ACK") {
        const bool txn_tagged = has_tag(txn.to.get());
        const bool ack_tagged = has_tag(request.to.get());
        // The ACK of a final response carries the tag that response added.
        if (txn_tagged && !ack_tagged)
            return false;
        // When only the ACK is tagged the comparison is skipped, because the transaction still
        // holds the To as it stood before the response added a tag. If both or neither are tagged,
        // the tags must match.
        if (!(!txn_tagged && ack_tagged) && sip_to_tag_match(txn.to.get(), request.to.get()) != 0)
            return false;
    } else if (sip_to_tag_match(txn.to.get(), request.to.get()) != 0) {
        return false;
    }
    if (sip_from_tag_match(txn.from.get(), request.from.get()) != 0)
        return false;
    if (sip_cseq_match(txn.cseq.get(), request.cseq.get()) != 0)
        return false;
    return sip_via_compare(&via, txn.top_via.get()) == 0;
}

}  // namespace

// Returns 0 on a match and -1 otherwise. The branch needs no magic cookie here, but both sides
// must have one with a value.
int txn_match_response(const sip_transaction &txn, const sip_message &response)
{
    if (!response.cseq || !response.cseq->method || !txn.cseq || !txn.cseq->method)
        return -1;
    const sip_via *via = top_via(response);
    if (!via)
        return -1;
    const sip_str *txn_branch = sip_param_get_value(branch_of(txn.top_via.get()));
    const sip_str *branch = sip_param_get_value(branch_of(via));
    if (!txn_branch || !branch || *txn_branch != *branch)
        return -1;
    // The branch alone is not enough: a 200 to a CANCEL carries the INVITE's branch, and only the
    // CSeq method tells the two apart.
    return *response.cseq->method == *txn.cseq->method ? 0 : -1;
}

int txn_match_request(const sip_transaction &txn, const sip_message &request)
{
    if (!request.cseq || !request.cseq->method || !txn.cseq || !txn.top_via)
        return -1;
    const sip_via *via = top_via(request);
    if (!via)
        return -1;
    const sip_param *branch = branch_of(via);
    const sip_param *txn_branch = branch_of(txn.top_via.get());
    // Past this point both branches exist or neither does, which is why txn_branch can be
    // dereferenced below after testing branch alone.
    if ((branch != nullptr) != (txn_branch != nullptr))
        return -1;
    if (branch && branch->value && txn_branch->value) {
        const sip_str &b = *branch->value;
        const sip_str &tb = *txn_branch->value;
        if (b.size() != tb.size())
            return -1;
        // With the cookie on both sides this verdict is final; a mismatch does not go on to the
        // older rules.
        if (b.starts_with(BRANCH_COOKIE) && tb.starts_with(BRANCH_COOKIE))
            return rfc3261_match(txn, request, *via, b, tb) ? 0 : -1;
    }
    // Reached when neither side has a branch, when a branch has no value, or when equally long
    // branches do not both carry the cookie.
    return rfc2543_match(txn, request, *via) ? 0 : -1;
}
