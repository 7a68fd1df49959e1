#include "line/line_io.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/addr.h"
#include "core/clock.h"
#include "core/ksock.h"
#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_codecs.h"
#include "mg/mgcli.h"
#include "mg/mgtrans.h"
#include "phone/call.h"
#include "phone/phone.h"
#include "sip/group.h"
#include "ui/uitrans.h"

namespace {

// The greeting of a socket link, per UI mode (none in the old mode).
const char *ui_greeting()
{
    switch (ui_mode) {
    case UI_MODE_PLAIN: return "RSIP";
    case UI_MODE_CCP: return "STATE CCP/1.0\nphone-state: START-IN-PROGRESS\n";
    default: return nullptr;
    }
}

// The line's UI destination: the Unix address of ui_addr, or its IPv4
// address and port.  0, or -1 for an address that fits neither.
int ui_destination(const line &l, sockaddr_storage &to, socklen_t &len)
{
    to = sockaddr_storage{};
    const char *address = l.ui_addr->c_str();
    auto *in = reinterpret_cast<sockaddr_in *>(&to);
    if (sockaddr_from_ip_port(address, in) == 0) {
        len = sizeof(sockaddr_in);
        return 0;
    }
    auto *un = reinterpret_cast<sockaddr_un *>(&to);
    if (l.ui_addr->empty() || l.ui_addr->size() >= sizeof un->sun_path)
        return -1;
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, address, l.ui_addr->size());
    len = sizeof(sockaddr_un);
    return 0;
}

// Every call of the line forgets its media session: session ids are slots of
// the client being replaced, and would name another call's session in the next.
void line_forget_sessions(line *l)
{
    if (l->call)
        l->call->mg_session = -1;
    for (call *c : l->pending)
        c->mg_session = -1;
}

// The live watch entry of the line, or nullptr.
ksock *line_watch(klist &registry, line *l)
{
    for (auto *ks = static_cast<ksock *>(klist_first(&registry)); ks;
         ks = static_cast<ksock *>(klist_next(&registry, ks)))
        if (ks->user == line_arg(l) && ks->on_readable == mg_trans_recv && ks->fd >= 0)
            return ks;
    return nullptr;
}

// Steps 1 to 7 of one connect attempt.  0 when the line is connected.
int line_mg_attempt(line *l, app &a)
{
    l->mg_fd = mg_trans_connect(l->mg_addr.c_str());
    if (l->mg_fd < 0) {
        DBG_ERR("mg connect error!\n");
        return -1;
    }
    const int fd = l->mg_fd;
    if (ksock_register(&a.registry, fd, mg_trans_on_writable, mg_trans_recv, mg_trans_error, line_arg(l)) < 0) {
        close(fd);
        l->mg_fd = -1;
        return -1;
    }
    // The watch's end, or a hung request, restarts the link through this timer.
    mg_trans_set_reconnect_timer(line_connect_mg_timer);
    mg_trans_set_timers(&a.timers);
    if (l->mgcli) {
        line_forget_sessions(l);
        l->mgcli.reset();
        l->mg_info = nullptr;
    }
    l->mgcli.reset(create_mgcli(l->mg_addr.c_str()));
    if (l->mgcli)
        mgcli_set_lost_handler(l->mgcli.get(), line_mg_lost, line_arg(l));
    else
        DBG_ERR("mg client create error!\n");
    l->mg_info = mg_get_info(l->mgcli.get());
    if (l->mgcli && !l->mg_info)
        DBG_ERR("get mg info error!\n");
    if (l->mg_info && line_load_mg_codecs(l) == 0)
        return 0;
    DBG_ERR("init error!\n");
    // The entry registered above: its descriptor is still open, so it is ours.
    if (ksock *ks = ksock_find(&a.registry, fd))
        ks->fd = -1;
    close(fd);
    l->mg_fd = -1;
    return -1;
}

}  // namespace

int line_connect_mg_cb(line *l, ktimer *timers)
{
    ktimer_del(timers, line_connect_mg_timer, line_arg(l));
    (void)ktimer_add(timers, LINE_MG_RETRY_MS, line_connect_mg_timer, line_arg(l));
    return 0;
}

int line_connect_mg_timer(void *arg)
{
    line *l = line_from_arg(arg);
    app *a = l ? app_of(l) : nullptr;
    if (!a)
        return 0;
    const int64_t began = clock_now_us();
    if (line_mg_attempt(l, *a) == 0) {
        l->mg_backoff_ms = 0;
        return 0;
    }
    // Every wait for the gateway is bounded by the link's time-out; an attempt
    // that took (about) that long met a gateway that does not answer.
    if (clock_now_us() - began >= int64_t{mgcli_timeout_ms()} * 900) {
        l->mg_backoff_ms = l->mg_backoff_ms ? l->mg_backoff_ms * 2 : LINE_MG_BACKOFF_FIRST_MS;
        if (l->mg_backoff_ms > LINE_MG_BACKOFF_MAX_MS)
            l->mg_backoff_ms = LINE_MG_BACKOFF_MAX_MS;
        DBG_ERR("media gateway does not answer: next try in %d ms\n", l->mg_backoff_ms);
    }
    if (!l->mg_backoff_ms)
        return KTIMER_REARM;
    (void)ktimer_add(&a->timers, l->mg_backoff_ms, line_connect_mg_timer, arg);
    return 0;
}

