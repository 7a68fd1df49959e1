// Registration on the fake clock: the app of sip_socket_rig with one group
// whose lines have UI links (texts read back unsent) and a recording line
// machine, accounts added by the test, and turns of the main loop.  What the
// phone sends on the SIP socket is kept with the instant it was queued, and
// a registrar's answers are made from the request they answer.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"
#include "phone/phone_socket.h"
#include "recording_fsm.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/group.h"
#include "sip/nict_callback.h"
#include "sip/register.h"
#include "sip/sipmsg.h"
#include "sip/sipmsg_route.h"
#include "sip_socket_rig.h"

struct sent_request {
    int64_t at_ms;  // after the rig's start
    std::string text;
    std::string to;

    std::string method() const { return text.substr(0, text.find(' ')); }
    // The value of the first header line `name` ("" when none).
    std::string header(const std::string &name) const
    {
        const std::string key = "\r\n" + name + ": ";
        const size_t at = text.find(key);
        if (at == std::string::npos)
            return "";
        const size_t from = at + key.size();
        return text.substr(from, text.find("\r\n", from) - from);
    }
    bool has(const std::string &piece) const { return text.find(piece) != std::string::npos; }
};

struct register_rig : sip_socket_rig {
    std::unique_ptr<recording_fsm> machine;  // none: the real line machine runs
    group *g = r.add_group();
    std::vector<line *> lines;
    std::vector<int> ui_fds;
    std::vector<sent_request> sent;
    int64_t t0_us = clock.now_us();

    explicit register_rig(int line_count = 1, bool record_events = true)
    {
        if (record_events)
            machine = std::make_unique<recording_fsm>();
        sip_stack_set_timer_values(500, 4000, 32000, 32000);
        ph.contact_addr = "127.0.0.1:" + std::to_string(ntohs(sip_addr.sin_port));
        ph.server = "10.0.0.5";
        for (int n = 1; n <= line_count; n++) {
            line *l = r.add_line(g, n, LINE_STATE_IDLE_ERROR);
            const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            EXPECT_EQ(0, ksock_register(&a.registry, fd, nullptr, nullptr, nullptr, line_arg(l)));
            l->ui_fd = fd;
            l->ui_addr = "/tmp/.ippui-rig";
            lines.push_back(l);
            ui_fds.push_back(fd);
        }
    }
    ~register_rig()
    {
        for (int fd : ui_fds)
            close(fd);
        ui_mode = UI_MODE_PLAIN;
        operation_mode = 0;
        register_403_count = 0;
    }

    // An account of `index` on server 10.0.0.5 with one identity per user
    // (login "l<user>", password "pw<user>").
    alias *account(int index, std::initializer_list<const char *> users, int expiry = 60)
    {
        alias *al = r.add_alias(g, index, users);
        al->server = "10.0.0.5";
        al->home_domain = "example.com";
        al->expiry = expiry;
        al->mwi_expiry = 60;
        for (contact *c : al->contacts) {
            c->login = "l" + c->user;
            c->password = "pw" + c->user;
        }
        return al;
    }

    int64_t now_ms() const { return (clock.now_us() - t0_us) / 1000; }

    void collect()
    {
        for (queued_datagram &d : take_queued())
            sent.push_back({now_ms(), d.bytes, d.to});
    }
    void step()
    {
        app_sip_execute(*ph.stack);
        phone_release_killed_transaction(&ph);
        collect();
    }
    void scan()
    {
        sip_stack_ict_timers(*ph.stack);
        sip_stack_ist_timers(*ph.stack);
        sip_stack_nict_timers(*ph.stack);
        sip_stack_nist_timers(*ph.stack);
        ktimer_run(&a.timers);
        collect();
    }
    // Main-loop turns until the clock has passed `ms` from now (a timer due
    // at that instant runs), each turn waiting for the earliest timer.
    void run_ms(int64_t ms)
    {
        const int64_t end = clock.now_us() + ms * 1000 + 1;
        for (int guard = 0; guard < 100000; guard++) {
            step();
            const int64_t wait_us = static_cast<int64_t>(app_wait_ms(&a)) * 1000;
            if (clock.now_us() + wait_us >= end) {
                clock.set_us(end);
                scan();
                step();
                step();
                return;
            }
            clock.advance_us(wait_us);
            scan();
        }
        FAIL() << "the loop does not settle";
    }

    // The requests of a method sent so far (all with an empty method), each
    // once: a retransmission (the same top Via) is not counted.
    std::vector<sent_request> requests(const std::string &method = "") const
    {
        std::vector<sent_request> out;
        for (const sent_request &s : sent) {
            if (!method.empty() && s.method() != method)
                continue;
            bool again = false;
            for (const sent_request &o : out)
                again = again || o.header("Via") == s.header("Via");
            if (!again)
                out.push_back(s);
        }
        return out;
    }
    sent_request last(const std::string &method) const
    {
        const std::vector<sent_request> all = requests(method);
        EXPECT_FALSE(all.empty()) << method;
        return all.empty() ? sent_request{} : all.back();
    }

    // The registrar's answer to `request`: its Via, From, Call-ID and CSeq,
    // its To with `to_tag`, and `extra` header lines (each ending in CR LF).
    static std::string answer(const sent_request &request, int status, const std::string &reason,
                              const std::string &extra = "", const std::string &to_tag = "reg1")
    {
        std::string t = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        t += "Via: " + request.header("Via") + "\r\n";
        t += "From: " + request.header("From") + "\r\n";
        t += "To: " + request.header("To") + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n";
        t += "Call-ID: " + request.header("Call-ID") + "\r\n";
        t += "CSeq: " + request.header("CSeq") + "\r\n";
        t += extra;
        t += "Content-Length: 0\r\n\r\n";
        return t;
    }
    // The answer arrives on the SIP socket; the next turn runs it.
    void reply(const sent_request &request, int status, const std::string &reason, const std::string &extra = "",
               const std::string &to_tag = "reg1")
    {
        EXPECT_EQ(0, receive(answer(request, status, reason, extra, to_tag)));
        step();
    }

    // The texts each line's UI got since the last call (without their NUL).
    std::vector<std::string> ui(size_t line_index = 0)
    {
        std::vector<std::string> out;
        ksock *ks = ksock_find(&a.registry, ui_fds.at(line_index));
        while (auto *sb = ks ? static_cast<send_buf *>(klist_pop_front(&ks->send_queue)) : nullptr) {
            std::string t(sb->data.begin(), sb->data.end());
            if (!t.empty() && t.back() == '\0')
                t.pop_back();
            out.push_back(t);
            send_buf_free(sb);
        }
        return out;
    }
    // The line events posted since the last call, of every line in order.
    std::vector<int> events()
    {
        std::vector<int> out = machine ? machine->events() : std::vector<int>{};
        recorded_events().clear();
        return out;
    }
};

inline const char *const WWW_CHALLENGE =
    "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"n0nce\", qop=\"auth\"\r\n";
inline const char *const PROXY_CHALLENGE = "Proxy-Authenticate: Digest realm=\"example.com\", nonce=\"pn0nce\"\r\n";
