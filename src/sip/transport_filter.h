// The filters of the SIP receive path and the messages they keep.
//
// - spam: a datagram matching the built-in expression (with --spam) is
//   dropped before anything else looks at it;
// - re-send: our 180 and 2xx to an INVITE are re-sent on a timer until the
//   ACK (every record it matches) or a CANCEL (the newest it matches) ends
//   them, or their deadline passes;
// - re-receive: for 10 s an INVITE identical to one answered or taken is
//   swallowed, and a 2xx repeated after our ACK gets that ACK again.
//
// Both kinds of record sit in the phone's lists, newest first, and are purged
// once their deadline has passed, at the next message received (there is no
// timer for that).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/record.h"

struct app;
struct sip_message;

inline constexpr int RESEND_2XX_PERIOD_MS = 500;
inline constexpr int RESEND_180_PERIOD_MS = 60000;
inline constexpr int RESEND_2XX_KEEP_S = 10;
// A 180 is kept until the unanswered-call time less this.
inline constexpr int RESEND_180_MARGIN_S = 10;
inline constexpr int RERECV_KEEP_S = 10;

// Kind "resend_msg", owner the phone, in the phone's resend_list.  Owns its
// message.  Has one timer (transport_resend) from its creation until it is
// destroyed or its deadline ends the timer.
struct resend_msg : record_header {
    std::unique_ptr<sip_message> message;  // clone of the response as sent
    std::string host;                      // dotted address or name
    int port = 0;
    ::app *app = nullptr;
    int64_t deadline_us = 0;               // on the process clock
};

// Kind "rerecv_msg", owner the line of the call (or as its creator sets it),
// in the phone's rerecv_list.  Owns its message.  No timer.
struct rerecv_msg : record_header {
    std::unique_ptr<sip_message> message;  // a received INVITE or re-INVITE, or an ACK we sent
    std::optional<std::string> host;       // the ACK's destination; none for an INVITE
    int port = 0;
    ::app *app = nullptr;
    int64_t deadline_us = 0;
};

// In place (marker 0xABCD); rerecv_msg_init clears the other fields too.  0, -1 for none.
int resend_msg_init(resend_msg *r, record_header *owner);
int rerecv_msg_init(rerecv_msg *r, record_header *owner);
// Allocated (marker 0xDCBA); nullptr when memory runs out.
resend_msg *resend_msg_new(record_header *owner);
rerecv_msg *rerecv_msg_new(record_header *owner);
// Free the message and host; the record itself only when allocated.  0, -1 for none.
int resend_msg_destroy(resend_msg *r);
int rerecv_msg_destroy(rerecv_msg *r);

// A deadline has passed when it lies strictly before now.
bool transport_deadline_passed(int64_t deadline_us);

// Comparators over the lists: 0 for a match.
// The ACK's To tag, From tag and CSeq number equal the stored response's
// (all present, exact compares).
int resend_msg_ack_cmp(resend_msg *r, sip_message *ack);
// The CANCEL's From tag and CSeq number equal the stored response's.
int resend_msg_cancel_cmp(resend_msg *r, sip_message *cancel);
int resend_msg_timeout_cmp(resend_msg *r, void *unused);
int rerecv_msg_timeout_cmp(rerecv_msg *r, void *unused);
// The stored message is an ACK whose To tag, From tag and CSeq number equal the response's.
int rerecv_msg_ack_cmp(rerecv_msg *r, sip_message *response);
// The stored message is an INVITE that prints exactly as the received one.
int rerecv_msg_invite_cmp(rerecv_msg *r, sip_message *invite);

// Compiles the spam expression (start-up); a failure turns --spam off.  0 or -1.
int transport_spam_compile();
// 1: the NUL-terminated datagram is spam (only with --spam); 0: it passes.
int transport_spam_filter(const char *text);
// Non-zero: the message is swallowed (an ACK that `transport_process_ack`
// consumed).  An ACK ends every record it matches, a CANCEL the newest and
// still passes on.
int transport_resend_filter(app *a, sip_message *message);
// 1: swallowed (a repeated INVITE, or a repeated 2xx answered with our ACK).
int transport_rerecv_filter(app *a, sip_message *message);
// The timer of a resend_msg: KTIMER_REARM after sending it again, 0 once its
// deadline has passed (the record stays until the next purge).
int transport_resend(void *record);
// Queues the stored message again to its host and port.  0.
int rerecv_send(rerecv_msg *r);
// The ACK of our 200: 1 when consumed, 0 when it goes on.
int transport_process_ack(app *a, sip_message *ack);
