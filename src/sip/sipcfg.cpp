#include "sip/sipcfg.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/log.h"
#include "transaction/sip_stack.h"
#include "parser/sip_uri.h"
#include "core/syscfg.h"

sip_timer_settings sip_timers;

namespace {

// A numeric timer key: `scale` turns the key's unit into the stored one, and
// the range applies to the stored value.
struct timer_key {
    const char *key;
    int64_t scale;
    int64_t min;
    int64_t max;
    int fallback;  // for a value outside the range
    int sip_timer_settings::*field;
};

using S = sip_timer_settings;

// Read in this order; the keep-alive interval comes last, after the switch.
constexpr timer_key timer_keys[] = {
    {"RETRANSMIT_T1", 1, 200, 2000, 500, &S::t1_ms},
    {"RETRANSMIT_T2", 1, 2000, 8000, 4000, &S::t2_ms},
    {"NON_INVITE_TS_EXP", 1000, 2000, 180000, 32000, &S::non_invite_expiry_ms},
    {"INVITE_TS_EXP", 1000, 5000, 360000, 180000, &S::invite_expiry_ms},
    {"UNANSWER_EXP", 1000, 32000, 600000, 32000, &S::unanswer_exp_ms},
    {"UNANSWER_FW_EXP", 1000, 5000, 600000, 30000, &S::unanswer_fw_exp_ms},
    {"CALLEE_UNANSWER_EXP", 1000, 16000, INT_MAX, 0, &S::callee_unanswer_exp_ms},
};
constexpr timer_key keepalive_key = {"SIP_KEEPALIVE_INTERVAL", 1, 1, 600, 10, &S::keepalive_interval_s};

// The number as strtoul in base 0 reads it, kept in 64 bits; nothing for a
// negative number or one beyond 64 bits, which no range accepts.
std::optional<uint64_t> key_number(const char *text)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    errno = 0;
    const unsigned long long v = strtoull(p, nullptr, 0);
    if (errno == ERANGE)
        return std::nullopt;
    if (*p == '-')
        return v == 0 ? std::optional<uint64_t>(0) : std::nullopt;
    return static_cast<uint64_t>(v);
}

// An absent or empty key keeps the default already in `sip_timers`.
void read_timer_key(sipcfg_key_fn get, const timer_key &k)
{
    const char *text = get(k.key);
    if (!text || text[0] == '\0')
        return;
    const std::optional<uint64_t> n = key_number(text);
    // Range-checked before scaling, so no product can wrap.
    if (n && *n <= static_cast<uint64_t>(k.max / k.scale)) {
        const int64_t v = static_cast<int64_t>(*n) * k.scale;
        if (v >= k.min && v <= k.max) {
            sip_timers.*k.field = static_cast<int>(v);
            return;
        }
    }
    sip_timers.*k.field = k.fallback;
}

}  // namespace

void set_sip_default_value_from(sipcfg_key_fn get)
{
    sip_timers = sip_timer_settings{};
    for (const timer_key &k : timer_keys)
        read_timer_key(get, k);

    const sip_timer_settings &s = sip_timers;
    DBG("\n\tt1=%d t2=%d iv_ts=%d non_iv_ts=%d unanswer_exp=%d\n", s.t1_ms, s.t2_ms, s.invite_expiry_ms,
        s.non_invite_expiry_ms, s.unanswer_exp_ms);

    // The transaction layer takes its four values before any transaction
    // exists; -1 keeps its own.
    sip_stack_set_timer_values(s.t1_ms, s.t2_ms, s.non_invite_expiry_ms, s.invite_expiry_ms);

    const char *pound = get("SIP_MSG_POUND_AS_POUND");
    if (pound && strcmp(pound, "1") == 0) {
        sip_timers.pound_as_pound = 1;
        sip_uri_set_pound_as_pound(1);
    }

    read_timer_key(get, keepalive_key);
}

void set_sip_default_value() { set_sip_default_value_from(syscfg_get); }
