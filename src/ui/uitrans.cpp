#include "ui/uitrans.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/ksock.h"
#include "core/log.h"
#include "core/options.h"
#include "line/line.h"
#include "line/line_fsm.h"
#include "mg/mgcli.h"
#include "phone/call.h"
#include "phone/call_primitives.h"
#include "sip/group.h"
#include "sip/register.h"
#include "sip/sipmsg_request.h"
#include "ui/ui_text.h"


namespace {

// The text from its character k (0-based) to its end; empty past the end.
std::string from(const std::string &text, size_t k) { return k < text.size() ? text.substr(k) : std::string(); }

void post(line *l, int event) { (void)line_post_event(l, event); }

// A copy of the text from k when it is longer than 3 characters (a Call-ID
// given in console-phone mode), else none.
std::optional<std::string> call_id_from(const std::string &text, size_t k)
{
    std::string id = from(text, k);
    if (id.size() > 3)
        return id;
    return std::nullopt;
}

// The flash of "hf" and ":retrieve": the kind from the digit at `digit`, and
// in console-phone mode the Call-ID from `digit` + 2.
void flash_request(line *l, const std::string &text, size_t digit)
{
    l->flash_kind = 0;
    l->flash_callid.reset();
    if (digit < text.size() && text[digit] >= '1' && text[digit] <= '4') {
        l->flash_kind = text[digit] - '0';
        if (cmdline.console_phone)
            l->flash_callid = call_id_from(text, digit + 2);
    }
}

void hook_on(line *l, const std::string &text)
{
    if (cmdline.console_phone)
        l->flash_callid = call_id_from(text, 3);
    post(l, LUE_HOOK_ON);
}

void hook_off(line *l, const std::string &text)
{
    l->cline = 0;
    if (text.size() > 2 && text[2] == ' ')
        l->cline = ui_atoi(from(text, 3));
    post(l, LUE_HOOK_OFF);
}

void hook_flash(line *l, const std::string &text)
{
    flash_request(l, text, 2);
    post(l, LUE_HOOK_FLASH);
}

void retrieve(line *l, const std::string &text)
{
    flash_request(l, text, 9);
    post(l, LUE_RETRIEVE);
}

void ignored(line *, const std::string &) {}

template <int Event>
void post_event(line *l, const std::string &)
{
    post(l, Event);
}

void t38(line *l, const std::string &)
{
    if (l->t38)
        post(l, LUE_T38);
}

void dispatch(line *l, const std::string &text) { ui_trans_dispatch(l, from(text, 9)); }

// A MESSAGE or NOTIFY of the line's accounts; one that cannot go changes nothing.
void message(line *l, const std::string &text)
{
    const std::string body = from(text, 4);
    if (alias_message(l, body.c_str()) != 0)
        DBG("line%d MSG not sent: %s\n", l->number, body.c_str());
}

void notify(line *l, const std::string &text)
{
    const std::string body = from(text, 4);
    if (alias_notify(l, body.c_str()) != 0)
        DBG("line%d NTF not sent: %s\n", l->number, body.c_str());
}

// An INFO in the current call; without one nothing goes.
void info(line *l, const std::string &text)
{
    const std::string body = from(text, 5);
    if (phonectl_with_info(l, body) != 0)
        DBG("line%d INFO not sent: %s\n", l->number, body.c_str());
}

// The current call's session mutes or unmutes the gateway's DTMF detection.
void dtmf(line *l, const std::string &text)
{
    if (!l->call || mg_set_session_attr(l->mgcli.get(), l->call->mg_session, "dtmfstart", ui_dtmf_value(text)) != 0)
        DBG("line%d dtmfstart=%s not set\n", l->number, ui_dtmf_value(text));
}

// A copy of the text from k without its last character (the line end a UI
// side sends), none when the text from k is empty.
std::optional<std::string> value_from(const std::string &text, size_t k)
{
    std::string v = from(text, k);
    if (v.empty())
        return std::nullopt;
    v.pop_back();
    return v;
}

void rpid(line *l, const std::string &text)
{
    l->rpid = value_from(text, 5);
}

void hardware(line *l, const std::string &text)
{
    const char kind = text.size() > 2 ? text[2] : '\0';
    if (kind == 'F') {
        if (!cmdline.hwf_mode)
            post(l, LUE_HWF);
        l->i_hwf = 1;
    } else if (kind == 'S') {
        l->i_disable_in = 0;
        if (!cmdline.hwf_mode)
            post(l, LUE_HWS);
        l->i_hwf = 0;
    } else if (from(text, 2).starts_with("INDISABLE")) {
        l->i_disable_in = 1;
    }
}

void clear_counts(line *l, const std::string &)
{
    auto *g = static_cast<group *>(find_owner_by_name(l, "group"));
    if (!g)
        return;
    for (line *each : g->lines)
        line_clear_count_cb(each, nullptr);
}

void sip_debug_switch(line *, const std::string &text) { sip_debug = ui_atoi(from(text, 10)); }

void calling_number(line *, const std::string &text)
{
    // The one-shot From user of the next INVITE, which releases it.
    sipmsg_calling_number = value_from(text, 5);
}

void change_line(line *l, const std::string &text)
{
    l->cline = ui_atoi(from(text, 5));
    post(l, LUE_CHANGE_LINE);
}

void media_gateway_event(line *l, const std::string &text)
{
    mg_event ev;
    if (from(text, 2).starts_with("CLOSE")) {
        ev.type = MG_EVENT_CLOSE;
        DBG("close!\n");
    } else {
        ev.type = MG_EVENT_OPEN;
        ev.channel_id = static_cast<uint32_t>(ui_atoi(from(text, 6)));
        DBG("open mg%d!\n", static_cast<int>(ev.channel_id));
    }
    (void)mg_send_event2(l->mgcli.get(), ev);
}

struct ui_command {
    const char *prefix;
    void (*act)(line *l, const std::string &text);
};

// Compared in this order; the first prefix that begins the text decides.
constexpr ui_command ui_commands[] = {
    {"hd", hook_on},
    {"hu", hook_off},
    {"hf", hook_flash},
    {"ssack", ignored},
    {":hold", post_event<LUE_HOLD>},
    {":transfer", post_event<LUE_TRANSFER>},
    {":conf", post_event<LUE_LOCAL_CONF>},
    {":logout", post_event<LUE_LOGOUT>},
    {":login", post_event<LUE_LOGIN>},
    {":btransfer", post_event<LUE_BTRANSFER>},
    {":retrieve", retrieve},
    {"ced", t38},
    {"DISPATCH", dispatch},
    {"MSG", message},
    {"NTF", notify},
    {"INFO", info},
    {"DND", post_event<LUE_DND>},
    {"RPID", rpid},
    {"HW", hardware},
    {"CRST", clear_counts},
    {"mdebug", ignored},
    {"SIP_DEBUG", sip_debug_switch},
    {"dtmf", dtmf},
    {"PNUM", calling_number},
    {"RMALT", post_event<LUE_RMALT>},
    {"CLINE", change_line},
    {"MG", media_gateway_event},
};

line *line_of(ksock *ks) { return ks ? line_from_arg(ks->user) : nullptr; }

const char *ui_name(const line &l) { return l.ui_addr ? l.ui_addr->c_str() : "console"; }

// A console line not yet complete, and whether the rest of an over-long
// line is being skipped.  There is one standard input.
std::string console_rest;
bool console_skipping = false;

// One console line, as the socket reader reports a datagram.
void console_command(ksock *ks, line *l, std::string text)
{
    DBG("receive %d bytes from UI socket=%d addr=console: %s\n", static_cast<int>(text.size()), ks->fd, text.c_str());
    ui_trans_command(l, std::move(text));
}

void console_stop(ksock *ks)
{
    DBG("end of console input\n");
    // Not closed: descriptor 0 must not be reused by another socket.
    ks->fd = -1;
}

// Reads what standard input holds now and acts on every complete line; at
// its end on what is left, and stops watching it.  Never waits.
int console_read(ksock *ks, line *l)
{
    pollfd p{ks->fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return 0;
    char buf[UI_COMMAND_MAX + 1];
    const ssize_t n = read(ks->fd, buf, sizeof buf);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        DBG_ERR("console read error:%s\n", strerror(errno));
        console_stop(ks);
        return -1;
    }
    if (n == 0) {
        if (!console_rest.empty())
            console_command(ks, l, std::exchange(console_rest, std::string()));
        console_skipping = false;
        console_stop(ks);
        return 0;
    }
    for (const char c : std::string_view(buf, static_cast<size_t>(n))) {
        if (!console_skipping)
            console_rest += c;
        if (c == '\n') {
            if (!console_skipping)
                console_command(ks, l, std::exchange(console_rest, std::string()));
            console_skipping = false;
        } else if (console_rest.size() >= UI_COMMAND_MAX) {
            // A line is cut where a datagram is: the rest up to its end is dropped.
            console_command(ks, l, std::exchange(console_rest, std::string()));
            console_skipping = true;
        }
    }
    return 0;
}

// A named sender other than the line's UI side; unnamed senders are taken,
// since a UI side may send from an unbound socket.
bool foreign_sender(const line &l, const sockaddr_un &from_addr, socklen_t from_len)
{
    if (!l.ui_addr || from_addr.sun_family != AF_UNIX || from_len <= offsetof(sockaddr_un, sun_path))
        return false;
    const size_t path_len = static_cast<size_t>(from_len) - offsetof(sockaddr_un, sun_path);
    const std::string_view path(from_addr.sun_path, strnlen(from_addr.sun_path, path_len));
    return path.empty() || path != *l.ui_addr;
}

}  // namespace

