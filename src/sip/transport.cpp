#include "sip/transport.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "core/ksock.h"
#include "core/log.h"
#include "core/options.h"
#include "core/shared_buffer.h"
#include "crypt/voscrypt.h"
#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"
#include "phone/phone.h"
#include "phone/phone_socket.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_mask.h"
#include "sip/transport_filter.h"
#include "transaction/sip_event.h"
#include "transaction/sip_transaction.h"

int stun_in_use = 0;

// The relay carries the SIP socket's datagrams when the phone has one.
static relay_sock *transport_relay(const ksock &ks, phone &p)
{
    return p.relay && ks.fd == p.sip_fd ? p.relay.get() : nullptr;
}

// One write of the prepared datagram: bytes sent, or -1 with errno set
// (the relay's own error for a relay write).
static int transport_write(const ksock &ks, phone &p, std::span<const uint8_t> data, const send_buf &sb)
{
    const auto *to = sb.tolen ? reinterpret_cast<const sockaddr *>(&sb.to) : nullptr;
    if (relay_sock *relay = transport_relay(ks, p)) {
        const int rc = relay_sendto(*relay, data, 0, to, sb.tolen);
        if (rc < 0)
            errno = relay_errno(*relay);
        return rc;
    }
    return static_cast<int>(sendto(ks.fd, data.data(), data.size(), 0, to, sb.tolen));
}

// The datagram as it goes on the wire: through the relay unchanged, else
// under the switched-on cipher, prepared in the shared buffer (the queued
// data stays as it is).  Empty when it cannot travel.
static std::optional<std::span<const uint8_t>> transport_prepare(const ksock &ks, phone &p, const send_buf &sb)
{
    const std::span<const uint8_t> data(sb.data.data(), sb.data.size());
    if (transport_relay(ks, p))
        return data;
    if (data.size() > SHARED_BUFFER_SIZE - SIP_CIPHER_ROOM) {
        DBG_ERR("datagram of %zu bytes too long to send\n", data.size());
        return std::nullopt;
    }
    const std::span<unsigned char> buffer(shared_buffer, SHARED_BUFFER_SIZE);
    std::copy(data.begin(), data.end(), buffer.begin());
    const cipher_result r = sip_cipher_apply(buffer, data.size(), cipher_direction::send, options_cipher_switches(cmdline));
    if (r.outcome == cipher_outcome::drop)
        return std::nullopt;
    return std::span<const uint8_t>(buffer.data(), r.length);
}

int transport_send(ksock *ks)
{
    auto *sb = static_cast<send_buf *>(klist_pop_front(&ks->send_queue));
    if (!sb)
        return 0;
    auto *a = static_cast<app *>(ks->user);
    phone &p = a->phone;
    const std::optional<std::span<const uint8_t>> prepared = transport_prepare(*ks, p, *sb);
    if (!prepared) {
        send_buf_free(sb);
        return -1;
    }
    // An interrupted write sends the same prepared bytes again: the cipher is
    // applied once.
    const std::span<const uint8_t> data = *prepared;
    int rc;
    while ((rc = transport_write(*ks, p, data, *sb)) < 0 && errno == EINTR) {
    }
    if (rc >= 0) {
        if (!stun_in_use)
            phone_touch_keepalive(&p);
        send_buf_free(sb);
        return 0;
    }
    const int error = errno;
    send_buf_free(sb);
    if (error == EAGAIN)
        return 0;
    DBG_ERR("send error:%s", strerror(error));
    return -1;
}

// One datagram from the SIP socket (through the relay when it carries the
// socket) into `buffer`: its length; -2 for nothing to take (EAGAIN, also a
// relay keep-alive the relay client consumed); -1 on any other read error.
static int transport_read(const ksock &ks, phone &p, std::span<uint8_t> buffer, sockaddr_in &source)
{
    int n;
    for (;;) {
        socklen_t source_len = sizeof source;
        if (relay_sock *relay = transport_relay(ks, p)) {
            n = relay_recvfrom(*relay, buffer, 0, reinterpret_cast<sockaddr *>(&source), &source_len);
            if (n < 0)
                errno = relay_errno(*relay);
        } else {
            n = static_cast<int>(recvfrom(ks.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&source),
                                          &source_len));
        }
        if (n >= 0 || errno != EINTR)
            break;
    }
    if (n >= 0)
        return n;
    if (errno == EAGAIN)
        return -2;
    DBG_ERR("recv error:%s", strerror(errno));
    return -1;
}

