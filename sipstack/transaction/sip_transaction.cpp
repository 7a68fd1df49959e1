/*
 * Creates transactions, keeps them in their stack's lists, puts events on their queues and runs
 * single events through the rows of the right machine. A request that starts a transaction goes
 * through txn_create_for_event and is then queued by the caller; later message events reach their
 * transaction through txn_find_and_add_event. Queuing changes no state: that happens when an
 * execute pass hands the event to txn_execute. The list owns a transaction, so txn_list_remove has
 * to come before txn_destroy.
 */
#include "transaction/sip_transaction.h"

#include <climits>
#include <new>

#include "core/log.h"
#include "transaction/sip_stack.h"
#include "txn_machine.h"

namespace {

// Shared by all stacks and kinds, so one id can be looked up across the four lists. It starts at 1
// because 0 is the id of a transaction that txn_init has not finished.
int next_txn_id = 1;

int take_txn_id()
{
    // The caller gets the value from before the step: at INT_MAX it receives INT_MAX, and the next
    // caller receives 1.
    const int id = next_txn_id;
    // Wraps rather than overflows in a process that runs for years.
    next_txn_id = next_txn_id == INT_MAX ? 1 : next_txn_id + 1;
    return id;
}

std::span<const txn_row> rows_of(int kind)
{
    // An unknown kind gives an empty span, so txn_execute finds no row and drops the event.
    switch (kind) {
    case SIP_TXN_ICT: return ict_rows();
    case SIP_TXN_IST: return ist_rows();
    case SIP_TXN_NICT: return nict_rows();
    case SIP_TXN_NIST: return nist_rows();
    default: return {};
    }
}

// The method and URI tests let txn_create_for_event dereference request.method without a check of
// its own.
bool is_request(const sip_message &message) { return message.status_code == 0 && message.method && message.req_uri; }

}  // namespace

// Everything that can fail works on a local owner. An early return therefore frees the half-built
// transaction and leaves the list and the id counter as they were.
int txn_init(sip_transaction *&txn, int kind, sip_stack &stack, const sip_message &request)
{
    txn = nullptr;
    sip_list<sip_transaction> *list = sip_stack_list(stack, kind);
    if (!list)
        return -1;
    if (!request.call_id || !request.call_id->number) {
        DBG_ERR("request without Call-ID\n");
        return -1;
    }
    std::unique_ptr<sip_transaction> t(new (std::nothrow) sip_transaction());
    if (!t)
        return -1;
    sip_via *top = nullptr;
    if (sip_message_get_via(&request, 0, top) < 0 || !top || !top->transport) {
        DBG_ERR("request without usable top Via\n");
        return -1;
    }
    // The request stays with the caller, so the transaction needs copies that outlive it. They
    // must exist before the switch below, because ict_context_init reads top_via to choose its
    // timers.
    if (sip_via_clone(top, t->top_via) != 0 || sip_from_clone(request.from.get(), t->from) != 0 ||
        sip_from_clone(request.to.get(), t->to) != 0 || sip_call_id_clone(request.call_id.get(), t->call_id) != 0 ||
        sip_cseq_clone(request.cseq.get(), t->cseq) != 0) {
        DBG_ERR("request headers cannot be copied\n");
        return -1;
    }
    sip_fifo_init(t->queue);
    t->stack = &stack;
    t->kind = kind;
    // Stays -1 for a kind without a case, which then fails like a context that could not be set
    // up.
    int rc = -1;
    switch (kind) {
    case SIP_TXN_ICT:
        t->state = ICT_IDLE;
        rc = ict_context_init(*t, request);
        break;
    case SIP_TXN_IST:
        t->state = IST_IDLE;
        rc = ist_context_init(*t);
        break;
    case SIP_TXN_NICT:
        t->state = NICT_IDLE;
        rc = nict_context_init(*t, request);
        break;
    case SIP_TXN_NIST:
        t->state = NIST_IDLE;
        rc = nist_context_init(*t);
        break;
    }
    if (rc != 0)
        return -1;
    t->id = take_txn_id();
    // Read before the move below, which leaves t empty.
    txn = t.get();
    sip_list_add(*list, std::move(t), -1);
    return 0;
}

int txn_set_instance(sip_transaction *txn, void *owner)
{
    if (!txn)
        return -1;
    txn->owner = owner;
    return 0;
}

void *txn_get_instance(const sip_transaction *txn) { return txn ? txn->owner : nullptr; }

int txn_add_event(sip_transaction *txn, std::unique_ptr<sip_event> event)
{
    if (!txn || !event)
        return -1;
    event->txn_id = txn->id;
    // The queue takes the event by reference, and the log line relies on a refused event still
    // being held here; it is freed on return.
    if (sip_fifo_add(txn->queue, event) != 0)
        DBG_ERR("transaction %d: queue full, event %d dropped\n", txn->id, event->type);
    return 0;
}

