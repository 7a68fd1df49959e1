// The SIP timer settings read from the configuration keys at start-up.
#pragma once

// Values after set_sip_default_value.  The four transaction-layer values are
// -1 when their key is absent or empty, so that the layer keeps its own
// (T1 500, T2 4000, both expiries 32000 ms).
struct sip_timer_settings {
    int t1_ms = -1;                     // RETRANSMIT_T1
    int t2_ms = -1;                     // RETRANSMIT_T2
    int non_invite_expiry_ms = -1;      // NON_INVITE_TS_EXP, timer F
    int invite_expiry_ms = -1;          // INVITE_TS_EXP, timer B
    int unanswer_exp_ms = 180000;       // UNANSWER_EXP: unanswered incoming call
    int unanswer_fw_exp_ms = 30000;     // UNANSWER_FW_EXP: no-answer forwarding
    int callee_unanswer_exp_ms = 0;     // CALLEE_UNANSWER_EXP: 0 is off
    int keepalive_interval_s = 10;      // SIP_KEEPALIVE_INTERVAL, in seconds
    int pound_as_pound = 0;             // SIP_MSG_POUND_AS_POUND "1": "#" stays unescaped

    bool operator==(const sip_timer_settings &) const = default;
};

extern sip_timer_settings sip_timers;

// A source of configuration values: the value of a key, nullptr when unknown.
// The text needs to stay valid only until the next call.
using sipcfg_key_fn = const char *(*)(const char *key);

// Reads the SIP timer keys with syscfg_get.
void set_sip_default_value();
// The same with another key source; sip_timers is reset to its defaults first.
void set_sip_default_value_from(sipcfg_key_fn get);
