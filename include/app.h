// The application record and the main loop.
#pragma once
#include <regex.h>

#include "klist.h"
#include "ktimer.h"
#include "record.h"
#include "resolv.h"

struct options_record;

inline constexpr int SHARED_BUFFER_SIZE = 65535;

// One process-wide scratch buffer: the receive buffer of the resolver, the SIP
// socket and the media-gateway watch sockets, and the formatting buffer of
// texts.  Its content is valid only within the running handler.
extern unsigned char *shared_buffer;

struct app : record_header {
    ktimer timers{};
    klist registry{};  // of ksock, ascending by descriptor
    ::resolver resolver{};
    char last_source[36]{};
};

int app_init(app *a, options_record *options);
[[noreturn]] void app_run(app *a);
[[noreturn]] void main_sleep_forever();
// One turn of the main loop (app_run repeats it).
void app_run_once(app *a);
