// Datagrams from the network through the transaction layer: each input is a
// series of datagrams separated by a NUL byte, each followed by how far the
// clock moves.  They are matched against live transactions or start server
// transactions, which the callbacks answer; the timers run in between, and
// every response is also tried as a dialog.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "transaction/sip_dialog.h"
#include "parser/sip_message.h"
#include "transaction/sip_stack.h"

namespace {

// Virtual time in microseconds, moved by the fuzz loop alone. It is not reset between inputs, so a
// run starts at the time the previous one reached.
int64_t now_us = 1000000000;
int64_t fake_now() { return now_us; }

std::unique_ptr<sip_stack> stack;
// Transactions reported by kill_cb and not yet destroyed; turn() empties the list.
sip_transaction *killed[4096];
int killed_count = 0;

int send_cb(sip_transaction *, sip_message &, const std::string *, int) { return 0; }

// Only records the transaction: the report can come while an execute pass is still running over
// it, so turn() destroys it after the passes have returned.
void kill_cb(int, sip_transaction *txn)
{
    if (killed_count < 4096)
        killed[killed_count++] = txn;
}

// Answers every new request with a final response built from it.
void message_cb(int slot, sip_transaction *txn, sip_message *message)
{
    // The callback is registered for all slots, so those that do not announce a new request are
    // filtered out here.
    if (slot != SIP_SLOT_IST_INVITE_RECEIVED && (slot < SIP_SLOT_NIST_REGISTER_RECEIVED ||
                                                 slot > SIP_SLOT_NIST_UNKNOWN_RECEIVED))
        return;
    std::unique_ptr<sip_message> r;
    if (sip_message_clone(message, r) != 0)
        return;
    // Without method and request URI the clone no longer has a request line; the status code and
    // reason phrase set next make it a response.
    r->method.reset();
    r->req_uri.reset();
    sip_message_set_status_code(*r, slot == SIP_SLOT_IST_INVITE_RECEIVED ? 486 : 200);
    sip_message_set_reason_phrase(*r, "X");
    std::unique_ptr<sip_event> e = sipevt_from_message(r);
    if (e)
        (void)txn_add_event(txn, std::move(e));
}

// Starts one client INVITE transaction with fixed identifiers, so that input responses carrying
// the same branch and CSeq have something to match.
void send_invite()
{
    std::unique_ptr<sip_event> e = sipevt_from_buffer(
        "INVITE sip:b@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"
        "Route: <sip:p.example;lr>\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\nCall-ID: c@h\r\n"
        "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
    std::unique_ptr<sip_event> sent = e ? sipevt_from_message(e->message) : nullptr;
    if (!sent)
        return;
    if (sip_transaction *txn = txn_create_for_event(*stack, *sent))
        (void)txn_add_event(txn, std::move(sent));
}

// Executes pending events first, then destroys what those passes reported as killed, and last asks
// for the next timeout, whose result is discarded.
void turn()
{
    sip_stack_ict_execute(*stack);
    sip_stack_nict_execute(*stack);
    sip_stack_ist_execute(*stack);
    sip_stack_nist_execute(*stack);
    for (int i = 0; i < killed_count; i++)
        (void)txn_destroy(txn_list_remove(*stack, killed[i]));
    killed_count = 0;
    timeval tv{};
    sip_stack_timers_timeout(*stack, tv);
}

// Must run after the clock has moved and before a turn(), which executes what the expired timers
// queued.
void scan()
{
    sip_stack_ict_timers(*stack);
    sip_stack_ist_timers(*stack);
    sip_stack_nict_timers(*stack);
    sip_stack_nist_timers(*stack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Set before the stack exists, so that its time readings come from the fake clock from the
    // start.
    clock_set_source(fake_now);
    if (sip_stack_new(stack) != 0)
        return 0;
    for (int slot = 0; slot < SIP_MESSAGE_SLOTS; slot++)
        (void)sip_stack_set_message_callback(*stack, slot, message_cb);
    for (int kind = 0; kind < SIP_TXN_KINDS; kind++)
        (void)sip_stack_set_kill_callback(*stack, kind, kill_cb);
    sip_stack_set_send_callback(*stack, send_cb);
    send_invite();
    turn();

    std::string_view rest(reinterpret_cast<const char *>(data), size);
    while (!rest.empty()) {
        // For the bytes "A", NUL, 4, "B" the first datagram is "A", the clock moves 4 * 250 = 1000
        // ms, and "B" follows as the last datagram with no advance.
        const size_t end = rest.find('\0');
        const std::string datagram(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        int advance_ms = 0;
        if (!rest.empty()) {
            advance_ms = static_cast<unsigned char>(rest[0]) * 250;
            rest.remove_prefix(1);
        }
        if (std::unique_ptr<sip_event> e = sipevt_from_buffer(datagram)) {
            if (e->message && e->message->status_code != 0) {
                std::unique_ptr<sip_dialog> d;
                // Tried before the event is offered to the stack, which may take it over and leave
                // e empty.
                if (dialog_new_as_uac(d, *e->message) == 0) {
                    (void)dialog_update_from_response(*d, *e->message);
                    (void)dialog_match_as_uac(*d, *e->message);
                    (void)dialog_match_as_uas(*d, *e->message);
                }
            }
            // Nonzero means that no live transaction took the event, so it is still here to start
            // a new one.
            if (txn_find_and_add_event(*stack, e) != 0) {
                if (sip_transaction *txn = txn_create_for_event(*stack, *e))
                    (void)txn_add_event(txn, std::move(e));
            }
        }
        turn();
        now_us += static_cast<int64_t>(advance_ms) * 1000;
        scan();
        turn();
    }
    // The stack goes first, while the fake clock is still installed; pointers left in killed would
    // then dangle, so the count is cleared too.
    stack.reset();
    killed_count = 0;
    clock_set_source(nullptr);
    return 0;
}
