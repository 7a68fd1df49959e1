/*
 * Sets up and tears down the phone record and finds it again from other records. phone_init names
 * the record, prepares its lists with their release functions, makes the transaction context and
 * then connects the callbacks through which that context sends messages, retires transactions and
 * reports received ones. app_of and phone_of search the owner chain by record name, while
 * txn_phone goes through the transaction's instance pointer. phone_free needs the owner still in
 * place, because the resend timers live in the app.
 */
#include "phone/phone.h"

#include <array>
#include <memory>

#include "core/clock.h"
#include "core/log.h"
#include "core/options.h"
#include "sip/ict_callback.h"
#include "sip/invite_process.h"
#include "sip/nict_callback.h"
#include "sip/nist_callback.h"
#include "sip/proxy.h"
#include "sip/send_msg.h"
#include "sip/transport_filter.h"

// The layer keeps the transactions of the killed list: their release frees them.
static int phone_keep_transaction(sip_transaction *) { return 0; }

// The cast is unchecked, so the name "app" must be given only to records of that type.
app *app_of(record_header *record) { return static_cast<app *>(find_owner_by_name(record, "app")); }

phone *phone_of(record_header *record) { return static_cast<phone *>(find_owner_by_name(record, "phone")); }

phone *txn_phone(const sip_transaction *txn)
{
    // static_cast checks nothing, so the instance set on a transaction has to be an app.
    auto *a = txn ? static_cast<app *>(txn_get_instance(txn)) : nullptr;
    return a ? &a->phone : nullptr;
}

int phone_init(phone *p, app *owner)
{
    if (!p)
        return -1;
    // Comes first, because it clears the record and would wipe whatever was set before it.
    record_reset(*p, "phone", owner, record_free_as<phone, phone_free>);
    p->last_traffic = clock_now_sec();
    p->killed.init<phone_keep_transaction>(KLIST_UNSORTED);
    p->groups.init<group_release>(KLIST_UNSORTED);
    p->clients.init<cli_free>(KLIST_UNSORTED);
    p->resend_list.init<resend_msg_destroy>(KLIST_UNSORTED);
    p->rerecv_list.init<rerecv_msg_destroy>(KLIST_UNSORTED);
    if (sip_stack_new(p->stack) != 0) {
        DBG_ERR("\t\tsip stack init error!\n");
        return -1;
    }
    p->stack->no_route = sip_no_route_flag;
    // Has to follow sip_stack_new, since it dereferences p->stack.
    return phone_set_callbacks(p);
}

int phone_free(phone *p)
{
    if (!p)
        return -1;
    p->clients.destroy();
    p->groups.destroy();
    // A kept response's timer goes with it.
    app *a = app_of(p);
    // Popped one by one rather than destroyed as a list, since each item is the argument of a
    // transport_resend timer. Removing the timer first keeps it from firing on a freed item.
    while (resend_msg *r = p->resend_list.pop_front()) {
        if (a)
            (void)ktimer_del(&a->timers, transport_resend, r);
        resend_msg_destroy(r);
    }
    p->rerecv_list.destroy();
    // A phone embedded in the app record is not a heap object of its own, so it must not be
    // deleted.
    if (p->marker == RECORD_MARKER_CREATE)
        delete p;
    return 0;
}

namespace {

// Slots may share a callback, as the 5xx and 6xx ones do.
struct message_slot {
    int slot;
    sip_message_cb callback;
};

// The message slots the phone listens to; the other slots stay empty, so
// their messages are not reported.  Each transaction handler joins this table
// as it is built.
constexpr std::array message_slots{
    message_slot{SIP_SLOT_ICT_1XX_RECEIVED, ict_status_1xx_received},
    message_slot{SIP_SLOT_ICT_2XX_RECEIVED, ict_status_2xx_received},
    message_slot{SIP_SLOT_ICT_3XX_RECEIVED, ict_status_3xx_received},
    message_slot{SIP_SLOT_ICT_4XX_RECEIVED, ict_status_4xx_received},
    message_slot{SIP_SLOT_ICT_5XX_RECEIVED, ict_status_err_received},
    message_slot{SIP_SLOT_ICT_6XX_RECEIVED, ict_status_err_received},
    message_slot{SIP_SLOT_IST_INVITE_RECEIVED, ist_invite_received},
    message_slot{SIP_SLOT_NICT_2XX_RECEIVED, nict_status_2xx_received},
    message_slot{SIP_SLOT_NICT_4XX_RECEIVED, nict_status_4xx_received},
    message_slot{SIP_SLOT_NICT_5XX_RECEIVED, nict_status_err_received},
    message_slot{SIP_SLOT_NICT_6XX_RECEIVED, nict_status_err_received},
    message_slot{SIP_SLOT_NIST_REGISTER_RECEIVED, nist_register_received},
    message_slot{SIP_SLOT_NIST_BYE_RECEIVED, nist_bye_received},
    message_slot{SIP_SLOT_NIST_OPTIONS_RECEIVED, nist_options_received},
    message_slot{SIP_SLOT_NIST_INFO_RECEIVED, nist_info_received},
    message_slot{SIP_SLOT_NIST_CANCEL_RECEIVED, nist_cancel_received},
    message_slot{SIP_SLOT_NIST_NOTIFY_RECEIVED, nist_notify_received},
    message_slot{SIP_SLOT_NIST_UNKNOWN_RECEIVED, nist_unknown_request_received},
};

}  // namespace

int phone_set_callbacks(phone *p)
{
    sip_stack &stack = *p->stack;
    sip_stack_set_send_callback(stack, send_msg);
    for (int kind = 0; kind < SIP_TXN_KINDS; kind++)
        (void)sip_stack_set_kill_callback(stack, kind, kill_transaction);
    for (const message_slot &s : message_slots)
        (void)sip_stack_set_message_callback(stack, s.slot, s.callback);
    return 0;
}
