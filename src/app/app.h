// The application record and the main loop.
#pragma once
#include "core/options.h"
#include "core/shared_buffer.h"
#include "phone/phone.h"
#include "transaction/sip_stack.h"

// The app record itself (with the phone it embeds) is in phone/phone.h, where
// signalling and line control reach it through their owner chains.

// Start-up's local-address probe: this many tries, this many seconds apart.
inline constexpr int APP_ADDR_TRIES = 61;
inline constexpr unsigned APP_ADDR_PAUSE_S = 2;

int app_init(app *a, options_record *options);
// Replaces the pause between two tries of the address probe (nullptr: sleep).
void app_set_pause(unsigned (*pause)(unsigned seconds));
// The settings dump of start-up (debug switch on): server, domain, proxy,
// STUN server, the first dial digits, UI, MG, client address, the first login
// and display name.  Never a password.
void app_print_settings(app *a, const options_record &o);
[[noreturn]] void app_run(app *a);
[[noreturn]] void main_sleep_forever();
// One turn of the main loop (app_run repeats it).
void app_run_once(app *a);
// The turn's wait in milliseconds: until the earliest transaction timer or
// application timer is due, rounded up to the next millisecond; 0 while a
// transaction has queued events; at most the largest positive 32-bit value.
int app_wait_ms(app *a);
// Runs the queued events of every transaction: INVITE client, non-INVITE
// client, INVITE server, non-INVITE server.
void app_sip_execute(sip_stack &stack);
