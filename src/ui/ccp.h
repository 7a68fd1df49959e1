// Builders of the "CCP/1.0" messages of the CCP UI (--newui): the kind, a
// blank, "CCP/1.0", a line feed, the body and a line feed.  Each writes into
// the caller's buffer, cut to fit, always terminated, and returns the length
// the whole text would have; the caller queues it with line_ui_send.
#pragma once
#include <cstdint>
#include <span>

inline constexpr int CCP_MESSAGE_MAX = 512;     // with the terminator: 511 characters at most
inline constexpr int CCP_INFO_BODY_MAX = 256;   // INFO bodies: 255 characters at most
inline constexpr int CCP_STATE_BODY_MAX = 512;  // STATE bodies: 511 characters at most

int ccp_format(std::span<char> buf, const char *kind, const char *body);
// INFO: the call record.  `direction` is "IN" or "OUT"; `start` is the
// answer time in seconds since the epoch and `duration` in seconds, both 0
// for a call never answered.  Number and name have their control characters
// made blanks.
int ccp_format_cdr_info(std::span<char> buf, const char *direction, const char *number, const char *name,
                        int64_t start, int64_t duration);
// INFO: a registration outcome, such as "LOGIN".
int ccp_format_register_info(std::span<char> buf, const char *state);
// STATE: the line state's name and the information lines its handlers
// collected (each ending in a line feed, or nothing).
int ccp_format_state(std::span<char> buf, const char *state_name, const char *info);
