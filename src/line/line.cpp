/*
 * Sets up and releases line records and supplies the small callbacks that test lines or choose one
 * for a call. Tests such as line_busy_check answer 0 when the line fits. The choosing callbacks
 * return 0 for every line and keep their candidate in `best`, so it must start as null and is
 * final only after all lines were visited. Choices rest on the line's state, its two flags, its
 * use count and its prefixes.
 */
#include "line/line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/log.h"
#include "core/options.h"
#include "phone/call.h"
#include "phone/ct_session.h"
#include "sip/group.h"
#include "transaction/sip_dialog.h"

group *line_group(line *l) { return l ? static_cast<group *>(find_owner_by_name(l, "group")) : nullptr; }

int line_init(line *l, group *owner)
{
    if (!l)
        return -1;
    record_reset(*l, "line", owner, record_free_as<line, line_free>);
    // line_idle does not accept LINE_STATE_IDLE_ERROR, so hunting passes over a new line until its
    // state changes; line_not_idle_p2p does accept it.
    l->nm_state = ui_mode == UI_MODE_CCP && operation_mode == 2 ? LINE_STATE_START_IN_PROGRESS
                                                                : LINE_STATE_IDLE_ERROR;
    if (sdpneg_init(l->sdpneg) != 0) {
        DBG_ERR("rfc3264 init error!\n");
        return -1;
    }
    l->pending.init<call_free, call_any_cmp>(KLIST_UNSORTED);
    l->cancelled.init<call_free>(KLIST_UNSORTED);
    l->ct_sessions.init<ct_session_free>(KLIST_UNSORTED);
    return 0;
}

line *line_create(group *owner)
{
    auto *l = new (std::nothrow) line;
    if (!l) {
        LOG_ALWAYS_ERR("line create, malloc fail! %m\n");
        fprintf(stderr, "%s %s(): %d", __FILE__, "line_create", __LINE__);
        // Running out of memory ends the process, so a null result from this function means that
        // line_init failed.
        exit(-1);
    }
    if (line_init(l, owner) < 0) {
        // A plain delete is used because line_init can fail before the lists are initialised, and
        // line_free would destroy them.
        delete l;
        return nullptr;
    }
    // Marks the record as heap-allocated here. line_free deletes only such lines; one set up by
    // line_init alone has its contents released but keeps its memory.
    l->marker = RECORD_MARKER_CREATE;
    return l;
}

int line_free(line *l)
{
    if (!l)
        return -1;
    l->ct_sessions.destroy();
    l->pending.destroy();
    l->cancelled.destroy();
    l->sdpneg.reset();
    if (l->marker == RECORD_MARKER_CREATE)
        delete l;
    return 0;
}

int line_prefix_compare(const char *prefix, const char *number)
{
    if (!prefix || !number)
        return -1;
    // Only the prefix's length is compared: "12" against "1234" gives 0, "13" gives 1. A number
    // shorter than the prefix does not match, and an empty prefix matches every number.
    const int r = strncmp(prefix, number, strlen(prefix));
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
}

int line_clear_count_cb(line *l, void *)
{
    l->i_count = 0;
    return 0;
}

// Gives 1 for a line in the HWF state, the reverse of the 0-for-match used by line_inv_trans_cmp.
int line_hwf_cmp(line *l, void *) { return l->nm_state == LINE_STATE_HWF ? 1 : 0; }

int line_call_dialog_match_uac(line *l, sip_message *response)
{
    return l->call && l->call->dialog && dialog_match_as_uac(*l->call->dialog, *response) == 0 ? 0 : 1;
}

int line_inv_trans_cmp(line *l, sip_transaction *txn) { return l->call && l->call->inv_txn == txn ? 0 : 1; }

int line_pending_callid_prefix_cmp(call *c, const char *text)
{
    if (!c->dialog)
        return 1;
    const std::string &id = c->dialog->call_id;
    // The length compared is that of the dialog's call_id, so `text` may go on behind it: "abc"
    // matches "abc;x".
    return strncmp(id.c_str(), text, id.size()) == 0 ? 0 : 1;
}

