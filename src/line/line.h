// A line: one telephone port of the gateway acting as a SIP endpoint, with its
// call state, its calls, its links to the UI side and the media gateway, and
// the predicates and pickers with which an incoming call chooses a line.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/klist.h"
#include "core/record.h"
#include "mg/mgcli.h"
#include "parser/sdpneg.h"

struct alias;
struct call;
struct ct_session;
struct group;
struct sip_message;
struct sip_transaction;

// line_state, the line's nm_state: the state names the CCP UI receives.
inline constexpr int LINE_STATE_IDLE = 0;
inline constexpr int LINE_STATE_IDLE_UNUSED = 1;  // never entered; hunting takes it as IDLE
inline constexpr int LINE_STATE_IDLE_ERROR = 2;
inline constexpr int LINE_STATE_DIAL = 3;
inline constexpr int LINE_STATE_DIAL_ERROR = 4;
inline constexpr int LINE_STATE_DIALING = 5;
inline constexpr int LINE_STATE_REMOTE_BUSY = 6;
inline constexpr int LINE_STATE_REMOTE_RINGING = 7;
inline constexpr int LINE_STATE_REMOTE_IN_PROG = 8;
inline constexpr int LINE_STATE_CONNECTED = 9;
inline constexpr int LINE_STATE_CALL_END = 10;
inline constexpr int LINE_STATE_RINGING = 11;
inline constexpr int LINE_STATE_HOLDING = 12;
inline constexpr int LINE_STATE_HELD = 13;
inline constexpr int LINE_STATE_CT_DIAL = 14;
inline constexpr int LINE_STATE_CT_WAITING = 15;
inline constexpr int LINE_STATE_CONF_WAITING = 16;  // never entered
inline constexpr int LINE_STATE_CT_FAILED = 17;
inline constexpr int LINE_STATE_LOCAL_CONF = 18;
inline constexpr int LINE_STATE_LOGOUT = 19;
inline constexpr int LINE_STATE_UNUSED_20 = 20;     // not used
inline constexpr int LINE_STATE_RETRIEVING = 21;
inline constexpr int LINE_STATE_START_IN_PROGRESS = 22;
inline constexpr int LINE_STATE_REGISTRY_FAIL = 23;
inline constexpr int LINE_STATE_DIALING_HELD = 24;
inline constexpr int LINE_STATE_RINGBACK_HELD = 25;
inline constexpr int LINE_STATE_HWF = 26;

inline constexpr int LINE_CCP_INFO_SIZE = 512;

// Kind "line", owner its group, kept in the group's line list.  Owns its
// pending calls, transfer sessions, codec table, media-gateway client and
// texts; the current call is the line's too, released by whoever ends it.
struct line : record_header {
    ::call *call = nullptr;      // current call: talking, dialling or ringing; never in `pending`
    ::alias *alias = nullptr;    // account of the latest call; never cleared
    int nm_state = LINE_STATE_IDLE_ERROR;  // line_state
    int transfer_mode = 0;       // 1 from ":transfer" until the transfer is sent or given up
    int ring_cadence = 0;        // "rg%d" pattern of the ringing call
    int ui_fd = -1;              // the UI socket; standard input in console mode
    int mg_fd = -1;              // the media-gateway watch connection
    int flash_hold = 0;          // a flash held the call to dial a second one
    int flash_kind = 0;          // 0 for "hf" and ":retrieve", 1 to 4 for "hf1".."hf4"
    int last_status = 0;         // final status of the failed outgoing INVITE
    std::unique_ptr<sdpneg_table> sdpneg;  // the line's codec table
    std::string input;           // the last UI text posted as LUE_INPUT
    std::optional<std::string> dial_number;   // number dialled, DTMF digits, or the transfer target
    std::optional<std::string> blind_target;  // transfer target typed in CT-DIAL
    std::string mg_addr;         // the media gateway: a Unix path or a.b.c.d[:port]
    std::optional<std::string> ui_addr;  // the UI side: a Unix path or a.b.c.d[:port]; none is the console
    std::string ui_local_path;   // where the line's own UI socket is bound
    std::optional<std::string> rpid;          // "RPID" text for the next call
    std::optional<std::string> flash_callid;  // console phone: the pending call to take
    mgcli_ptr mgcli;             // made by the connect timer
    media_gateway_info *mg_info = nullptr;  // the gateway's description, kept by mgcli
    klist_of<::call> pending;    // waiting, held and conference calls; every call matches its compare
    // Outgoing calls CANCELled before an answer, kept without media or
    // identity count until their INVITE transaction ends, so that a 200
    // crossing the CANCEL can still be ACKed and ended with BYE.
    klist_of<::call> cancelled;
    klist_of<ct_session> ct_sessions;
    std::vector<std::string> prefixes;  // called-number prefixes of the line
    char ccp_info[LINE_CCP_INFO_SIZE]{};  // info lines of the next CCP "STATE" message
    int t38 = 0;                 // the line may switch a call to T.38
    int number = 0;              // from 1
    int cline = 0;               // status given with "hu" or "CLINE" for the ringing call
    int i_count = 0;             // calls created on the line; key of least-used hunting
    int i_disable_in = 0;        // "HW" "INDISABLE"
    int i_hwf = 0;               // "HW" "F": port hardware fault

