// A call: one SIP call of a line, with its dialog, its transactions, both SDP
// descriptions, the account and identity that carry it, its media-gateway
// session and the caller data of an incoming INVITE.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/record.h"
#include "parser/sdp_message.h"
#include "parser/sip_auth.h"
#include "transaction/sip_dialog.h"

struct alias;
struct contact;
struct line;
struct mg_channel;
struct sip_message;
struct sip_transaction;

// call_kind
inline constexpr int CALL_KIND_NORMAL = 0;   // the line's current call
inline constexpr int CALL_KIND_WAITING = 1;  // incoming, not yet answered, in `pending`
inline constexpr int CALL_KIND_HELD = 2;
inline constexpr int CALL_KIND_CONF = 4;

// Out-of-band DTMF modes, of the process (--obddtmf) and of a call (dtmf_mode).
inline constexpr int DTMF_OB_NONE = 0;
inline constexpr int DTMF_OB_RFC2833 = 1;     // the media gateway sends the event
inline constexpr int DTMF_OB_INFO = 2;        // INFO with a text body
inline constexpr int DTMF_OB_INFO_EVENT = 3;  // INFO with a telephone-event body

// Kind "call", owner its line.  Owns its dialog, both descriptions, both
// credentials and its texts; the messages it points at are their
// transactions', the media session the line's client's (closed before
// call_free).
struct call : record_header {
    std::unique_ptr<sip_dialog> dialog;           // none until one exists
    sip_transaction *inv_txn = nullptr;           // client (outgoing) or server (incoming) INVITE
    sip_transaction *reinv_txn = nullptr;         // the last re-INVITE we sent
    sip_message *invite = nullptr;                // the INVITE we sent
    std::unique_ptr<sdp_message> remote_sdp;
    std::unique_ptr<sdp_message> local_sdp;       // our offer or answer
    std::unique_ptr<sip_authorization> authorization;        // for the call's later requests
    std::unique_ptr<sip_authorization> proxy_authorization;
    sip_message *received_invite = nullptr;       // the INVITE of an incoming call
    ::alias *alias = nullptr;                     // the account of the call
    ::contact *contact = nullptr;                 // its identity; counts this call while set
    int mg_session = 0;       // 0 after creation, the session id once opened, -1 once closed
    int mg_channel = 0;       // 1 once the media is opened
    int te_payload = 0;       // telephone-event payload type: --dtmf when created
    int kind = CALL_KIND_NORMAL;  // call_kind (the header's kind name stays "call")
    int64_t start = 0;        // answered, in seconds since the epoch; 0 when never
    int64_t end = 0;          // ended, in seconds since the epoch
    int auth_retries = 0;     // challenges answered on the INVITE (or the re-INVITE in progress)
    int redirects = 0;        // 3xx followed to reach this call from the number dialled
    int offer_in_invite = 0;  // the received INVITE carried an SDP offer
    int early_media = 0;      // early media was started
    int t38 = 0;              // a T.38 description is built, the channel not yet switched
    int dtmf_mode = 0;        // out-of-band DTMF mode; 0 takes --obddtmf
    int vos_ref = 0;          // call reference value of the VOS cipher
    int ack_cseq = 0;         // CSeq number to acknowledge
    std::optional<std::string> rpid_number;       // Remote-Party-ID number of the INVITE
    std::optional<std::string> pai_number;        // P-Asserted-Identity number
    std::optional<std::string> pai_name;          // P-Asserted-Identity display name
    std::optional<std::string> forwarded_number;  // called number when it is not the identity's user
    std::string source;       // source of the incoming INVITE: "a.b.c.d:port"
    uint8_t hold_sent = 0;    // the last re-INVITE we sent was a hold
    uint8_t reinvite_sent = 0;  // the last INVITE we sent was a re-INVITE
    uint8_t bye_received = 0;   // held by a HOLDING line when the remote's BYE came
};

// Clears the record: kind "call", owner `owner`, te_payload the --dtmf value.  0, -1 for none.
int call_init(call *c, line *owner);
// A heap call of the line (marker RECORD_MARKER_CREATE), or nullptr when
// memory runs out.  Tells the line's UI "T_OB_DTMF 0" and counts the call in
// the line's i_count; the caller places it (current, pending, transfer).
call *call_create(line *owner);
// The line that owns the call, or nullptr.
line *call_line(call *c);
// Releases the line's rpid text, what the call owns, the identity's count of
// this call, and a heap record.  Every pointer its line keeps to it goes
// too: the current call, the pending and cancelled entries and the transfer
// sessions' calls.  It does not close the media.  0, -1 for none.
int call_free(call *c);

// Compares: 0 selects the call, else 1.
int call_ptr_cmp(call *c, call *key);
int call_search_reinv_trans_cmp(call *c, sip_transaction *txn);
int call_search_inv_trans_cmp(call *c, sip_transaction *txn);
int call_dialog_uas_cmp(call *c, sip_message *request);   // the request belongs to the dialog (UAS)
int call_dialog_uac_cmp(call *c, sip_message *response);  // the response belongs to the dialog (UAC)
// Every call matches: the pending list's own compare.
int call_any_cmp(call *c, call *key);

// Media of an incoming call (the other media operations are in media.h).
// A new session of the line's client with channel 1 towards the phone's
// server address.  -1 when the session or the channel cannot be made; the
// call then holds no session.
int call_open_media(call *c);
// Closes the call's session (one it holds) and sets mg_session to -1.  0.
int call_close_media(call *c);
// The channel record the line's client keeps for the call's session, or
// nullptr without client or channel.  Its local RTP endpoint is where the
// gateway receives.
mg_channel *call_get_channel_info(call *c);
// 1 when the line may switch calls to T.38 and a section of `sdp` is image.
int call_offer_is_t38(line *l, const sdp_message *sdp);

// The local answer of an incoming call to `remote`: T.38 for a T.38 offer on
// a line that takes it, else audio; nullptr when nothing can be answered (the
// caller refuses the call).  Sets sdp_ptime from the remote.
std::unique_ptr<sdp_message> call_create_local_sdp(call *c, const sdp_message *remote);
// The T.38 description of the call's channel; marks the call a T.38 call.
std::unique_ptr<sdp_message> call_create_t38_sdp(call *c);
