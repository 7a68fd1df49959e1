// The requests the system sends outside a dialog: REGISTER, the initial
// INVITE, OPTIONS, SUBSCRIBE and its re-send with credentials, MESSAGE and
// the out-of-dialog NOTIFY.  Each returns 0 with the new request in `out`
// (the caller sends it and owns it until then), or -1 after a log line.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct alias;
struct contact;
struct line;
struct phone;
struct sip_call_id;
struct sip_from;
struct sip_message;

// The one-shot calling-number override of the UI command "PNUM": the From
// user of the next INVITE, which releases it.
extern std::optional<std::string> sipmsg_calling_number;

inline constexpr const char *SIPMSG_MWI_ACCEPT = "application/simple-message-summary";
inline constexpr std::size_t SIPMSG_RPID_MAX = 127;
inline constexpr std::size_t SIPMSG_MESSAGE_MAX = 1023;

// REGISTER of identity `user` (the first identity when none) of the account,
// to `target` (a name-address; none: the account's or the phone's server).
// `saved_from` is copied as the From (keeping its tag), else a From with a
// new tag.  Advances the identity's out-of-dialog sequence.
int build_register_msg(std::unique_ptr<sip_message> &out, alias &a, std::optional<std::string_view> target,
                       std::optional<std::string_view> user, const sip_from *saved_from);
// The initial INVITE of the line's call to `target`; the caller adds the
// SDP.  A given Call-ID or From is copied.  Advances the identity's INVITE
// sequence and releases sipmsg_calling_number.
int build_invite_msg(std::unique_ptr<sip_message> &out, phone &ph, line &l, const sip_from &target,
                     const sip_call_id *call_id, const sip_from *from, int anonymous);
// The keep-alive OPTIONS of an identity.
int build_options_msg(std::unique_ptr<sip_message> &out, alias &a, contact &c);
// The message-waiting SUBSCRIBE of the account's first identity.
int build_subscribe_msg(std::unique_ptr<sip_message> &out, alias &a, std::string_view event);
// The SUBSCRIBE answering a 401 or 407, sent here in a new non-INVITE client
// transaction kept as the account's SUBSCRIBE transaction.  0 or -1.
int build_subscribe_msg_with_auth(const sip_message &subscribe, const sip_message &response, alias &a);
// A MESSAGE to `number` from identity `c` (the first when none), body cut
// to 1023 characters.
int build_message_msg(std::unique_ptr<sip_message> &out, alias &a, contact *c, std::string_view number,
                      std::string_view text);
// An out-of-dialog NOTIFY to `number`; content type and body may be absent.
int build_notify_msg2(std::unique_ptr<sip_message> &out, alias &a, contact *c, std::string_view number,
                      std::string_view event, std::optional<std::string_view> content_type,
                      std::optional<std::string_view> body);