    int mg_backoff_ms = 0;       // after a gateway time-out: the delay of the next connect try

    int prefix_size() const { return static_cast<int>(prefixes.size()); }
};

// The line as the argument of its timers and the user data of its sockets:
// its record_header*, as every owner-chain walk takes it.
inline void *line_arg(line *l) { return static_cast<record_header *>(l); }
inline line *line_from_arg(void *arg) { return static_cast<line *>(static_cast<record_header *>(arg)); }

// The group that owns the line, or nullptr.
group *line_group(line *l);

// Clears the record: kind "line", owner `owner`, the first state
// (START-IN-PROGRESS with the CCP UI in operation mode 2, else IDLE-ERROR),
// an empty codec table and empty lists.  0, or -1 when the table cannot be made.
int line_init(line *l, group *owner);
// A heap line (marker RECORD_MARKER_CREATE); out of memory ends the process.
line *line_create(group *owner);
// Releases the codec table, the pending calls (call_free), the transfer
// sessions and, for a heap line, the record.  0, -1 for none.
int line_free(line *l);
// 0 when `prefix` begins `number`; else the sign of the comparison over the
// prefix's length; -1 for a null argument.
int line_prefix_compare(const char *prefix, const char *number);

// Callbacks over a group's lines.
int line_clear_count_cb(line *l, void *unused);  // i_count := 0; 0
// Non-zero in hardware fault: a find gives the first line that is not.
int line_hwf_cmp(line *l, void *unused);
// 0 when the current call has a dialog the response matches as caller.
int line_call_dialog_match_uac(line *l, sip_message *response);
// 0 when the current call's INVITE transaction is `txn`.
int line_inv_trans_cmp(line *l, sip_transaction *txn);
// Over a pending list: 0 when the call's dialog Call-ID begins `text`.
int line_pending_callid_prefix_cmp(::call *c, const char *text);
// 0 when a prefix of the line begins the number, else -1.
int line_prefix_match(line *l, const char *number);

// Hunting.  Compares give 0 for a line to take.  Flags: i_disable_in and i_hwf.
// IDLE (or state 1), or DIAL with --user-type 2; refused only with both flags.
int line_busy_check(line *l, void *unused = nullptr);
// IDLE (or 1) and numbered *n; refused only with both flags.
int line_busy_check_number(line *l, int *n);  // --df-line
int line_busy_check_port(line *l, int *n);    // the Request-URI's "port"
// IDLE or IDLE-ERROR and neither flag (peer-to-peer mode).
int line_not_idle_p2p(line *l, void *unused = nullptr);
// i_hwf: a find gives the first line without hardware fault.
int line_search_not_hwf2(line *l, void *unused = nullptr);
// Pickers (foreach callbacks, always 0): a qualifying line becomes *best when
// there is none yet or the best's i_count is not below its own, so the least
// used wins and the later line wins a tie.
int line_search_idle2(line *l, line **best);  // gateway mode
int line_search_idle3(line *l, line **best);  // prefix hunting: a prefix takes the group's line_prefix_cmp
int line_search_idle4(line *l, line **best);  // prefix hunting's fallback: lines without prefixes
// Fewest pending calls, the first line winning a tie; no flag looked at.
int line_search_least_pending(line *l, line **best);
