// A SIP dialog: Call-ID, the two tags, the route set, the sequence numbers,
// the two parties and the remote target of one call.  A call owns at most one.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "parser/sip_from.h"
#include "parser/sip_list.h"

struct sip_message;

inline constexpr int SIP_DIALOG_CALLER = 0;
inline constexpr int SIP_DIALOG_CALLEE = 1;
// sip_dialog_state
inline constexpr int SIP_DIALOG_EARLY = 20;
inline constexpr int SIP_DIALOG_CONFIRMED = 21;

struct sip_dialog {
    std::string call_id;                    // number, or number "@" host
    std::string local_tag;                  // ours, always present
    std::optional<std::string> remote_tag;
    sip_list<sip_from> route_set;           // Record-Route entries in message order
    int local_cseq = 0;
    int remote_cseq = -1;                   // -1 when unknown
    std::unique_ptr<sip_from> remote_uri;
    std::unique_ptr<sip_from> local_uri;
    std::unique_ptr<sip_from> remote_target;  // the peer's Contact, or none
    int type = SIP_DIALOG_CALLER;
    int state = SIP_DIALOG_EARLY;
};

// Caller side, from a response to our INVITE.  0, or -1 with out empty.
[[nodiscard]] int dialog_new_as_uac(std::unique_ptr<sip_dialog> &out, const sip_message &response);
// Callee side, from the received INVITE and our response to it.  0 or -1.
[[nodiscard]] int dialog_new_as_uas(std::unique_ptr<sip_dialog> &out, const sip_message &invite,
                                    const sip_message &response);
// A message with a Contact makes a clone of its first Contact the remote
// target; 0, also without Contact; -1 when the clone fails.
int dialog_update_remote_target(sip_dialog &dialog, const sip_message &message);
// Caller-side update by a later response: remote target, the route set while
// early and empty, confirmed on a 2xx.  The remote tag stays.  0 or -1.
int dialog_update_from_response(sip_dialog &dialog, const sip_message &response);
// 0 when a message of a transaction we started in the dialog (its From is our
// side) belongs to it, else -1.
int dialog_match_as_uac(const sip_dialog &dialog, const sip_message &message);
// 0 when a request the peer sent (its From is the peer's side) belongs to it.
int dialog_match_as_uas(const sip_dialog &dialog, const sip_message &request);
void dialog_free(std::unique_ptr<sip_dialog> dialog);

// The Call-ID of a message as dialog text; none without Call-ID number.
std::optional<std::string> dialog_call_id_text(const sip_message &message);
