/*
 * Talks to a media gateway as a client: connects, greets it, and runs sessions whose channels it
 * opens, changes and closes by request and reply. The greeting uses the client's own connection
 * and yields the gateway's description; each session then gets a separate connection to the stored
 * address. Session requests share one path that sends, receives and handles failure, and a request
 * changes the local channel table only after its reply was accepted. A time-out marks the whole
 * client lost, which stops further requests on all its sessions. The mg_ functions reach the same
 * operations through the client's table.
 */
#include "mg/mgcli.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/log.h"
#include "mg/mgaddr.h"

namespace {

// Fixed results for the table's reserved slots; the client is not looked at.
int reserved_fail(mgcli *) { return -1; }
int reserved_ok(mgcli *) { return 0; }

// A new connection to `address` by the address rules; -1 after a debug line.
int mgcli_connect(const char *address)
{
    DBG("mg_addr: %s\n", address);
    mg_address addr;
    if (mg_address_parse(address, MGCLI_DEFAULT_PORT, addr) < 0) {
        DBG_ERR("Error:%s\n", strerror(EINVAL));
        return -1;
    }
    mg_connect_options options;
    options.linger = true;
    options.timeout_ms = mgcli_timeout_ms();
    mg_connect_error err;
    const int fd = mg_address_connect(addr, options, &err);
    if (fd < 0) {
        DBG_ERR("Error:%s\n", strerror(err.error));
        if (!addr.is_unix && err.closed_fd >= 0)
            DBG("close %d\n", err.closed_fd);
        return -1;
    }
    DBG("mg_addr: %s  socket=%d \n", address, fd);
    return fd;
}

// A request that failed: a time-out leaves the stream out of step, so its
// connection is closed and the client is taken as lost.
void request_failed(mgcli *c, int &fd)
{
    // errno must still be that of the failed exchange here, as it alone tells a time-out from
    // other errors, which leave the connection open. `fd` is a reference so that the owner's copy
    // becomes -1 and is not closed twice.
    if (errno != ETIMEDOUT || fd < 0)
        return;
    DBG_ERR("media gateway timed out on %d\n", fd);
    close(fd);
    fd = -1;
    // The flag is set before the handler runs, so a handler that itself makes requests on this
    // client does not get called again.
    if (!c->lost) {
        c->lost = true;
        if (c->on_lost)
            c->on_lost(c, c->lost_arg);
    }
}

using request_buf = std::array<uint8_t, MG_REQUEST_SIZE>;

// Sends the `len` bytes built in `request` on `fd` and reads its reply into
// `reply`: the reply's bytes, or none when nothing was built (len < 0), the
// client is lost or the exchange failed (a failed send sets *send_failed).
std::span<const uint8_t> transact(mgcli *c, int &fd, const request_buf &request, int len, request_buf &reply,
                                  bool *send_failed = nullptr)
{
    if (send_failed)
        *send_failed = false;
    // A negative length comes from a builder that failed; testing it here lets callers pass the
    // result on unchecked. `c` must not be null, which callers have made sure of by finding a
    // session.
    if (len < 0 || c->lost || fd < 0)
        return {};
    if (mgcli_send_packet(fd, std::span<const uint8_t>(request.data(), static_cast<size_t>(len))) < 0) {
        if (send_failed)
            *send_failed = true;
        request_failed(c, fd);
        return {};
    }
    const int n = mgcli_recv_packet(fd, reply);
    if (n < 0)
        request_failed(c, fd);
    // A read of 0 bytes counts as no reply too, so a non-empty result has a first byte to test for
    // its type.
    if (n < 1)
        return {};
    // The result points into the caller's `reply`, which has to outlive it.
    return std::span<const uint8_t>(reply.data(), static_cast<size_t>(n));
}

// True for a reply of `type`; any other is printed as an error reply.
bool reply_is(std::span<const uint8_t> reply, uint8_t type)
{
    if (reply[0] == type)
        return true;
    mg_print_error_reply(reply);
    return false;
}

mgcli_session *session_at(mgcli *c, int session_id)
{
    // One test serves all callers: a null client, an id outside 0 to MGCLI_MAX_SESSIONS - 1 and a
    // free slot all give null.
    if (!c || session_id < 0 || session_id >= MGCLI_MAX_SESSIONS)
        return nullptr;
    return c->sessions[static_cast<size_t>(session_id)].get();
}

int channel_index(const mgcli_session &s, int channel_id)
{
    // Gives the position in the table, not the id. Ids are compared unsigned because callers hold
    // them as int: an id of 0x80000000 is handed out as -2147483648 and still matches.
    for (int i = 0; i < s.channels.count(); i++)
        if (s.channels.channel[static_cast<size_t>(i)]->id == static_cast<uint32_t>(channel_id))
            return i;
    return -1;
}

void print_debug_info(const media_gateway_info &g)
{
    DBG("type: %s\n", g.name.c_str());
    DBG("ndev: %d\n", static_cast<int>(g.devices.size()));
    for (const device_info &d : g.devices) {
        DBG("#1: %s\n", d.name.c_str());
        for (size_t i = 0; i < d.formats.size(); i++)
            DBG("%d.%s\n", static_cast<int>(i), d.formats[i].name.c_str());
    }
}

}  // namespace

