// Registration of the accounts, their keep-alive OPTIONS, the message-waiting
// subscription, and the MESSAGE and NOTIFY requests the UI side asks for.
// Everything runs on timers of the app's timer list; the answers are handled
// by the non-INVITE client outcomes (nict_callback.h), which arm these timers
// again.  Each identity (contact) of an account registers on its own, with
// its own transaction, Call-ID and sequence; the account's state and
// expiries are shared by its identities.
#pragma once

struct alias;
struct contact;
struct group;
struct ktimer;
struct line;

inline constexpr int OPTIONS_PERIOD_MS = 90000;
inline constexpr int NOT_REGISTERED_RETRY_MS = 5000;
inline constexpr int OPTIONS_FIRST_MS = 1000;
inline constexpr int SUBSCRIBE_FIRST_MS = 2000;
// "Message-ID: " ids longer than this do not fit the NOTIFY body and are refused.
inline constexpr int NOTIFY_ID_MAX = 35;

// Registration of the group: nothing in peer-to-peer mode 2; every account
// with --mul-svr; else the first account (at once, or registered at once
// with expiry 0) and, with --reg-mode, its keep-alive after 1 s.  0.
int group_start(group *g, ktimer *timers);
// An account (re)starts registering: at once with a non-zero expiry (after
// its "RSIP%d" notice once with --mul-svr), else it counts as registered
// ("SVRD%d" notices with --mul-svr or --mul-num, and LNE_CONNECT).  0.
int alias_register_start(alias *a, ktimer *timers);
// Timer callbacks, one-shot.  Every identity of the account sends its
// REGISTER ("RSIP%d" first with --mul-num); one identity sends its own.
// 0; -1 with "critical:parameter is null!" for none.
int alias_register_timer(void *a);
int contact_register_timer(void *c);
// The REGISTER of identity `c`, with the credentials of its stored challenge
// (cached, or computed and cached), in a new non-INVITE client transaction
// kept as the identity's REGISTER.  `target` is a name-address or nullptr.
// 0, or -1 after a debug line.
int alias_register_send(alias *a, const char *target, contact *c);
// State unregistering, requested expiry 0, REGISTERs at once.  0.
int alias_unregister(alias *a, ktimer *timers);

// The message-waiting subscription of every account of the group, after 2 s.  0.
int group_subscriber(group *g, ktimer *timers);
int alias_subscriber_start(alias *a, ktimer *timers);
// Timer callback: the SUBSCRIBE of a registered account (else again after
// 5 s), kept as the account's SUBSCRIBE.  0 when sent, -1 otherwise.
int alias_subscriber_timer(void *a);

// Timer callback of the keep-alive: one OPTIONS per identity of a registered
// account, again after 90 s (after 5 s while not registered).  0.
int alias_options_timer(void *a);
int alias_options_send(alias *a, contact *c);

// The UI's "MSG" text: "[#D]number", a line feed, the body.  The account is
// the group's default one, or the one the selection D names (--mul-svr: the
// account of index D - 1; --mul-num: identity D - 1 of the first account,
// whose cached credentials go along).  0, or -1 (no line feed, no account,
// no request).
int alias_message(line *l, const char *text);
// The UI's "NTF" text: "[#D]number", a blank, a message id of at most 35
// characters; a NOTIFY with "Messages-Read: yes".  0 or -1.
int alias_notify(line *l, const char *text);
