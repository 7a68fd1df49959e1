/*
 * Answers the requests that arrive outside an INVITE: BYE, OPTIONS, INFO, CANCEL, NOTIFY, REFER
 * and MESSAGE. Each handler gets the phone from the transaction, then finds either the call by its
 * dialog or the group and alias by the called user. The outcome goes on as an event to the line's
 * state machine or as a text notice to the UI. BYE, CANCEL and a message-summary NOTIFY are
 * answered first, and a failed answer leaves the line and the UI untouched; INFO and MESSAGE
 * notify the UI before they answer.
 */
#include "sip/nist_callback.h"

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_fsm.h"
#include "line/line_io.h"
#include "line/line_text.h"
#include "parser/sip_message.h"
#include "parser/sip_util.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "phone/media.h"
#include "phone/phone.h"
#include "phone/phone_search.h"
#include "sip/alias.h"
#include "sip/group.h"
#include "sip/sip_transfer.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_response.h"
#include "transaction/sip_transaction.h"
#include "ui/ccp.h"
#include "ui/ui_text.h"

// The number shown for an INFO that has no body but a telephone-event content type. One counter
// serves all calls and stays within 0 to 9.
int info_dtmf_counter = 0;

namespace {

// Compared as a prefix, so parameters after the media type do not prevent a match.
constexpr std::string_view TELEPHONE_EVENT = "audio/telephone-event";
constexpr const char *MWI_DATE_FORMAT = "%a,  %d  %b  %Y  %H:%M:%S GMT";

int call_end_event() { return cmdline.gateway == 0 ? LNE_CALL_END : LNE_CALL_END_GW; }

// The group whose account has an identity of exactly `user`.
group *group_of_user(phone &ph, const sip_str *user)
{
    // The matcher takes a C string, so the user is copied into a terminated one that outlives the
    // search.
    const std::string text = user ? std::string(*user) : std::string();
    return user ? ph.groups.find_if<const char, group_match_contact_user>(text.c_str()) : nullptr;
}

// The group of a request's called user, with the debug line of what is missing.
group *group_of_called(phone &ph, const sip_str *user)
{
    if (!user) {
        DBG_ERR("user name not found!\n");
        return nullptr;
    }
    group *g = group_of_user(ph, user);
    if (!g)
        DBG_ERR("no group match the user name!\n");
    return g;
}

// A null group or user gives null, so callers can pass on the result of an earlier lookup
// unchecked.
alias *alias_of_user(group *g, const sip_str *user)
{
    const std::string text = user ? std::string(*user) : std::string();
    return g && user ? g->aliases.find_if<const char, alias_match_contact_user>(text.c_str()) : nullptr;
}

// The call record of a waiting call that its caller cancelled.
void cancelled_waiting_cdr(phone &ph, call *c, const sip_message &cancel, line *l)
{
    // Both names are read from the call record, so this has to run before the call is released.
    const std::string user = call_remote_username(c);
    const std::string name = call_remote_display_name(c);
    if (ui_mode == UI_MODE_CCP) {
        const std::span<char> buf = ui_text_buffer();
        ccp_format_cdr_info(buf, "IN", user.c_str(), name.c_str(), 0, 0);
        (void)line_ui_send(l, buf.data());
        return;
    }
    if (ui_mode != UI_MODE_PLAIN)
        return;
    // The group is looked up by the caller's user, with the first group as fallback, while the
    // alias comes from the user the CANCEL was addressed to. Without an alias no record is sent.
    const sip_str remote(user);
    group *g = group_of_user(ph, &remote);
    if (!g)
        g = ph.groups.first();
    alias *a = alias_of_user(g, sipmsg_request_user(&cancel));
    if (!a)
        return;
    const std::string shown = ui_safe_text(user, NIST_UI_VALUE_MAX);
    const std::string named = ui_safe_text(name, NIST_UI_VALUE_MAX);
    // The UI number is one below the alias index: index 3 is shown as #2.
    if (cmdline.mul_svr)
        (void)line_ui_sendf(l, "CDR I #%d%s \"%s\" %d %d", a->index - 1, shown.c_str(), named.c_str(), 0, 0);
    else
        (void)line_ui_sendf(l, "CDR I %s \"%s\" %d %d", shown.c_str(), named.c_str(), 0, 0);
}

// The text after the first `mark` of a line, leading blanks skipped.
std::string_view value_after(std::string_view line, char mark)
{
    // For "Signal= 5" and '=' the result is "5". A missing mark, or nothing but blanks after it,
    // gives an empty view, which info_notice treats as no notice. The view points into the line
    // and lives no longer than the body text.
    const size_t at = line.find(mark);
    if (at == std::string_view::npos)
        return {};
    std::string_view v = line.substr(at + 1);
    while (!v.empty() && v.front() == ' ')
        v.remove_prefix(1);
    return v;
}

bool begins(std::string_view text, std::string_view prefix)
{
    // The length test comes first so that a text shorter than the prefix can never match.
    return text.size() >= prefix.size() && sip_strncasecmp(text, prefix, prefix.size()) == 0;
}

// The notice of one body line, or nothing.
std::optional<std::string> info_notice(std::string_view line)
{
    auto shown = [](std::string_view v) { return ui_safe_text(v, NIST_UI_VALUE_MAX); };
    // "Signal=5" becomes "DTMF 5". A keyword without a value gives nothing, so parse_sip_body goes
    // on to the next line.
    if (begins(line, "signal")) {
        const std::string_view v = value_after(line, '=');
        return v.empty() ? std::nullopt : std::optional<std::string>("DTMF " + shown(v));
    }
    if (begins(line, "calling-number")) {
        const std::string_view v = value_after(line, ':');
        return v.empty() ? std::nullopt : std::optional<std::string>("SCRI " + shown(v) + " pending");
    }
    if (begins(line, "stop CallWaitingTone"))
        return "SCRI";
    if (begins(line, "PTT")) {
        const std::string_view v = value_after(line, '=');
        return v.empty() ? std::nullopt : std::optional<std::string>("PTT " + shown(v));
    }
    return std::nullopt;
}

}  // namespace

