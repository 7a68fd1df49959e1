// The SDP bodies of a line's calls: the offer of a new call, the answer to a
// remote offer, the T.38 offer and the hold copy, with the small readers and
// editors of descriptions that the call and media code share.  Every
// description takes its address and port from the call's channel in the media
// gateway and its codecs from the line's (or the account's) codec table.
#pragma once
#include <memory>
#include <string>

#include "parser/sdp_message.h"

struct alias;
struct call;
struct line;

// The key method with which a description announces the media cipher.
inline constexpr const char *SDP_ACRYPT_METHOD = "X-ACrypt";

// The packet time written as a ptime attribute into the next description
// built here when it is above 0; -1 at start.
extern int sdp_ptime;

// The offer of the line's current call (with --fast-crypt its first media
// carries the key line "X-ACrypt"); nullptr without call or channel.
std::unique_ptr<sdp_message> line_create_sdp(line *l);
// The offer for `c`: one audio section with every codec of the table.
std::unique_ptr<sdp_message> line_create_sdp_with_call(line *l, call *c);
// The answer to `remote` on the line's current call; nullptr when nothing
// can be answered (no common audio codec, only telephone-event, no channel).
// Sets sdp_ptime from the remote.
std::unique_ptr<sdp_message> line_create_local_sdp(line *l, const sdp_message *remote);
// The T.38 re-INVITE offer of the line's current call, which is marked as a
// T.38 call; nullptr without call or channel.
std::unique_ptr<sdp_message> line_create_t38_sdp(line *l);
// A copy of `local` offering hold (connection 0.0.0.0, sendonly on the first
// media) with the origin version one above local's; local's own version then
// moves one above the copy's.  nullptr when the copy fails.
std::unique_ptr<sdp_message> sdp_create_hold(sdp_message *local);

// What differs between the line's answer and the call's.
struct sdp_answer_rules {
    ::alias *account = nullptr;      // its codec table answers with --alias-codec, else the line's
    int te_payload = 0;              // payload of the telephone-event added under --obddtmf 1
    bool te_in_payloads = false;     // the added telephone-event joins the format list too
    bool dtmf_only_by_format = false;  // "only telephone-event": judged by the one format, else by the one attribute
};
// The answer to `remote` for the channel of `c`: the negotiated skeleton, its first
// audio section that is neither video nor RTP/SAVP filled with the common
// codecs, origin, session name and connection of the channel's address, the
// section's port the channel's RTP port, every other port 0, video and
// RTP/SAVP sections removed, then the key line, fmtp and ptime.  nullptr
// (with a debug line) when nothing can be answered.  Leaves sdp_ptime alone.
std::unique_ptr<sdp_message> sdp_build_answer(line *l, call *c, const sdp_message *remote,
                                              const sdp_answer_rules &rules);
// sdp_ptime from the remote's packet time: --ptime when it has none, 20 for
// one above 199.
void sdp_ptime_from_remote(const sdp_message *remote);
// The address and port announced for the call's channel, its RTP endpoint;
// with `wan`, --wan-addr under --proxy-mode, the channel record first takes
// the WAN address.  false when the call has no channel or it no endpoint.
bool sdp_media_address(call *c, bool wan, std::string &address, int &port);
// A description with v=, o= (the phone's User-Agent or "ZUK", the current
// time twice, the address), s=, the session connection and t=0 0.
std::unique_ptr<sdp_message> sdp_new_description(line *l, const std::string &address);

// The packet time of the first audio section with a positive ptime, else the
// last one read; 0 when none.
int sdp_get_ptime(const sdp_message *sdp);
// The number of the first "telephone-event" rtpmap in a section of
// `media_type`; -1 when there is none.  `name` is not used.
int sdp_get_telephone_event_pt(const sdp_message *sdp, const char *media_type, const char *name = nullptr);
// With --fast-crypt, when the remote's first media carries the key method
// "X-ACrypt", the local first media gets the same key line.
void sdp_set_acrypt_key(sdp_message *local, const sdp_message *remote);
// In every audio section: fmtp "PT 0-15" for its telephone-event, then ptime
// with sdp_ptime when that is above 0.  0.
int sdp_add_dtmf_fmtp_ptime(sdp_message *sdp);
// Section n exists and has media type `type`, ignoring case.
bool sdp_media_is(const sdp_message *sdp, int n, const char *type);
// Attribute k of section n has the field `field`, ignoring case.
bool sdp_attr_is(const sdp_message *sdp, int n, int k, const char *field);
// Every port "0"; video and RTP/SAVP sections removed.
void sdp_strip_answer_media(sdp_message *sdp);
// A section that sdp_strip_answer_media removes: video or RTP/SAVP.
bool sdp_media_is_stripped(const sdp_message *sdp, int n);
