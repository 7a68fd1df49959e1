// The INVITE server machine: hands the INVITE to the application, sends its
// responses, answers a repeated INVITE with the last response, retransmits a
// 3xx-6xx final until the ACK and absorbs the ACK.
#include <algorithm>

#include "core/clock.h"
#include "transaction/sip_stack.h"
#include "txn_machine.h"

namespace {

// Ceiling for the doubling of Timer G. A first length of 500 ms, for example, gives gaps of 500,
// 1000, 2000 and 4000 ms, and then 4000 ms each time until Timer H or the ACK ends Completed.
constexpr int TIMER_G_CAP_MS = 4000;
constexpr int TIMER_H_MS = 32000;
// Time spent in Confirmed absorbing repeated ACKs when the transport may duplicate or delay them;
// reliable transport uses 0 instead.
constexpr int TIMER_I_UNRELIABLE_MS = 5000;

void invite(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    if (txn.state == IST_IDLE) {
        // The transaction keeps the first INVITE for its whole life: callbacks for later repeats
        // are given this message, not the repeat.
        txn.request = std::move(message);
        sip_stack_raise_message(*txn.stack, SIP_SLOT_IST_INVITE_RECEIVED, &txn, txn.request.get());
        txn.state = IST_PROCEEDING;
        return;
    }
    // A retransmission: answered with the last response, when there is one.
    message.reset();
    static constexpr txn_repeat_slots repeat = {SIP_SLOT_IST_INVITE_RECEIVED_AGAIN, SIP_SLOT_IST_1XX_SENT,
                                                SIP_SLOT_IST_2XX_SENT_AGAIN, SIP_SLOT_IST_FINAL_SENT_AGAIN};
    // A provisional that goes out again raises the same slot as its first sending, while 2xx and
    // other finals have slots of their own for the repeat.
    txn_answer_repeated_request(txn, repeat);
}

void retransmit_final(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    ist_context &ist = *txn.ist;
    if (ist.g_length < 0)
        return;  // no retransmission on reliable transport
    // The doubling saturates before the cap is applied, so no length can overflow: 500 becomes
    // 1000, while 4000 becomes 8000 and is cut back to 4000.
    ist.g_length = std::min(txn_double_length(ist.g_length), TIMER_G_CAP_MS);
    // Armed before the send, because a failed send terminates the transaction; a deadline left
    // over then has no effect, as the timers table only looks at G in Completed.
    txn_timer_start(ist.g_deadline, ist.g_length, clock_now_us());
    if (txn.last_response && txn_send_response_or_fail(txn, *txn.last_response))
        sip_stack_raise_message(*txn.stack, SIP_SLOT_IST_FINAL_SENT_AGAIN, &txn, txn.last_response.get());
}

void give_up(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    // Timer H ran out with no ACK. Timer G may still be armed here, but it is scanned in Completed
    // only, so leaving that state silences it.
    txn_timer_stop(txn.ist->h_deadline);
    txn_terminate(txn);
}

void send_1xx(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    // The state stays Proceeding, so the application may send further provisionals. On failure the
    // transaction is already terminated and the slot is not raised.
    if (txn_send_last_response(txn, std::move(message)))
        sip_stack_raise_message(*txn.stack, SIP_SLOT_IST_1XX_SENT, &txn, txn.last_response.get());
}

void send_2xx(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    if (!txn_send_last_response(txn, std::move(message)))
        return;
    // Raised before txn_terminate, so the application learns of the 2xx before the kill callback.
    // A 2xx skips Completed altogether: this machine neither retransmits it nor waits for its ACK.
    sip_stack_raise_message(*txn.stack, SIP_SLOT_IST_2XX_SENT, &txn, txn.last_response.get());
    txn_terminate(txn);
}

void send_final(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    if (!txn_send_last_response(txn, std::move(message)))
        return;
    // The table is laid out one below the leading digit of the status, so a 486 belongs at index
    // 3. Indexes 0 and 1, the places of 1xx and 2xx, hold the 6XX slot because those classes have
    // their own actions.
    static constexpr int class_slot[] = {SIP_SLOT_IST_6XX_SENT, SIP_SLOT_IST_6XX_SENT, SIP_SLOT_IST_3XX_SENT,
                                         SIP_SLOT_IST_4XX_SENT, SIP_SLOT_IST_5XX_SENT, SIP_SLOT_IST_6XX_SENT};
    sip_stack_raise_message(*txn.stack, class_slot[sip_status_class(txn.last_response->status_code)], &txn,
                            txn.last_response.get());
    ist_context &ist = *txn.ist;
    const int64_t now = clock_now_us();
    // A negative length marks reliable transport, where G is never armed. H below is armed on both
    // kinds, since a missing ACK must not keep the transaction in Completed.
    if (ist.g_length >= 0)
        txn_timer_start(ist.g_deadline, ist.g_length, now);
    txn_timer_start(ist.h_deadline, ist.h_length, now);
    txn.state = IST_COMPLETED;
}

void ack(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    txn.ack = std::move(message);
    // The slot is chosen from the state before it changes below: the ACK that finds Completed is
    // the first, one that finds Confirmed is a repeat.
    sip_stack_raise_message(*txn.stack,
                            txn.state == IST_COMPLETED ? SIP_SLOT_IST_ACK_RECEIVED : SIP_SLOT_IST_ACK_RECEIVED_AGAIN,
                            &txn, txn.ack.get());
    // Each ACK restarts Timer I. With length 0 the deadline equals the current time, and since a
    // timer is due only when its deadline lies strictly before now, the transaction ends at a
    // later scan, not inside this action.
    txn_timer_start(txn.ist->i_deadline, txn.ist->i_length, clock_now_us());
    txn.state = IST_CONFIRMED;
}

void end(sip_transaction &txn, std::unique_ptr<sip_message>)
{
    txn_timer_stop(txn.ist->i_deadline);
    txn_terminate(txn);
}

// Pairs without a row have no action here. A second final in Completed is one of them, so the
// response that Timer G repeats cannot be replaced.
constexpr txn_row rows[] = {
    {IST_IDLE, SIP_EVT_RCV_INVITE, invite},
    {IST_PROCEEDING, SIP_EVT_RCV_INVITE, invite},
    {IST_COMPLETED, SIP_EVT_RCV_INVITE, invite},
    {IST_COMPLETED, SIP_EVT_TIMER_G, retransmit_final},
    {IST_COMPLETED, SIP_EVT_TIMER_H, give_up},
    {IST_PROCEEDING, SIP_EVT_SND_1XX, send_1xx},
    {IST_PROCEEDING, SIP_EVT_SND_2XX, send_2xx},
    {IST_PROCEEDING, SIP_EVT_SND_FINAL, send_final},
    {IST_COMPLETED, SIP_EVT_RCV_ACK, ack},
    {IST_CONFIRMED, SIP_EVT_RCV_ACK, ack},
    {IST_CONFIRMED, SIP_EVT_TIMER_I, end},
};

// I in Confirmed; H before G in Completed.
constexpr txn_timer<ist_context> timers[] = {
    {IST_CONFIRMED, SIP_EVT_TIMER_I, &ist_context::i_deadline},
    {IST_COMPLETED, SIP_EVT_TIMER_H, &ist_context::h_deadline},
    {IST_COMPLETED, SIP_EVT_TIMER_G, &ist_context::g_deadline},
};

}  // namespace

std::span<const txn_row> ist_rows() { return rows; }

int ist_context_init(sip_transaction &txn)
{
    auto ist = std::make_unique<ist_context>();
    if (txn_reliable(*txn.top_via)) {
        ist->g_length = -1;
        ist->i_length = 0;
    } else {
        ist->g_length = sip_stack_timer_values().t1;
        ist->i_length = TIMER_I_UNRELIABLE_MS;
    }
    ist->h_length = TIMER_H_MS;
    txn.ist = std::move(ist);
    return 0;
}

int ist_due_timer(const sip_transaction &txn, int64_t now)
{
    // With H listed before G, a scan that finds both due ends the transaction instead of sending
    // the final once more. The template argument is spelled out because it cannot be deduced from
    // a plain array passed as a span.
    return txn_due_timer<ist_context>(*txn.ist, txn.state, timers, now);
}

void ist_lower_deadline(const sip_transaction &txn, int64_t &min)
{
    txn_lower_deadline<ist_context>(*txn.ist, txn.state, timers, min);
}
