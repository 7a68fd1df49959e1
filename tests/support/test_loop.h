// The process-wide pieces a test of main-loop code needs: the shared buffer
// and a record holding a timer list, a socket registry and a resolver, as the
// app record holds them.
#pragma once
#include <gtest/gtest.h>

#include "core/klist.h"
#include "core/ksock.h"
#include "core/ktimer.h"
#include "core/resolv.h"
#include "core/shared_buffer.h"

struct test_loop : record_header {
    ktimer timers{};
    klist registry{};  // of ksock, ascending by descriptor
    ::resolver resolver{};
};

// The shared buffer, made once per test program as start-up makes it.
inline void test_shared_buffer_init()
{
    if (!shared_buffer)
        shared_buffer = new unsigned char[SHARED_BUFFER_SIZE]();
}

// `a` named "app" with its timer list and socket registry ready; call it
// inside ASSERT_NO_FATAL_FAILURE.
inline void test_loop_open(test_loop &a)
{
    test_shared_buffer_init();
    record_header_init(a, "app", nullptr, nullptr);
    ASSERT_EQ(ktimer_init(&a.timers, &a), 0);
    ASSERT_EQ(klist_init(&a.registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp), 0);
}

// Frees what test_loop_open made (the registered sockets are the test's).
inline void test_loop_close(test_loop &a)
{
    klist_destroy(&a.registry);
    ktimer_free(&a.timers);
}