static bool line_has_prefix_of(const line &l, const char *number)
{
    for (const std::string &prefix : l.prefixes)
        if (line_prefix_compare(prefix.c_str(), number) == 0)
            return true;
    return false;
}

int line_prefix_match(line *l, const char *number) { return line_has_prefix_of(*l, number) ? 0 : -1; }

// Hunting takes the never-entered state 1 as IDLE.
static bool line_idle(const line &l) { return l.nm_state == LINE_STATE_IDLE || l.nm_state == LINE_STATE_IDLE_UNUSED; }
// The busy checks turn a line away only when both flags are set, while the idle pickers and
// line_not_idle_p2p already do so for one.
static bool line_both_flags(const line &l) { return l.i_disable_in && l.i_hwf; }
static bool line_any_flag(const line &l) { return l.i_disable_in || l.i_hwf; }

static void line_hunt_log(const line &l)
{
    DBG("line%d nm_state=%d i_disable_in=%d i_hwf=%d i_count=%d", l.number, l.nm_state, l.i_disable_in, l.i_hwf,
        l.i_count);
}

int line_busy_check(line *l, void *)
{
    // For user type 2, a line in the DIAL state counts as free too.
    const bool free = line_idle(*l) || (l->nm_state == LINE_STATE_DIAL && cmdline.user_type == 2);
    return free && !line_both_flags(*l) ? 0 : 1;
}

int line_busy_check_number(line *l, int *n) { return line_idle(*l) && l->number == *n && !line_both_flags(*l) ? 0 : 1; }

int line_busy_check_port(line *l, int *n) { return line_busy_check_number(l, n); }

int line_not_idle_p2p(line *l, void *)
{
    const bool idle = l->nm_state == LINE_STATE_IDLE || l->nm_state == LINE_STATE_IDLE_ERROR;
    return idle && !line_any_flag(*l) ? 0 : 1;
}

int line_search_not_hwf2(line *l, void *) { return l->i_hwf; }

// The pickers' rule: the least used line, the later one on a tie.
static void line_pick(line *l, line **best)
{
    // The >= is what favours the later line: counts of 2, 1 and 1 end with the third, where >
    // would keep the second.
    if (!*best || (*best)->i_count >= l->i_count)
        *best = l;
}

int line_search_idle2(line *l, line **best)
{
    line_hunt_log(*l);
    const bool dial = l->nm_state == LINE_STATE_DIAL && cmdline.user_type == 2;
    // A dialling line of user type 2 is taken whatever its flags say; they are tested only for
    // idle lines.
    if (dial || (line_idle(*l) && !line_any_flag(*l)))
        line_pick(l, best);
    return 0;
}

int line_search_idle3(line *l, line **best)
{
    auto *g = static_cast<group *>(find_owner_by_name(l, "group"));
    // The number to match comes from the owning group, so line_prefix_cmp has to be set before the
    // lines are visited. Without a group the number is empty.
    const char *number = g ? g->line_prefix_cmp.c_str() : "";
    DBG("line%d nm_state=%d i_disable_in=%d i_hwf=%d i_count=%d prefix=%s prefix_size=%d best=%d", l->number,
        l->nm_state, l->i_disable_in, l->i_hwf, l->i_count, number, l->prefix_size(), *best ? (*best)->number : -1);
    if (line_idle(*l) && !line_any_flag(*l) && l->prefix_size() > 0 && line_has_prefix_of(*l, number))
        line_pick(l, best);
    return 0;
}

int line_search_idle4(line *l, line **best)
{
    line_hunt_log(*l);
    // The counterpart of line_search_idle3: it takes only lines without prefixes, so no line
    // qualifies for both.
    if (line_idle(*l) && !line_any_flag(*l) && l->prefix_size() == 0)
        line_pick(l, best);
    return 0;
}

int line_search_least_pending(line *l, line **best)
{
    // The strict < keeps the earlier line on a tie, unlike line_pick. State and flags are not
    // looked at, so busy lines compete as well.
    if (!*best || l->pending.count() < (*best)->pending.count())
        *best = l;
    return 0;
}