void parse_sip_body(const sip_body &body, line *l)
{
    // The INFO handler passes the call's line unchecked and relies on this test for a call without
    // one.
    if (!body.text || !l)
        return;
    std::string_view rest = *body.text;
    // At most one notice is sent per body. With "Signal=5\r\nDuration=160\r\n" the first pass cuts
    // at offset 8, sends "DTMF 5" and returns, so the second line is never looked at.
    for (bool first = true; !rest.empty(); first = false) {
        const size_t cr = rest.find('\r');
        // A last line without carriage return counts only when it is the only one.
        if (cr == std::string_view::npos && !first)
            return;
        // Without a carriage return the count is npos, and substr then takes the whole rest.
        const std::string_view line_text = rest.substr(0, cr);
        rest = cr == std::string_view::npos ? std::string_view() : rest.substr(cr + 1);
        if (!rest.empty() && rest.front() == '\n')
            rest.remove_prefix(1);
        if (std::optional<std::string> notice = info_notice(line_text)) {
            (void)line_ui_send(l, notice->c_str());
            return;
        }
    }
}

// Returns 1 for refer, 2 for message-summary and -1 for anything else or a missing header. Refer
// is matched as a prefix, so a value such as "refer;id=7" counts, while message-summary must be
// the whole value.
int get_header_byname(const sip_message *message, const char *name)
{
    sip_header *h = nullptr;
    if (sip_message_header_get_byname(message, name, 0, h) < 0 || !sip_header_get_value(h))
        return -1;
    const std::string &value = *sip_header_get_value(h);
    if (begins(value, "refer")) {
        DBG("event is refer\n");
        return 1;
    }
    if (sip_strcasecmp(value, "message-summary") == 0) {
        DBG("event is message-summary\n");
        return 2;
    }
    return -1;
}

// The "0" keeps the field in place in the blank-separated MSG notice when the header is absent.
std::string message_id_or_zero(const sip_message *message)
{
    sip_header *h = nullptr;
    if (sip_message_header_get_byname(message, "Message-ID", 0, h) < 0 || !sip_header_get_value(h))
        return "0";
    return *sip_header_get_value(h);
}

