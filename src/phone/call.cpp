/*
 * Creates, matches and tears down the call records of a line. call_create allocates a record and
 * sets the marker that later makes call_free delete it; a record prepared by call_init alone keeps
 * its storage and has its owned members reset instead. call_free unhooks the record from its line
 * and contact before it releases anything, so the line must still be reachable then.
 */
#include "phone/call.h"

#include <memory>
#include <new>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_io.h"
#include "phone/ct_session.h"
#include "sip/contact.h"

int call_init(call *c, line *owner)
{
    if (!c)
        return -1;
    record_reset(*c, "call", owner, record_free_as<call, call_free>);
    c->te_payload = cmdline.dtmf;
    return 0;
}

call *call_create(line *owner)
{
    auto *c = new (std::nothrow) call;
    if (!c)
        return nullptr;
    call_init(c, owner);
    // Set after call_init, because the reset there clears the record and call_free would then not
    // delete it.
    c->marker = RECORD_MARKER_CREATE;
    if (owner) {
        line_ui_send(owner, "T_OB_DTMF 0");
        owner->i_count++;
    }
    return c;
}

line *call_line(call *c) { return c ? static_cast<line *>(find_owner_by_name(c, "line")) : nullptr; }

int call_free(call *c)
{
    if (!c)
        return -1;
    // Nothing keeps pointing at a freed call: not the line, not its lists,
    // not a transfer session.
    if (auto *l = static_cast<line *>(find_owner_by_name(c, "line"))) {
        // Dropped even when c is not the line's current call; phone_release_call saves the text
        // around call_free for a cancelled call.
        l->rpid.reset();
        if (l->call == c)
            l->call = nullptr;
        (void)l->pending.take(c);
        (void)l->cancelled.take(c);
        ct_session_forget_call(c);
    }
    if (c->contact) {
        // Balances the increment in phone_invite; phone_cancel clears contact itself, so the count
        // drops once.
        c->contact->active_calls--;
        c->contact = nullptr;
    }
    if (c->marker == RECORD_MARKER_CREATE) {
        delete c;
        return 0;
    }
    c->pai_number.reset();
    c->pai_name.reset();
    c->dialog.reset();
    c->remote_sdp.reset();
    c->local_sdp.reset();
    c->authorization.reset();
    c->proxy_authorization.reset();
    c->rpid_number.reset();
    c->forwarded_number.reset();
    return 0;
}

int call_ptr_cmp(call *c, call *key) { return c == key ? 0 : 1; }

int call_search_reinv_trans_cmp(call *c, sip_transaction *txn)
{
    if (c->reinv_txn != txn)
        return 1;
    DBG("match a call %p to %p", static_cast<void *>(c), static_cast<void *>(txn));
    return 0;
}

int call_search_inv_trans_cmp(call *c, sip_transaction *txn)
{
    if (c->inv_txn != txn)
        return 1;
    DBG("match a call %p to %p", static_cast<void *>(c), static_cast<void *>(txn));
    return 0;
}

int call_dialog_uas_cmp(call *c, sip_message *request)
{
    // A call that has no dialog yet does not match.
    return c->dialog && dialog_match_as_uas(*c->dialog, *request) == 0 ? 0 : 1;
}

int call_dialog_uac_cmp(call *c, sip_message *response)
{
    return c->dialog && dialog_match_as_uac(*c->dialog, *response) == 0 ? 0 : 1;
}

int call_any_cmp(call *, call *) { return 0; }
