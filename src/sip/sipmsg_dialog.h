// The requests the system sends inside a call's dialog (re-INVITE, REFER,
// BYE, ACK, CANCEL, NOTIFY, INFO), the re-sends of challenged ones, and the
// helpers that take Request-URI, Route headers and remote tag from a dialog.
// Builders return 0 with the request in `out`, or -1 after a log line; the
// re-sends with credentials send their request themselves.
#pragma once
#include <memory>
#include <optional>
#include <string_view>

struct alias;
struct call;
struct contact;
struct line;
struct phone;
struct sip_dialog;
struct sip_from;
struct sip_message;

// Request-URI: with --ignore_contact and an alias, "sip:" the remote
// target's (else remote URI's) user "@" the alias's proxy; otherwise a copy
// of the remote target's URI, or of the remote URI without target.  0 or -1.
int request_fill_request_uri_from_dialog(const alias *a, sip_message &request, const sip_dialog &dialog);
// Copies of the route set: each at the head of the Route list on the caller
// side (so they end reversed), appended on the callee side.  0 or -1.
int request_fill_route_from_dialog(sip_message &request, const sip_dialog &dialog);
// The To tag of a 2xx to our INVITE becomes the dialog's remote tag and the
// "tag" of its remote URI.  0.
int sipmsg_dialog_update_tag_as_uac(sip_dialog &dialog, const sip_message &response);

// In-dialog CSeq numbers.  Rule A (re-INVITE, INFO): the dialog's local
// sequence + 1 when known, else the identity's INVITE sequence + 1; the
// identity's sequence becomes the number.  Rule B (NOTIFY): as A, but
// without identity and local sequence the dialog's remote sequence + 1.
// Rule C (BYE, REFER): as B, but a known local sequence advances the
// identity's INVITE sequence by one.  -1 (not known) is the unknown value.
int sipmsg_cseq_rule_a(sip_dialog &dialog, contact *identity);
int sipmsg_cseq_rule_b(sip_dialog &dialog, contact *identity);
int sipmsg_cseq_rule_c(sip_dialog &dialog, contact *identity);

// The re-INVITE of the line's current call (the caller adds the SDP).
int build_reinvite_msg(std::unique_ptr<sip_message> &out, phone &ph, line &l, alias *a);
// The same for a given call, without Remote-Party-ID (the caller adds
// credentials and SDP).
int build_reinvite_msg2(std::unique_ptr<sip_message> &out, phone &ph, call *c, alias *a);
// A REFER with Refer-to `refer_to`; a host sends it as "sip:host".
int build_refer_msg(std::unique_ptr<sip_message> &out, phone &ph, call *c, const sip_from &refer_to,
                    std::optional<std::string_view> host);
// The REFER answering a 401/407, sent in a new non-INVITE client transaction.
int build_refer_msg_with_auth(const sip_message &refer, const sip_message &response, contact &credentials,
                              call &c);
int build_bye_msg(std::unique_ptr<sip_message> &out, phone &ph, call *c);
// The BYE answering a 401/407, sent in a new non-INVITE client transaction
// kept as the alias's BYE transaction.
int build_bye_msg_with_auth(const sip_message &bye, const sip_message &response, alias &a);
// The ACK of a 2xx, sent without a transaction.
int build_ack_msg(std::unique_ptr<sip_message> &out, phone &ph, call &c);
// The CANCEL of the call's INVITE: its top Via, so it matches the INVITE's transaction.
int build_cancel_msg(std::unique_ptr<sip_message> &out, phone &ph, call *c);
// A NOTIFY in the call's dialog; a body goes as "message/sipfrag".
int build_notify_msg(std::unique_ptr<sip_message> &out, phone &ph, call &c, std::string_view event,
                     std::string_view state, std::optional<std::string_view> body);
// An INFO in the line's current call, "application/dtmf-relay" when no type
// is given (the caller adds the body).
int build_info_msg(std::unique_ptr<sip_message> &out, line &l, std::optional<std::string_view> content_type);
