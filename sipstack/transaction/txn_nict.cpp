// The non-INVITE client machine: sends the request, retransmits it on
// unreliable transport and reports the responses.
#include <algorithm>

#include "core/clock.h"
#include "transaction/sip_stack.h"
#include "txn_machine.h"

namespace {

// Fixed retransmission gap once a provisional has arrived: the server is known to have the
// request, so the doubling stops.
constexpr int TIMER_E_PROCEEDING_MS = 4000;
// How long Completed lasts on unreliable transport, so that late repeats of the final response
// still find their transaction.
constexpr int TIMER_K_UNRELIABLE_MS = 5000;

void send_request(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    // Stored before the send because retransmit sends this same message again.
    txn.request = std::move(message);
    // A failed send has already terminated the transaction, so returning at once keeps NICT_TRYING
    // from overwriting that state.
    if (!txn_send_or_fail(txn, *txn.request, txn.nict->dest_host, txn.nict->dest_port))
        return;
    // The slot is an offset from the REGISTER slot, so the per-method slots must stay contiguous
    // and in the order sip_method_slot_offset counts them.
    const int slot = SIP_SLOT_NICT_REGISTER_SENT + sip_method_slot_offset(txn.request->method);
    sip_stack_raise_message(*txn.stack, slot, &txn, txn.request.get());
    txn.state = NICT_TRYING;
}

void retransmit(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    nict_context &nict = *txn.nict;
    if (nict.e_length < 0)
        return;  // no retransmission on reliable transport
    // With t1 at 500 and t2 at 4000, for example, the gaps in Trying run 500, 1000, 2000, 4000 and
    // stay there. In Proceeding the next gap is 4000 at once, whatever the length was.
    if (txn.state == NICT_TRYING)
        nict.e_length = std::min(txn_double_length(nict.e_length), sip_stack_timer_values().t2);
    else
        nict.e_length = TIMER_E_PROCEEDING_MS;
    txn_timer_start(nict.e_deadline, nict.e_length, clock_now_us());
    if (!txn.request)
        return;
    // A failure here ends in the Terminated state, so the resent slot is raised only for a request
    // that really went out.
    if (!txn_send_or_fail(txn, *txn.request, nict.dest_host, nict.dest_port))
        return;
    sip_stack_raise_message(*txn.stack, SIP_SLOT_NICT_REQUEST_RESENT, &txn, txn.request.get());
}

void give_up(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    // Timer F ran out without a final response. The application hears of it through the kill
    // callback, not the transport-error one.
    txn_timer_stop(txn.nict->f_deadline);
    txn_terminate(txn);
}

void provisional(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    // Frees the earlier response, so a pointer from a previous callback is no longer valid. Timers
    // E and F keep their running deadlines; the Proceeding gap takes effect when E next fires.
    txn_set_last_response(txn, std::move(message));
    sip_stack_raise_message(*txn.stack, SIP_SLOT_NICT_1XX_RECEIVED, &txn, txn.last_response.get());
    txn.state = NICT_PROCEEDING;
}

void final_response(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    txn_set_last_response(txn, std::move(message));
    // Position is one below the leading digit: a 200 belongs at index 1 and a 404 at index 3.
    // Index 0 falls back to the 6XX slot.
    static constexpr int class_slot[] = {SIP_SLOT_NICT_6XX_RECEIVED, SIP_SLOT_NICT_2XX_RECEIVED,
                                         SIP_SLOT_NICT_3XX_RECEIVED, SIP_SLOT_NICT_4XX_RECEIVED,
                                         SIP_SLOT_NICT_5XX_RECEIVED, SIP_SLOT_NICT_6XX_RECEIVED};
    sip_stack_raise_message(*txn.stack, class_slot[sip_status_class(txn.last_response->status_code)], &txn,
                            txn.last_response.get());
    // E and F are not stopped, because the timers table does not look at them in Completed. With
    // k_length 0 the transaction ends at the first scan after the clock has moved on.
    txn_timer_start(txn.nict->k_deadline, txn.nict->k_length, clock_now_us());
    txn.state = NICT_COMPLETED;
}

void end(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    txn_timer_stop(txn.nict->k_deadline);
    txn_terminate(txn);
}

// Responses have no row in Completed, so a repeated final response is absorbed without another
// callback.
constexpr txn_row rows[] = {
    {NICT_IDLE, SIP_EVT_SND_REQUEST, send_request},
    {NICT_TRYING, SIP_EVT_TIMER_F, give_up},
    {NICT_TRYING, SIP_EVT_TIMER_E, retransmit},
    {NICT_TRYING, SIP_EVT_RCV_1XX, provisional},
    {NICT_TRYING, SIP_EVT_RCV_2XX, final_response},
    {NICT_TRYING, SIP_EVT_RCV_FINAL, final_response},
    {NICT_PROCEEDING, SIP_EVT_TIMER_F, give_up},
    {NICT_PROCEEDING, SIP_EVT_TIMER_E, retransmit},
    {NICT_PROCEEDING, SIP_EVT_RCV_1XX, provisional},
    {NICT_PROCEEDING, SIP_EVT_RCV_2XX, final_response},
    {NICT_PROCEEDING, SIP_EVT_RCV_FINAL, final_response},
    {NICT_COMPLETED, SIP_EVT_TIMER_K, end},
};

// K in Completed; F before E in Trying and in Proceeding.
constexpr txn_timer<nict_context> timers[] = {
    {NICT_COMPLETED, SIP_EVT_TIMER_K, &nict_context::k_deadline},
    {NICT_TRYING, SIP_EVT_TIMER_F, &nict_context::f_deadline},
    {NICT_TRYING, SIP_EVT_TIMER_E, &nict_context::e_deadline},
    {NICT_PROCEEDING, SIP_EVT_TIMER_F, &nict_context::f_deadline},
    {NICT_PROCEEDING, SIP_EVT_TIMER_E, &nict_context::e_deadline},
};

}  // namespace

std::span<const txn_row> nict_rows() { return rows; }

// Timers E and F run from creation, not from the first send, so time spent before the request goes
// out counts against both.
int nict_context_init(sip_transaction &txn, const sip_message &request)
{
    auto nict = std::make_unique<nict_context>();
    const int64_t now = clock_now_us();
    const sip_timer_values &values = sip_stack_timer_values();
    if (txn_reliable(*txn.top_via)) {
        // Negative is the mark by which retransmit recognises reliable transport; E is then left
        // unarmed.
        nict->e_length = -1;
        nict->k_length = 0;
    } else {
        nict->e_length = values.t1;
        txn_timer_start(nict->e_deadline, nict->e_length, now);
        nict->k_length = TIMER_K_UNRELIABLE_MS;
    }
    // F applies to both kinds of transport, as a reliable connection does not guarantee that the
    // peer answers.
    nict->f_length = values.non_invite_expiry;
    txn_timer_start(nict->f_deadline, nict->f_length, now);
    (void)txn_route_destination(request, nict->dest_host, nict->dest_port);
    txn.nict = std::move(nict);
    return 0;
}

int nict_due_timer(const sip_transaction &txn, int64_t now)
{
    // F comes before E in the table, so when both are due the transaction gives up rather than
    // sending the request one last time.
    return txn_due_timer<nict_context>(*txn.nict, txn.state, timers, now);
}

void nict_lower_deadline(const sip_transaction &txn, int64_t &min)
{
    txn_lower_deadline<nict_context>(*txn.nict, txn.state, timers, min);
}
