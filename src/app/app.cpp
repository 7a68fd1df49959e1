/*
 * Brings up the whole phone application and runs its single-threaded loop. app_init builds the
 * phone, resolver, socket registry and timers, picks a relay, loads the configuration, finds the
 * local address and only then opens the phone's socket. Each turn of app_run_once first executes
 * queued transaction events, then sleeps in the poll until traffic or the nearest deadline, and
 * finally checks the timers. Both the SIP transaction timers and the general timer list limit that
 * sleep.
 */
#include "app/app.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "core/clock.h"
#include "core/ksock.h"
#include "core/log.h"
#include "line/line_fsm.h"
#include "mg/mgtrans.h"
#include "core/options.h"
#include "core/syscfg.h"
#include "app/app_notify.h"
#include "app/relay_select.h"
#include "phone/phone_config.h"
#include "phone/phone_socket.h"
#include "sip/proxy.h"
#include "sip/transport_filter.h"
#include "transaction/sip_transaction.h"

void main_sleep_forever()
{
    for (;;)
        poll(nullptr, 0, -1);
}

// Start-up's choice of relay server; -1 when no relay socket can be made.
// No entry bound at all ends the process.
static int app_select_relay(app *a, const options_record &o)
{
    // The text pointers are borrowed from the options record and stay valid only as long as it
    // does. relay_server must be set, which app_init checks before calling.
    relay_options ro;
    ro.server = o.relay_server->c_str();
    ro.port = o.relay_port;
    ro.user = o.relay_user ? o.relay_user->c_str() : nullptr;
    ro.password = o.relay_passwd ? o.relay_passwd->c_str() : nullptr;
    ro.encrypt = o.relay_encrypt;
    ro.udp_ext1 = o.relay_udp_ext1;
    ro.bind_ext1 = o.relay_bind_ext1;
    const int rc = relay_select_server(ro, a->phone.relay);
    if (rc == -1) {
        LOG_ALWAYS_ERR("\t\tcannot create relay socket\n");
        return -1;
    }
    if (rc < 0) {
        LOG_ALWAYS_ERR("\t\tcannot bind relay socket!\n");
        exit(-1);
    }
    return 0;
}

// The start-up address probe pauses through this function (tests count the
// pauses instead of sleeping).
static unsigned (*app_pause)(unsigned seconds) = sleep;

// Null puts the real sleep back.
void app_set_pause(unsigned (*pause)(unsigned seconds)) { app_pause = pause ? pause : sleep; }

// The local address: up to APP_ADDR_TRIES tries of phone_set_addr,
// APP_ADDR_PAUSE_S apart.  0; -1 when no server is configured; after the
// last failure the process ends.
static int app_probe_address(app *a)
{
    // With three tries, for example, the address is probed three times with two pauses between;
    // the count is tested before the pause, so the process does not sleep just to exit.
    for (int failures = 0;;) {
        const int rc = phone_set_addr(&a->phone, &a->resolver);
        if (rc >= 0)
            return 0;
        LOG_ALWAYS_ERR("\t\tset addr error!\n");
        // -2 means no server is configured. Waiting cannot cure that, so it is reported at once
        // instead of being retried.
        if (rc == -2)
            return -1;
        if (++failures == APP_ADDR_TRIES)
            exit(-1);
        app_pause(APP_ADDR_PAUSE_S);
    }
}

// Passing a null pointer to %s is undefined, hence the substitute text. The result points into the
// optional and must not outlive it.
static const char *or_null(const std::optional<std::string> &text) { return text ? text->c_str() : "(null)"; }

void app_print_settings(app *a, const options_record &o)
{
    // Server and client come from the phone, the values in use, while the remaining lines show the
    // options as they were given.
    const phone &p = a->phone;
    DBG("\n\tServer =\t\t%s\n", or_null(p.server));
    DBG("\n\tDomain =\t\t%s\n", or_null(o.domain));
    DBG("\n\tProxy Server = \t%s\n", or_null(o.proxy));
    DBG("\n\tStun Server =\t%s\n", or_null(o.stun_server));
    DBG("\n\tDial Digits =\t%s\n", or_null(o.dial_digits[0]));
    DBG("\n\tUI =\t\t%s\n", or_null(o.ui));
    DBG("\n\tMG =\t\t%s\n", or_null(o.mg));
    DBG("\n\tClient =\t\t%s\n", or_null(p.contact_addr));
    DBG("\n\tUser Name = \t%s\n", o.logins[0].c_str());
    DBG("\n\tDisplay = \t%s\n", o.display_names[0].c_str());
}

