// Rows of the line machine run on the transfer rig: a row names the UI mode,
// the state, the calls the line has (current and pending, by their peer's
// user and kind), the event, and what must follow: taken or refused, the
// next state, the UI texts (and the CCP info collected), the requests and
// responses that went out, and where the calls are afterwards.
//
// A call is written "200" (a talking call to user 200), "h300" (held),
// "c300" (a conference call), "w400" (an incoming call still waiting, with
// its INVITE server transaction) or "" for none.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/options.h"
#include "line/line_fsm.h"
#include "transfer_rig.h"

using texts = std::vector<std::string>;

struct line_row_case {
    const char *name = "";
    int mode = UI_MODE_PLAIN;
    int state = LINE_STATE_CONNECTED;
    std::string current = {};
    texts pending = {};
    int event = 0;
    int result = 0;       // of line_post_event: 0 taken, -1 refused or no row
    int next = 0;
    texts ui = {};        // without CCP "STATE" messages
    texts sip = {};       // start lines, after a turn
    std::string current_after = {};
    texts pending_after = {};  // by user and kind as written above
    std::function<void(transfer_rig &)> setup = nullptr;
    std::function<void(transfer_rig &)> check = nullptr;
    std::string info = "-";  // the CCP info in the STATE message; "-": not looked at
};

struct line_table_rig : transfer_rig {
    std::map<call *, std::string> names;

    // A call of the written form, not placed on the line.
    call *make(const std::string &spec)
    {
        if (spec.empty())
            return nullptr;
        const char k = spec[0];
        const bool kinded = k == 'h' || k == 'c' || k == 'w';
        const std::string user = kinded ? spec.substr(1) : spec;
        call *c = k == 'w' ? waiting(user) : talking(user);
        c->kind = k == 'h' ? CALL_KIND_HELD : k == 'c' ? CALL_KIND_CONF : k == 'w' ? CALL_KIND_WAITING
                                                                         : CALL_KIND_NORMAL;
        names[c] = user;
        return c;
    }
    // An incoming call of `user` that has not been answered: its INVITE
    // received by a server transaction, its early callee dialog and our answer.
    call *waiting(const std::string &user)
    {
        (void)sip_stack_set_message_callback(*ph.stack, SIP_SLOT_IST_INVITE_RECEIVED, nullptr);
        const std::string invite = "INVITE sip:100@10.0.0.2:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bKw" +
                                   user + "\r\nFrom: <sip:" + user + "@10.0.0.9>;tag=r" + user +
                                   "\r\nTo: <sip:100@10.0.0.2>\r\nCall-ID: " + user +
                                   "-call@10.0.0.9\r\nCSeq: 1 INVITE\r\nContact: <sip:" + user +
                                   "@10.0.0.9:5070>\r\n" + with_body(PEER_AUDIO);
        EXPECT_EQ(0, sip_socket_rig::receive(invite));
        turn();
        call *c = talking(user, 1, true);
        c->dialog->state = SIP_DIALOG_EARLY;
        c->inv_txn = newest(SIP_TXN_IST);
        c->offer_in_invite = 1;
        c->start = 0;
        (void)sip();
        return c;
    }
    std::string name_of(call *c)
    {
        if (!c)
            return "";
        const std::string user = names.count(c) ? names[c] : "?";
        switch (c->kind) {
        case CALL_KIND_HELD: return "h" + user;
        case CALL_KIND_CONF: return "c" + user;
        case CALL_KIND_WAITING: return "w" + user;
        default: return user;
        }
    }
    texts pending_names()
    {
        texts out;
        for (call *c : ln()->pending)
            out.push_back(name_of(c));
        return out;
    }
};

// Runs the rows through the machine in use (the normal one unless a setup
// changes it).  The current call given is the line's; the pending ones are
// appended in order.
inline void run_line_rows(const std::vector<line_row_case> &rows)
{
    for (const line_row_case &tc : rows) {
        SCOPED_TRACE(tc.name);
        line_table_rig rig;
        ui_mode = tc.mode;
        line *l = rig.ln();
        l->call = rig.make(tc.current);
        for (const std::string &p : tc.pending)
            l->pending.push_back(rig.make(p));
        l->nm_state = tc.state;
        l->dial_number = "200";
        if (tc.setup)
            tc.setup(rig);
        rig.forget();
        EXPECT_EQ(tc.result, line_post_event(l, tc.event));
        EXPECT_EQ(tc.next, l->nm_state);
        texts ui, states;
        for (const std::string &t : rig.ui())
            (t.starts_with("STATE ") ? states : ui).push_back(t);
        EXPECT_EQ(tc.ui, ui);
        if (tc.info != "-") {
            ASSERT_EQ(1u, states.size());
            const std::string head = std::string("STATE CCP/1.0\nphone-state: ") + line_state_name(tc.next) + "\n";
            EXPECT_EQ(head + tc.info + "\n\n", states[0]);
        }
        rig.turn();
        EXPECT_EQ(tc.sip, rig.sip_lines());
        EXPECT_EQ(tc.current_after, rig.name_of(l->call));
        EXPECT_EQ(tc.pending_after, rig.pending_names());
        if (l->call) {
            EXPECT_EQ(nullptr, (l->pending.find_if<call, call_ptr_cmp>(l->call)));
        }
        if (tc.check)
            tc.check(rig);
        ui_mode = UI_MODE_PLAIN;
        cmdline = cmdline_options{};
        line_fsm = &line_fsm_normal;
    }
}
