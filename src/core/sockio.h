// Bounded waits and whole-buffer transfers on a stream socket, for the
// request/reply links that may block the loop for a bounded time (the
// media-gateway protocol, the relay handshake).  Deadlines are absolute
// microseconds of clock_now_us(); 0 means no bound.  Each call returns 0, or
// the errno value of its failure: ETIMEDOUT when the deadline passed, EPIPE
// when the peer closed the stream before every byte was read.
#pragma once
#include <cstdint>
#include <span>

// Waits until `fd` is ready for `events` (poll events).
[[nodiscard]] int sock_wait_ready(int fd, short events, int64_t deadline_us);

// Sends every byte of `data` (MSG_NOSIGNAL: a closed peer is an error, not a signal).
[[nodiscard]] int sock_send_all(int fd, std::span<const uint8_t> data, int64_t deadline_us);

// Reads exactly `out.size()` bytes.
[[nodiscard]] int sock_recv_all(int fd, std::span<uint8_t> out, int64_t deadline_us);

// The deadline `ms` milliseconds from now; 0 (no bound) for 0 or less.
int64_t sock_deadline_ms(int64_t ms);
