/*
 * Sends one start-up notice to the first line found through the first group, and ignores the
 * result of the send.
 */
#include "app/app_notify.h"

#include "core/options.h"
#include "line/line.h"
#include "line/line_io.h"
#include "phone/phone.h"
#include "sip/group.h"

void app_notify_p2p_server(app *a)
{
    if (!a || cmdline.p2p != P2P_MODE_ACTIVE || cmdline.gateway != 0)
        return;
    group *g = a->phone.groups.first();
    line *l = g ? g->lines.first() : nullptr;
    if (l)
        (void)line_ui_send(l, "SVRD2");
}
