// The local descriptions of an incoming call: its audio or T.38 answer.
#include <string>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_sdp.h"
#include "mg/mgcli.h"
#include "phone/call.h"

mg_channel *call_get_channel_info(call *c)
{
    line *l = call_line(c);
    if (!l || !l->mgcli)
        return nullptr;
    return mg_get_channel_info(l->mgcli.get(), c->mg_session, c->mg_channel);
}

// One image medium anywhere is enough: with audio at index 0 and an image at index 1 the loop
// returns 1 on its second pass. A line whose t38 is not set gets 0 before the offer is looked at.
int call_offer_is_t38(line *l, const sdp_message *sdp)
{
    if (!l || !l->t38)
        return 0;
    for (int n = 0; sdp_endof_media(sdp, n) == 0; n++)
        if (sdp_media_is(sdp, n, "image"))
            return 1;
    return 0;
}

std::unique_ptr<sdp_message> call_create_local_sdp(call *c, const sdp_message *remote)
{
    line *l = call_line(c);
    if (!l)
        return nullptr;
    // The packet time taken here outlasts this answer, which is why phone_transfer_invite sets it
    // back before it makes its own offer.
    sdp_ptime_from_remote(remote);
    if (call_offer_is_t38(l, remote))
        return call_create_t38_sdp(c);
    const sdp_answer_rules rules{
        .account = c->alias, .te_payload = c->te_payload, .te_in_payloads = true, .dtmf_only_by_format = true};
    return sdp_build_answer(l, c, remote, rules);
}

std::unique_ptr<sdp_message> call_create_t38_sdp(call *c)
{
    line *l = call_line(c);
    std::string address;
    int port = 0;
    if (!l || !sdp_media_address(c, false, address, port)) {
        DBG_ERR("cannot get channel info\n");
        return nullptr;
    }
    auto sdp = sdp_new_description(l, address);
    if (!sdp)
        return nullptr;
    sdp_add_media(*sdp, "image", std::to_string(port), std::nullopt, "udptl");
    sdp_add_payload(sdp.get(), 0, "t38");
    if (cmdline.fast_crypt)
        sdp_set_key(sdp.get(), 0, SDP_ACRYPT_METHOD);
    // Set only once the description is complete, so a failure above leaves the call's flag as it
    // was.
    c->t38 = 1;
    return sdp;
}
