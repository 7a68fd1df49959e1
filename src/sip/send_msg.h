// The send callback of the transaction layer: every message a transaction
// sends leaves through it, towards the message's next hop (requests) or the
// address the layer chose (responses), queued on the SIP socket.  Our 180 and
// 2xx to an INVITE are also kept for re-sending until the ACK comes.
#pragma once
#include <string>
#include <string_view>

struct app;
struct sip_message;
struct sip_transaction;

// The send callback: 0 when the datagram was queued (also when the socket
// would not take it), -1 when there is no next hop or the message cannot be
// printed.
int send_msg(sip_transaction *txn, sip_message &message, const std::string *host, int port);
// The datagram of a message in `out`: its length, or -1.  A body of type
// audio/telephone-event goes as its 4 raw bytes behind the header, which
// must then read "Content-Length:     4".  -r leaves the Route headers out.
int send_msg_serialize(sip_message &message, std::string &out);
// Queues one datagram on the SIP socket: to a dotted address at once, to a
// host name once the resolver has answered (dropped when it cannot).  The
// queue keeps its own copy.
void msg_send(app *a, std::string_view datagram, const std::string &host, int port);
// A kept message printed afresh and queued as msg_send does: 0, or -1 when
// it cannot be printed.
int msg_send_message(app *a, sip_message &message, const std::string &host, int port);
// After a send: our 180 or 2xx to an INVITE (the transaction's request) is
// kept as a resend_msg, re-sent every 60 s until the unanswered-call time
// less 10 s (180) or every 500 ms for 10 s (2xx).  1 when kept, else 0.
int send_msg_keep_resend(app *a, const sip_transaction &txn, const sip_message &message, const std::string &host,
                         int port);
// The debug dump of a message on its way out, without credentials.
void send_msg_log(const std::string &host, int port, std::string_view text);
