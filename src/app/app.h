// The application record and the main loop.
#pragma once
#include <regex.h>

#include "core/klist.h"
#include "core/ksock.h"
#include "core/ktimer.h"
#include "core/record.h"
#include "core/shared_buffer.h"
#include "nat/relay.h"
#include "transaction/sip_stack.h"
#include "core/resolv.h"

struct options_record;

// The spam filter's expression, compiled at start-up; spam_expression_ok
// tells whether it compiled (else the --spam switch is off).
extern regex_t spam_expression;
extern bool spam_expression_ok;

struct app : record_header {
    ktimer timers{};
    klist registry{};  // of ksock, ascending by descriptor
    ::resolver resolver{};
    char last_source[36]{};
    // The relay the SIP traffic goes through, when --relay-server is given
    // (kept here until the phone record holds it).
    relay_sock_ptr relay;
    // The transaction layer's context (kept here until the phone record holds it).
    std::unique_ptr<sip_stack> stack;
    // The loop's only wait: one poll pass over the registry.  A test of the
    // loop puts a wait on its fake clock here.
    int (*poll)(klist *registry, int timeout_ms) = ksock_poll;
};

int app_init(app *a, options_record *options);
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
