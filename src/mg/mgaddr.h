// The one grammar of media-gateway addresses, shared by the client's
// connections and the line's watch connection, and the bounded connect.
//
//   "unix:" PATH        a Unix-domain stream connection to PATH
//   "tcp:" A.B.C.D[:P]  a TCP connection
//   any text with "/"   a Unix-domain stream connection to that path
//   A.B.C.D[:P]         a TCP connection
//
// A.B.C.D is exactly four decimal numbers 0 to 255 without leading zeros; P
// is a decimal port 1 to 65535 and defaults to the caller's port.  Host names are refused (no look-up
// is made), and so are paths longer than a Unix socket address holds.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <string_view>

inline constexpr int MGCLI_DEFAULT_PORT = 6221;     // the client's connections
inline constexpr int MG_WATCH_DEFAULT_PORT = 5060;  // the watch connection
inline constexpr int MG_UNIX_PATH_MAX = 107;
inline constexpr int MG_LINGER_SECONDS = 5;

struct mg_address {
    bool is_unix = false;
    sockaddr_un un{};       // when is_unix
    socklen_t un_len = 0;   // the path length plus 2
    sockaddr_in in{};       // otherwise
};

// 0 and `out` filled, or -1 when the text follows none of the forms.
[[nodiscard]] int mg_address_parse(std::string_view text, int default_port, mg_address &out);

// Where a connect failed and why.
enum class mg_connect_stage { none, socket, option, bind, connect };

struct mg_connect_error {
    mg_connect_stage stage = mg_connect_stage::none;
    int error = 0;     // the errno of the failure
    int closed_fd = -1;  // the socket that was made for it and closed, -1 for none
};

struct mg_connect_options {
    const char *local_path = nullptr;  // Unix only: bind to this path first (removed before)
    bool linger = false;               // TCP only: SO_LINGER on for MG_LINGER_SECONDS
    int timeout_ms = 3000;             // bound of the connect
};

// A connected stream socket, or -1 with `err` (when given) filled; a socket
// made for a failed connect is closed.
[[nodiscard]] int mg_address_connect(const mg_address &addr, const mg_connect_options &options,
                                     mg_connect_error *err);
