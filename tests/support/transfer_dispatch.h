// Routes the requests and INVITE answers a transfer test needs to the
// transfer side and the re-INVITE handling, as the phone's transaction
// callbacks route them: a re-INVITE of a known dialog, BYE, NOTIFY and
// REFER on the server side, and the answers to our INVITEs.  Installed on
// the rig's stack for the lifetime of the object.
#pragma once
#include <memory>

#include "parser/sip_message.h"
#include "phone/call.h"
#include "phone/ct_session.h"
#include "phone/phone.h"
#include "phone/phone_search.h"
#include "sip/reinvite.h"
#include "sip/sip_transfer.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_response.h"
#include "transaction/sip_stack.h"
#include "transaction/sip_transaction.h"

// Installs static functions as the stack's message callbacks; they find their app through the one
// static pointer `current`, which the constructor sets before it installs them. A later object
// therefore redirects the callbacks of earlier ones, and the app has to outlive every turn of its
// stack. Requests go to the call and transfer code first or get their response through answer(),
// while answers to INVITEs are only passed on to the session code.
struct transfer_dispatch {
    static inline app *current = nullptr;

    explicit transfer_dispatch(app &a)
    {
        current = &a;
        sip_stack &stack = *a.phone.stack;
        (void)sip_stack_set_message_callback(stack, SIP_SLOT_IST_INVITE_RECEIVED, invite);
        (void)sip_stack_set_message_callback(stack, SIP_SLOT_NIST_BYE_RECEIVED, bye);
        (void)sip_stack_set_message_callback(stack, SIP_SLOT_NIST_NOTIFY_RECEIVED, notify);
        (void)sip_stack_set_message_callback(stack, SIP_SLOT_NIST_UNKNOWN_RECEIVED, unknown);
        (void)sip_stack_set_message_callback(stack, SIP_SLOT_ICT_1XX_RECEIVED, ict_1xx);
        (void)sip_stack_set_message_callback(stack, SIP_SLOT_ICT_2XX_RECEIVED, ict_2xx);
        // One handler serves all three failure classes, as it looks at the transaction and not at
        // the status.
        for (int slot : {SIP_SLOT_ICT_4XX_RECEIVED, SIP_SLOT_ICT_5XX_RECEIVED, SIP_SLOT_ICT_6XX_RECEIVED})
            (void)sip_stack_set_message_callback(stack, slot, ict_failure);
    }

    static phone *ph() { return &current->phone; }
    // Builds the response from the request and hands its ownership to the transaction's queue.
    // When it cannot be built, nothing is queued.
    static void answer(sip_transaction *txn, const sip_message &request, int status)
    {
        std::unique_ptr<sip_message> r;
        if (build_response_msg(r, request, ph(), status) != 0)
            return;
        (void)sipmsg_add_to_tag(*r, "ans");
        (void)sipmsg_queue_on(txn, std::move(r));
    }
    static void invite(int, sip_transaction *txn, sip_message *m)
    {
        if (call *c = phone_search_call_by_dialog_uas(ph(), m)) {
            const int r = reinvite_process(c, txn, m);
            // Only a positive result is a status to answer with; an INVITE of no known dialog gets
            // no answer here at all.
            if (r > 0)
                answer(txn, *m, r);
        }
    }
    static void bye(int, sip_transaction *txn, sip_message *m)
    {
        // The transfer side has first claim on a BYE. One it does not take gets 200 if its dialog
        // belongs to a call, otherwise 481.
        if (!ct_bye_received(ph(), txn, m))
            answer(txn, *m, phone_search_call_by_dialog_uas(ph(), m) ? 200 : 481);
    }
    static void notify(int, sip_transaction *txn, sip_message *m)
    {
        // Queued before the notification is processed, so the 200 does not depend on the outcome.
        answer(txn, *m, 200);
        notify_refer_process(ph(), m);
    }
    static void unknown(int, sip_transaction *txn, sip_message *m)
    {
        // The order of the tests keeps other methods away from refer_process; they stay
        // unanswered. Only a negative result is answered here, with 400.
        if (m->method && m->method->starts_with("REFER") && refer_process(current, m, txn) < 0)
            answer(txn, *m, 400);
    }
    static void ict_1xx(int, sip_transaction *txn, sip_message *m) { (void)ict_session_1xx(ph(), txn, m); }
    static void ict_2xx(int, sip_transaction *txn, sip_message *m) { (void)ict_session_2xx(ph(), txn, m); }
    static void ict_failure(int, sip_transaction *txn, sip_message *)
    {
        ct_session *s = nullptr;
        // The search yields both the call and, through `s`, its session; a failure for a
        // transaction of no call is dropped.
        if (call *c = phone_search_session_call_by_inv_trans(ph(), txn, &s))
            ict_session_call_failed(s, c);
    }
};