static std::string dotted_address(const sockaddr_in &a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return text;
}

// --nat-fw: the top Via of a request and the first Contact of any message
// take the datagram's source address and port.
static void transport_nat_rewrite(sip_message &m, const sockaddr_in &source)
{
    const std::string host = dotted_address(source);
    const std::string port = std::to_string(ntohs(source.sin_port));
    sip_via *via = nullptr;
    if (m.method && sip_message_get_via(&m, 0, via) == 0) {
        sip_via_set_host(*via, host);
        sip_via_set_port(*via, port);
    }
    sip_from *contact = nullptr;
    if (sip_message_get_contact(&m, 0, contact) == 0) {
        if (sip_uri *uri = sip_from_get_url(contact)) {
            sip_uri_set_host(*uri, host);
            sip_uri_set_port(*uri, port);
        }
    }
    sipmsg_mark_changed(m);
}

static void transport_log_received(sip_message &m)
{
    if (!sip_debug)
        return;
    std::string text;
    if (sip_message_render(&m, text, 0) == 0)
        DBG("Receive a Message:\n%s", sipmsg_mask_secrets(text).c_str());
}

int transport_recv(ksock *ks)
{
    auto *a = static_cast<app *>(ks->user);
    phone &p = a->phone;
    // One byte stays free for the terminating NUL of the text.
    const std::span<uint8_t> buffer(shared_buffer, SHARED_BUFFER_SIZE - 1);
    sockaddr_in source{};
    const int n = transport_read(*ks, p, buffer, source);
    if (n == -2)
        return 0;
    if (n < 0)
        return -1;
    snprintf(a->last_source, sizeof a->last_source, "%s:%d", dotted_address(source).c_str(), ntohs(source.sin_port));
    const cipher_result deciphered = sip_cipher_apply(std::span<unsigned char>(shared_buffer, SHARED_BUFFER_SIZE - 1),
                                                      static_cast<size_t>(n), cipher_direction::receive,
                                                      options_cipher_switches(cmdline));
    if (deciphered.outcome == cipher_outcome::drop)
        return -1;
    const size_t length = deciphered.length;
    shared_buffer[length] = '\0';
    const char *text = reinterpret_cast<const char *>(shared_buffer);
    if (transport_spam_filter(text)) {
        DBG("message filtered by spam filter!");
        return 0;
    }
    phone_touch_keepalive(&p);
    if (transport_stun_filter(a, std::span<const uint8_t>(shared_buffer, length), source) == 0) {
        DBG("recv stun msg filtered!");
        return 0;
    }
    std::unique_ptr<sip_event> event = sipevt_from_buffer(std::string_view(text));
    if (!event)
        return 0;
    sip_message &m = *event->message;
    transport_log_received(m);
    if (cmdline.nat_fw)
        transport_nat_rewrite(m, source);
    if (transport_resend_filter(a, &m)) {
        DBG("resend message filtered!");
        return 0;
    }
    if (transport_rerecv_filter(a, &m)) {
        DBG("rerecv message filtered!");
        return 0;
    }
    if (txn_find_and_add_event(*p.stack, event) == 0)
        return 0;
    DBG("no transaction found! type = %d", event->type);
    if (event->type == SIP_EVT_RCV_INVITE || event->type == SIP_EVT_RCV_ACK || event->type == SIP_EVT_RCV_REQUEST) {
        DBG("new transaction!");
        if (sip_transaction *txn = txn_create_for_event(*p.stack, *event)) {
            txn_set_instance(txn, a);
            (void)txn_add_event(txn, std::move(event));
        }
    }
    return 0;
}

// Whether a datagram has the form of a STUN message: a message type whose
// first byte is 0 or 1, and a length field that counts exactly the bytes
// behind the 20-byte header.  Nothing else is handed to the STUN parser, which
// reports every fault it finds.
bool stun_datagram_form(std::span<const uint8_t> datagram)
{
    if (datagram.size() < STUN_HEADER_SIZE || datagram[0] > 1)
        return false;
    const size_t length = static_cast<size_t>(datagram[2]) << 8 | datagram[3];
    return length + STUN_HEADER_SIZE == datagram.size();
}

