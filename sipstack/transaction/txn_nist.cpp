// The non-INVITE server machine: hands the request to the application, sends
// its responses and answers a repeated request with the last response.
#include "core/clock.h"
#include "transaction/sip_stack.h"
#include "txn_machine.h"

namespace {

// How long Completed keeps answering repeats of the request with the final response on unreliable
// transport.
constexpr int TIMER_J_UNRELIABLE_MS = 32000;

void request(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    if (txn.state == NIST_IDLE) {
        // Kept for the life of the transaction, since callbacks for repeated requests are given
        // this first message.
        txn.request = std::move(message);
        // The per-method slots must follow the REGISTER slot in the order sip_method_slot_offset
        // counts, or the application would be told of the wrong method.
        const int slot = SIP_SLOT_NIST_REGISTER_RECEIVED + sip_method_slot_offset(txn.request->method);
        sip_stack_raise_message(*txn.stack, slot, &txn, txn.request.get());
        txn.state = NIST_TRYING;
        return;
    }
    // The repeat itself is not needed: the helper works from the stored request and the last
    // response alone.
    message.reset();
    static constexpr txn_repeat_slots repeat = {SIP_SLOT_NIST_REQUEST_RECEIVED_AGAIN, SIP_SLOT_NIST_1XX_SENT,
                                                SIP_SLOT_NIST_2XX_SENT_AGAIN, SIP_SLOT_NIST_FINAL_SENT_AGAIN};
    txn_answer_repeated_request(txn, repeat);
}

void send_1xx(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    if (!txn_send_last_response(txn, std::move(message)))
        return;
    sip_stack_raise_message(*txn.stack, SIP_SLOT_NIST_1XX_SENT, &txn, txn.last_response.get());
    // Reached from Trying and again from Proceeding, so several provisionals may be sent. None of
    // them extends the answer deadline, which still runs from creation.
    txn.state = NIST_PROCEEDING;
}

// Serves both the 2xx and the other final events, as a non-INVITE transaction treats them alike;
// only the slot differs.
void send_final(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    if (!txn_send_last_response(txn, std::move(message)))
        return;
    // Position is one below the leading digit, so a 200 belongs at index 1 and a 503 at index 4;
    // index 0 falls back to the 6XX slot.
    static constexpr int class_slot[] = {SIP_SLOT_NIST_6XX_SENT, SIP_SLOT_NIST_2XX_SENT, SIP_SLOT_NIST_3XX_SENT,
                                         SIP_SLOT_NIST_4XX_SENT, SIP_SLOT_NIST_5XX_SENT, SIP_SLOT_NIST_6XX_SENT};
    sip_stack_raise_message(*txn.stack, class_slot[sip_status_class(txn.last_response->status_code)], &txn,
                            txn.last_response.get());
    nist_context &nist = *txn.nist;
    // The final response settles the guard on an unanswered request, and from here Timer J alone
    // decides when the transaction ends.
    txn_timer_stop(nist.answer_deadline);
    txn_timer_start(nist.j_deadline, nist.j_length, clock_now_us());
    txn.state = NIST_COMPLETED;
}

void end(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    txn_timer_stop(txn.nist->j_deadline);
    txn_terminate(txn);
}

// Never answered within the non-INVITE expiry.
void unanswered(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    // No response is sent on the application's behalf; the transaction just ends and the kill
    // callback reports it.
    txn_timer_stop(txn.nist->answer_deadline);
    txn_terminate(txn);
}

// A repeated request has no row in Trying, where there is no response to repeat yet; it is
// answered from Proceeding on. A second final has no row in Completed, so the first one stands.
constexpr txn_row rows[] = {
    {NIST_IDLE, SIP_EVT_RCV_REQUEST, request},
    {NIST_TRYING, SIP_EVT_SND_1XX, send_1xx},
    {NIST_TRYING, SIP_EVT_SND_2XX, send_final},
    {NIST_TRYING, SIP_EVT_SND_FINAL, send_final},
    {NIST_PROCEEDING, SIP_EVT_SND_1XX, send_1xx},
    {NIST_PROCEEDING, SIP_EVT_SND_2XX, send_final},
    {NIST_PROCEEDING, SIP_EVT_SND_FINAL, send_final},
    {NIST_PROCEEDING, SIP_EVT_RCV_REQUEST, request},
    {NIST_COMPLETED, SIP_EVT_TIMER_J, end},
    {NIST_COMPLETED, SIP_EVT_RCV_REQUEST, request},
    {NIST_TRYING, SIP_EVT_TIMER_NIST_ANSWER, unanswered},
    {NIST_PROCEEDING, SIP_EVT_TIMER_NIST_ANSWER, unanswered},
};

// J in Completed; the guard of an unanswered request in Trying and Proceeding.
constexpr txn_timer<nist_context> timers[] = {
    {NIST_COMPLETED, SIP_EVT_TIMER_J, &nist_context::j_deadline},
    {NIST_TRYING, SIP_EVT_TIMER_NIST_ANSWER, &nist_context::answer_deadline},
    {NIST_PROCEEDING, SIP_EVT_TIMER_NIST_ANSWER, &nist_context::answer_deadline},
};

}  // namespace

std::span<const txn_row> nist_rows() { return rows; }

int nist_context_init(sip_transaction &txn)
{
    auto nist = std::make_unique<nist_context>();
    // On reliable transport the length is 0, and Completed then ends at the first scan that finds
    // the clock past the moment the final was sent.
    nist->j_length = txn_reliable(*txn.top_via) ? 0 : TIMER_J_UNRELIABLE_MS;
    nist->answer_length = sip_stack_timer_values().non_invite_expiry;
    // Started at creation so that an application which never answers cannot hold the transaction
    // forever. J is started only by send_final.
    txn_timer_start(nist->answer_deadline, nist->answer_length, clock_now_us());
    txn.nist = std::move(nist);
    return 0;
}

int nist_due_timer(const sip_transaction &txn, int64_t now)
{
    // The answer guard and Timer J belong to different states, so at most one row applies to a
    // given scan and their order does not matter.
    return txn_due_timer<nist_context>(*txn.nist, txn.state, timers, now);
}

void nist_lower_deadline(const sip_transaction &txn, int64_t &min)
{
    txn_lower_deadline<nist_context>(*txn.nist, txn.state, timers, min);
}
