// The outcomes of our INVITEs and re-INVITEs: the message callbacks of the
// INVITE client transaction turn provisional, final and failure responses
// into line events, keep the call's caller dialog and remote SDP, answer a
// challenge with Digest credentials, follow a redirect, and release the
// call when it fails; and the end of an INVITE transaction (either kind)
// clears what the calls held of it.
//
// Line events run at once and may free the call: after each post the
// handlers read the line's current call again.
#pragma once

struct phone;
struct sip_message;
struct sip_transaction;

// Slot 4 (1xx), 5 (2xx), 7 (3xx), 8 (4xx), 9 and 10 (5xx, 6xx).
void ict_status_1xx_received(int slot, sip_transaction *txn, sip_message *response);
void ict_status_2xx_received(int slot, sip_transaction *txn, sip_message *response);
void ict_status_3xx_received(int slot, sip_transaction *txn, sip_message *response);
void ict_status_4xx_received(int slot, sip_transaction *txn, sip_message *response);
void ict_status_err_received(int slot, sip_transaction *txn, sip_message *response);

// The end of an INVITE transaction (client or server): a line's outgoing
// call that never got a dialog times out (LNE_TIMEOUT, and the group's
// default account registers again at once); then every call lets go of the
// transaction, and a cancelled call that waited for it is released.
void kill_invite_transaction(phone &ph, sip_transaction *txn);

// Adds to `to` the "Replaces" header of `from`: 0, or -1 when `from` has none.
int sipmsg_copy_replaces(const sip_message &from, sip_message &to);
