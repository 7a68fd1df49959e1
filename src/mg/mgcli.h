// The client of the media-gateway process, one per line.  Every operation is
// reached through the client's operations table; every request blocks until
// the gateway's reply has been read, or the link time-out (mgcli_set_timeout)
// has run out.  A request that times out fails, closes the connection it was
// made on (a late reply would be taken for the answer to the next request),
// marks the client lost so that later requests fail at once, and calls the
// client's lost handler, which restarts the line's link.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "mg/mgproto.h"

inline constexpr int MGCLI_MAX_SESSIONS = 16;
inline constexpr int MGCLI_MAX_CHANNELS = 16;

struct mgcli;

struct mgcli_channel_table {
    int session_id = 0;
    // Filled from the front without gaps; each record decoded from a reply.
    std::vector<std::unique_ptr<mg_channel>> channel;
    int count() const { return static_cast<int>(channel.size()); }
};

struct mgcli_session {
    mgcli *client = nullptr;
    int fd = -1;  // its own connection to the client's address; -1 once closed
    int user_value = 0;
    mgcli_channel_table channels;
};

// The operations in their fixed order (slots 0 to 15).
struct mgcli_ops {
    void (*free)(mgcli *client);
    int (*reserved1)(mgcli *client);  // -1
    int (*reserved2)(mgcli *client);  // -1
    int (*reserved3)(mgcli *client);  // 0
    media_gateway_info *(*get_info)(mgcli *client);
    int (*create_session)(mgcli *client, int user_value);
    int (*close_session)(mgcli *client, int session_id);
    mgcli_channel_table *(*get_session_info)(mgcli *client, int session_id);
    int (*open_channel)(mgcli *client, int session_id, const mg_channel &request, int unused);
    int (*close_channel)(mgcli *client, int session_id, int channel_id);
    mg_channel *(*get_channel_info)(mgcli *client, int session_id, int channel_id);
    int (*set_channel_info)(mgcli *client, int session_id, int channel_id, const mg_channel &channel);
    int (*set_channel_enable)(mgcli *client, int session_id, int channel_id, int mode);
    int (*send_event)(mgcli *client, const mg_event &event);
    int (*send_event2)(mgcli *client, const mg_event &event);
    int (*set_session_attr)(mgcli *client, int session_id, const char *name, const char *value);
};

extern const mgcli_ops mgcli_ops_table;

// Called once when a request of the client timed out; `arg` is the handler's.
using mgcli_lost_fn = void (*)(mgcli *client, void *arg);

struct mgcli {
    const mgcli_ops *ops = nullptr;
    int fd = -1;  // the main connection: the hello and the events without reply
    std::string address;
    std::unique_ptr<media_gateway_info> gw_info;  // the hello reply's description
    std::array<std::unique_ptr<mgcli_session>, MGCLI_MAX_SESSIONS> sessions;  // id = slot
    bool lost = false;  // a request timed out: the gateway is taken as hung
    mgcli_lost_fn on_lost = nullptr;
    void *lost_arg = nullptr;
};

// Connects to `address`, says hello and keeps the gateway's description; the
// new client (freed with mgcli_free) or nullptr.
mgcli *create_mgcli(const char *address);
[[nodiscard]] int mgcli_init(mgcli *client, const char *address);
// The handler runs inside the request that timed out, while the client and
// its session are in use: it may only arm the restart of the link (find the
// line's watch by the line, never by a descriptor kept from before, which may
// have been closed and reused) and must free nothing, the client least of all.
void mgcli_set_lost_handler(mgcli *client, mgcli_lost_fn fn, void *arg);

// The operations (each also in mgcli_ops_table).
void mgcli_free(mgcli *client);
media_gateway_info *mgcli_get_info(mgcli *client);
int mgcli_create_session(mgcli *client, int user_value);
int mgcli_close_session(mgcli *client, int session_id);
mgcli_channel_table *mgcli_get_session_info(mgcli *client, int session_id);
// The id of the channel the gateway opened (callers keep the id they asked for).
int mgcli_open_channel(mgcli *client, int session_id, const mg_channel &request, int unused);
int mgcli_close_channel(mgcli *client, int session_id, int channel_id);
// The stored record (owned by the client), or nullptr.
mg_channel *mgcli_get_channel_info(mgcli *client, int session_id, int channel_id);
int mgcli_set_channel_info(mgcli *client, int session_id, int channel_id, const mg_channel &channel);
int mgcli_set_channel_enable(mgcli *client, int session_id, int channel_id, int mode);
// On the session connection of event.session_id; waits for the reply.
int mgcli_send_event(mgcli *client, const mg_event &event);
// On the main connection; the gateway does not answer it.
int mgcli_send_event2(mgcli *client, const mg_event &event);
int mgcli_set_session_attr(mgcli *client, int session_id, const char *name, const char *value);

mgcli_session *mgcli_get_session(mgcli *client, int session_id);
// Closes every open session; used when creating a session failed.
void mgcli_close_all_sessions(mgcli *client);

// The wrappers callers use: a missing client gives -1 (nullptr for get_info
// and get_channel_info, nothing for free); otherwise the slot is called.
void mg_free(mgcli *client);
media_gateway_info *mg_get_info(mgcli *client);
int mg_create_session(mgcli *client, int user_value);
int mg_close_session(mgcli *client, int session_id);
mgcli_channel_table *mg_get_session_info(mgcli *client, int session_id);
int mg_open_channel(mgcli *client, int session_id, const mg_channel &request, int unused);
int mg_close_channel(mgcli *client, int session_id, int channel_id);
mg_channel *mg_get_channel_info(mgcli *client, int session_id, int channel_id);
int mg_set_channel_info(mgcli *client, int session_id, int channel_id, const mg_channel &channel);
int mg_set_channel_enable(mgcli *client, int session_id, int channel_id, int mode);
int mg_send_event(mgcli *client, const mg_event &event);
int mg_send_event2(mgcli *client, const mg_event &event);
int mg_set_session_attr(mgcli *client, int session_id, const char *name, const char *value);

// For holding a client in a unique_ptr.
struct mgcli_deleter {
    void operator()(mgcli *client) const { mg_free(client); }
};
using mgcli_ptr = std::unique_ptr<mgcli, mgcli_deleter>;
