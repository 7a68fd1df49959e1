/*
 * Walks a comma-separated relay list and hands back a handle bound through the first entry that
 * accepts one. The selection loop owns a cursor into the option text; the entry parser advances it
 * and fills the address the loop then tries. An entry that does not resolve or bind only moves the
 * search on, while failing to create a handle ends it.
 */
#include "app/relay_select.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>
#include <string>

#include "core/addr.h"
#include "core/log.h"

int get_next_relay_server_addr(const char *&cursor, sockaddr_in &addr)
{
    if (!cursor || !*cursor) {
        cursor = nullptr;
        return 0;
    }
    const char *comma = strchr(cursor, ',');
    std::string entry = comma ? std::string(cursor, comma) : std::string(cursor);
    // With "a:5000,b" the entry is "a:5000" and the cursor lands on "b"; after "b" it becomes null
    // and the next call returns 0.
    cursor = comma ? comma + 1 : nullptr;
    std::string port;
    const auto colon = entry.find(':');
    if (colon != std::string::npos) {
        port = entry.substr(colon + 1);
        entry.resize(colon);
    }
    // An empty entry, as in the middle of "a,,b", skips the lookup and counts as unresolved.
    // Nothing has been written to addr yet, so the caller can go on without resetting it.
    const hostent *he = entry.empty() ? nullptr : gethostbyname(entry.c_str());
    if (!he || he->h_addrtype != AF_INET || he->h_length != 4 || !he->h_addr_list[0]) {
        DBG_ERR("\t\tcannot relove relay server name\n");
        return -1;
    }
    addr.sin_family = AF_INET;
    memcpy(&addr.sin_addr.s_addr, he->h_addr_list[0], 4);
    if (!port.empty())
        addr.sin_port = port_from_text(port.c_str());
    return 1;
}

int relay_select_server(const relay_options &o, relay_sock_ptr &out)
{
    DBG_ERR("use relay server");
    sockaddr_in preset{};
    preset.sin_family = AF_INET;
    preset.sin_port = htons(static_cast<uint16_t>(o.port));
    sockaddr_in addr = preset;
    const char *cursor = o.server;
    for (;;) {
        const int next = get_next_relay_server_addr(cursor, addr);
        if (next == 0)
            break;
        if (next < 0)
            continue;
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
        DBG("\n\ttrying relay server: %s:%d\n", ip, ntohs(addr.sin_port));
        for (int attempt = 0; attempt < RELAY_BIND_ATTEMPTS; attempt++) {
            relay_sock_ptr h = relay_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
            if (!h)
                return -1;  // start-up reports it
            // The results are OR-ed together, so a single non-zero one is enough to skip the bind
            // below.
            int r = relay_setsockopt(*h, relay_sock_option::server, &addr);
            r |= relay_setsockopt(*h, relay_sock_option::user, o.user);
            r |= relay_setsockopt(*h, relay_sock_option::password, o.password);
            r |= relay_setsockopt(*h, relay_sock_option::encrypt, &o.encrypt);
            r |= relay_setsockopt(*h, relay_sock_option::udp_ext1, &o.udp_ext1);
            r |= relay_setsockopt(*h, relay_sock_option::bind_ext1, &o.bind_ext1);
            if (o.timeout > 0)
                r |= relay_setsockopt(*h, relay_sock_option::timeout, &o.timeout);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            if (r == 0 && relay_bind(*h, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0) {
                out = std::move(h);
                return 0;
            }
            // Another attempt would wait just as long: a time-out ends this entry.
            if (relay_errno(*h) == RELAY_ERR_TIMEOUT)
                break;
        }
        // Restores the default port, which the parser leaves alone when an entry has none: with
        // default 3000, "a:4000,b" must try b at 3000, not 4000.
        addr = preset;
    }
    return -2;  // start-up reports it and ends the process
}
