// The INVITE client machine: sends the INVITE, retransmits it on unreliable
// transport, reports the responses and acknowledges 3xx-6xx finals itself.
#include "core/clock.h"
#include "core/log.h"
#include "transaction/sip_stack.h"
#include "txn_machine.h"

namespace {

// How long Completed lasts on unreliable transport, so that repeated finals can still be answered
// with the ACK.
constexpr int TIMER_D_UNRELIABLE_MS = 32000;

void send_invite(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    // Kept before sending because retransmit and build_ack both work from it later.
    txn.request = std::move(message);
    // A failed send has already set ICT_TERMINATED; going on would overwrite it with ICT_CALLING.
    if (!txn_send_or_fail(txn, *txn.request, txn.ict->dest_host, txn.ict->dest_port))
        return;
    sip_stack_raise_message(*txn.stack, SIP_SLOT_ICT_INVITE_SENT, &txn, txn.request.get());
    txn.state = ICT_CALLING;
}

void retransmit(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    ict_context &ict = *txn.ict;
    if (ict.a_length < 0)
        return;  // no retransmission on reliable transport
    // Doubled before the restart, so a first length of 500 ms gives waits of 500, 1000, 2000 and
    // so on, each counted from the moment the previous firing is handled.
    ict.a_length = txn_double_length(ict.a_length);
    txn_timer_start(ict.a_deadline, ict.a_length, clock_now_us());
    if (!txn.request)
        return;
    if (!txn_send_or_fail(txn, *txn.request, ict.dest_host, ict.dest_port))
        return;
    sip_stack_raise_message(*txn.stack, SIP_SLOT_ICT_INVITE_RESENT, &txn, txn.request.get());
}

void time_out(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    // No timeout slot is raised here; the application hears of the expiry through the kill
    // callback.
    txn_timer_stop(txn.ict->b_deadline);
    txn_terminate(txn);
}

void provisional(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    // Stored first, so the callback gets the transaction's own copy, which lives until the next
    // response replaces it.
    txn_set_last_response(txn, std::move(message));
    sip_stack_raise_message(*txn.stack, SIP_SLOT_ICT_1XX_RECEIVED, &txn, txn.last_response.get());
    // The timer table has no entry for Proceeding, so after the first 1xx neither the
    // retransmission timer nor the expiry timer is considered.
    txn.state = ICT_PROCEEDING;
}

void success(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    txn_set_last_response(txn, std::move(message));
    sip_stack_raise_message(*txn.stack, SIP_SLOT_ICT_2XX_RECEIVED, &txn, txn.last_response.get());
    // Ends at once, with no ACK built: acknowledging a 2xx is left to the layer above.
    txn_terminate(txn);
}

// The ACK of a 3xx-6xx final: From, To (with the tag the response added),
// Call-ID and CSeq of the response with the method ACK; version and
// Request-URI of the INVITE, its top Via only and its Routes unless Routes are
// switched off.
int build_ack(const sip_message &invite, const sip_message &response, bool with_routes,
              std::unique_ptr<sip_message> &out)
{
    // Filled again only at the very end, so after any failure the caller holds no ACK rather than
    // a partial one.
    out.reset();
    std::unique_ptr<sip_message> ack;
    if (sip_message_init(ack) != 0)
        return -1;
    if (sip_from_clone(response.from.get(), ack->from) != 0 || sip_from_clone(response.to.get(), ack->to) != 0 ||
        sip_call_id_clone(response.call_id.get(), ack->call_id) != 0 ||
        sip_cseq_clone(response.cseq.get(), ack->cseq) != 0)
        return -1;
    // Must follow the clone, which brings the INVITE's method along. The number stays: "7 INVITE"
    // becomes "7 ACK".
    sip_cseq_set_method(*ack->cseq, "ACK");
    sip_message_set_method(*ack, "ACK");
    if (invite.version)
        sip_message_set_version(*ack, *invite.version);
    std::unique_ptr<sip_uri> uri;
    if (sip_uri_clone(invite.req_uri.get(), uri) != 0)
        return -1;
    sip_message_set_uri(*ack, std::move(uri));
    // Reusing the INVITE's top Via keeps its branch, by which the server ties the ACK to the
    // INVITE transaction.
    sip_via *top = nullptr;
    if (sip_message_get_via(&invite, 0, top) < 0 || !top)
        return -1;
    std::unique_ptr<sip_via> via;
    if (sip_via_clone(top, via) != 0)
        return -1;
    sip_list_add(ack->vias, std::move(via), -1);
    if (with_routes) {
        // Appended one by one, because the order of the Routes is the order of the hops.
        for (const auto &route : invite.routes) {
            std::unique_ptr<sip_from> copy;
            if (sip_from_clone(route.get(), copy) != 0)
                return -1;
            sip_list_add(ack->routes, std::move(copy), -1);
        }
    }
    out = std::move(ack);
    return 0;
}

void failure_with_ack(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    ict_context &ict = *txn.ict;
    txn_set_last_response(txn, std::move(message));
    sip_message &response = *txn.last_response;
    // Without an ACK the final cannot be completed, so the transaction ends here and the response
    // reaches none of the class slots.
    if (!txn.request || build_ack(*txn.request, response, txn.stack->no_route == 0, txn.ack) != 0) {
        DBG_ERR("transaction %d: cannot build the ACK\n", txn.id);
        txn_terminate(txn);
        return;
    }
    // The host is still empty when the INVITE had no usable Route host. The ACK's Route is tried
    // first, then its Request-URI, and the result stays in the context so that repeated_final
    // sends to the same place.
    if (!ict.dest_host && !txn_route_destination(*txn.ack, ict.dest_host, ict.dest_port)) {
        const sip_uri *uri = sip_message_get_request_uri(txn.ack.get());
        if (const sip_str *host = sip_uri_get_host(uri))
            ict.dest_host = *host;
        ict.dest_port = txn_uri_port(sip_uri_get_port(uri));
    }
    if (!txn_send_or_fail(txn, *txn.ack, ict.dest_host, ict.dest_port))
        return;
    // Indexed by the hundreds digit less one: 302 gives 2 and the 3XX slot, 603 gives 5 and the
    // 6XX slot. The first two entries only fill the places of 1xx and 2xx, which have rows of
    // their own.
    static constexpr int class_slot[] = {SIP_SLOT_ICT_6XX_RECEIVED, SIP_SLOT_ICT_6XX_RECEIVED,
                                         SIP_SLOT_ICT_3XX_RECEIVED, SIP_SLOT_ICT_4XX_RECEIVED,
                                         SIP_SLOT_ICT_5XX_RECEIVED, SIP_SLOT_ICT_6XX_RECEIVED};
    sip_stack_raise_message(*txn.stack, class_slot[sip_status_class(response.status_code)], &txn, &response);
    sip_stack_raise_message(*txn.stack, SIP_SLOT_ICT_ACK_SENT, &txn, &response);
    // On reliable transport the length is 0, so the deadline is now and a timer scan ends the
    // transaction as soon as the clock has moved past it.
    txn_timer_start(ict.d_deadline, ict.d_length, clock_now_us());
    txn.state = ICT_COMPLETED;
}

void repeated_final(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    // The repeat is not stored: last_response keeps the first final, and this message is freed
    // right after the callback, which must not hold on to it.
    sip_stack_raise_message(*txn.stack, SIP_SLOT_ICT_FINAL_RECEIVED_AGAIN, &txn, message.get());
    message.reset();
    if (!txn.ack)
        return;
    if (!txn_send_or_fail(txn, *txn.ack, txn.ict->dest_host, txn.ict->dest_port))
        return;
    sip_stack_raise_message(*txn.stack, SIP_SLOT_ICT_ACK_RESENT, &txn, txn.ack.get());
}

void end(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    txn_timer_stop(txn.ict->d_deadline);
    txn_terminate(txn);
}

// Pairs that are not listed are dropped on purpose. A timer A event still queued when a 1xx moves
// the state to Proceeding finds no row, so the INVITE is not sent again.
constexpr txn_row rows[] = {
    {ICT_IDLE, SIP_EVT_SND_INVITE, send_invite},
    {ICT_CALLING, SIP_EVT_TIMER_A, retransmit},
    {ICT_CALLING, SIP_EVT_TIMER_B, time_out},
    {ICT_CALLING, SIP_EVT_RCV_1XX, provisional},
    {ICT_CALLING, SIP_EVT_RCV_2XX, success},
    {ICT_CALLING, SIP_EVT_RCV_FINAL, failure_with_ack},
    {ICT_PROCEEDING, SIP_EVT_RCV_1XX, provisional},
    {ICT_PROCEEDING, SIP_EVT_RCV_2XX, success},
    {ICT_PROCEEDING, SIP_EVT_RCV_FINAL, failure_with_ack},
    {ICT_COMPLETED, SIP_EVT_RCV_FINAL, repeated_final},
    {ICT_COMPLETED, SIP_EVT_TIMER_D, end},
};

// B before A in Calling; D in Completed.
constexpr txn_timer<ict_context> timers[] = {
    {ICT_CALLING, SIP_EVT_TIMER_B, &ict_context::b_deadline},
    {ICT_CALLING, SIP_EVT_TIMER_A, &ict_context::a_deadline},
    {ICT_COMPLETED, SIP_EVT_TIMER_D, &ict_context::d_deadline},
};

}  // namespace

