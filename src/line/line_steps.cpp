/*
 * Moves calls between a line's current slot, its pending queue and a transfer session, and tells
 * the active UI mode about each move. A take-back picks a pending call, makes it current, answers
 * or retrieves it and then shows it as talking. A hang-up reads number and name, stamps the end
 * time, sends the record and only then hands the call to its session or says BYE. These steps
 * share the line's call, pending, flash_kind, flash_callid and transfer_mode fields, so the order
 * of the writes matters.
 */
#include "line_steps.h"

#include <string>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_io.h"
#include "line/line_text.h"
#include "parser/sip_uri.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/ct_session.h"
#include "phone/phone.h"
#include "phone/phone_search.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/sipmsg.h"
#include "transaction/sip_dialog.h"

namespace {

void send_all(line *l, std::initializer_list<const char *> texts)
{
    for (const char *t : texts)
        (void)line_ui_send(l, t);
}

}  // namespace

bool ui_is_plain() { return ui_mode == UI_MODE_PLAIN; }
bool ui_is_ccp() { return ui_mode == UI_MODE_CCP; }
bool ui_is_old() { return ui_mode == UI_MODE_OLD; }

void ui_every(line *l, std::initializer_list<const char *> texts) { send_all(l, texts); }

int64_t line_now() { return static_cast<int64_t>(sipmsg_time()); }

phone *line_phone(line *l) { return l ? phone_of(l) : nullptr; }

// The caller must already have taken `c` off the pending queue, since a failed retrieve pushes it
// back and would otherwise list it twice.
int line_take_up(line *l, call *c, const char *failure)
{
    phone *ph = line_phone(l);
    // phone_connect and phone_reinvite are passed the line and not the call, so the call has to be
    // current before either runs.
    l->call = c;
    if (c->kind == CALL_KIND_WAITING) {
        // Only a waiting call gets a new start; a retrieved call keeps its old one, so its
        // duration also counts the time on hold.
        c->start = line_now();
        (void)phone_connect(ph, l);
    } else if (phone_reinvite(ph, l, REINV_RETRIEVE) != 0) {
        DBG("%s\n", failure);
        l->call = nullptr;
        l->pending.push_front(c);
        return -1;
    }
    // Set last because the branch above depends on the old kind, and a call that goes back to
    // pending must keep it.
    c->kind = CALL_KIND_NORMAL;
    return 0;
}

void line_show_talking(line *l, const std::string &number, const std::string &name, bool final_newline)
{
    if (ui_is_plain())
        (void)line_ui_send(l, "ss");
    line_show_call_state(l, number, name, final_newline);
}

void line_show_call_state(line *l, const std::string &number, const std::string &name, bool final_newline)
{
    const int64_t duration = l->call ? line_now() - l->call->start : 0;
    if (ui_is_plain()) {
        (void)line_ui_sendf(l, "callstate %s,%s,%lld", number.c_str(), name.c_str(), static_cast<long long>(duration));
    } else if (ui_is_ccp()) {
        // This overwrites the info text from its beginning, so it must run before
        // line_show_pending_call, which appends the pending entry to the same text.
        line_ccp_set(l, "number: %s\nname: %s\nduration: %lld%s", number.c_str(), name.c_str(),
                     static_cast<long long>(duration), final_newline ? "\n" : "");
    }
    line_show_pending_call(l);
    line_notify_identity(l, "USED", number.c_str());
}

contact *line_flash_contact(line *l)
{
    group *g = line_group(l);
    if (cmdline.mul_svr) {
        if (!g)
            return nullptr;
        // The two modes number differently: flash_kind 1 picks the account with index 2 here, but
        // the identity with index 0 below.
        for (alias *a : g->aliases)
            if (a->index == l->flash_kind + 1)
                return a->contacts.first();
        return nullptr;
    }
    if (!l->alias)
        return nullptr;
    int index = l->flash_kind - 1;
    return alias_get_contact_by_index(l->alias, &index);
}