sip_transaction *txn_find_by_id(sip_stack &stack, int id)
{
    for (int kind = 0; kind < SIP_TXN_KINDS; kind++) {
        for (const auto &t : *sip_stack_list(stack, kind)) {
            if (t->id == id)
                return t.get();
        }
    }
    return nullptr;
}

int txn_find_and_add_event(sip_stack &stack, std::unique_ptr<sip_event> &event)
{
    if (!event || !event->message || !event->message->cseq || !event->message->cseq->method)
        return -1;
    const sip_message &message = *event->message;
    const sip_str &cseq_method = *message.cseq->method;
    // ACK counts as INVITE because the ACK of a failed INVITE has to reach the INVITE server
    // transaction, although its CSeq method differs.
    const bool invite = cseq_method == "INVITE" || cseq_method == "ACK";
    const int type = event->type;
    // These four range tests depend on the numeric order of the SIP_EVT constants: a new type
    // placed inside a range joins that group.
    const bool received_response = type >= SIP_EVT_RCV_1XX && type <= SIP_EVT_RCV_FINAL;
    const bool received_request = type >= SIP_EVT_RCV_INVITE && type <= SIP_EVT_RCV_REQUEST;
    const bool sent_response = type >= SIP_EVT_SND_1XX && type <= SIP_EVT_SND_FINAL;
    const bool sent_request = type >= SIP_EVT_SND_INVITE && type <= SIP_EVT_SND_REQUEST;
    sip_list<sip_transaction> *list = nullptr;
    // Received responses and sent requests belong to the client side, the other two groups to the
    // server side. A received final response with CSeq method BYE searches nict_list; sending such
    // a response searches nist_list.
    if (received_response || sent_request)
        list = invite ? &stack.ict_list : &stack.nict_list;
    else if (received_request || sent_response)
        list = invite ? &stack.ist_list : &stack.nist_list;
    else
        return -1;
    // Received messages are matched by their headers, sent ones by the id already stamped on the
    // event. The first match wins, and the event is moved only then, so after -1 the caller still
    // holds it.
    for (const auto &t : *list) {
        bool match;
        if (received_request)
            match = txn_match_request(*t, message) == 0;
        else if (received_response)
            match = txn_match_response(*t, message) == 0;
        else
            match = t->id == event->txn_id;
        if (match)
            return txn_add_event(t.get(), std::move(event));
    }
    return -1;
}

sip_transaction *txn_create_for_event(sip_stack &stack, sip_event &event)
{
    if (!event.message || !is_request(*event.message))
        return nullptr;
    const sip_message &request = *event.message;
    if (!request.cseq || !request.cseq->method || *request.cseq->method != *request.method)
        return nullptr;
    // Exact, as the event type: only the method ACK itself never gets one.
    if (*request.method == "ACK")
        return nullptr;
    const bool invite = *request.cseq->method == "INVITE";
    int kind;
    if (event.type >= SIP_EVT_RCV_INVITE && event.type <= SIP_EVT_RCV_REQUEST)
        kind = invite ? SIP_TXN_IST : SIP_TXN_NIST;
    else if (event.type >= SIP_EVT_SND_INVITE && event.type <= SIP_EVT_SND_REQUEST)
        kind = invite ? SIP_TXN_ICT : SIP_TXN_NICT;
    else
        return nullptr;
    sip_transaction *txn = nullptr;
    if (txn_init(txn, kind, stack, request) != 0)
        return nullptr;
    event.txn_id = txn->id;
    // Borrowed: txn_init has already given ownership to the stack's list.
    return txn;
}

// Reads kind and id through txn, so the pointer must still be alive. The comparison is by id
// within that one list.
std::unique_ptr<sip_transaction> txn_list_remove(sip_stack &stack, const sip_transaction *txn)
{
    if (!txn)
        return nullptr;
    sip_list<sip_transaction> *list = sip_stack_list(stack, txn->kind);
    if (!list)
        return nullptr;
    for (int pos = 0; !sip_list_eol(*list, pos); pos++) {
        if (sip_list_get(*list, pos)->id == txn->id)
            return sip_list_take(*list, pos);
    }
    return nullptr;
}

int txn_destroy(std::unique_ptr<sip_transaction> txn)
{
    if (!txn)
        return -1;
    // Empties the queue first; the transaction itself goes when the parameter leaves scope.
    sip_fifo_free(txn->queue);
    return 0;
}

void txn_execute(sip_transaction &txn, std::unique_ptr<sip_event> event)
{
    if (!event || event->type == SIP_EVT_KILL)
        return;
    // The action may change txn.state, so the return after it matters: without it, a later row
    // could match the new state and the same event would run twice.
    for (const txn_row &row : rows_of(txn.kind)) {
        if (row.state == txn.state && row.event == event->type) {
            row.action(txn, std::move(event->message));
            return;
        }
    }
    // No row: the event and its message are dropped.
}