void nist_bye_received(int, sip_transaction *txn, sip_message *bye)
{
    phone *ph = txn_phone(txn);
    // ct_bye_received gets the BYE first; if it takes it, nothing more is done or answered here.
    if (!ph || !bye || ct_bye_received(ph, txn, bye))
        return;
    call *c = phone_search_call_by_dialog_uas(ph, bye);
    // A BYE that matches no dialog gets 481, except with --pmode 1, where it is accepted with 200.
    if (!c) {
        (void)sipmsg_respond(*ph, txn, *bye, cmdline.pmode == 1 ? 200 : 481, {"build response message!"});
        return;
    }
    if (sipmsg_respond(*ph, txn, *bye, 200, {"build response message."}) != 0)
        return;
    line *l = call_line(c);
    if (!l)
        return;
    // The line's current call is ended by its state machine, through the event. Any other call on
    // the line is cleaned up below without disturbing the current one.
    if (l->call == c) {
        (void)line_post_event(l, call_end_event());
        if (l->pending.take(c))
            line_show_pending_call(l);
        return;
    }
    (void)phone_close_media(ph, c);
    // The call leaves the pending list before it is released, or the list would keep a pointer to
    // a released call. In HOLDING it is only marked, and the mark must be set before the refresh
    // is posted.
    if (l->nm_state != LINE_STATE_HOLDING) {
        (void)l->pending.take(c);
        phone_release_call(ph, c);
    } else {
        c->bye_received = 1;  // the held call HOLDING ends on the refresh
    }
    (void)line_post_event(l, LNE_REFRESH);
}

// Needs no call or dialog. The lambda adds the Allow header to the response while it is being
// built.
void nist_options_received(int, sip_transaction *txn, sip_message *options)
{
    phone *ph = txn_phone(txn);
    if (!ph || !options)
        return;
    (void)sipmsg_respond(*ph, txn, *options, 200, {"build options response error!", "something is wrong!"}, true,
                  [](sip_message &r) { (void)sip_message_set_allow(r, SIPMSG_ALLOW); });
}

void nist_info_received(int, sip_transaction *txn, sip_message *info)
{
    DBG("sip info received\n");
    phone *ph = txn_phone(txn);
    if (!ph || !info)
        return;
    call *c = phone_search_call_by_dialog_uas(ph, info);
    if (!c) {
        (void)sipmsg_respond(*ph, txn, *info, 481, {"build response message!"});
        return;
    }
    // A body is searched for known lines; the content type alone matters only when there is no
    // body.
    sip_body *body = nullptr;
    if (sip_message_get_body(info, 0, body) >= 0) {
        parse_sip_body(*body, call_line(c));
    } else {
        std::string type;
        if (info->content_type && sip_content_type_to_str(info->content_type.get(), type) == 0 &&
            begins(type, TELEPHONE_EVENT)) {
            DBG("should generate DTMF!\n");
            (void)line_ui_sendf(call_line(c), "DTMF %d", info_dtmf_counter);
            // After 9 the counter goes back to 0: (9 + 1) % 10 = 0.
            info_dtmf_counter = (info_dtmf_counter + 1) % 10;
        }
    }
    (void)sipmsg_respond(*ph, txn, *info, 200, {"build response message."});
}