// The STUN server's address: its dotted address, or the resolver's cached
// address of its name.  False when neither is known.
static bool stun_server_of(app &a, sockaddr_in &server)
{
    std::string host;
    const int kind = stun_server_address(a.phone.stun_server->c_str(), server, host);
    if (kind == 0)
        return true;
    if (kind < 0)
        return false;
    const uint32_t address = resolver_cache_lookup(&a.resolver, host.c_str());
    if (address == 0)
        return false;
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = address;
    return true;
}

int transport_first_binding = 0;

int transport_stun_filter(app *a, std::span<const uint8_t> datagram, const sockaddr_in &source)
{
    phone &p = a->phone;
    sockaddr_in server{};
    stun_address mapped;
    if (!p.stun_server || !stun_datagram_form(datagram) || !stun_server_of(*a, server) ||
        stun_take_binding_response(p.stun_log, datagram, source, server, mapped) != 0)
        return -1;
    sockaddr_in mapped_address{};
    mapped_address.sin_addr.s_addr = htonl(mapped.addr);
    const std::string host = dotted_address(mapped_address);
    p.contact_addr = mapped.port == SIP_DEFAULT_PORT ? host : host + ":" + std::to_string(mapped.port);
    p.local_port = mapped.port;
    DBG("NAT IP:%s:%d", host.c_str(), mapped.port);
    if (transport_first_binding)
        return 0;
    (void)ktimer_del(&a->timers, phone_stun, &p);
    if (ktimer_add(&a->timers, STUN_PERIOD_MS, phone_stun, &p) < 0) {
        DBG_ERR("set timer error!");
        return -1;
    }
    phone_start_groups(&p, &a->timers);
    transport_first_binding = 1;
    return 0;
}

int transport_error_callback(ksock *) { return 0; }

// The VOS framing names the SIP user of each message and enciphers with that
// account's password: the parser and the account look-up it needs.
static phone *vos_phone = nullptr;

static std::optional<vos_msg_users> transport_vos_parse(const char *text)
{
    std::unique_ptr<sip_message> m;
    if (sip_message_init(m) != 0 || sip_message_parse(*m, text) != 0)
        return std::nullopt;
    vos_msg_users users;
    users.response = m->status_code != 0;
    auto user_of = [](const sip_from *f) {
        const sip_str *u = sip_uri_get_username(sip_from_get_url(f));
        return u ? std::string(*u) : std::string();
    };
    users.from_user = user_of(sip_message_get_from(m.get()));
    users.to_user = user_of(sip_message_get_to(m.get()));
    return users;
}

static std::optional<std::string> transport_vos_passwd(const std::string &identifier)
{
    group *g = vos_phone ? vos_phone->groups.first() : nullptr;
    if (!g)
        return std::nullopt;
    for (alias *acc : g->aliases)
        for (contact *c : acc->contacts)
            if (c->user == identifier)
                return c->password;
    return std::nullopt;
}

void transport_set_vos_lookups(phone *p)
{
    vos_phone = p;
    if (p)
        vos_set_lookups(transport_vos_parse, transport_vos_passwd);
    else
        vos_set_lookups(nullptr, nullptr);
}

cipher_switches options_cipher_switches(const cmdline_options &c)
{
    cipher_switches on;
    on.fast_crypt = c.fast_crypt != 0;
    on.rc4_crypt = c.rc4_crypt != 0;
    on.qv418_crypt = c.qv418_crypt != 0;
    on.vos_crypt = c.vos_crypt != 0;
    on.avs_crypt = c.avs_crypt != 0;
    on.n2c_crypt = c.n2c_crypt != 0;
    on.ecm_crypt = c.ecm_crypt != 0;
    on.xor_crypt = c.xor_crypt != 0;
    on.rc4_key = c.rc4_key;
    on.qv418_type = c.qv418_crypt_type;
    on.qv418_depth = c.qv418_crypt_dep;
    return on;
}
