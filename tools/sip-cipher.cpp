// sip-cipher NAME enc|dec [KEY]: one datagram from standard input, enciphered
// or deciphered with a signalling cipher, to standard output.  Exit status 0,
// 1 when the cipher refuses the datagram, 2 for a usage or I/O error.
//
// KEY by cipher: fast 32 hexadecimal digits, xor 4 hexadecimal digits, ecm the
// key text, rc4 the key text (default empty), qv418 TYPE or TYPE:DEPTH
// (default 1:40), vos the password of the message's account.  Without KEY,
// fast, ecm and xor read their configuration keys as the program does.
// The datagram goes through the transport's cipher rules (crypt/sip_cipher.h)
// with the one cipher switched on: fast frames it, and datagrams of 2 bytes or
// fewer (sending) or 7 or fewer (receiving) pass in clear.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypt/ecmcrypt.h"
#include "crypt/fastcrypt.h"
#include "crypt/qv418_encrypt.h"
#include "crypt/sip_cipher.h"
#include "crypt/voscrypt.h"
#include "crypt/xorcrypt.h"

namespace {

using bytes = std::vector<unsigned char>;

constexpr int exit_refused = 1;
constexpr int exit_usage = 2;
constexpr size_t max_datagram = 65535;

[[noreturn]] void usage()
{
    fputs("usage: sip-cipher fast|ecm|xor|rc4|qv418|n2c|avs|vos enc|dec [KEY]\n", stderr);
    exit(exit_usage);
}

bool read_datagram(bytes &out)
{
    unsigned char chunk[4096];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.insert(out.end(), chunk, chunk + n);
        if (out.size() > max_datagram)
            return false;
    }
}

int write_datagram(std::span<const unsigned char> data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(STDOUT_FILENO, data.data() + done, data.size() - done);
        if (n <= 0)
            return exit_usage;
        done += size_t(n);
    }
    return 0;
}

// Stand-in for the message parser: the start line and the user parts of the
// From and To URIs, as far as a cipher check needs them.
std::string header_uri_user(std::string_view text, std::string_view name, char compact)
{
    size_t line = text.find("\r\n");
    while (line != std::string_view::npos && line + 2 < text.size()) {
        const size_t start = line + 2;
        const size_t end = text.find("\r\n", start);
        const std::string_view header = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (header.empty())
            break;
        const size_t colon = header.find(':');
        if (colon != std::string_view::npos) {
            std::string_view field = header.substr(0, colon);
            while (!field.empty() && (field.back() == ' ' || field.back() == '\t'))
                field.remove_suffix(1);
            const bool match =
                (field.size() == name.size() && strncasecmp(field.data(), name.data(), name.size()) == 0) ||
                (field.size() == 1 && tolower(static_cast<unsigned char>(field[0])) == compact);
            if (match) {
                const std::string_view value = header.substr(colon + 1);
                size_t scheme = value.find("sip:");
                size_t skip = 4;
                if (scheme == std::string_view::npos) {
                    scheme = value.find("sips:");
                    skip = 5;
                }
                if (scheme == std::string_view::npos)
                    return "";
                const std::string_view rest = value.substr(scheme + skip);
                const size_t at = rest.find_first_of("@;>? ");
                return at != std::string_view::npos && rest[at] == '@' ? std::string(rest.substr(0, at)) : "";
            }
        }
        line = end;
    }
    return "";
}

std::optional<vos_msg_users> tool_parse(const char *text)
{
    const std::string_view t(text);
    if (t.find("\r\n") == std::string_view::npos)
        return std::nullopt;
    vos_msg_users users;
    users.response = t.rfind("SIP/2.0 ", 0) == 0;
    users.from_user = header_uri_user(t, "From", 'f');
    users.to_user = header_uri_user(t, "To", 't');
    return users;
}

const char *tool_password = nullptr;

std::optional<std::string> tool_passwd(const std::string &)
{
    if (!tool_password)
        return std::nullopt;
    return std::string(tool_password);
}

// A decimal int at `p`, which is moved past it; false for none or one outside
// the int range (a 64-bit long would wrap it, a 32-bit one saturate it).
bool take_int(const char *&p, int &out)
{
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(p, &end, 10);
    if (end == p || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    out = static_cast<int>(v);
    p = end;
    return true;
}

bool parse_qv418(const char *key, int &type, int &depth)
{
    type = QV418_DEFAULT_TYPE;
    depth = QV418_DEFAULT_DEPTH;
    if (!key)
        return true;
    const char *p = key;
    if (!take_int(p, type))
        return false;
    if (*p == ':') {
        ++p;
        if (!take_int(p, depth))
            return false;
    }
    return *p == 0;
}

// The transport's cipher rules with the one cipher of `name` switched on.
int run(std::string_view name, bool enc, const char *key, bytes &data)
{
    cipher_switches on;
    if (name == "fast") {
        if (key && fast_load_key(key) < 0)
            usage();
        on.fast_crypt = true;
    } else if (name == "ecm") {
        if (key)
            ecm_load_key(key);
        on.ecm_crypt = true;
    } else if (name == "xor") {
        if (key && xor_load_key(key) < 0)
            usage();
        on.xor_crypt = true;
    } else if (name == "rc4") {
        on.rc4_key = key ? std::string_view(key) : std::string_view();
        on.rc4_crypt = true;
    } else if (name == "qv418") {
        if (!parse_qv418(key, on.qv418_type, on.qv418_depth))
            usage();
        on.qv418_crypt = true;
    } else if (name == "n2c") {
        on.n2c_crypt = true;
    } else if (name == "avs") {
        on.avs_crypt = true;
    } else if (name == "vos") {
        tool_password = key;
        vos_set_lookups(tool_parse, tool_passwd);
        on.vos_crypt = true;
    } else {
        usage();
    }
    const size_t length = data.size();
    data.resize(length + SIP_CIPHER_ROOM);
    const cipher_result r =
        sip_cipher_apply(data, length, enc ? cipher_direction::send : cipher_direction::receive, on);
    if (r.outcome == cipher_outcome::refused || r.outcome == cipher_outcome::drop)
        return exit_refused;
    return write_datagram(std::span<const unsigned char>(data.data(), r.length));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4)
        usage();
    const std::string_view name = argv[1], direction = argv[2];
    static constexpr std::string_view names[] = {"fast", "ecm", "xor", "rc4", "qv418", "n2c", "avs", "vos"};
    if (std::find(std::begin(names), std::end(names), name) == std::end(names) ||
        (direction != "enc" && direction != "dec"))
        usage();
    bytes data;
    if (!read_datagram(data)) {
        fputs("sip-cipher: cannot read one datagram (at most 65535 bytes) from standard input\n", stderr);
        return exit_usage;
    }
    return run(name, direction == "enc", argc == 4 ? argv[3] : nullptr, data);
}
