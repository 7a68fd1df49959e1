// What a call takes from the INVITE that starts it or a response to ours:
// the caller's identity texts (Remote-Party-ID, P-Asserted-Identity), the
// VOS cipher's call reference and the DTMF mode the peer accepts.
#pragma once

struct call;
struct sip_message;

// With --vos-crypt: the first byte of the Call-ID's local part is the call's
// VOS reference value.
void get_vos_key(const sip_message *invite, call *c);
// The quoted name of a Remote-Party-ID header (its first 127 characters
// searched) becomes the call's rpid_number; the old one goes first.
void call_take_remote_party_id(const sip_message *invite, call *c);
// Discards rpid_number; with a P-Asserted-Identity header (its first 127
// characters read), the user after "<sip:" becomes pai_number and the text
// between its first two double quotes pai_name.
void get_p_asserted_identity(const sip_message *request, call *c);
// A second Accept entry of "application/dtmf-relay" (ignoring case) makes
// the call's DTMF mode INFO; with any second Accept entry the line is told
// "T_OB_DTMF 1".
void call_check_accept_dtmf_relay(const sip_message *message, call *c);