// A CANCEL takes two answers: 200 on its own transaction, then 487 on that of the INVITE it
// cancels. If either fails, the call and the line stay as they are.
void nist_cancel_received(int, sip_transaction *txn, sip_message *cancel)
{
    phone *ph = txn_phone(txn);
    if (!ph || !cancel)
        return;
    call *c = phone_search_call_by_dialog_uas(ph, cancel);
    if (!c) {
        (void)sipmsg_respond(*ph, txn, *cancel, 481, {"build response error!"});
        return;
    }
    if (sipmsg_respond(*ph, txn, *cancel, 200, {"build response error!"}) != 0)
        return;
    // The 487 carries the dialog's local tag in To, so that the caller can match it to the
    // responses already sent. Without an INVITE transaction this step is skipped and the call
    // still ends.
    if (c->inv_txn && c->inv_txn->request) {
        const std::string tag = c->dialog ? c->dialog->local_tag : std::string();
        if (sipmsg_respond(*ph, c->inv_txn, *c->inv_txn->request, 487, {"build_response 487 error!"}, false,
                    [&tag](sip_message &r) { (void)sipmsg_add_to_tag(r, tag); }) != 0)
            return;
    }
    line *l = call_line(c);
    if (!l)
        return;
    if (l->call == c) {
        (void)line_post_event(l, call_end_event());
        // The event may already have detached the call from the line. Testing again avoids
        // releasing it twice.
        if (l->call == c)
            phone_release_call(ph, c);
        return;
    }
    // The record reads the caller's names from the call, so it must come before the release.
    cancelled_waiting_cdr(*ph, c, *cancel, l);
    phone_release_call(ph, c);
    (void)line_post_event(l, LNE_REFRESH);
}

// Returns -1 for a missing body, a malformed line or an unknown user, and 0 otherwise, even if the
// UI was told nothing. The NOTIFY handler has already sent its 200 and ignores the result.
int process_notify_for_message_summary(int, sip_transaction *txn, sip_message *notify)
{
    phone *ph = txn_phone(txn);
    sip_body *body = nullptr;
    if (!ph || sip_message_get_body(notify, 0, body) < 0 || !body->text) {
        DBG_ERR("no body!\n");
        return -1;
    }
    std::string_view rest = *body->text;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == '\r' ||
                             rest.front() == '\n'))
        rest.remove_prefix(1);
    // -1 means the body did not say, which is kept apart from a stated 0 or "no".
    int count = -1;
    int waiting = -1;
    for (size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
        const std::string_view line_text = rest.substr(0, lf);
        rest.remove_prefix(lf + 1);
        if (begins(line_text, "Voice-Message") || begins(line_text, "Voicemail")) {
            // The count is the number between the colon and the slash: "Voice-Message: 2/8 (0/2)"
            // gives 2. Without a slash the whole summary is dropped.
            const size_t colon = line_text.find(':');
            const size_t slash = colon == std::string_view::npos ? colon : line_text.find('/', colon);
            if (slash == std::string_view::npos)
                return -1;
            count = sip_atoi(sip_trim_view(line_text.substr(colon + 1, slash - colon - 1)));
            // Reading can stop here because Messages-Waiting is used only when no count was found.
            break;
        }
        if (begins(line_text, "Messages-Waiting")) {
            const size_t colon = line_text.find(':');
            if (colon == std::string_view::npos)
                return -1;
            waiting = begins(sip_trim_view(line_text.substr(colon + 1)), "yes") ? 1 : 0;
        }
    }
    DBG("msg count: %d\n", count);
    const sip_str *user = sipmsg_request_user(notify);
    group *g = group_of_called(*ph, user);
    if (!g)
        return -1;
    line *l = g->lines.first();
    if (ui_mode != UI_MODE_PLAIN || !l)
        return 0;
    // A bare "yes" gives "MWI1", a bare "no" or a count of 0 gives "MWI", and a count of 3 gives
    // "MWI3", but only if the phone's mwi is set. If the body stated neither, nothing is sent.
    std::string word;
    if (count == -1 && waiting == 1)
        word = "MWI1";
    else if ((count == -1 && waiting == 0) || count == 0)
        word = "MWI";
    else if (count > 0 && ph->mwi)
        word = "MWI" + std::to_string(count);
    if (word.empty())
        return 0;
    if (!cmdline.mul_svr) {
        (void)line_ui_send(l, word.c_str());
        return 0;
    }
    // With several servers the word needs its line number: alias index 2 and a count of 3 give
    // "LINE1 MWI3". Without a matching alias the notice is dropped.
    if (alias *a = alias_of_user(g, user))
        (void)line_ui_sendf(l, "LINE%d %s", a->index - 1, word.c_str());
    return 0;
}