namespace {

// Follows the strcmp convention, 0 for a match; identities are compared by address, not by
// content.
int call_of_identity(call *c, contact *identity) { return c->contact == identity ? 0 : 1; }

// The pending call a take-back chooses.
call *take_back_choice(line *l)
{
    if (!cmdline.pending_lbc || l->flash_kind == 0)
        return l->pending.pop_front();
    contact *identity = line_flash_contact(l);
    if (!identity)
        return l->pending.pop_front();
    call *c = nullptr;
    // A stored Call-ID takes precedence over the identity and is dropped once it has matched. When
    // neither finds a call the result is nullptr, with no fall back to the front of the queue.
    if (l->flash_callid) {
        c = l->pending.take_if<const char, line_pending_callid_prefix_cmp>(l->flash_callid->c_str());
        if (c)
            l->flash_callid.reset();
    } else {
        c = l->pending.take_if<contact, call_of_identity>(identity);
    }
    l->flash_kind = 0;
    return c;
}

}  // namespace

int line_take_back(line *l)
{
    if (ui_is_old())
        return -1;
    call *c = take_back_choice(l);
    if (!c)
        return -1;
    if (line_take_up(l, c, "reinvite falied") != 0)
        return -1;
    line_show_talking(l, line_remote_number(l), line_remote_name(l), true);
    return 0;
}

bool line_blind_transfer(line *l)
{
    call *held = l->pending.pop_front();
    if (!held)
        return false;
    ct_session *s = ct_session_new(l);
    // The session is created before the REFER goes out, so a failure there stops the transfer with
    // nothing sent.
    if (!s || phone_refer(line_phone(l), held, l->dial_number.value_or(""), std::nullopt, std::nullopt) != 0) {
        ct_session_free(s);
        l->pending.push_front(held);
        return false;
    }
    s->role = CT_ROLE_TRANSFEROR;
    s->first_call = held;
    s->state = CT_STATE_WAITING_REFER_RESPONSE;
    l->ct_sessions.push_back(s);
    return true;
}

void line_consultation_hang_up(line *l)
{
    if (l->transfer_mode != 1)
        return;
    if (line_blind_transfer(l))
        line_show_pending_call(l);
    // Cleared whether or not the transfer went through, so a second hang-up does not try it again.
    l->transfer_mode = 0;
}

bool line_leave_call_to_session(line *l, call *c)
{
    ct_session *s = c ? phone_search_session_by_call(line_phone(l), c) : nullptr;
    if (!s)
        return false;
    if (l->call == c)
        l->call = nullptr;
    // Only the end of the first call is posted to the session; a second call just leaves the line.
    if (s->first_call == c)
        (void)ct_session_post(s, CT_EV_FIRST_CALL_END);
    return true;
}

bool line_hang_up_call(line *l)
{
    call *c = l->call;
    // Number and name are read while the call is still current, because line_leave_call_to_session
    // may clear l->call further down.
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    if (c)
        c->end = line_now();
    if (ui_is_plain()) {
        (void)line_ui_send(l, "idle");
        line_show_pending_call(l);
        line_send_cdr_by_dialog(l, c, number, name);
    } else if (ui_is_ccp()) {
        line_send_cdr_by_dialog(l, c, number, name);
        line_show_pending_call(l);
    }
    if (!c)
        return false;
    if (line_leave_call_to_session(l, c))
        return true;
    line_bye_or_release(l, c);
    return false;
}

void line_bye_or_release(line *l, call *c)
{
    if (c && phone_bye(line_phone(l), c) != 0)
        phone_release_call(line_phone(l), c);
}

void line_show_remote_end(line *l)
{
    call *c = l->call;
    const std::string number = line_remote_number(l);
    const std::string name = line_remote_name(l);
    // The record's duration is end less start, so the end is stamped before the record is sent.
    // The call itself stays current here; nothing is released.
    if (c)
        c->end = line_now();
    if (ui_is_plain()) {
        (void)line_ui_send(l, "bz");
        (void)line_ui_send(l, "display CALL END");
        line_send_cdr_by_dialog(l, c, number, name);
    } else if (ui_is_ccp()) {
        line_send_cdr_by_dialog(l, c, number, name);
    } else {
        line_ui_send_in(l, UI_MODE_OLD, {"REASON CALLEND", "hu"});
    }
}

call *line_first_pending(line *l)
{
    call *c = l->pending.first();
    if (!c)
        DBG("No pending call\n");
    return c;
}
