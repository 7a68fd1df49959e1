/*
 * Finds the alias, line, call or transfer session that a transaction, message or call belongs to
 * by walking the phone's groups and their lists. Three templates hold the loops for accounts,
 * calls and sessions, and the public functions pick the key type and the comparison function; the
 * line search has its own loop. The comparisons follow the strcmp convention, where 0 means a
 * match. Nothing is changed or handed over: the result is a pointer to a record that stays in its
 * list, or null.
 */
#include "phone/phone_search.h"

#include "core/log.h"
#include "line/line.h"
#include "phone/call.h"
#include "phone/ct_session.h"
#include "phone/phone.h"
#include "sip/alias.h"
#include "sip/group.h"

// Match is a template argument, so each comparison gets its own copy of the loop. Among the
// searches here only this one logs a miss.
template <int (*Match)(alias *, sip_transaction *)>
static alias *phone_search_alias(phone *p, sip_transaction *txn)
{
    for (group *g : p->groups)
        if (alias *a = g->aliases.find_if<sip_transaction, Match>(txn))
            return a;
    DBG_ERR("alias not found!");
    return nullptr;
}

// Each line's current call, then its pending calls.
template <typename K, int (*Match)(call *, K *)>
static call *phone_search_call(phone *p, K *key)
{
    for (group *g : p->groups)
        for (line *l : g->lines) {
            // A line may have no current call, so that is tested before Match sees it. The current
            // call is compared directly because it is a single pointer, while the pending calls go
            // through their list's find_if.
            if (l->call && Match(l->call, key) == 0) {
                DBG("match current call %p to %p", static_cast<void *>(l->call), static_cast<void *>(key));
                return l->call;
            }
            if (call *c = l->pending.find_if<K, Match>(key))
                return c;
        }
    return nullptr;
}

template <typename K, int (*Match)(ct_session *, K *)>
static ct_session *phone_search_session(phone *p, K *key)
{
    // A null phone or key gives null here; the other searches use the phone unchecked, so their
    // callers must pass one.
    if (!p || !key)
        return nullptr;
    for (group *g : p->groups)
        for (line *l : g->lines)
            if (ct_session *s = l->ct_sessions.find_if<K, Match>(key))
                return s;
    return nullptr;
}

line *phone_search_line_by_inv_trans(phone *p, sip_transaction *txn)
{
    // This compares whole lines, so the result is the line and not its call;
    // phone_search_call_by_inv_trans gives the call.
    for (group *g : p->groups)
        if (line *l = g->lines.find_if<sip_transaction, line_inv_trans_cmp>(txn))
            return l;
    return nullptr;
}

alias *phone_search_alias_by_transaction(phone *p, sip_transaction *txn)
{
    return phone_search_alias<alias_match_reg_trans>(p, txn);
}

alias *phone_search_alias_by_inv_transaction(phone *p, sip_transaction *txn)
{
    return phone_search_alias<alias_match_inv_trans>(p, txn);
}

alias *phone_search_alias_by_sub_trans(phone *p, sip_transaction *txn)
{
    return phone_search_alias<alias_match_sub_trans>(p, txn);
}

alias *phone_search_alias_by_bye_transaction(phone *p, sip_transaction *txn)
{
    return phone_search_alias<alias_match_bye_trans>(p, txn);
}

call *phone_search_call_by_reinv_trans(phone *p, sip_transaction *txn)
{
    return phone_search_call<sip_transaction, call_search_reinv_trans_cmp>(p, txn);
}

call *phone_search_call_by_inv_trans(phone *p, sip_transaction *txn)
{
    return phone_search_call<sip_transaction, call_search_inv_trans_cmp>(p, txn);
}

call *phone_search_call_by_dialog_uas(phone *p, sip_message *request)
{
    // The key is the message itself, as a request is matched by its dialog and not by a
    // transaction.
    return phone_search_call<sip_message, call_dialog_uas_cmp>(p, request);
}

call *phone_search_call_by_dialog_uac(phone *p, sip_message *response)
{
    return phone_search_call<sip_message, call_dialog_uac_cmp>(p, response);
}

ct_session *phone_search_session_by_inv_trans(phone *p, sip_transaction *txn)
{
    return phone_search_session<sip_transaction, ct_session_inv_trans_cmp>(p, txn);
}

ct_session *phone_search_session_by_dialog_uac(phone *p, sip_message *response)
{
    return phone_search_session<sip_message, ct_session_cmp_dialog_uac>(p, response);
}

ct_session *phone_search_session_by_dialog_uas(phone *p, sip_message *request)
{
    return phone_search_session<sip_message, ct_session_cmp_dialog_uas>(p, request);
}

ct_session *phone_search_session_by_call(phone *p, call *c)
{
    // The key is a call from the phone's own records, and a null call gives null through the check
    // in the template.
    return phone_search_session<call, ct_session_call_cmp>(p, c);
}
