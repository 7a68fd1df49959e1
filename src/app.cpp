/*
 * Sets up one app record and drives its event loop. app_init prepares the shared buffer, resolver,
 * socket registry and timer list, then registers the resolver's socket so that DNS replies arrive
 * through the same poll as other traffic. app_run repeats app_run_once, which sleeps no longer
 * than the next timer allows, and so needs a successful app_init first.
 */
#include "app.h"

#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>

#include "ksock.h"
#include "log.h"
#include "options.h"

unsigned char *shared_buffer = nullptr;
regex_t spam_expression;
// Must be checked before spam_expression is used: after a failed regcomp the expression holds
// nothing that can be matched.
bool spam_expression_ok = false;

// Datagrams matching this are dropped by the spam filter of the SIP receive path.
static const char SPAM_PATTERN[] =
    "486 *[Dd][Oo] *[Nn][Oo][Tt] *[Dd][Ii][Ss][Tt][Uu][Rr][Bb].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*RTC/1.2.*"
    "[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone/1.0|[Cc][Aa][Nn][Cc][Ee][Ll].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*"
    "RTC/1.2.*[Ss][Ee][Rr][Vv][Ee][Rr].*SJLabs-SJPhone/1.0|[Bb][Yy][Ee].*[Uu][Ss][Ee][Rr]-[Aa][Gg][Ee][Nn][Tt].*"
    "RTC/1.2";

void main_sleep_forever()
{
    // With no descriptors and no time-out, poll returns only when a signal interrupts it; the loop
    // then goes back to sleep.
    for (;;)
        poll(nullptr, 0, -1);
}

int app_init(app *a, options_record *options)
{
    (void)options;
    if (!shared_buffer) {
        shared_buffer = new (std::nothrow) unsigned char[SHARED_BUFFER_SIZE]();
        if (!shared_buffer) {
            LOG_ALWAYS_ERR("\t\tshared buffer allocation error!\n");
            return -1;
        }
    }
    *a = app{};
    record_header_init(*a, "app", nullptr, nullptr);
    a->marker = 0;

    if (resolver_init(&a->resolver, a) < 0) {
        LOG_ALWAYS_ERR("\t\tresolver init error!\n");
        return -1;
    }
    if (klist_init(&a->registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp) < 0) {
        LOG_ALWAYS_ERR("\t\tklist init error!\n");
        return -1;
    }
    if (resolver_start(&a->resolver, "/etc/resolv.conf", "/etc/hosts") < 0) {
        LOG_ALWAYS_ERR("\t\tresolver start error!\n");
        return -1;
    }
    if (ktimer_init(&a->timers, nullptr) < 0) {
        LOG_ALWAYS_ERR("\t\ttimer init error!\n");
        return -1;
    }
    (void)ksock_register(&a->registry, a->resolver.fd, resolv_send, resolv_recv, resolv_error, &a->resolver);

    // REG_NOSUB because only match or no match is wanted, not positions.
    spam_expression_ok = regcomp(&spam_expression, SPAM_PATTERN, REG_EXTENDED | REG_NOSUB) == 0;
    if (!spam_expression_ok) {
        DBG_ERR("\t\tcompile spam pattern error");
        // A pattern that does not compile switches the filter off but does not stop start-up.
        cmdline.spam = 0;
    }
    return 0;
}

void app_run_once(app *a)
{
    // Without any armed timer the wait is the longest positive 32-bit time-out.
    int wait = INT_MAX;
    // Negative means no timer is armed, so the long wait stays; a result of 250 shortens it to
    // 250.
    const int next = ktimer_next_timeout(&a->timers);
    if (next >= 0 && next < wait)
        wait = next;
    resolver_tick(&a->resolver);
    ksock_poll(&a->registry, wait);
    ktimer_run(&a->timers);
}

void app_run(app *a)
{
    for (;;)
        app_run_once(a);
}