// The entries must stay in the order the struct declares them, as designated initialisers in C++
// require.
const mgcli_ops mgcli_ops_table = {
    .free = mgcli_free,
    .reserved1 = reserved_fail,
    .reserved2 = reserved_fail,
    .reserved3 = reserved_ok,
    .get_info = mgcli_get_info,
    .create_session = mgcli_create_session,
    .close_session = mgcli_close_session,
    .get_session_info = mgcli_get_session_info,
    .open_channel = mgcli_open_channel,
    .close_channel = mgcli_close_channel,
    .get_channel_info = mgcli_get_channel_info,
    .set_channel_info = mgcli_set_channel_info,
    .set_channel_enable = mgcli_set_channel_enable,
    .send_event = mgcli_send_event,
    .send_event2 = mgcli_send_event2,
    .set_session_attr = mgcli_set_session_attr,
};

mgcli *create_mgcli(const char *address)
{
    auto *c = new (std::nothrow) mgcli;
    if (!c) {
        DBG_ERR("FUNCTION FAILED\n");
        return nullptr;
    }
    c->ops = &mgcli_ops_table;
    // A failed mgcli_init has closed its own socket, so deleting the object is enough.
    if (mgcli_init(c, address) < 0) {
        delete c;
        DBG_ERR("FUNCTION FAILED\n");
        return nullptr;
    }
    return c;
}

int mgcli_init(mgcli *client, const char *address)
{
    if (!client || !address)
        return -1;
    const int fd = mgcli_connect(address);
    if (fd < 0)
        return -1;
    uint8_t request[1];
    std::array<uint8_t, MG_HELLO_REPLY_SIZE> reply{};
    // `n` is first the request's length, then the reply's, or -1 when building or sending failed,
    // so one test below covers all of these.
    int n = mg_build_hello(request);
    if (n > 0 && mgcli_send_packet(fd, std::span<const uint8_t>(request, static_cast<size_t>(n))) > 0)
        n = mgcli_recv_packet(fd, reply);
    else
        n = -1;
    if (n < 1) {
        DBG_CHECKPOINT();
        close(fd);
        return -1;
    }
    const auto got = std::span<const uint8_t>(reply.data(), static_cast<size_t>(n));
    if (got[0] != MG_HELLO_REPLY) {
        mg_print_error_reply(got);
        close(fd);
        return -1;
    }
    auto info = std::make_unique<media_gateway_info>();
    if (mg_decode_hello_reply(got, *info) < 0) {
        DBG_ERR("FUNCTION FAILED\n");
        close(fd);
        return -1;
    }
    print_debug_info(*info);
    // The client is filled in last; a failure above leaves it as it was, with the new socket
    // closed.
    client->gw_info = std::move(info);
    client->fd = fd;
    client->address = address;
    return 0;
}