std::span<const txn_row> ict_rows() { return rows; }

// Needs txn.top_via, which txn_init clones beforehand.
int ict_context_init(sip_transaction &txn, const sip_message &request)
{
    auto ict = std::make_unique<ict_context>();
    const int64_t now = clock_now_us();
    const sip_timer_values &values = sip_stack_timer_values();
    if (txn_reliable(*txn.top_via)) {
        // The deadline of A stays stopped, so no retransmission becomes due, while a D of 0 lets
        // Completed end almost at once.
        ict->a_length = -1;
        ict->d_length = 0;
    } else {
        ict->a_length = values.t1;
        txn_timer_start(ict->a_deadline, ict->a_length, now);
        ict->d_length = TIMER_D_UNRELIABLE_MS;
    }
    ict->b_length = values.invite_expiry;
    // A and B count from the same instant, the creation of the transaction, not from the sending
    // of the INVITE.
    txn_timer_start(ict->b_deadline, ict->b_length, now);
    (void)txn_route_destination(request, ict->dest_host, ict->dest_port);
    txn.ict = std::move(ict);
    return 0;
}

int ict_due_timer(const sip_transaction &txn, int64_t now)
{
    // Table order decides when both timers of Calling are overdue: B is reported and the
    // transaction times out instead of sending once more.
    return txn_due_timer<ict_context>(*txn.ict, txn.state, timers, now);
}

void ict_lower_deadline(const sip_transaction &txn, int64_t &min)
{
    // Works on the caller's running minimum, so one value can be carried through the transactions
    // of all four lists.
    txn_lower_deadline<ict_context>(*txn.ict, txn.state, timers, min);
}
