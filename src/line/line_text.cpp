/*
 * Turns the state of a line and its calls into the texts its UI receives: remote number and name,
 * call records, busy reasons, pending calls and notices per account or identity. Remote names and
 * numbers pass through ui_safe_text before they are put into a message. A call record runs from
 * line_send_cdr_by_dialog through line_send_cdr to the formatter of the active UI mode and then to
 * line_ui_send. Messages are formatted in the storage of ui_text_buffer, while the CCP info text
 * builds up in the line's ccp_info, first set and then appended to.
 */
#include "line/line_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/options.h"
#include "line/line.h"
#include "line/line_io.h"
#include "phone/call.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "transaction/sip_dialog.h"
#include "ui/ccp.h"
#include "ui/ui_text.h"

namespace {

struct busy_reason {
    int status;
    const char *text;
};

// Searched in order; ends with status 0.
constexpr busy_reason busy_reasons[] = {
    {404, "VACANT NUMBER"},
    {408, "NO ANSWER"},
    {484, "PARTIAL DIAL"},
    {0, "LINE BUSY"},
};

// Gives nullptr when the call, its dialog or the remote URI is absent, so callers need a single
// check. The result still belongs to the dialog.
const sip_from *remote_party(const call *c) { return c && c->dialog ? c->dialog->remote_uri.get() : nullptr; }

// The display name without its quotes: what lies between the first quote and
// the next (or the end), or the whole name when it has no quote.
std::string display_name_of(const call *c)
{
    const sip_from *party = remote_party(c);
    if (!party || !party->display_name)
        return {};
    std::string_view name = *party->display_name;
    const size_t open = name.find('"');
    if (open != std::string_view::npos) {
        name.remove_prefix(open + 1);
        // For "Ann Lee" in quotes, the first quote has just been removed and this cuts at the
        // second, leaving Ann Lee. Without a closing quote find gives npos, and substr then keeps
        // the rest.
        name = name.substr(0, name.find('"'));
    }
    return ui_safe_text(name, LINE_NAME_MAX);
}

const char *call_id_of(const call *c) { return c && c->dialog ? c->dialog->call_id.c_str() : ""; }

void ccp_vwrite(line *l, size_t at, const char *fmt, va_list ap)
{
    // Keeps the unsigned subtraction below from wrapping round. The offset equals the full size
    // when line_ccp_append finds no terminator, and then nothing is written. Text that does not
    // fit is cut by vsnprintf.
    if (at >= sizeof l->ccp_info)
        return;
    vsnprintf(l->ccp_info + at, sizeof l->ccp_info - at, fmt, ap);
}

// "LINE%d WORD NUMBER" for a call's account (--mul-svr) or identity
// (--mul-num), with the Call-ID in console-phone mode; false when neither applies.
bool send_identity_notice(line *l, const call *c, const char *word, const std::string &number)
{
    int index;
    // An account with index 2 is announced as LINE1, and so is an identity with index 0. With both
    // options set, a call without an account still falls through to its identity.
    if (cmdline.mul_svr && c && c->alias)
        index = c->alias->index - 1;
    else if (cmdline.mul_num && c && c->contact)
        index = c->contact->index + 1;
    else
        return false;
    if (cmdline.console_phone)
        (void)line_ui_sendf(l, "LINE%d %s %s,%s", index, word, number.c_str(), ui_safe_text(call_id_of(c)).c_str());
    else
        (void)line_ui_sendf(l, "LINE%d %s %s", index, word, number.c_str());
    return true;
}

}  // namespace

std::string line_remote_number(line *l)
{
    if (!l)
        return {};
    const call *c = l->call;
    // Before a dialog exists the dialled number stands in for the remote one, so a call given up
    // early still shows a number. Later pai_number comes first, then rpid_number, then the user
    // name of the remote URI.
    if (!c || !c->dialog)
        return ui_safe_text(l->dial_number.value_or(""));
    if (c->pai_number)
        return ui_safe_text(*c->pai_number);
    if (c->rpid_number)
        return ui_safe_text(*c->rpid_number);
    return call_remote_username(l->call);
}

std::string line_remote_name(line *l)
{
    const call *c = l ? l->call : nullptr;
    // Unlike the number, the name has no substitute before a dialog exists and stays empty.
    if (!c || !c->dialog)
        return {};
    if (c->pai_name)
        return ui_safe_text(*c->pai_name, LINE_NAME_MAX);
    return display_name_of(c);
}

std::string call_remote_username(call *c)
{
    const sip_from *party = remote_party(c);
    if (!party || !party->uri || !party->uri->username)
        return {};
    return ui_safe_text(*party->uri->username);
}

std::string call_remote_display_name(call *c) { return display_name_of(c); }

int line_identity_index(line *l)
{
    if (!l)
        return -1;
    // Takes the line's account, not the call's, and with --mul-svr never tries the identity: a
    // line without an account gives -1 even if --mul-num is set too.
    if (cmdline.mul_svr)
        return l->alias ? l->alias->index - 1 : -1;
    if (cmdline.mul_num)
        return l->call && l->call->contact ? l->call->contact->index + 1 : -1;
    return -1;
}

