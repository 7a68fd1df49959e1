// The SIP socket, the phone's periodic timers and its housekeeping.
#pragma once

struct klist;
struct ktimer;
struct phone;

inline constexpr int SIP_SOCKET_PRIORITY = 6;
inline constexpr int STUN_FIRST_PERIOD_MS = 3000;
inline constexpr int STUN_PERIOD_MS = 30000;
inline constexpr int RELAY_KEEPALIVE_PERIOD_MS = 30000;

// Opens the SIP socket bound to local_addr (or takes the relay's data socket
// and its mapped address) and registers it with the transport's handlers and
// the app as their user data.  0, or -1 after a message on standard error.
int phone_create_socket(phone *p, klist *registry);
// Arms the keep-alive check, the STUN request (with a STUN server) and the
// relay keep-alive (with a relay).  0, or -1 ("set timer error!").
int phone_set_timer(phone *p, ktimer *timers);
// The start of every group, once the phone knows its address (at start-up,
// or with STUN at the first Binding Response): the media-gateway connections
// of the lines, registration, and the message-waiting subscriptions with mwi.
void phone_start_groups(phone *p, ktimer *timers);
// Releases at most one transaction the layer has ended.  0.
int phone_release_killed_transaction(phone *p);
// Traffic was seen now.
void phone_touch_keepalive(phone *p);

// Timer callbacks (the phone is their argument); each returns KTIMER_REARM.
// CR LF NUL to the server of every account after SIP_KEEPALIVE_INTERVAL quiet seconds.
int phone_check_keepalive(void *p);
// A STUN Binding Request from the SIP socket.
int phone_stun(void *p);
// One relay keep-alive round; a failure ends the process.
int phone_relay_keepalive(void *p);
