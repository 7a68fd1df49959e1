/*
 * Resolves host names to IPv4 addresses in two ways that share one cache, one name server list and
 * one supply of query ids. In the asynchronous way resolver_wait_add stores a request,
 * resolver_tick queues its query or times it out, and resolv_recv passes datagrams to
 * resolver_take_answer, which runs the callbacks and fills the cache. resolver_instant_go does the
 * whole exchange on a socket of its own while its caller waits. Both ways check an answer's
 * sender, id and name before using it. resolver_init must run first, then resolver_start.
 */
#include "core/resolv.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/ksock.h"
#include "core/shared_buffer.h"
#include "core/log.h"
#include "core/random.h"

namespace {

constexpr int LINE_MAX_LENGTH = 99;  // line end included
constexpr int DNS_HEADER_SIZE = 12;
constexpr int DNS_CLASS_IN = 1;
constexpr int DNS_TYPE_A = 1;


// Query ids must not be guessable (RFC 5452).
uint16_t random_query_id() { return static_cast<uint16_t>(random_u32()); }

// The id of the next query, and a fresh one for the query after it.
uint16_t take_query_id(resolver *r)
{
    const auto id = static_cast<uint16_t>(r->next_id);
    r->next_id = random_query_id();
    return id;
}

int resolver_header_free(record_header *h)
{
    return resolver_destroy(static_cast<resolver *>(h));
}

// The cast to lookup_item comes first because lookup_item_free turns its void pointer straight
// back into that type.
int lookup_item_header_free(record_header *h)
{
    return lookup_item_free(static_cast<lookup_item *>(h));
}

int wait_item_header_free(record_header *h)
{
    return wait_item_free(static_cast<wait_item *>(h));
}

int lookup_item_name_cmp(void *item, void *key)
{
    const int c = strcmp(static_cast<lookup_item *>(item)->name.c_str(), static_cast<lookup_item *>(key)->name.c_str());
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

// List searches take 0 as a match, as with strcmp, so this and the other predicates return 0 for
// yes and 1 for no.
int lookup_item_has_name(void *item, void *name)
{
    return static_cast<lookup_item *>(item)->name == static_cast<const char *>(name) ? 0 : 1;
}

int lookup_item_expired(void *item, void *now)
{
    // An entry is still good in the second it expires: with expiry 3600 it stays at 3600 and may
    // go at 3601. The test for 0 keeps hosts file entries for good.
    const auto *it = static_cast<lookup_item *>(item);
    return it->expiry != 0 && it->expiry < *static_cast<int64_t *>(now) ? 0 : 1;
}

int wait_item_overdue(void *item, void *now)
{
    return static_cast<wait_item *>(item)->deadline < *static_cast<int64_t *>(now) ? 0 : 1;
}

// When the queried name is a CNAME, the answer carries the canonical name in h_name and the
// queried one among the aliases, so both places are searched.
bool hostent_names(const hostent *h, std::string_view name)
{
    if (h->h_name && name == h->h_name)
        return true;
    for (char **a = h->h_aliases; a && *a; a++)
        if (name == *a)
            return true;
    return false;
}

int wait_item_named_in(void *item, void *host)
{
    return hostent_names(static_cast<const hostent *>(host), static_cast<wait_item *>(item)->name) ? 0 : 1;
}

struct answer_key {
    uint16_t id;
    const hostent *host;
};

// The look-up whose query this answer is: same id, and the answer names its name.
int wait_item_asked(void *item, void *key)
{
    const auto *w = static_cast<wait_item *>(item);
    const auto *k = static_cast<answer_key *>(key);
    // queries_sent is tested because query_id is 0 until a query goes out; without it an answer
    // with id 0 would match a look-up that has asked nothing.
    return w->queries_sent && w->query_id == k->id && hostent_names(k->host, w->name) ? 0 : 1;
}

bool from_nameserver(const resolver *r, const sockaddr_in &from)
{
    if (from.sin_family != AF_INET)
        return false;
    for (const sockaddr_in &ns : r->nameservers) {
        if (ns.sin_addr.s_addr == 0)
            break;
        // The port must match as well as the address; both sides are in network byte order, so no
        // conversion is needed.
        if (ns.sin_addr.s_addr == from.sin_addr.s_addr && ns.sin_port == from.sin_port)
            return true;
    }
    return false;
}

// The first IPv4 address of a parsed answer; false when it carries none.
bool first_address(const hostent *h, uint32_t &address)
{
    if (h->h_addrtype != AF_INET || h->h_length != 4 || !h->h_addr_list || !h->h_addr_list[0])
        return false;
    memcpy(&address, h->h_addr_list[0], 4);
    return true;
}

uint16_t datagram_id(const unsigned char *data)
{
    // The id is the first two bytes, high byte first: 0x12 0x34 gives 0x1234. Callers check for a
    // full DNS header before calling.
    return static_cast<uint16_t>(data[0] << 8 | data[1]);
}

// Frees the parsed host on every way out of the scope that holds it. It must not be copied, or two
// destructors would free the same host.
struct parsed_answer {
    hostent *host = nullptr;
    ~parsed_answer()
    {
        if (host)
            ares_free_hostent(host);
    }
};

// Owns the buffer that ares_mkquery allocates, which has to go back through ares_free_string. Like
// parsed_answer, it must not be copied.
struct built_query {
    unsigned char *data = nullptr;
    int len = 0;
    ~built_query()
    {
        if (data)
            ares_free_string(data);
    }
};

bool build_query(const std::string &name, uint16_t id, built_query &q)
{
    // The 1 after the id sets the recursion-desired flag, asking the name server to follow the
    // chain itself.
    return ares_mkquery(name.c_str(), DNS_CLASS_IN, DNS_TYPE_A, id, 1, &q.data, &q.len) == ARES_SUCCESS && q.data;
}

// Adds an entry without looking for an older one of the same name. Callers ignore a failure, since
// it only costs a later query.
int cache_add(resolver *r, const std::string &name, uint32_t address, int64_t expiry)
{
    auto *it = new (std::nothrow) lookup_item;
    if (!it)
        return -1;
    record_header_init(*it, "lookup_item", r, lookup_item_header_free);
    // record_header_init has just set the in-place marker; unless it is replaced here,
    // lookup_item_free would not delete the item.
    it->marker = RECORD_MARKER_CREATE;
    it->expiry = expiry;
    it->name = name;
    it->address = address;
    // The list owns the item once the insert succeeds; until then it has to be freed here.
    if (klist_insert_sorted(&r->cache, it) != 0) {
        lookup_item_free(it);
        return -1;
    }
    return 0;
}

// Reads one line.  `line` keeps at most LINE_MAX_LENGTH characters of it,
// `length` counts all of them with the line end.  False at the end of the file.
bool read_line(FILE *f, std::string &line, int64_t &length)
{
    line.clear();
    length = 0;
    int c;
    // An overlong line is still consumed to its end, so the next call starts on a fresh line. Only
    // `length` reveals the cut: 98 characters and a line end count 99 and pass the callers' limit,
    // 99 and a line end count 100 and do not.
    while ((c = getc(f)) != EOF) {
        length++;
        if (c == '\n')
            return true;
        if (line.size() < LINE_MAX_LENGTH)
            line.push_back(static_cast<char>(c));
    }
    // A last line without a line end still counts as a line.
    return length > 0;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

// The first two whitespace-separated words of a line (empty when missing).
void first_two_words(std::string_view line, std::string_view &w1, std::string_view &w2)
{
    // The words are views into the caller's line and become invalid when that line is read into
    // again.
    std::string_view words[2];
    size_t p = 0;
    for (auto &w : words) {
        while (p < line.size() && is_space(line[p]))
            p++;
        const size_t start = p;
        while (p < line.size() && !is_space(line[p]))
            p++;
        w = line.substr(start, p - start);
    }
    w1 = words[0];
    w2 = words[1];
}

bool dotted_ipv4(std::string_view word, in_addr &address)
{
    // inet_pton needs a terminated string, which a view into the middle of a line is not.
    const std::string text(word);
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

int nameserver_count(const resolver *r)
{
    int n = 0;
    while (n < RESOLVER_MAX_NAMESERVERS && r->nameservers[n].sin_addr.s_addr != 0)
        n++;
    return n;
}

void read_nameservers(resolver *r, FILE *f)
{
    int known = 0;
    std::string line;
    int64_t length = 0;
    while (known < RESOLVER_MAX_NAMESERVERS && read_line(f, line, length)) {
        if (length > LINE_MAX_LENGTH) {
            DBG_ERR("\t\tthe config line is too long!\n");
            continue;
        }
        std::string_view w1, w2;
        first_two_words(line, w1, w2);
        in_addr address{};
        // The size test comes first so that strncasecmp never reads past the word, and it also
        // rejects longer words that merely begin with the keyword. IPv6 servers fail the dotted
        // address test and are skipped.
        if (w1.size() != 10 || strncasecmp(w1.data(), "nameserver", 10) != 0 || !dotted_ipv4(w2, address))
            continue;
        // `known` moves only for an accepted line, so the servers fill the array without gaps.
        sockaddr_in &ns = r->nameservers[known++];
        ns = sockaddr_in{};
        ns.sin_family = AF_INET;
        ns.sin_port = htons(RESOLVER_DNS_PORT);
        ns.sin_addr = address;
    }
}

void read_hosts(resolver *r, FILE *f)
{
    std::string line;
    int64_t length = 0;
    while (read_line(f, line, length)) {
        // Comments are skipped before the length test, so a long one is not reported as an error.
        if (!line.empty() && line[0] == '#')
            continue;
        if (length > LINE_MAX_LENGTH) {
            DBG_ERR("\t\thosts file line too long!\n");
            continue;
        }
        std::string_view w1, w2;
        first_two_words(line, w1, w2);
        in_addr address{};
        if (!dotted_ipv4(w1, address) || w2.empty())
            continue;
        // Only the first name after the address is cached; further names on the line are ignored.
        // Expiry 0 makes the entry permanent.
        cache_add(r, std::string(w2), address.s_addr, 0);
    }
}

struct file_closer {
    FILE *f;
    ~file_closer()
    {
        if (f)
            fclose(f);
    }
};

struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

int lookup_item_free(void *item)
{
    auto *it = static_cast<lookup_item *>(item);
    if (!it)
        return -1;
    // Only items allocated on the heap are deleted; one initialised in place belongs to whoever
    // holds its storage.
    if (it->marker == RECORD_MARKER_CREATE)
        delete it;
    return 0;
}

int wait_item_free(void *item)
{
    auto *w = static_cast<wait_item *>(item);
    if (!w)
        return -1;
    if (w->marker == RECORD_MARKER_CREATE)
        delete w;
    return 0;
}

int resolver_init(resolver *r, record_header *app)
{
    if (!r)
        return -1;
    *r = resolver{};
    record_header_init(*r, "resolver", app, resolver_header_free);
    klist_init(&r->cache, KLIST_ASCENDING, lookup_item_free, lookup_item_name_cmp);
    klist_init(&r->waits, KLIST_UNSORTED, wait_item_free, nullptr);
    r->next_id = random_query_id();
    return 0;
}

int resolver_destroy(resolver *r)
{
    if (!r)
        return -1;
    klist_destroy(&r->cache);
    klist_destroy(&r->waits);
    return 0;
}

// Needs a record prepared by resolver_init, because hosts entries go straight into its cache. The
// socket is opened last, so a file that cannot be opened leaves no descriptor behind.
int resolver_start(resolver *r, const char *conf_path, const char *hosts_path)
{
    {
        file_closer conf{fopen(conf_path, "r")};
        if (!conf.f) {
            DBG_ERR("\n\topen config file error:%s", strerror(errno));
            return -1;
        }
        read_nameservers(r, conf.f);
    }
    {
        file_closer hosts{fopen(hosts_path, "r")};
        if (!hosts.f) {
            DBG_ERR("\n\topen hosts file error:%s\n", strerror(errno));
            return -1;
        }
        read_hosts(r, hosts.f);
    }
    r->fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (r->fd < 0) {
        DBG_ERR("\t\tcreate resolver socket error!\n");
        return -1;
    }
    return 0;
}

uint32_t resolver_cache_lookup(resolver *r, const char *name)
{
    if (!r || !name)
        return 0;
    const auto *it = static_cast<lookup_item *>(klist_find_cmp(&r->cache, const_cast<char *>(name), lookup_item_has_name));
    return it ? it->address : 0;
}

int resolver_wait_add(resolver *r, const char *name, void *user, resolver_cb callback)
{
    if (!r || !name)
        return -1;
    auto *w = new (std::nothrow) wait_item;
    if (!w)
        return -1;
    record_header_init(*w, "wait_item", r, wait_item_header_free);
    w->marker = RECORD_MARKER_CREATE;
    // Nothing is sent here; the query goes out at the next resolver_tick, and the 60 seconds
    // already run from this moment.
    w->deadline = clock_now_sec() + RESOLVER_WAIT_SECONDS;
    // The name is copied, so the caller's string may go away, but `user` is kept as a bare pointer
    // and must stay valid until the callback has run.
    w->name = name;
    w->user = user;
    w->callback = callback;
    if (klist_push_back(&r->waits, w) != 0) {
        wait_item_free(w);
        return -1;
    }
    return 0;
}

void resolver_tick(resolver *r)
{
    int64_t now = clock_now_sec();
    klist_remove_cmp(&r->cache, &now, lookup_item_expired);

    // Overdue look-ups leave before queries are sent, so none is asked for in vain. A look-up
    // added at second 100 has deadline 160 and fails at the first tick from 161 on. Each is off
    // the list before its callback runs, and the search then starts again, so a callback may add
    // look-ups.
    while (auto *w = static_cast<wait_item *>(klist_take_cmp(&r->waits, &now, wait_item_overdue))) {
        if (w->callback)
            w->callback(RESOLVER_TIMEOUT, 0, w->user);
        wait_item_free(w);
    }

    for (klist_node *n = r->waits.head; n; n = n->next) {
        auto *w = static_cast<wait_item *>(n->item);
        if (w->queries_sent)
            continue;
        w->query_id = take_query_id(r);
        built_query q;
        if (r->registry && build_query(w->name, w->query_id, q)) {
            // Every name server gets the same query with the same id, and whichever valid answer
            // comes first completes the look-up.
            for (int i = 0; i < nameserver_count(r); i++)
                ksock_sendto(r->registry, r->fd, q.data, q.len, reinterpret_cast<const sockaddr *>(&r->nameservers[i]),
                             sizeof r->nameservers[i]);
        }
        // Set even when no query could be built, so a name that cannot be encoded is not tried
        // again at every tick but runs into its deadline.
        w->queries_sent = 1;
    }
}

int resolver_take_answer(resolver *r, const unsigned char *data, int len, const sockaddr_in *from)
{
    if (!r || !data || !from || len < DNS_HEADER_SIZE || !from_nameserver(r, *from))
        return 0;
    parsed_answer answer;
    if (ares_parse_a_reply(data, len, &answer.host, nullptr, nullptr) != ARES_SUCCESS || !answer.host)
        return 0;
    uint32_t address = 0;
    answer_key key{datagram_id(data), answer.host};
    // At least one look-up must have asked for this answer before it may complete others that
    // merely share the name.
    if (!first_address(answer.host, address) || !klist_find_cmp(&r->waits, &key, wait_item_asked))
        return 0;
    const int64_t expiry = clock_now_sec() + RESOLVER_CACHE_SECONDS;
    // Matches by name alone. With two look-ups for one name under ids 0x1111 and 0x2222, an answer
    // to the first completes both, and the later answer to the second then finds nobody waiting
    // and is dropped.
    while (auto *w = static_cast<wait_item *>(klist_take_cmp(&r->waits, answer.host, wait_item_named_in))) {
        if (w->callback)
            w->callback(RESOLVER_RESOLVED, address, w->user);
        // The item is freed only after this, as its name is still needed for the cache entry.
        cache_add(r, w->name, address, expiry);
        wait_item_free(w);
    }
    return 0;
}

// Sends one queued datagram per call. It is taken off the queue first and freed whatever happens,
// so a failed send is not repeated; a look-up relies on its deadline instead.
int resolv_send(ksock *ks)
{
    auto *sb = static_cast<send_buf *>(klist_pop_front(&ks->send_queue));
    if (!sb)
        return 0;
    ssize_t n;
    do
        n = sendto(ks->fd, sb->data.data(), sb->data.size(), 0,
                   sb->tolen > 0 ? reinterpret_cast<const sockaddr *>(&sb->to) : nullptr, sb->tolen);
    while (n < 0 && errno == EINTR);
    int result = 0;
    if (n < 0) {
        DBG_ERR("\n\tsend error:%s\n", strerror(errno));
        result = -1;
    }
    send_buf_free(sb);
    return result;
}

int resolv_recv(ksock *ks)
{
    auto *r = static_cast<resolver *>(ks->user);
    if (!shared_buffer)
        return -1;
    sockaddr_storage from{};
    socklen_t fromlen;
    ssize_t n;
    do {
        // recvfrom overwrites the length with the real address size, so it is set again before
        // each try.
        fromlen = sizeof from;
        n = recvfrom(ks->fd, shared_buffer, SHARED_BUFFER_SIZE, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        DBG_ERR("\n\trecv error:%s\n", strerror(errno));
        return -1;
    }
    if (n == 0) {
        DBG_ERR("\t\trecv 0 byte!\n");
        return -1;
    }
    sockaddr_in source{};
    // Name servers are IPv4 only, so a datagram from any other family is dropped without counting
    // as a socket error.
    if (fromlen < sizeof source || from.ss_family != AF_INET)
        return 0;
    memcpy(&source, &from, sizeof source);
    return resolver_take_answer(r, shared_buffer, static_cast<int>(n), &source);
}

int resolv_error(ksock *)
{
    return 0;
}

// Blocks the calling thread and overwrites shared_buffer, so a caller must not keep data there
// across the call. A cache hit returns before any socket is made, even if the entry has expired.
int resolver_instant_go(resolver *r, const char *name, uint32_t *address, int timeout_s, int use_cache)
{
    if (!r || !name || !address || !shared_buffer)
        return -1;
    if (use_cache) {
        const auto *it = static_cast<lookup_item *>(klist_find_cmp(&r->cache, const_cast<char *>(name), lookup_item_has_name));
        if (it) {
            *address = it->address;
            return 0;
        }
    }
    fd_closer sock{socket(AF_INET, SOCK_DGRAM, 0)};
    if (sock.fd < 0) {
        LOG_ALWAYS_ERR("\n\tsocket create error:%s\n", strerror(errno));
        exit(-1);
    }
    // An own copy keeps the name intact for the later comparison even if the caller's string lies
    // in shared_buffer, which receiving overwrites.
    const std::string wanted(name);
    const uint16_t id = take_query_id(r);
    {
        built_query q;
        if (build_query(wanted, id, q))
            for (int i = 0; i < nameserver_count(r); i++)
                sendto(sock.fd, q.data, q.len, 0, reinterpret_cast<const sockaddr *>(&r->nameservers[i]),
                       sizeof r->nameservers[i]);
    }

    // One deadline for the whole look-up: datagrams that are not our answer
    // do not give the wait more time.
    const int64_t deadline = clock_now_us() + static_cast<int64_t>(timeout_s) * 1000000;
    for (;;) {
        const int64_t left = deadline - clock_now_us();
        // Rounds up to whole milliseconds: 400 us left gives 1 and 1500 us gives 2. Rounding down
        // would turn the last fraction into a zero wait and end the look-up early.
        const int64_t left_ms = left > 0 ? (left + 999) / 1000 : 0;
        pollfd p{sock.fd, POLLIN, 0};
        const int ready = left > 0 ? poll(&p, 1, left_ms > INT_MAX ? INT_MAX : static_cast<int>(left_ms)) : 0;
        if (ready == 0) {
            DBG_ERR("\t\t resolve timeout\n");
            return 1;
        }
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            DBG_ERR("\n\tpoll error:%s\n", strerror(errno));
            return -1;
        }
        unsigned char *buf = shared_buffer;
        sockaddr_storage from{};
        socklen_t fromlen = sizeof from;
        const ssize_t n = recvfrom(sock.fd, buf, SHARED_BUFFER_SIZE, 0, reinterpret_cast<sockaddr *>(&from), &fromlen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            DBG_ERR("\n\trecv error:%s\n", strerror(errno));
            return -1;
        }
        sockaddr_in source{};
        if (fromlen < sizeof source || from.ss_family != AF_INET)
            continue;
        memcpy(&source, &from, sizeof source);
        // The size test must stay first, since datagram_id reads two bytes. A stray datagram only
        // leads to another wait for the time that is left.
        if (n < DNS_HEADER_SIZE || datagram_id(buf) != id || !from_nameserver(r, source))
            continue;
        parsed_answer answer;
        uint32_t found = 0;
        if (ares_parse_a_reply(buf, static_cast<int>(n), &answer.host, nullptr, nullptr) != ARES_SUCCESS ||
            !answer.host || !first_address(answer.host, found) || !hostent_names(answer.host, wanted))
            continue;
        *address = found;
        // The result is cached even when use_cache is 0; that flag only skips the search
        // beforehand.
        cache_add(r, wanted, found, clock_now_sec() + RESOLVER_CACHE_SECONDS);
        return 0;
    }
}
