/*
 * Checks what happens to messages around the transaction layer: our answers to an INVITE that are
 * sent again until an ACK, a CANCEL or a deadline ends them, the SDP answer carried by an ACK,
 * repeated messages that are caught on reception, and spam. Resend records are made through
 * send_msg_keep_resend and driven by the fake clock together with the application timers, so
 * moving the clock alone sends nothing. Records of received messages are put in the list by hand
 * and then met by datagrams arriving at the rig's socket. A filter result of 0 means that the
 * message goes on to normal handling.
 */
#include "sip/transport_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ktimer.h"
#include "core/options.h"
#include "phone/call.h"
#include "sip/send_msg.h"
#include "sip/sipcfg.h"
#include "sip_socket_rig.h"
#include "txn_harness.h"

namespace {

// The INVITE of the tests' call and our answers to it (To tag "ours").
req_spec invite_spec(const std::string &cseq = "1")
{
    // The branch is derived from the CSeq, so another number also makes another transaction: "2"
    // gives z9hG4bK1002.
    req_spec s;
    s.cseq = cseq;
    s.branch = "z9hG4bK100" + cseq;
    return s;
}

// The branch differs from the INVITE's, as for any new request in a dialog. Matching therefore has
// to rest on the tags and the CSeq number, which is left at its default to agree with the
// INVITE's.
req_spec in_dialog(const std::string &method, const std::string &to_tag = "ours")
{
    req_spec s;
    s.method = method;
    s.to_tag = to_tag;
    s.branch = "z9hG4bK2002";
    return s;
}

struct TransportFilter : ::testing::Test {
    sip_socket_rig rig;
    sip_transaction invite_txn;  // what send_msg hands over: its request is the INVITE

    void SetUp() override { invite_txn.request = parse_message(request_text(invite_spec())); }

