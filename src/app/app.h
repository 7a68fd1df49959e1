// The application record and the main loop.
#pragma once
#include <regex.h>

#include "core/shared_buffer.h"
#include "phone/phone.h"
#include "transaction/sip_stack.h"

struct options_record;

// The spam filter's expression, compiled at start-up; spam_expression_ok
// tells whether it compiled (else the --spam switch is off).
extern regex_t spam_expression;
extern bool spam_expression_ok;

// The app record itself (with the phone it embeds) is in phone/phone.h, where
// signalling and line control reach it through their owner chains.

int app_init(app *a, options_record *options);
[[noreturn]] void app_run(app *a);
[[noreturn]] void main_sleep_forever();
// One turn of the main loop (app_run repeats it).
void app_run_once(app *a);
// Runs the queued events of every transaction: INVITE client, non-INVITE
// client, INVITE server, non-INVITE server.
void app_sip_execute(sip_stack &stack);