void mgcli_set_lost_handler(mgcli *client, mgcli_lost_fn fn, void *arg)
{
    if (!client)
        return;
    // A null `fn` removes the handler. One set after the client was lost is not called for that
    // loss.
    client->on_lost = fn;
    client->lost_arg = arg;
}

void mgcli_free(mgcli *client)
{
    if (!client)
        return;
    // Sessions close first, since they are reached through the client; the caller's pointer is
    // dangling after the delete.
    mgcli_close_all_sessions(client);
    client->gw_info.reset();
    if (client->fd >= 0)
        close(client->fd);
    delete client;
}

void mgcli_close_all_sessions(mgcli *client)
{
    if (!client)
        return;
    for (int i = 0; i < MGCLI_MAX_SESSIONS; i++)
        if (client->sessions[static_cast<size_t>(i)])
            (void)mgcli_close_session(client, i);
}

media_gateway_info *mgcli_get_info(mgcli *client) { return client ? client->gw_info.get() : nullptr; }

int mgcli_create_session(mgcli *client, int user_value)
{
    if (!client || client->lost) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    // The slot index becomes the session id, and the lowest free one is taken: with 0, 1 and 2 in
    // use, closing 1 makes the next session 1 again.
    int slot = -1;
    for (int i = 0; i < MGCLI_MAX_SESSIONS && slot < 0; i++)
        if (!client->sessions[static_cast<size_t>(i)])
            slot = i;
    if (slot < 0) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    // A session's connection sends no greeting of its own; that was done once in mgcli_init.
    const int fd = mgcli_connect(client->address.c_str());
    if (fd < 0) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    auto *s = new (std::nothrow) mgcli_session;
    if (!s) {
        close(fd);
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    s->client = client;
    s->fd = fd;
    s->user_value = user_value;
    s->channels.session_id = slot;
    client->sessions[static_cast<size_t>(slot)].reset(s);
    DBG("ses_id=%d\n", slot);
    return slot;
}

int mgcli_close_session(mgcli *client, int session_id)
{
    DBG("ses_id=%d\n", session_id);
    mgcli_session *s = session_at(client, session_id);
    if (!s) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    // No request is sent for this; the gateway just sees the connection close. After a time-out on
    // this session fd is already -1 and is left alone.
    if (s->fd >= 0)
        close(s->fd);
    for (auto &ch : s->channels.channel) {
        DBG("mgcli close session\n");
        ch.reset();
    }
    // This destroys the session, so `s` and pointers to its channels are invalid from here.
    client->sessions[static_cast<size_t>(session_id)].reset();
    return 0;
}

mgcli_session *mgcli_get_session(mgcli *client, int session_id)
{
    mgcli_session *s = session_at(client, session_id);
    if (!s)
        DBG_ERR("FUNCTION FAILED\n");
    return s;
}

mgcli_channel_table *mgcli_get_session_info(mgcli *client, int session_id)
{
    mgcli_session *s = mgcli_get_session(client, session_id);
    if (!s)
        return nullptr;
    DBG("session: %d channels: %d\n", session_id, s->channels.count());
    return &s->channels;
}

int mgcli_open_channel(mgcli *client, int session_id, const mg_channel &request, int)
{
    mgcli_session *s = session_at(client, session_id);
    // Checked before the request, so the gateway is not asked for a channel the table has no room
    // for.
    if (!s || s->channels.count() >= MGCLI_MAX_CHANNELS) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    request_buf buf{};
    const int len = mg_build_open_channel(request, buf);
    if (len < 0) {
        DBG_CHECKPOINT();
        return -1;
    }
    request_buf reply{};
    const auto got = transact(client, s->fd, buf, len, reply);
    if (got.empty()) {
        DBG_CHECKPOINT();
        return -1;
    }
    if (got[0] != MG_OPEN_CHANNEL_REPLY) {
        DBG("%d\n", got[0]);
        mg_print_error_reply(got);
        return -1;
    }
    auto ch = std::make_unique<mg_channel>();
    if (mg_decode_open_channel_reply(got, *ch) < 0) {
        DBG_CHECKPOINT();
        return -1;
    }
    // Read before the move, which leaves `ch` null. The id is the one decoded from the reply, not
    // one chosen here.
    const int id = static_cast<int>(ch->id);
    s->channels.channel.push_back(std::move(ch));
    DBG("channels in session(%d): %d\n", session_id, s->channels.count());
    return id;
}

int mgcli_close_channel(mgcli *client, int session_id, int channel_id)
{
    mgcli_session *s = session_at(client, session_id);
    if (!s) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    const int at = channel_index(*s, channel_id);
    if (at < 0)
        return -1;
    request_buf buf{};
    const int len = mg_build_close_channel(static_cast<uint32_t>(channel_id), buf);
    request_buf reply{};
    const auto got = transact(client, s->fd, buf, len, reply);
    if (got.empty() || !reply_is(got, MG_CLOSE_CHANNEL_REPLY))
        return -1;
    DBG("channel_id: %d\n", channel_id);
    // A refused or unanswered close returns above and keeps the entry. Erasing moves later
    // channels down one place, so positions from channel_index do not survive it, while ids do.
    s->channels.channel.erase(s->channels.channel.begin() + at);
    return 0;
}

mg_channel *mgcli_get_channel_info(mgcli *client, int session_id, int channel_id)
{
    mgcli_session *s = session_at(client, session_id);
    if (!s) {
        DBG_ERR("FUNCTION FAILED\n");
        return nullptr;
    }
    const int at = channel_index(*s, channel_id);
    // The pointer is good until the channel is closed, replaced by mgcli_set_channel_info or
    // removed with its session.
    return at < 0 ? nullptr : s->channels.channel[static_cast<size_t>(at)].get();
}

int mgcli_set_channel_info(mgcli *client, int session_id, int channel_id, const mg_channel &channel)
{
    mgcli_session *s = session_at(client, session_id);
    const int at = s ? channel_index(*s, channel_id) : -1;
    if (at < 0) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    request_buf buf{};
    const int len = mg_build_set_channel_info(static_cast<uint32_t>(channel_id), channel, buf);
    request_buf reply{};
    const auto got = transact(client, s->fd, buf, len, reply);
    if (got.empty()) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    if (!reply_is(got, MG_SET_CHANNEL_INFO_REPLY))
        return -1;
    auto ch = std::make_unique<mg_channel>();
    if (mg_decode_set_channel_info_reply(got, *ch) < 0) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    // What the gateway answered is stored, not the caller's `channel`, so the two may differ. The
    // old object is destroyed, which invalidates pointers to it from mgcli_get_channel_info.
    s->channels.channel[static_cast<size_t>(at)] = std::move(ch);
    return 0;
}

int mgcli_set_channel_enable(mgcli *client, int session_id, int channel_id, int mode)
{
    mgcli_session *s = session_at(client, session_id);
    if (!s) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    // The channel id goes into the request without a look-up in the table, and the stored channel
    // is not changed.
    request_buf buf{};
    const int len = mg_build_set_channel_enable(static_cast<uint32_t>(channel_id), mode, buf);
    request_buf reply{};
    const auto got = transact(client, s->fd, buf, len, reply);
    return got.empty() || !reply_is(got, MG_SET_CHANNEL_ENABLE_REPLY) ? -1 : 0;
}

int mgcli_send_event(mgcli *client, const mg_event &event)
{
    mgcli_session *s = session_at(client, event.session_id);
    if (!s) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    request_buf buf{};
    const int len = mg_build_event(event, buf);
    if (len < 0) {
        DBG_ERR("FUNCTION FAILED\n");
        return -1;
    }
    request_buf reply{};
    bool send_failed = false;
    // Copied because transact sets s->fd to -1 on a time-out, before the message below prints it.
    const int sock = s->fd;
    const auto got = transact(client, s->fd, buf, len, reply, &send_failed);
    if (send_failed)
        DBG_ERR("sock=%d\n", sock);
    return got.empty() || !reply_is(got, MG_EVENT_REPLY) ? -1 : 0;
}

int mgcli_send_event2(mgcli *client, const mg_event &event)
{
    // Uses the client's own connection and waits for no reply, unlike mgcli_send_event; the
    // event's session_id is not looked up here.
    if (!client || client->lost || client->fd < 0)
        return -1;
    request_buf buf{};
    const int len = mg_build_event(event, buf);
    if (len < 0)
        return -1;
    const int sock = client->fd;
    if (mgcli_send_packet(client->fd, std::span<const uint8_t>(buf.data(), static_cast<size_t>(len))) < 0) {
        DBG_ERR("sock=%d\n", sock);
        request_failed(client, client->fd);
        return -1;
    }
    return 0;
}

int mgcli_set_session_attr(mgcli *client, int session_id, const char *name, const char *value)
{
    // Null texts are printed as empty, since %s must not get a null pointer; they are refused
    // further down.
    DBG("name=%s value=%s\n", name ? name : "", value ? value : "");
    mgcli_session *s = mgcli_get_session(client, session_id);
    if (!s || !name || !value)
        return -1;
    request_buf buf{};
    const int len = mg_build_set_session_attr(name, value, buf);
    if (len < 0) {
        DBG_CHECKPOINT();
        return -1;
    }
    request_buf reply{};
    const auto got = transact(client, s->fd, buf, len, reply);
    if (got.empty()) {
        DBG_CHECKPOINT();
        return -1;
    }
    return reply_is(got, MG_SET_SESSION_ATTR_REPLY) ? 0 : -1;
}

void mg_free(mgcli *client)
{
    // Calls go through the client's table, so a client with another table would work with these
    // wrappers too. A null client does nothing here, and gives -1 or null from the others.
    if (client)
        client->ops->free(client);
}

media_gateway_info *mg_get_info(mgcli *client) { return client ? client->ops->get_info(client) : nullptr; }

int mg_create_session(mgcli *client, int user_value)
{
    return client ? client->ops->create_session(client, user_value) : -1;
}

int mg_close_session(mgcli *client, int session_id)
{
    return client ? client->ops->close_session(client, session_id) : -1;
}

mgcli_channel_table *mg_get_session_info(mgcli *client, int session_id)
{
    return client ? client->ops->get_session_info(client, session_id) : nullptr;
}

int mg_open_channel(mgcli *client, int session_id, const mg_channel &request, int unused)
{
    // `unused` is handed on just to fit the table's signature; mgcli_open_channel ignores it.
    return client ? client->ops->open_channel(client, session_id, request, unused) : -1;
}

int mg_close_channel(mgcli *client, int session_id, int channel_id)
{
    return client ? client->ops->close_channel(client, session_id, channel_id) : -1;
}

mg_channel *mg_get_channel_info(mgcli *client, int session_id, int channel_id)
{
    return client ? client->ops->get_channel_info(client, session_id, channel_id) : nullptr;
}

int mg_set_channel_info(mgcli *client, int session_id, int channel_id, const mg_channel &channel)
{
    return client ? client->ops->set_channel_info(client, session_id, channel_id, channel) : -1;
}

int mg_set_channel_enable(mgcli *client, int session_id, int channel_id, int mode)
{
    return client ? client->ops->set_channel_enable(client, session_id, channel_id, mode) : -1;
}

int mg_send_event(mgcli *client, const mg_event &event)
{
    return client ? client->ops->send_event(client, event) : -1;
}

int mg_send_event2(mgcli *client, const mg_event &event)
{
    return client ? client->ops->send_event2(client, event) : -1;
}

int mg_set_session_attr(mgcli *client, int session_id, const char *name, const char *value)
{
    return client ? client->ops->set_session_attr(client, session_id, name, value) : -1;
}
