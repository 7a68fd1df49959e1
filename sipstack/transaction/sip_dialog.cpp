/*
 * Builds SIP dialogs from INVITE responses, updates them and decides whether a message belongs to
 * one. Both constructors go through dialog_fill, which reads the response with the two parties
 * passed as ours and theirs; they then add the peer's Contact and the remote sequence number. A
 * dialog is handed out only once it is complete, so a failure leaves the caller's pointer empty.
 * Matching later relies on the Call-ID text, tags and parties stored at that point.
 */
#include "transaction/sip_dialog.h"

#include "core/log.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"

namespace {

// A missing tag equals nothing, not even an empty string.
bool tag_equals(const sip_from *from, const std::string &tag)
{
    const sip_str *t = sip_from_get_tag(from);
    return t && *t == tag;
}

int clone_record_routes(const sip_message &message, sip_list<sip_from> &out)
{
    for (const auto &rr : message.record_routes) {
        std::unique_ptr<sip_from> copy;
        if (sip_from_clone(rr.get(), copy) != 0)
            return -1;
        sip_list_add(out, std::move(copy), -1);
    }
    return 0;
}

int clone_first_contact(const sip_message &message, std::unique_ptr<sip_from> &out)
{
    // Clearing first makes "no Contact" a success with an empty result, which the caller can tell
    // from a failed clone by the return value.
    out.reset();
    sip_from *contact = nullptr;
    if (sip_message_get_contact(&message, 0, contact) < 0 || !contact)
        return 0;
    return sip_from_clone(contact, out);
}

bool is_2xx(int status) { return status >= 200 && status <= 299; }

// The common part of both sides; `ours` and `theirs` are the response's
// name-address of each party.
int dialog_fill(sip_dialog &d, const sip_message &response, const sip_from *ours, const sip_from *theirs)
{
    // A 180 gives an early dialog and a 200 a confirmed one; every status outside 200 to 299
    // counts as early here.
    d.state = is_2xx(response.status_code) ? SIP_DIALOG_CONFIRMED : SIP_DIALOG_EARLY;
    std::optional<std::string> call_id = dialog_call_id_text(response);
    if (!call_id)
        return -1;
    d.call_id = std::move(*call_id);
    const sip_str *local_tag = sip_from_get_tag(ours);
    // Our own tag is required because dialog_match_as_uac compares it, while the peer's tag may be
    // absent and remote_tag then stays unset.
    if (!local_tag)
        return -1;
    d.local_tag = *local_tag;
    if (const sip_str *remote_tag = sip_from_get_tag(theirs))
        d.remote_tag = *remote_tag;
    if (clone_record_routes(response, d.route_set) != 0)
        return -1;
    if (!response.cseq || !response.cseq->number)
        return -1;
    d.local_cseq = sip_atoi(*response.cseq->number);
    if (sip_from_clone(theirs, d.remote_uri) != 0 || sip_from_clone(ours, d.local_uri) != 0)
        return -1;
    return 0;
}

}  // namespace

// Storing and matching both use this one rendering, so Call-IDs can be compared as plain strings.
std::optional<std::string> dialog_call_id_text(const sip_message &message)
{
    std::string text;
    if (sip_call_id_to_str(message.call_id.get(), text) != 0)
        return std::nullopt;
    return text;
}

int dialog_new_as_uac(std::unique_ptr<sip_dialog> &out, const sip_message &response)
{
    out.reset();
    auto d = std::make_unique<sip_dialog>();
    d->type = SIP_DIALOG_CALLER;
    // In a response to our own INVITE, From is our side and To the peer's; the callee constructor
    // passes them the other way round.
    if (dialog_fill(*d, response, response.from.get(), response.to.get()) != 0 ||
        clone_first_contact(response, d->remote_target) != 0) {
        DBG_ERR("cannot make the caller dialog\n");
        return -1;
    }
    d->remote_cseq = -1;
    out = std::move(d);
    return 0;
}

int dialog_new_as_uas(std::unique_ptr<sip_dialog> &out, const sip_message &invite, const sip_message &response)
{
    out.reset();
    auto d = std::make_unique<sip_dialog>();
    d->type = SIP_DIALOG_CALLEE;
    // The Contact is taken from the INVITE, since the one in our response would be our own
    // address.
    if (dialog_fill(*d, response, response.to.get(), response.from.get()) != 0 ||
        clone_first_contact(invite, d->remote_target) != 0) {
        DBG_ERR("cannot make the callee dialog\n");
        return -1;
    }
    // A response repeats the CSeq of its request, so this number was chosen by the peer: with CSeq
    // 7 in the INVITE, both counters start at 7.
    d->remote_cseq = d->local_cseq;
    out = std::move(d);
    return 0;
}

int dialog_update_remote_target(sip_dialog &dialog, const sip_message &message)
{
    sip_from *contact = nullptr;
    if (sip_message_get_contact(&message, 0, contact) < 0 || !contact)
        return 0;
    // Cloning into a local first keeps the old remote target in place when the clone fails.
    std::unique_ptr<sip_from> copy;
    if (sip_from_clone(contact, copy) != 0)
        return -1;
    dialog.remote_target = std::move(copy);
    return 0;
}

int dialog_update_from_response(sip_dialog &dialog, const sip_message &response)
{
    if (dialog_update_remote_target(dialog, response) != 0)
        return -1;
    // This must run before the state changes below: a 200 that confirms an early dialog can still
    // supply the route set, whereas a confirmed dialog or a filled set is left alone.
    if (dialog.state == SIP_DIALOG_EARLY && dialog.route_set.count() == 0 &&
        clone_record_routes(response, dialog.route_set) != 0)
        return -1;
    if (is_2xx(response.status_code))
        dialog.state = SIP_DIALOG_CONFIRMED;
    return 0;
}

int dialog_match_as_uac(const sip_dialog &dialog, const sip_message &message)
{
    const std::optional<std::string> call_id = dialog_call_id_text(message);
    if (!call_id || *call_id != dialog.call_id)
        return -1;
    if (!tag_equals(message.from.get(), dialog.local_tag))
        return -1;
    if (dialog.remote_tag)
        return tag_equals(message.to.get(), *dialog.remote_tag) ? 0 : -1;
    // Without a known remote tag, the complete From and To are compared with the stored parties
    // instead.
    if (sip_from_compare(message.from.get(), dialog.local_uri.get()) != 0 ||
        sip_from_compare(message.to.get(), dialog.remote_uri.get()) != 0)
        return -1;
    return 0;
}

int dialog_match_as_uas(const sip_dialog &dialog, const sip_message &request)
{
    const std::optional<std::string> call_id = dialog_call_id_text(request);
    if (!call_id || *call_id != dialog.call_id || dialog.local_tag.empty())
        return -1;
    // The parties are swapped against dialog_match_as_uac: the peer sent this request, so its From
    // is held against the remote side.
    if (dialog.remote_tag)
        return tag_equals(request.from.get(), *dialog.remote_tag) ? 0 : -1;
    if (sip_from_compare(request.from.get(), dialog.remote_uri.get()) != 0 ||
        sip_from_compare(request.to.get(), dialog.local_uri.get()) != 0)
        return -1;
    return 0;
}

void dialog_free(std::unique_ptr<sip_dialog>) {}
