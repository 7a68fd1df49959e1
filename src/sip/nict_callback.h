// The other half of registration and of the message-waiting subscription:
// the kill callback every transaction meets when it ends, and the outcomes
// of the requests sent outside an INVITE transaction (2xx, 4xx, 5xx and 6xx
// to REGISTER, SUBSCRIBE, OPTIONS, MESSAGE and NOTIFY).  They keep each
// account's state, arm the next REGISTER or SUBSCRIBE, fail over to a backup
// account, tell the lines and the UI, and set the clock from a registrar's
// Date with --update-systime.  The outcomes of a REFER go to the transfer
// side (sip_transfer.h).
//
// A transaction is never freed here: it is queued once on the phone's
// killed list (at its end, or earlier once its outcome is known), and every
// account field that held it is cleared then.
#pragma once
#include <cstdint>
#include <ctime>

struct phone;
struct sip_message;
struct sip_transaction;

inline constexpr int REGISTER_TIMEOUTS_MAX = 20;  // with --roip or --random-port the process ends
inline constexpr int AUTH_WAIT_MS = 120000;        // LNE_AUTH: no login to answer a challenge with
inline constexpr int CHALLENGE_QUICK_RETRIES = 4;
inline constexpr int CHALLENGE_RETRY_MS = 4000;
inline constexpr int REGISTER_OTHER_FAILURE_MS = 5000;
inline constexpr int MWI_FAILURES_MAX = 30;
inline constexpr int MWI_BACKOFF_STEP_MS = 10000;
inline constexpr int MWI_BACKOFF_LAST_MS = 3600;
inline constexpr int FORBIDDEN_COUNT_MAX = 2;  // the third 403 in a row tells the line

// The kill callback of the four kinds.
void kill_transaction(int kind, sip_transaction *txn);
// Message callbacks of the non-INVITE client transaction: slot 34 (2xx),
// 37 (4xx), 38 and 39 (5xx, 6xx).
void nict_status_2xx_received(int slot, sip_transaction *txn, sip_message *response);
void nict_status_4xx_received(int slot, sip_transaction *txn, sip_message *response);
void nict_status_err_received(int slot, sip_transaction *txn, sip_message *response);

// The expiry a response grants, in seconds: its Expires header, else the
// "expires" of the first Contact whose port is our local port; -1 for none.
// With --exp-mode never more than `requested`.
int get_expires_in_response(phone *ph, const sip_message *response, int requested);
// A delay of `seconds` times `ms_per_second`, in 64 bits, within 0 and the
// largest delay of the timer list.
int expiry_delay_ms(int64_t seconds, int ms_per_second);

// The first call sets TZ to "GMT+0" for the Date of a registrar.
void tz_set_gmt_once();
// Where the clock goes from a registrar's Date (settimeofday); tests
// replace it (nullptr restores the default).
using systime_set_fn = int (*)(time_t seconds);
void nict_set_systime_setter(systime_set_fn fn);
// With --update-systime: the Date "%a, %d %b %Y %H:%M:%S" of a 200 to a
// REGISTER sets the clock, unless it does not parse or mktime cannot
// represent it.  0 when the clock was set, -1 otherwise.
int nict_update_systime(const sip_message &response);

// Queues a transaction for release once, and clears every account field
// that holds it (identities' REGISTER, accounts' SUBSCRIBE, BYE and INVITE).
void phone_release_transaction(phone *ph, sip_transaction *txn);
// The 403 counter of --pmode 2 and --login-logout.
extern int register_403_count;
