/*
 * Holds the transaction layer's callback tables and hands out its per-kind transaction lists,
 * along with the process-wide timer values. The application installs callbacks through the
 * setters; the raise functions look them up by slot or kind and call them synchronously. The
 * helpers at the end map methods and statuses to small offsets for choosing a message slot. Timer
 * values belong to the process, not to a context, so all contexts share them.
 */
#include "transaction/sip_stack.h"

#include <cstdio>
#include <new>
#include <string_view>

#include "core/log.h"
#include "parser/sip_header_table.h"

namespace {

sip_timer_values timer_values;
int stack_count = 0;  // contexts made so far; the first readies the shared tables

}  // namespace

int sip_stack_new(std::unique_ptr<sip_stack> &out)
{
    out.reset(new (std::nothrow) sip_stack());
    if (!out) {
        DBG_ERR("stack allocation failed\n");
        return -1;
    }
    // The counter moves only after a successful allocation, so a failed first attempt leaves the
    // table setup to the next call.
    if (stack_count++ == 0)
        (void)sip_header_table_init();
    return 0;
}

int sip_stack_set_message_callback(sip_stack &stack, int slot, sip_message_cb fn)
{
    // The range check has to precede the cast, as a negative slot would turn into a huge index.
    // Passing nullptr as fn empties the slot.
    if (slot < 0 || slot >= SIP_MESSAGE_SLOTS)
        return -1;
    stack.message_callbacks[static_cast<std::size_t>(slot)] = fn;
    return 0;
}

int sip_stack_set_kill_callback(sip_stack &stack, int kind, sip_kill_cb fn)
{
    if (kind < 0 || kind >= SIP_TXN_KINDS)
        return -1;
    stack.kill_callbacks[static_cast<std::size_t>(kind)] = fn;
    return 0;
}

int sip_stack_set_transport_error_callback(sip_stack &stack, int kind, sip_transport_error_cb fn)
{
    if (kind < 0 || kind >= SIP_TXN_KINDS)
        return -1;
    stack.transport_error_callbacks[static_cast<std::size_t>(kind)] = fn;
    return 0;
}

void sip_stack_set_send_callback(sip_stack &stack, sip_send_cb fn) { stack.send_callback = fn; }

// The result points into the stack itself, so it is not to be freed and is valid only as long as
// the context lives.
sip_list<sip_transaction> *sip_stack_list(sip_stack &stack, int kind)
{
    switch (kind) {
    case SIP_TXN_ICT: return &stack.ict_list;
    case SIP_TXN_IST: return &stack.ist_list;
    case SIP_TXN_NICT: return &stack.nict_list;
    case SIP_TXN_NIST: return &stack.nist_list;
    default: return nullptr;
    }
}

void sip_stack_raise_message(const sip_stack &stack, int slot, sip_transaction *txn, sip_message *message)
{
    if (slot < 0 || slot >= SIP_MESSAGE_SLOTS)
        return;
    if (sip_message_cb fn = stack.message_callbacks[static_cast<std::size_t>(slot)])
        fn(slot, txn, message);
}

void sip_stack_raise_kill(const sip_stack &stack, int kind, sip_transaction *txn)
{
    if (kind < 0 || kind >= SIP_TXN_KINDS)
        return;
    if (sip_kill_cb fn = stack.kill_callbacks[static_cast<std::size_t>(kind)])
        fn(kind, txn);
}

void sip_stack_raise_transport_error(const sip_stack &stack, int kind, sip_transaction *txn, int error)
{
    if (kind < 0 || kind >= SIP_TXN_KINDS)
        return;
    if (sip_transport_error_cb fn = stack.transport_error_callbacks[static_cast<std::size_t>(kind)])
        fn(kind, txn, error);
}

int sip_stack_send(const sip_stack &stack, sip_transaction *txn, sip_message &message, const std::string *host,
                   int port)
{
    if (!stack.send_callback) {
        DBG_ERR("no send callback\n");
        return -1;
    }
    // A failure is only returned; raising the transport-error callback is left to the caller.
    return stack.send_callback(txn, message, host, port);
}

namespace {

int method_slot_offset(std::string_view method)
{
    // The order is tied to the slot constants: BYE has index 1, giving 24 + 1 = 25 when sent and
    // 41 + 1 = 42 when received. Matching is case-sensitive and by prefix, unlike the exact
    // comparison in sipevt_classify. No name here is a prefix of another, so at most one can
    // match.
    static constexpr std::string_view names[] = {"REGISTER", "BYE", "OPTIONS", "INFO", "CANCEL", "NOTIFY",
                                                 "SUBSCRIBE"};
    for (int i = 0; i < 7; i++) {
        if (method.starts_with(names[i]))
            return i;
    }
    return 7;
}

}  // namespace

int sip_method_slot_offset(const std::string *method)
{
    return method ? method_slot_offset(*method) : 7;
}

int sip_method_slot_offset(const sip_text &method)
{
    return method ? method_slot_offset(*method) : 7;
}

int sip_status_class(int status)
{
    if (status >= 100 && status <= 599)
        return status / 100 - 1;
    return 5;
}

// The reference is to the live values, so a caller that keeps it sees later changes.
const sip_timer_values &sip_stack_timer_values() { return timer_values; }

// Arguments of 0 or less keep the current value: (200, -1, 0, -1) changes only t1. The non-INVITE
// expiry comes before the INVITE one here, but the printed line shows them the other way round.
void sip_stack_set_timer_values(int t1, int t2, int non_invite_expiry, int invite_expiry)
{
    if (t1 > 0)
        timer_values.t1 = t1;
    if (t2 > 0)
        timer_values.t2 = t2;
    if (non_invite_expiry > 0)
        timer_values.non_invite_expiry = non_invite_expiry;
    if (invite_expiry > 0)
        timer_values.invite_expiry = invite_expiry;
    std::printf("t1=%d t2=%d iv_ts=%d non_iv_ts=%d\n", timer_values.t1, timer_values.t2, timer_values.invite_expiry,
                timer_values.non_invite_expiry);
    // Flushing makes the line appear at once even when standard output is a pipe or file and
    // therefore buffered.
    std::fflush(stdout);
}