// The result points into the storage of ui_text_buffer and is not a copy, so send or copy it
// before formatting another text.
const char *line_format_cdr(line *l, const char *direction, const char *number, const char *name, int64_t start,
                            int64_t duration)
{
    const std::span<char> buf = ui_text_buffer();
    const std::string n = ui_safe_text(number ? number : "");
    const std::string m = ui_safe_text(name ? name : "");
    const int index = line_identity_index(l);
    // The index and the number are written without a space between them: an incoming call with
    // index 1, number 200, name Ann, start 1000 and duration 65 gives CDR I #1200 "Ann" 1000 65.
    if (index != -1 && (cmdline.mul_svr || cmdline.mul_num))
        snprintf(buf.data(), buf.size(), "CDR %s #%d%s \"%s\" %" PRId64 " %" PRId64, direction, index, n.c_str(),
                 m.c_str(), start, duration);
    else
        snprintf(buf.data(), buf.size(), "CDR %s %s \"%s\" %" PRId64 " %" PRId64, direction, n.c_str(), m.c_str(),
                 start, duration);
    return buf.data();
}

void line_ui_send_in(line *l, int mode, std::initializer_list<const char *> texts)
{
    if (ui_mode != mode)
        return;
    for (const char *t : texts)
        (void)line_ui_send(l, t);
}

void line_send_cdr(line *l, bool incoming, const std::string &number, const std::string &name, int64_t start,
                   int64_t duration)
{
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_send(l, line_format_cdr(l, incoming ? "I" : "O", number.c_str(), name.c_str(), start, duration));
    } else if (ui_mode == UI_MODE_CCP) {
        const std::span<char> buf = ui_text_buffer();
        ccp_format_cdr_info(buf, incoming ? "IN" : "OUT", number.c_str(), name.c_str(), start, duration);
        (void)line_ui_send(l, buf.data());
    }
}

void line_send_cdr_by_dialog(line *l, const call *c, const std::string &number, const std::string &name)
{
    // Without a call or dialog the record counts as outgoing; without a call its start and
    // duration are also 0.
    const bool incoming = c && c->dialog && c->dialog->type == SIP_DIALOG_CALLEE;
    const int64_t start = c ? c->start : 0;
    // c->end must be stamped before this is reached, as the hang-up steps do: start 1000 and end
    // 1065 give a duration of 65.
    line_send_cdr(l, incoming, number, name, start, c ? c->end - start : 0);
}

void line_notify_identity(line *l, const char *word, const char *number)
{
    if (!l || !(cmdline.mul_svr || cmdline.mul_num))
        return;
    (void)send_identity_notice(l, l->call, word, ui_safe_text(number ? number : ""));
}

const char *line_busy_reason(line *l)
{
    const busy_reason *r = busy_reasons;
    // A last status of 408 stops at "NO ANSWER"; an unlisted one such as 486, or a null line, runs
    // on to the closing entry and gives "LINE BUSY".
    while (r->status && (!l || r->status != l->last_status))
        r++;
    return r->text;
}

void line_show_pending_call(line *l)
{
    if (!l)
        return;
    call *first = l->pending.first();
    // An empty queue is reported as well, with empty values, rather than passed over in silence.
    if (!first) {
        if (ui_mode == UI_MODE_PLAIN) {
            (void)line_ui_send(l, "SCRI");
            (void)line_ui_send(l, "LED:OFF");
        } else if (ui_mode == UI_MODE_CCP) {
            line_ccp_append(l, "pending: \n");
        }
        if (cmdline.mul_svr || cmdline.mul_num)
            (void)line_ui_send(l, "LINEX NOPEND");
        return;
    }
    // With this option every refresh sends NOPEND and then the whole queue, in place of the texts
    // below that show just the first call.
    if (cmdline.pending_lbc) {
        (void)line_ui_send(l, "LINEX NOPEND");
        for (call *c : l->pending)
            (void)line_show_pending_item(c, l);
        return;
    }
    const std::string number = call_remote_username(first);
    if (ui_mode == UI_MODE_PLAIN) {
        (void)line_ui_sendf(l, "SCRI %s pending", number.c_str());
        (void)line_ui_send(l, "LED:ON");
    } else if (ui_mode == UI_MODE_CCP) {
        line_ccp_append(l, "pending: %s\n", number.c_str());
    }
}

int line_show_pending_item(call *c, line *l)
{
    if (!c || !l)
        return 0;
    const char *word = c->kind == CALL_KIND_WAITING ? "INCOMING" : "PENDING";
    if (send_identity_notice(l, c, word, call_remote_username(c)))
        return 0;
    // Reached only when no account or identity notice was sent, so a call is never announced
    // twice.
    if (cmdline.p2p && !c->alias)
        (void)line_ui_sendf(l, "LINE1 %s P2P", word);
    return 0;
}

void line_ccp_set(line *l, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    ccp_vwrite(l, 0, fmt, ap);
    va_end(ap);
}

void line_ccp_append(line *l, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // strnlen finds the end of the present text without reading past the array, so the new text
    // overwrites the old terminator.
    ccp_vwrite(l, strnlen(l->ccp_info, sizeof l->ccp_info), fmt, ap);
    va_end(ap);
}

int line_ui_sendf(line *l, const char *fmt, ...)
{
    const std::span<char> buf = ui_text_buffer();
    va_list ap;
    va_start(ap, fmt);
    // An argument must not point into this same buffer, because vsnprintf is undefined when source
    // and destination overlap. Longer text is cut to the buffer's size.
    vsnprintf(buf.data(), buf.size(), fmt, ap);
    va_end(ap);
    return line_ui_send(l, buf.data());
}
