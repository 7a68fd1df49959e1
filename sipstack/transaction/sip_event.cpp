/*
 * Turns received datagrams, messages to be sent and due timers into events, and queues them in a
 * bounded FIFO. Both message paths share sipevt_classify and differ only in the offset added to
 * its result. Ownership moves with the unique_ptr from message to event to queue, and a refused
 * message or event stays with the caller. The FIFO's state field is recomputed from the list's
 * count after each add and take.
 */
#include "transaction/sip_event.h"

#include <new>

#include "core/log.h"
#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"

namespace {

// A new event of the type, taking the message; none when memory runs out
// (the message then left where it was).
std::unique_ptr<sip_event> new_event(int type, std::unique_ptr<sip_message> &message)
{
    std::unique_ptr<sip_event> event(new (std::nothrow) sip_event());
    if (!event)
        return nullptr;
    event->type = type;
    // The move comes after the allocation check, so running out of memory does not cost the caller
    // its message.
    event->message = std::move(message);
    return event;
}

}  // namespace

int sipevt_classify(const sip_message &message)
{
    if (message.status_code != 0) {
        if (message.status_code >= 100 && message.status_code <= 199)
            return SIP_EVT_RCV_1XX;
        if (message.status_code >= 200 && message.status_code <= 299)
            return SIP_EVT_RCV_2XX;
        return SIP_EVT_RCV_FINAL;
    }
    if (!message.method || !message.req_uri)
        return -1;
    // The exact method, as the transaction kind is chosen: a method that only
    // begins with INVITE must not reach the INVITE machine's rows.
    if (*message.method == "INVITE")
        return SIP_EVT_RCV_INVITE;
    if (*message.method == "ACK")
        return SIP_EVT_RCV_ACK;
    return SIP_EVT_RCV_REQUEST;
}

std::unique_ptr<sip_event> sipevt_from_buffer(std::string_view text)
{
    std::unique_ptr<sip_message> message;
    if (sip_message_init(message) != 0)
        return nullptr;
    if (sip_message_parse(*message, text) != 0) {
        DBG_ERR("message does not parse\n");
        return nullptr;
    }
    const int type = sipevt_classify(*message);
    if (type < 0)
        return nullptr;
    return new_event(type, message);
}

std::unique_ptr<sip_event> sipevt_from_message(std::unique_ptr<sip_message> &message)
{
    if (!message)
        return nullptr;
    const int type = sipevt_classify(*message);
    if (type < 0)
        return nullptr;
    // The sent types follow the received ones in the same order, 16 - 10 = 6 higher: a 2xx goes
    // from 14 to 20. Reordering either group of constants would break this sum.
    return new_event(type + (SIP_EVT_SND_INVITE - SIP_EVT_RCV_INVITE), message);
}

std::unique_ptr<sip_event> sipevt_timer(int type, int txn_id)
{
    std::unique_ptr<sip_event> event(new (std::nothrow) sip_event());
    if (!event)
        return nullptr;
    event->type = type;
    event->txn_id = txn_id;
    return event;
}

// Taking the pointer by value destroys the event, and any message it holds, when the parameter
// ends.
void sipevt_free(std::unique_ptr<sip_event>) {}

void sip_fifo_init(sip_fifo &fifo)
{
    sip_list_init(fifo.list);
    fifo.state = SIP_FIFO_EMPTY;
}

int sip_fifo_add(sip_fifo &fifo, std::unique_ptr<sip_event> &event)
{
    if (fifo.state == SIP_FIFO_FULL || !event)
        return -1;
    // The event is moved only after the checks above, so on -1 the caller can still use or free
    // it.
    sip_list_add(fifo.list, std::move(event), -1);
    // The 1000th event is accepted and marks the queue full; the next is refused until
    // sip_fifo_tryget takes one and sets the state back to holding.
    fifo.state = fifo.list.count() >= SIP_FIFO_MAX ? SIP_FIFO_FULL : SIP_FIFO_HOLDING;
    return 0;
}

int sip_fifo_size(const sip_fifo &fifo) { return fifo.list.count(); }

std::unique_ptr<sip_event> sip_fifo_tryget(sip_fifo &fifo)
{
    if (fifo.state == SIP_FIFO_EMPTY)
        return nullptr;
    std::unique_ptr<sip_event> event = sip_list_take(fifo.list, 0);
    fifo.state = fifo.list.count() > 0 ? SIP_FIFO_HOLDING : SIP_FIFO_EMPTY;
    return event;
}

void sip_fifo_free(sip_fifo &fifo) { sip_fifo_init(fifo); }