int app_init(app *a, options_record *options)
{
    if (!shared_buffer) {
        // Allocated once and kept, so a second app_init reuses the buffer; nothrow lets a failure
        // be logged and returned instead of thrown.
        shared_buffer = new (std::nothrow) unsigned char[SHARED_BUFFER_SIZE]();
        if (!shared_buffer) {
            LOG_ALWAYS_ERR("\t\tshared buffer allocation error!\n");
            return -1;
        }
    }
    record_reset(*a, "app", nullptr, nullptr);
    a->marker = 0;

    if (phone_init(&a->phone, a) < 0) {
        LOG_ALWAYS_ERR("\t\tphone init error!\n");
        return -1;
    }
    if (resolver_init(&a->resolver, a) < 0) {
        LOG_ALWAYS_ERR("\t\tresolver init error!\n");
        return -1;
    }
    // Only the address is taken here, so the registry itself may be initialised just after.
    a->resolver.registry = &a->registry;
    if (klist_init(&a->registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp) < 0) {
        LOG_ALWAYS_ERR("\t\tklist init error!\n");
        phone_free(&a->phone);
        return -1;
    }
    if (resolver_start(&a->resolver, "/etc/resolv.conf", "/etc/hosts") < 0) {
        LOG_ALWAYS_ERR("\t\tresolver start error!\n");
        return -1;
    }
    if (ktimer_init(&a->timers, nullptr) < 0) {
        LOG_ALWAYS_ERR("\t\ttimer init error!\n");
        phone_free(&a->phone);
        return -1;
    }
    // Has to follow ktimer_init, as the media gateway transactions are handed this very list.
    mg_trans_set_timers(&a->timers);
    static const options_record no_options;
    // Without options an empty record stands in, so the code below needs no null checks. It is
    // static, which keeps references into it valid after the return.
    const options_record &o = options ? *options : no_options;
    if (o.relay_server && app_select_relay(a, o) < 0)
        return -1;
    line_fsm = line_fsm_for_mode(operation_mode);
    // Environment and syscfg sources both go through the syscfg reader; any other source uses the
    // options record.
    const int configured = config_source == CONFIG_SOURCE_ENV || config_source == CONFIG_SOURCE_SYSCFG
                               ? phone_set_config_from_syscfg(&a->phone)
                               : phone_set_config(&a->phone, &o);
    if (configured < 0) {
        LOG_ALWAYS_ERR("\t\tapp init error!\n");
        return -1;
    }
    // Comes after the configuration because the probe fails for good when no server is known.
    if (app_probe_address(a) < 0)
        return -1;
    (void)proxy_startup_warning();
    app_print_settings(a, o);
    (void)phone_create_socket(&a->phone, &a->registry);
    (void)phone_set_timer(&a->phone, &a->timers);
    app_notify_p2p_server(a);
    (void)ksock_register(&a->registry, a->resolver.fd, resolv_send, resolv_recv, resolv_error, &a->resolver);

    (void)transport_spam_compile();
    return 0;
}

// Handles the events queued for each of the four transaction kinds: INVITE client, non-INVITE
// client, INVITE server and non-INVITE server.
void app_sip_execute(sip_stack &stack)
{
    (void)sip_stack_ict_execute(stack);
    (void)sip_stack_nict_execute(stack);
    (void)sip_stack_ist_execute(stack);
    (void)sip_stack_nist_execute(stack);
}

// The wait is the shorter of the transaction timers' time and the general list's. If the stack
// reports 1 s and 500 us, that rounds up to 1001 ms; a general timer due in 300 ms would cut it to
// 300.
int app_wait_ms(app *a)
{
    timeval tv{};
    sip_stack_timers_timeout(*a->phone.stack, tv);
    // Rounded up: a wait that ends just short of a timer's deadline would
    // find it not yet due and turn the loop again for nothing.
    int wait = clock_round_up_ms(static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec);
    const int next = ktimer_next_timeout(&a->timers);
    if (next >= 0 && next < wait)
        wait = next;
    return wait;
}

void app_run_once(app *a)
{
    sip_stack &stack = *a->phone.stack;
    // Runs before the wait is computed, so events queued by the previous turn's timer scans are
    // handled before the loop sleeps, and timers they start count towards this wait.
    app_sip_execute(stack);
    const int wait = app_wait_ms(a);
    resolver_tick(&a->resolver);
    // Killed transactions are released here, after the execute pass that may have ended them and
    // before the loop blocks in the poll.
    phone_release_killed_transaction(&a->phone);
    a->poll(&a->registry, wait);
    // The scans follow the poll, whose time-out was chosen to end at the nearest deadline. They
    // queue events for due timers, and the actions run in the next turn's app_sip_execute.
    sip_stack_ict_timers(stack);
    sip_stack_ist_timers(stack);
    sip_stack_nict_timers(stack);
    sip_stack_nist_timers(stack);
    ktimer_run(&a->timers);
}

void app_run(app *a)
{
    for (;;)
        app_run_once(a);
}
