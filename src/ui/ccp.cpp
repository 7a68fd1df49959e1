/*
 * Builds CCP messages in two steps: the INFO and STATE builders format a body into a local array,
 * then ccp_format puts the header line before it and writes the result to the caller's buffer.
 * Null texts become empty ones.
 */
#include "ui/ccp.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "ui/ui_text.h"

namespace {

// snprintf into `buf` cut to `max` bytes; the full length.
template <typename... Args>
int bounded_format(std::span<char> buf, size_t max, const char *fmt, Args... args)
{
    if (buf.empty())
        return snprintf(nullptr, 0, fmt, args...);
    // The smaller of the two sizes wins: a 1024-byte buffer with a max of 512 gets at most 511
    // characters and the terminator.
    return snprintf(buf.data(), buf.size() < max ? buf.size() : max, fmt, args...);
}

}  // namespace

int ccp_format(std::span<char> buf, const char *kind, const char *body)
{
    return bounded_format(buf, CCP_MESSAGE_MAX, "%s CCP/1.0\n%s\n", kind ? kind : "", body ? body : "");
}

int ccp_format_cdr_info(std::span<char> buf, const char *direction, const char *number, const char *name,
                        int64_t start, int64_t duration)
{
    char body[CCP_INFO_BODY_MAX];
    // A line feed inside a number or name would start a new field line in the body, so both are
    // cleaned first.
    const std::string n = ui_safe_text(number ? number : "");
    const std::string m = ui_safe_text(name ? name : "");
    bounded_format(body, sizeof body,
                   "info-type: CDR\ndirection: %s\nnumber: %s\nname: %s\nstart: %" PRId64 "\nduration: %" PRId64 "\n",
                   direction ? direction : "", n.c_str(), m.c_str(), start, duration);
    return ccp_format(buf, "INFO", body);
}

int ccp_format_register_info(std::span<char> buf, const char *state)
{
    char body[CCP_INFO_BODY_MAX];
    bounded_format(body, sizeof body, "info-type: REGISTER\nstate: %s\n", state ? state : "");
    return ccp_format(buf, "INFO", body);
}

int ccp_format_state(std::span<char> buf, const char *state_name, const char *info)
{
    // A full body of 511 characters makes a message of 5 + 9 + 511 + 1 = 526, so ccp_format cuts
    // it again to 511.
    char body[CCP_STATE_BODY_MAX];
    bounded_format(body, sizeof body, "phone-state: %s\n%s\n", state_name ? state_name : "", info ? info : "");
    return ccp_format(buf, "STATE", body);
}