    // Our response to the INVITE as send_msg keeps it, to 127.0.0.9:5070.
    int keep(int status, const std::string &reason)
    {
        // The spec describes the INVITE, which has no To tag yet, so the tag of our side is added
        // for the response. The result is 1 when a record was made and 0 when the response is not
        // one to repeat.
        req_spec s = invite_spec();
        s.to_tag = "ours";
        std::unique_ptr<sip_message> m = parse_message(response_text(s, status, reason));
        return send_msg_keep_resend(&rig.a, invite_txn, *m, "127.0.0.9", 5070);
    }
    // The application timers' turn after the clock moved on by `ms`.
    void advance(int ms)
    {
        // The clock moves first, then the timers that have become due run; neither step sends
        // anything without the other.
        rig.clock.advance_ms(ms);
        ktimer_run(&rig.a.timers);
    }
    int filter(const std::string &text)
    {
        std::unique_ptr<sip_message> m = parse_message(text);
        return transport_resend_filter(&rig.a, m.get());
    }
};

TEST_F(TransportFilter, OurRingingAndFinalAnswersToAnInviteAreResentUntilTheirDeadline)
{
    sip_timers.unanswer_exp_ms = 32000;  // the shortest: a 180 is kept 22 s
    const struct {
        int status;
        int period_ms;
        int resends;  // before the deadline ends the timer
    } cases[] = {{200, RESEND_2XX_PERIOD_MS, 19}, {202, RESEND_2XX_PERIOD_MS, 19}, {180, RESEND_180_PERIOD_MS, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        rig.drop_kept();
        ASSERT_EQ(1, keep(c.status, "OK"));
        EXPECT_EQ(c.period_ms, rig.period_of(transport_resend));
        int sent = 0;
        // The steps add up to 61 s, just past the first 60 s period of the 180. Its 0 resends thus
        // show that the 22 s deadline holds back a period that did come due, not that the loop
        // stopped too early.
        for (int t = 0; t < 61000; t += 500) {
            advance(500);
            for (const queued_datagram &d : rig.take_queued()) {
                EXPECT_EQ("127.0.0.9:5070", d.to);
                EXPECT_EQ(0u, d.bytes.find("SIP/2.0 " + std::to_string(c.status) + " OK\r\n"));
                sent++;
            }
        }
        EXPECT_EQ(c.resends, sent);
        EXPECT_EQ(0, rig.count_of(transport_resend));  // the deadline ended the timer
        EXPECT_EQ(1, rig.ph.resend_list.count());      // the record waits for the next message
        // A plain INVITE is neither an ACK nor a CANCEL and matches no record. The record goes
        // because its deadline has passed, and that is looked at when the next message arrives.
        EXPECT_EQ(0, filter(request_text(req_spec{})));
        EXPECT_EQ(0, rig.ph.resend_list.count());
    }
    // The 180 every 60 s, until 22 s before the unanswered-call time.
    rig.drop_kept();
    sip_timers.unanswer_exp_ms = 180000;
    ASSERT_EQ(1, keep(180, "Ringing"));
    int sent = 0;
    // 200 s are covered, so a third resend at 180 s would be counted if the deadline did not stop
    // it.
    for (int t = 0; t < 200; t++) {
        advance(1000);
        sent += static_cast<int>(rig.take_queued().size());
    }
    EXPECT_EQ(2, sent);  // at 60 and 120 s; the deadline is 170 s
    EXPECT_EQ(0, rig.count_of(transport_resend));
}

TEST_F(TransportFilter, OnlyA180OrA2xxToAnInviteIsKept)
{
    EXPECT_EQ(0, keep(183, "Session Progress"));
    EXPECT_EQ(0, keep(181, "Call Is Being Forwarded"));
    EXPECT_EQ(0, keep(486, "Busy Here"));
    // Only the transaction's request becomes a BYE; keep still builds its response from the
    // INVITE. The refusal shows that the method is taken from the transaction and not from the
    // response's CSeq.
    invite_txn.request = parse_message(request_text(in_dialog("BYE")));
    EXPECT_EQ(0, keep(200, "OK"));
    EXPECT_EQ(0, rig.ph.resend_list.count());
    EXPECT_EQ(0, rig.count_of(transport_resend));
}

TEST_F(TransportFilter, AnAckEndsEveryMatchAndACancelTheNewest)
{
    ASSERT_EQ(1, keep(180, "Ringing"));
    ASSERT_EQ(1, keep(200, "OK"));
    // Another To tag, another CSeq: nothing ends.
    EXPECT_EQ(0, filter(request_text(in_dialog("ACK", "theirs"))));
    // The tags fit here and the CSeq number alone differs, which is enough to leave both records
    // alone.
    req_spec later = in_dialog("ACK");
    later.cseq = "2";
    EXPECT_EQ(0, filter(request_text(later)));
    EXPECT_EQ(2, rig.ph.resend_list.count());
    // The ACK ends both; no call takes it, so it goes on.
    EXPECT_EQ(0, filter(request_text(in_dialog("ACK"))));
    EXPECT_EQ(0, rig.ph.resend_list.count());
    EXPECT_EQ(0, rig.count_of(transport_resend));

    // A CANCEL (no To tag) ends the newest only and always goes on.
    ASSERT_EQ(1, keep(180, "Ringing"));
    ASSERT_EQ(1, keep(200, "OK"));
    // Made from the INVITE's own spec, because a CANCEL shares its branch and CSeq number and
    // comes before any To tag is known to the caller.
    req_spec cancel = invite_spec();
    cancel.method = "CANCEL";
    EXPECT_EQ(0, filter(request_text(cancel)));
    ASSERT_EQ(1, rig.ph.resend_list.count());
    // The 200 was kept last and stood in front, so the CANCEL took that one and the older 180 is
    // left with its timer.
    EXPECT_EQ(180, rig.ph.resend_list.first()->message->status_code);
    EXPECT_EQ(1, rig.count_of(transport_resend));
}

TEST_F(TransportFilter, TheAckOfOurOfferCarriesTheAnswer)
{
    group *g = rig.r.add_group();
    line *l = rig.r.add_line(g, 1);
    call *c = rig.r.add_call(l, "call1@10.0.0.1", true);
    // We are the callee, so the To tag of an incoming ACK is our local tag and its From tag the
    // remote one. The call is found only if both agree with the request text.
    c->dialog->local_tag = "ours";
    c->dialog->remote_tag = "ftag1";
    c->dialog->type = SIP_DIALOG_CALLEE;
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=-\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
                            "m=audio 4000 RTP/AVP 0\r\n";
    auto ack_with = [&](const std::string &type, const std::string &body) {
        req_spec s = in_dialog("ACK");
        std::string text = request_text(s);
        // The 17 characters are exactly "Content-Length: 0". The real type and length take their
        // place, and the body can simply be appended because the text already ends with the empty
        // line.
        text.replace(text.find("Content-Length: 0"), 17,
                     "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()));
        return text + body;
    };
    // A result of 0 does not say that an answer was taken: a missing body and SDP that cannot be
    // parsed give 0 too. That is why the remote description is checked next to the result.
    const struct {
        const char *name;
        std::string ack;
        int offer_in_invite;
        int result;
        bool answer_taken;
    } cases[] = {
        {"no body", request_text(in_dialog("ACK")), 0, 0, false},
        {"text body", ack_with("text/plain", "hello"), 0, 1, false},
        {"bad SDP", ack_with("application/sdp", "x"), 0, 0, false},
        {"offer was theirs", ack_with("Application/SDP", sdp), 1, 1, false},
        {"answer", ack_with("application/sdp", sdp), 0, 0, true},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.name);
        // Cleared for every case, so a description found afterwards can only come from this ACK.
        c->remote_sdp.reset();
        c->offer_in_invite = cs.offer_in_invite;
        std::unique_ptr<sip_message> ack = parse_message(cs.ack);
        EXPECT_EQ(cs.result, transport_process_ack(&rig.a, ack.get()));
        EXPECT_EQ(cs.answer_taken, c->remote_sdp != nullptr);
    }
    // The call must be the line's current one.
    c->remote_sdp.reset();
    l->call = nullptr;
    std::unique_ptr<sip_message> ack = parse_message(ack_with("application/sdp", sdp));
    EXPECT_EQ(0, transport_process_ack(&rig.a, ack.get()));
    EXPECT_FALSE(c->remote_sdp);
    l->call = c;
}

struct RerecvFilter : TransportFilter {
    // A record of `text` kept now, as the call handling keeps them.
    rerecv_msg *store(const std::string &text, std::optional<std::string> host = std::nullopt)
    {
        // The record goes to the front of the list with a deadline RERECV_KEEP_S seconds from now;
        // the LL factor keeps the microseconds in 64 bits. host is given only for an ACK that is
        // to be sent again, and stays empty for a message that is merely recognised.
        rerecv_msg *r = rerecv_msg_new(&rig.ph);
        r->message = parse_message(text);
        r->host = std::move(host);
        r->port = 5070;
        r->app = &rig.a;
        r->deadline_us = clock_now_us() + RERECV_KEEP_S * 1000000LL;
        rig.ph.rerecv_list.push_front(r);
        return r;
    }
};

TEST_F(RerecvFilter, ARepeatedInviteIsSwallowedForTenSeconds)
{
    const std::string invite = request_text(invite_spec());
    store(invite);
    EXPECT_EQ(0, rig.receive(invite));
    EXPECT_EQ(0, rig.transactions(SIP_TXN_IST));
    // Any difference lets it through.
    EXPECT_EQ(0, rig.receive(request_text(invite_spec("2"))));
    EXPECT_EQ(1, rig.transactions(SIP_TXN_IST));
    // One millisecond past the ten seconds. The expired record is purged before it can match, so
    // the same text now gets a transaction, the second one beside that of CSeq 2.
    rig.clock.advance_ms(10001);
    EXPECT_EQ(0, rig.receive(invite));
    EXPECT_EQ(2, rig.transactions(SIP_TXN_IST));
    EXPECT_EQ(0, rig.ph.rerecv_list.count());  // purged on reception
}

TEST_F(RerecvFilter, ARepeatedFinalAnswerGetsOurAckAgain)
{
    const std::string ack = request_text(in_dialog("ACK"));
    store(ack, "127.0.0.9");
    req_spec answered = invite_spec();
    answered.to_tag = "ours";
    EXPECT_EQ(0, rig.receive(response_text(answered, 200, "OK")));
    const std::vector<queued_datagram> sent = rig.take_queued();
    ASSERT_EQ(1u, sent.size());
    // The ACK goes to the address stored in the record, not to the peer socket that the repeated
    // 200 came from.
    EXPECT_EQ("127.0.0.9:5070", sent[0].to);
    EXPECT_EQ(0u, sent[0].bytes.find("ACK sip:bob@10.0.0.2:5070 SIP/2.0\r\n"));
    // Another To tag, or an answer to another method: not ours.
    answered.to_tag = "theirs";
    std::unique_ptr<sip_message> other = parse_message(response_text(answered, 200, "OK"));
    EXPECT_EQ(0, transport_rerecv_filter(&rig.a, other.get()));
    // The dialog tags fit, but the answer belongs to a BYE, and an ACK is owed only for the answer
    // to an INVITE.
    req_spec bye = in_dialog("BYE");
    std::unique_ptr<sip_message> bye_answer = parse_message(response_text(bye, 200, "OK"));
    EXPECT_EQ(0, transport_rerecv_filter(&rig.a, bye_answer.get()));
    EXPECT_TRUE(rig.take_queued().empty());
}

TEST(SpamFilter, TheThreeSequences)
{
    ASSERT_EQ(0, transport_spam_compile());
    cmdline.spam = 1;
    // A BYE needs just the User-Agent, while the 486 and the CANCEL need the Server line as well.
    // Letter case is ignored, and the dot in the version stands for any character, so 1x2 matches
    // and 1.3 does not. The texts lack the closing empty line, as the filter works on raw text
    // before parsing.
    const struct {
        const char *text;
        int spam;
    } cases[] = {
        {"BYE sip:a@b SIP/2.0\r\nUser-Agent: RTC/1.2\r\n", 1},
        {"BYE sip:a@b SIP/2.0\r\nUser-Agent: RTC/1.3\r\n", 0},
        {"bye sip:a@b SIP/2.0\r\nuser-agent: RTC/1x2\r\n", 1},
        {"SIP/2.0 486 Do Not  disturb\r\nUser-Agent: RTC/1.2\r\nServer: SJLabs-SJPhone/1.0\r\n", 1},
        {"SIP/2.0 486 Busy\r\nUser-Agent: RTC/1.2\r\nServer: SJLabs-SJPhone/1.0\r\n", 0},
        {"CANCEL sip:a@b SIP/2.0\r\nUser-Agent: RTC/1.2\r\nServer: SJLabs-SJPhone/1.0\r\n", 1},
        {"CANCEL sip:a@b SIP/2.0\r\nUser-Agent: RTC/1.2\r\n", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.spam, transport_spam_filter(c.text)) << c.text;
    cmdline.spam = 0;
    // The same text was spam a moment ago, so the 0 comes from the switch alone.
    EXPECT_EQ(0, transport_spam_filter(cases[0].text));
}

}  // namespace