void line_mg_lost(mgcli *, void *arg)
{
    line *l = line_from_arg(arg);
    app *a = l ? app_of(l) : nullptr;
    if (!a)
        return;
    if (ksock *watch = line_watch(a->registry, l)) {
        (void)mg_trans_restart(watch);
        l->mg_fd = -1;
    }
}

int line_load_mg_codecs(line *l)
{
    if (!l || !l->mg_info || !l->sdpneg)
        return -1;
    codecs_from_devices(l->sdpneg.get(), l->mg_info->devices, true);
    return 0;
}

int create_ui_socket(const char *address, int type, const char *local_path)
{
    sockaddr_in in{};
    if (address && sockaddr_from_ip_port(address, &in) == 0) {
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            DBG_ERR("socket create error:%s\n", strerror(errno));
            return -1;
        }
        if (connect(fd, reinterpret_cast<const sockaddr *>(&in), sizeof in) < 0) {
            DBG_ERR("connect error:%s\n", strerror(errno));
            close(fd);
            return -1;
        }
        return fd;
    }
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    if (!local_path || !*local_path || strlen(local_path) >= sizeof un.sun_path) {
        LOG_ALWAYS_ERR("UI local path \"%s\" cannot be bound: no UI link\n", local_path ? local_path : "");
        return -1;
    }
    memcpy(un.sun_path, local_path, strlen(local_path));
    // Only a stale socket is removed: the path may name any file.
    struct stat st{};
    if (lstat(local_path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            LOG_ALWAYS_ERR("UI local path %s is not a socket: kept, and no UI link\n", local_path);
            return -1;
        }
        unlink(local_path);
    }
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        DBG_ERR("socket create error:%s\n", strerror(errno));
        return -1;
    }
    // Mode 0600 from the start: any other local user could dial out or switch
    // the debug lines on through it.
    const mode_t old_mask = umask(0177);
    const int rc = bind(fd, reinterpret_cast<const sockaddr *>(&un), sizeof un);
    umask(old_mask);
    if (rc < 0) {
        DBG_ERR("socket bind error:%s\n", strerror(errno));
        close(fd);
        return -1;
    }
    DBG("create socket %d with %s\n", fd, local_path);
    return fd;
}

int line_connect_ui(line *l, klist *registry)
{
    if (!l || !registry)
        return -1;
    if (l->ui_addr) {
        sockaddr_storage to;
        socklen_t to_len = 0;
        if (ui_destination(*l, to, to_len) < 0) {
            LOG_ALWAYS_ERR("UI address \"%s\" cannot be used: no UI link\n", l->ui_addr->c_str());
            return -1;
        }
        const int fd = create_ui_socket(l->ui_addr->c_str(), SOCK_DGRAM, l->ui_local_path.c_str());
        if (fd < 0) {
            DBG_ERR("socket create error!\n");
            return -1;
        }
        l->ui_fd = fd;
        if (const char *greeting = ui_greeting()) {
            if (sendto(fd, greeting, strlen(greeting), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr *>(&to), to_len) < 0)
                DBG_ERR("send error:%s\n", strerror(errno));
        }
    } else {
        l->ui_fd = STDIN_FILENO;
        // Without standard input the console has nothing to read; its texts
        // still go to standard output.
        if (fcntl(STDIN_FILENO, F_GETFD) < 0)
            return 0;
    }
    if (ksock_register(registry, l->ui_fd, ui_trans_send, ui_trans_recv, ui_trans_error_callback, line_arg(l)) < 0) {
        if (l->ui_addr)
            close(l->ui_fd);
        l->ui_fd = -1;
        return -1;
    }
    return 0;
}

int line_ui_send(line *l, const char *text)
{
    if (!l || !text)
        return -1;
    const size_t len = strlen(text);
    if (!l->ui_addr) {
        ui_console_write(text, len);
        return 0;
    }
    app *a = app_of(l);
    ksock *ks = a ? ksock_find(&a->registry, l->ui_fd) : nullptr;
    if (!ks) {
        DBG_ERR("no UI link for line%d\n", l->number);
        return -1;
    }
    if (ks->send_queue.count >= LINE_UI_QUEUE_MAX) {
        DBG_ERR("UI queue of line%d full: text dropped\n", l->number);
        return -1;
    }
    sockaddr_storage to;
    socklen_t to_len = 0;
    if (ui_destination(*l, to, to_len) < 0)
        return -1;
    return ksock_sendto(&a->registry, l->ui_fd, text, static_cast<int>(len + 1), reinterpret_cast<sockaddr *>(&to),
                        to_len);
}

int group_connect_ui(group *g, klist *registry)
{
    DBG_CHECKPOINT();
    if (g)
        for (line *l : g->lines)
            (void)line_connect_ui(l, registry);
    return 0;
}

int group_connect_mg(group *g, ktimer *timers)
{
    DBG_CHECKPOINT();
    if (g)
        for (line *l : g->lines)
            line_connect_mg_cb(l, timers);
    return 0;
}