void nist_notify_received(int slot, sip_transaction *txn, sip_message *notify)
{
    phone *ph = txn_phone(txn);
    if (!ph || !notify)
        return;
    const int event = get_header_byname(notify, "event");
    if (event == 2) {
        // Starts empty so that a failed localtime_r still leaves a terminated string for the
        // header.
        char date[64] = "";
        const time_t now = sipmsg_time();
        tm local{};
        if (localtime_r(&now, &local))
            (void)strftime(date, sizeof date, MWI_DATE_FORMAT, &local);
        if (sipmsg_respond(*ph, txn, *notify, 200, {"build options response error!"}, false,
                    [&date](sip_message &r) { (void)sip_message_set_header(r, "Date", date); }) == 0)
            (void)process_notify_for_message_summary(slot, txn, notify);
        return;
    }
    if (event != 1)
        return;
    (void)sipmsg_respond(*ph, txn, *notify, 200, {"build options response error!"}, true);
    // Runs after the 200 has been tried, whatever its outcome, unlike the message-summary branch
    // above.
    notify_refer_process(ph, notify);
}

// The early returns of -1 all come before any answer is sent, so the caller can still reply with
// 400.
int message_process(sip_transaction *txn, sip_message *message)
{
    phone *ph = txn_phone(txn);
    const sip_str *user = sipmsg_request_user(message);
    group *g = ph ? group_of_called(*ph, user) : nullptr;
    if (!g)
        return -1;
    line *l = g->lines.first();
    if (!l) {
        DBG_ERR("no line found!\n");
        return -1;
    }
    sip_body *body = nullptr;
    if (sip_message_get_body(message, 0, body) < 0 || !body->text)
        return -1;
    // Cut here and again once the notice is complete: the prefix takes up room too, so a text
    // already at the limit loses its tail.
    const std::string text(body->text->substr(0, NIST_MESSAGE_TEXT_MAX));  // what reaches the UI
    DBG("message: %s\n", text.c_str());
    alias *a = alias_of_user(g, user);
    // The Call-ID goes out as a separate notice, ahead of the MSG it belongs to.
    if (const sip_call_id *id = sip_message_get_call_id(message); id && id->number)
        (void)line_ui_sendf(l, "CALLID%s", ui_safe_text(*id->number, NIST_UI_VALUE_MAX).c_str());
    const sip_str *from_user = sipmsg_from_user(message);
    const std::string from = ui_safe_text(from_user ? *from_user : std::string(), NIST_UI_VALUE_MAX);
    const std::string id = ui_safe_text(message_id_or_zero(message), NIST_UI_VALUE_MAX);
    std::string notice = "MSG";
    // With several servers the number is the alias index less one, or 0 without an alias. With
    // several numbers it is the contact index plus one, or 1 without a contact. The server setting
    // wins if both are on.
    if (cmdline.mul_svr || cmdline.mul_num) {
        int index = 1;
        if (cmdline.mul_svr) {
            index = a ? a->index - 1 : 0;
        } else {
            contact *c = get_contact_from_received_msg(message, a);
            DBG("lpst_contact=%p\n", static_cast<void *>(c));
            index = c ? c->index + 1 : 1;
        }
        notice += "#" + std::to_string(index);
    }
    // The text goes last because it may contain blanks itself. A message "hi" from user 100
    // without a Message-ID reads "MSG 100 0 hi", or "MSG#2 100 0 hi" with number 2.
    notice += " " + from + " " + id + " " + text;
    (void)line_ui_send(l, notice.substr(0, NIST_MESSAGE_TEXT_MAX).c_str());
    return sipmsg_respond(*ph, txn, *message, 200, {"build invite response error!"}, true);
}

void nist_unknown_request_received(int, sip_transaction *txn, sip_message *request)
{
    phone *ph = txn_phone(txn);
    if (!ph || !request)
        return;
    int result = 0;
    if (sipmsg_method_begins(request, "REFER")) {
        result = refer_process(app_of(ph), request, txn);
    } else if (sipmsg_method_begins(request, "MESSAGE")) {
        result = message_process(txn, request);
    } else {
        return;
    }
    // For a MESSAGE this covers an unknown user, a group without lines and a missing text body.
    if (result < 0)
        (void)sipmsg_respond(*ph, txn, *request, 400, {"build invite response error!"}, true);
}