void ui_console_write(const char *text, size_t len)
{
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) {
        DBG_ERR("console busy: text dropped\n");
        return;
    }
    fputs("\033[1;36m", stdout);
    fwrite(text, 1, len, stdout);
    fputs("\n\033[m", stdout);
    fflush(stdout);
}

const char *ui_dtmf_value(const std::string &text) { return from(text, 4).starts_with("mute") ? "1" : "0"; }

void ui_trans_command(line *l, std::string text)
{
    if (!l)
        return;
    // A datagram's NUL ends its text.
    text.resize(strnlen(text.c_str(), text.size()));
    if (text.size() > UI_COMMAND_MAX)
        text.resize(UI_COMMAND_MAX);
    if (!text.starts_with("MSG"))
        for (char &c : text)
            if (c == '\n')
                c = ' ';
    if (text.empty())
        return;
    for (const ui_command &cmd : ui_commands) {
        if (text.starts_with(cmd.prefix)) {
            cmd.act(l, text);
            return;
        }
    }
    l->input = text;
    post(l, LUE_INPUT);
}

void ui_trans_dispatch(line *l, const std::string &text)
{
    if (!cmdline.dispatch)
        return;
    static constexpr int events[] = {LUE_DISPATCHING_KEEP_HOLD, LUE_DISPATCHING_KEEP_REJECT, LUE_DISPATCHING_REFRESH,
                                     LUE_DISPATCHING_DROP_ANSWER, LUE_DISPATCHING_HOLD_ANSWER};
    const int n = ui_atoi(text);
    if (n >= 1 && n <= 5)
        post(l, events[n - 1]);
}

