// A line of a group of the app record with a UI link registered in the
// app's socket registry, whose queued texts the test takes back.
#pragma once
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/ksock.h"
#include "core/options.h"
#include "line/line.h"
#include "phone_records.h"
#include "test_loop.h"

struct line_ui_fixture {
    phone_records r;
    group *g = r.add_group();
    line *l = r.add_line(g, 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);

    line_ui_fixture()
    {
        test_shared_buffer_init();
        EXPECT_EQ(klist_init(&r.a->registry, KLIST_ASCENDING, ksock_free_item, ksock_fd_cmp), 0);
        EXPECT_EQ(ktimer_init(&r.a->timers, r.a.get()), 0);
        EXPECT_EQ(ksock_register(&r.a->registry, fd, nullptr, nullptr, nullptr, line_arg(l)), 0);
        l->ui_fd = fd;
        l->ui_addr = "/tmp/.ippui0";
    }
    ~line_ui_fixture()
    {
        klist_destroy(&r.a->registry);
        ktimer_free(&r.a->timers);
        close(fd);
        cmdline = cmdline_options{};
        ui_mode = UI_MODE_PLAIN;
        operation_mode = 0;
    }

    // The texts queued for the UI since the last call, each with its NUL.
    std::vector<std::string> sent()
    {
        std::vector<std::string> out;
        ksock *ks = ksock_find(&r.a->registry, fd);
        while (auto *sb = ks ? static_cast<send_buf *>(klist_pop_front(&ks->send_queue)) : nullptr) {
            out.emplace_back(sb->data.begin(), sb->data.end());
            send_buf_free(sb);
        }
        return out;
    }
};
