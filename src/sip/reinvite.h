// An INVITE received in the dialog of an existing call, which we answer as
// callee: the remote holds or retrieves the call, offers new media, switches
// to T.38, or takes back a call that waits in the line's pending calls.
#pragma once

struct call;
struct sip_message;
struct sip_transaction;

// Answers 100, builds the new local description, tells the line (LNE_HELD,
// LNE_RETRIEVE, LNE_REFRESH, or LNE_RETRIEVE_FAIL when it cannot be
// applied), sets the media up where the call is talking, answers 200 with
// the line's current call's local description and keeps the re-INVITE 10 s
// against its retransmissions.
// 0 when the 200 is queued; -2 when the 100 or the 200 cannot be built or
// queued (nothing more is sent); else the status for the caller to answer:
// 400 (the offer does not parse), 403 (a pending call while the line has
// another current call, or the T.38 channel could not be set), 488 (the new
// audio cannot be applied: both descriptions are as before), 606 (no local
// description, or the media session could not be reopened).
int reinvite_process(call *c, sip_transaction *txn, sip_message *reinvite);