int ui_trans_send(ksock *ks)
{
    line *l = line_of(ks);
    auto *sb = ks ? static_cast<send_buf *>(klist_first(&ks->send_queue)) : nullptr;
    if (!sb || !l)
        return 0;
    klist_pop_front(&ks->send_queue);
    int rc = 0;
    const auto *text = reinterpret_cast<const char *>(sb->data.data());
    const size_t len = sb->data.size();
    if (!l->ui_addr) {
        ui_console_write(text, len ? len - 1 : 0);
    } else {
        if (ui_mode == UI_MODE_CCP)
            DBG("send msg to ui socket=%d addr:%s\n%.*s\n", ks->fd, ui_name(*l), static_cast<int>(len), text);
        else
            DBG("send msg:%.*s to ui socket=%d addr:%s\n", static_cast<int>(len), text, ks->fd, ui_name(*l));
        ssize_t n;
        do {
            n = sendto(ks->fd, sb->data.data(), len, MSG_DONTWAIT | MSG_NOSIGNAL,
                       sb->tolen ? reinterpret_cast<const sockaddr *>(&sb->to) : nullptr, sb->tolen);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            // Also a UI side that stopped reading: the text is dropped, never waited for.
            DBG_ERR("send error:%s\n", strerror(errno));
            rc = -1;
        }
    }
    send_buf_free(sb);
    return rc;
}

int ui_trans_recv(ksock *ks)
{
    line *l = line_of(ks);
    if (!l || ks->fd < 0)
        return 0;
    if (!l->ui_addr)
        return console_read(ks, l);
    char buf[UI_COMMAND_MAX + 1] = {};
    sockaddr_un from_addr{};
    socklen_t from_len = sizeof from_addr;
    const ssize_t n = recvfrom(ks->fd, buf, UI_COMMAND_MAX, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from_addr),
                               &from_len);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        DBG_ERR("receive error:%s\n", strerror(errno));
        return -1;
    }
    if (foreign_sender(*l, from_addr, from_len)) {
        DBG_ERR("command from %.*s dropped: not the UI side %s\n",
                static_cast<int>(strnlen(from_addr.sun_path, sizeof from_addr.sun_path)), from_addr.sun_path,
                ui_name(*l));
        return 0;
    }
    DBG("receive %d bytes from UI socket=%d addr=%s: %s\n", static_cast<int>(n), ks->fd, ui_name(*l), buf);
    ui_trans_command(l, std::string(buf, static_cast<size_t>(n)));
    return 0;
}

int ui_trans_error_callback(ksock *ks)
{
    line *l = line_of(ks);
    if (!l || ks->fd < 0)
        return 0;
    if (!l->ui_addr) {
        (void)console_read(ks, l);
        return 0;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(ks->fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err)
        DBG_ERR("UI socket=%d error:%s\n", ks->fd, strerror(err));
    return 0;
}
