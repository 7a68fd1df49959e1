/*
 * Passes a text or an event to each line of a group in turn; one line's failure does not stop the
 * rest.
 */
#include "sip/group_notice.h"

#include "line/line.h"
#include "line/line_fsm.h"
#include "line/line_io.h"
#include "sip/group.h"

void group_notice(group *g, const std::string &text)
{
    if (!g)
        return;
    for (line *l : g->lines)
        (void)line_ui_send(l, text.c_str());
}

void group_post(group *g, int event)
{
    if (!g)
        return;
    for (line *l : g->lines)
        (void)line_post_event_cb(l, &event);
}
