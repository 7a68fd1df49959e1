// Requests inside a call's dialog: exact texts, the sequence rules, the
// dialog helpers and the re-sends with credentials.
#include <gtest/gtest.h>

#include <string>

#include "core/options.h"
#include "line/line.h"
#include "parser/sip_from.h"
#include "phone/call.h"
#include "sip/alias.h"
#include "sip/contact.h"
#include "sip/sipmsg_dialog.h"
#include "sipmsg_fixture.h"
#include "test_text.h"
#include "transaction/sip_dialog.h"
#include "transaction/sip_transaction.h"

namespace {

// Makes an address object for the test dialog from its text. A parse error is reported with
// EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function that
// returns one; the object is handed back even then.
std::unique_ptr<sip_from> name_addr(const char *text)
{
    std::unique_ptr<sip_from> f;
    sip_from_init(f);
    EXPECT_EQ(0, sip_from_parse(*f, text)) << text;
    return f;
}

// The header part every request of the test dialog shares, after the start
// line and the Via: caller side, so the route set [r1, r2] comes reversed.
const std::string dialog_ids = crlf("Route: <sip:r2.example.com;lr>\n"
                                    "Route: <sip:r1.example.com;lr>\n"
                                    "From: <sip:1001@example.com>;tag=L1\n"
                                    "To: <sip:2000@example.org>;tag=R1\n"
                                    "Call-ID: c1@10.0.0.2\n");

// Gives each test a call with an established dialog, two Routes and a known sequence number. The
// builders write their result into m, so a later build replaces the message an earlier one left
// there; text needed afterwards must be taken out first. The expected numbers depend on the order
// of builds within a test: branches count up from 1000 and the dialog's sequence from 5, so adding
// a build in the middle shifts everything expected after it.
struct DialogTest : sipmsg_fixture {
    call *cl = nullptr;
    std::unique_ptr<sip_message> m;

    void SetUp() override
    {
        sipmsg_fixture::SetUp();
        cl = r.add_call(l, "c1@10.0.0.2", true);
        cl->contact = c;
        // The account is set on both the call and the line, as some builders are handed the one
        // and some the other. A test that wants no account has to clear both.
        cl->alias = a;
        l->alias = a;
        sip_dialog &d = *cl->dialog;
        // The tags are kept twice, alone and inside the two URIs below. The two forms must agree,
        // because dialog_ids expects these very tags in From and To.
        d.local_tag = "L1";
        d.remote_tag = "R1";
        d.local_uri = name_addr("<sip:1001@example.com>;tag=L1");
        d.remote_uri = name_addr("<sip:2000@example.org>;tag=R1");
        // Its host differs from that of the remote URI, so the start line of a request shows which
        // of the two it was built from.
        d.remote_target = name_addr("<sip:2000@10.1.1.1:5062>");
        // Position -1 appends, which makes the stored order r1, r2.
        sip_list_add(d.route_set, name_addr("<sip:r1.example.com;lr>"), -1);
        sip_list_add(d.route_set, name_addr("<sip:r2.example.com;lr>"), -1);
        // The last number used, not the next one: the first request a test builds in the dialog
        // has CSeq 6.
        d.local_cseq = 5;
    }
    // The Via line expected for the given branch number. Among the requests built afresh here only
    // the ACK is expected with rport, hence the default.
    static std::string via(int branch, bool rport = false)
    {
        return crlf("Via: SIP/2.0/UDP 10.0.0.2:5060;" + std::string(rport ? "rport;" : "") + "branch=z9hG4bK" +
                    std::to_string(branch) + "\n");
    }
    // A proxy's challenge, whose answer therefore belongs in Proxy-Authorization. The one text
    // serves for the BYE and for the REFER re-send, although its CSeq names a BYE.
    std::string challenge_407() const
    {
        return crlf("SIP/2.0 407 Proxy Authentication Required\nVia: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1\n"
                    "From: <sip:1001@example.com>;tag=L1\nTo: <sip:2000@example.org>;tag=R1\nCall-ID: c1@10.0.0.2\n"
                    "CSeq: 7 BYE\nProxy-Authenticate: Digest realm=\"example.org\", nonce=\"pn\"\n"
                    "Content-Length: 0\n\n");
    }
    // Text of the one message waiting in a transaction's queue. The functions that re-send with
    // credentials return only a status, so this is how a test sees what they sent. A null
    // transaction, or a queue without exactly one entry, gives an empty text, on which the
    // caller's comparisons fail instead of crashing.
    static std::string sent(sip_transaction *txn)
    {
        if (!txn || sip_fifo_size(txn->queue) != 1)
            return "";
        return text(sip_list_get(txn->queue.list, 0)->message.get());
    }
};

// Covers the two ways to a re-INVITE: the first builder finds the call through the line, the
// second is given the call and is used after a challenge. Both return -1 when the call is missing.
TEST_F(DialogTest, ReInvite)
{
    // These three settings each leave a trace in the expected text: the name in Remote-Party-ID,
    // and the switch together with the key in the MAC line.
    l->rpid = "Bob";
    cmdline.fast_crypt = 1;
    keys[SIPMSG_MAC_KEY] = "m1";
    ASSERT_EQ(0, build_reinvite_msg(m, ph, *l, a));
    // The Contact's " transport" loses its blank in the parser's hands.
    EXPECT_EQ("INVITE sip:2000@10.1.1.1:5062;transport=udp SIP/2.0\r\n" + via(1000) + dialog_ids +
                  crlf("CSeq: 6 INVITE\n"
                       "Contact: <sip:1001@10.0.0.2:5060;transport=udp>\n"
                       "Max-Forwards: 30\n"
                       "User-Agent: ZUK SIP\n"
                       "Remote-Party-ID: \"Bob\"<sip:1001@example.com>;party=calling;screen=no;privacy=off\n"
                       "MAC: m1\n"
                       "Content-Length: 0\n\n"),
              text(m.get()));
    // Dialog and identity end on the same number. The identity must remember it because a later
    // re-INVITE may have to continue from there, as the end of SequenceRules shows.
    EXPECT_EQ(6, cl->dialog->local_cseq);
    EXPECT_EQ(6, c->inv_cseq);

    // The re-send for a challenge has no Remote-Party-ID; a transport the
    // target names stays the only one.
    cl->dialog->remote_target = name_addr("<sip:2000@10.1.1.1:5062;transport=UDP>");
    ASSERT_EQ(0, build_reinvite_msg2(m, ph, cl, a));
    const std::string wire = text(m.get());
    EXPECT_EQ(0u, wire.find("INVITE sip:2000@10.1.1.1:5062;transport=UDP SIP/2.0\r\n")) << wire;
    EXPECT_EQ("-", line_of(wire, "Remote-Party-ID"));

    EXPECT_EQ(-1, build_reinvite_msg2(m, ph, nullptr, a));
    EXPECT_EQ(-1, build_reinvite_msg2(m, ph, cl, nullptr));
    // The line loses its call for this one check only and gets it back below.
    l->call = nullptr;
    EXPECT_EQ(-1, build_reinvite_msg(m, ph, *l, a));
    l->call = cl;
}

// Checks where each rule takes the next CSeq from and which counters it moves. All three prefer
// the dialog's local number: 5 gives 6. With -1, meaning not known, the identity's counter is
// used, 10 giving 11, and the dialog stays at -1. Without an identity either, B and C count on
// from the remote number, 3 giving 4. With a known local number, A and B set the identity to the
// number used, 6, whereas C advances it by itself from 10 to 11.
TEST_F(DialogTest, SequenceRules)
{
    struct row {
        int rule;  // 'A', 'B' or 'C'
        int local, remote;
        // Whether the rule is handed an identity or a null pointer.
        bool identity;
        // The number returned, then the three counters as they must stand afterwards.
        int number, local_after, remote_after, identity_after;
    };
    // The identity's INVITE sequence starts at 10 in every row.
    const row rows[] = {
        {'A', 5, -1, true, 6, 6, -1, 6},    {'A', -1, 3, true, 11, -1, 3, 11}, {'B', 5, 3, true, 6, 6, 3, 6},
        {'B', -1, 3, true, 11, -1, 3, 11},  {'B', -1, 3, false, 4, -1, 4, 10}, {'C', 5, 3, true, 6, 6, 3, 11},
        {'C', -1, 3, true, 11, -1, 3, 11},  {'C', -1, 3, false, 4, -1, 4, 10}, {'C', 5, 3, false, 6, 6, 3, 10},
    };
    for (const row &w : rows) {
        sip_dialog d;
        d.local_cseq = w.local;
        d.remote_cseq = w.remote;
        // The rules write to this counter, so it is put back before each row; the dialog is a new
        // object each time for the same reason.
        c->inv_cseq = 10;
        contact *identity = w.identity ? c : nullptr;
        const int n = w.rule == 'A'   ? sipmsg_cseq_rule_a(d, identity)
                      : w.rule == 'B' ? sipmsg_cseq_rule_b(d, identity)
                                      : sipmsg_cseq_rule_c(d, identity);
        // The cast prints the rule as its letter; the int itself would show up as a character
        // code.
        EXPECT_EQ(w.number, n) << char(w.rule) << " " << w.local;
        EXPECT_EQ(w.local_after, d.local_cseq) << char(w.rule) << " " << w.local;
        EXPECT_EQ(w.remote_after, d.remote_cseq) << char(w.rule) << " " << w.local;
        EXPECT_EQ(w.identity_after, c->inv_cseq) << char(w.rule) << " " << w.local;
    }

    // A re-INVITE in a dialog whose local sequence is not known continues
    // from the number the identity last used in another dialog.
    ASSERT_EQ(0, build_reinvite_msg(m, ph, *l, a));
    // The build above took the dialog from 5 to 6 and left 6 with the identity. With the dialog's
    // number gone, the next one is 6 + 1 = 7.
    cl->dialog->local_cseq = -1;
    ASSERT_EQ(0, build_reinvite_msg(m, ph, *l, a));
    EXPECT_EQ("7 INVITE", line_of(text(m.get()), "CSeq"));
}

// Follows one call through several builds, so the sequence matters: the BYE moves the dialog to 6,
// and the second ACK further down relies on that.
TEST_F(DialogTest, ByeAndAck)
{
    // The outbound proxy becomes a Route of its own, ahead of those from the dialog, while the
    // start line still names the remote target.
    a->outbound_proxy = "obp.example.com";
    ASSERT_EQ(0, build_bye_msg(m, ph, cl));
    EXPECT_EQ("BYE sip:2000@10.1.1.1:5062 SIP/2.0\r\n" + via(1000) + "Route: <sip:obp.example.com;lr>\r\n" +
                  dialog_ids +
                  crlf("CSeq: 6 BYE\n"
                       "Contact: <sip:1001@10.0.0.2:5060>\n"
                       "Max-Forwards: 30\n"
                       "User-Agent: ZUK SIP\n"
                       "Content-Length: 0\n\n"),
              text(m.get()));
    EXPECT_EQ(2, c->inv_cseq);  // advanced by one

    // The ACK: the recorded number once, then the dialog's; rport; the
    // call's proxy credentials.
    a->outbound_proxy.clear();
    // An ACK has to carry the number of the INVITE it acknowledges, and the dialog may have moved
    // on since. Here it stands at 6 after the BYE while the recorded number is 2.
    cl->ack_cseq = 2;
    cl->proxy_authorization = std::make_unique<sip_authorization>();
    ASSERT_EQ(0, sip_authorization_parse(*cl->proxy_authorization,
                                         "Digest username=\"alice\", realm=\"r\", nonce=\"n\", response=\"x\""));
    ASSERT_EQ(0, build_ack_msg(m, ph, *cl));
    EXPECT_EQ("ACK sip:2000@10.1.1.1:5062 SIP/2.0\r\n" + via(1001, true) + dialog_ids +
                  crlf("CSeq: 2 ACK\n"
                       "Contact: <sip:1001@10.0.0.2:5060>\n"
                       "Proxy-Authorization: Digest username=\"alice\", realm=\"r\", nonce=\"n\", response=\"x\"\n"
                       "Max-Forwards: 30\n"
                       "User-Agent: ZUK SIP\n"
                       "Content-Length: 0\n\n"),
              text(m.get()));
    // Zero means nothing is recorded. The next ACK therefore takes the dialog's 6, and takes it as
    // it is: unlike other requests, an ACK does not advance the sequence.
    EXPECT_EQ(0, cl->ack_cseq);
    ASSERT_EQ(0, build_ack_msg(m, ph, *cl));
    EXPECT_EQ("6 ACK", line_of(text(m.get()), "CSeq"));

    // --ignore_contact sends BYE and ACK to the account's proxy.
    cmdline.ignore_contact = 1;
    ASSERT_EQ(0, build_bye_msg(m, ph, cl));
    EXPECT_EQ(0u, text(m.get()).find("BYE sip:2000@proxy.example.com:5070 SIP/2.0\r\n"));
    // With the same switch still set, a NOTIFY keeps going to the remote target.
    ASSERT_EQ(0, build_notify_msg(m, ph, *cl, "refer", "active", std::nullopt));
    EXPECT_EQ(0u, text(m.get()).find("NOTIFY sip:2000@10.1.1.1:5062 SIP/2.0\r\n"));

    l->alias = nullptr;
    cl->alias = nullptr;
    EXPECT_EQ(-1, build_bye_msg(m, ph, cl));  // no account: none registered either
    EXPECT_EQ(-1, build_ack_msg(m, ph, *cl));
    EXPECT_EQ(-1, build_bye_msg(m, ph, nullptr));
}

// A CANCEL is made from the INVITE it cancels and not from the dialog: start line URI, Via,
// Routes, From, To and Call-ID are the same. The branch must match, as it is what lets the next
// hop find the transaction to cancel. The CSeq keeps the number 4 and changes only the method, and
// the INVITE's Contact is left out.
TEST_F(DialogTest, CancelCopiesTheInvite)
{
    auto invite = parse(crlf("INVITE sip:2000@10.1.1.1;transport=udp SIP/2.0\n"
                             "Via: SIP/2.0/UDP 10.0.0.2:5060;rport;branch=z9hG4bK77\n"
                             "Route: <sip:p1;lr>\nRoute: <sip:p2;lr>\n"
                             "From: <sip:1001@example.com>;tag=9\nTo: <sip:2000@10.1.1.1>\n"
                             "Call-ID: 55@10.0.0.2\nCSeq: 4 INVITE\nContact: <sip:1001@10.0.0.2:5060>\n"
                             "Content-Length: 0\n\n"));
    ASSERT_TRUE(invite);
    EXPECT_EQ(-1, build_cancel_msg(m, ph, nullptr));
    EXPECT_EQ(-1, build_cancel_msg(m, ph, cl));  // no INVITE transaction
    // Setting up the transaction does not give it a request to copy, so the build below still
    // fails; the steps add one missing piece at a time.
    ASSERT_EQ(0, txn_init(cl->inv_txn, SIP_TXN_ICT, *ph.stack, *invite));
    EXPECT_EQ(-1, build_cancel_msg(m, ph, cl));  // nor any INVITE
    // A borrowed pointer: the message stays owned by this test, and the call must not be left
    // pointing to it when the test ends.
    cl->invite = invite.get();
    ASSERT_EQ(0, build_cancel_msg(m, ph, cl));
    EXPECT_EQ(crlf("CANCEL sip:2000@10.1.1.1;transport=udp SIP/2.0\n"
                   "Via: SIP/2.0/UDP 10.0.0.2:5060;rport;branch=z9hG4bK77\n"
                   "Route: <sip:p1;lr>\n"
                   "Route: <sip:p2;lr>\n"
                   "From: <sip:1001@example.com>;tag=9\n"
                   "To: <sip:2000@10.1.1.1>\n"
                   "Call-ID: 55@10.0.0.2\n"
                   "CSeq: 4 CANCEL\n"
                   "Max-Forwards: 30\n"
                   "User-Agent: ZUK SIP\n"
                   "Content-Length: 0\n\n"),
              text(m.get()));
    // The request of the transaction wins over the call's copy.
    ASSERT_EQ(0, sip_message_clone(invite.get(), cl->inv_txn->request));
    sip_message_set_method(*cl->inv_txn->request, "INVITE");
    // With the call's pointer cleared, the builder has to work from the clone held by the
    // transaction.
    cl->invite = nullptr;
    EXPECT_EQ(0, build_cancel_msg(m, ph, cl));
}

// Four kinds of build share one dialog, and the expected branches and CSeq numbers run on through
// them: NOTIFY 1000 and 6, the two INFOs 1001 and 7, then 1002 and 8, REFER 1003 and 9.
TEST_F(DialogTest, NotifyInfoAndRefer)
{
    // The body counts 16 bytes, 14 characters and the line end. With a body the length is padded
    // with blanks; without one it is a plain 0.
    ASSERT_EQ(0, build_notify_msg(m, ph, *cl, "refer", "terminated", "SIP/2.0 200 OK\r\n"));
    EXPECT_EQ("NOTIFY sip:2000@10.1.1.1:5062 SIP/2.0\r\n" + via(1000) + dialog_ids +
                  crlf("CSeq: 6 NOTIFY\n"
                       "Contact: <sip:1001@10.0.0.2:5060>\n"
                       "Max-Forwards: 30\n"
                       "User-Agent: ZUK SIP\n"
                       "Event: refer\n"
                       "Subscription-State: terminated\n"
                       "Content-Type: message/sipfrag\n"
                       "Content-Length:    16\n\n"
                       "SIP/2.0 200 OK\n"),
              text(m.get()));

    ASSERT_EQ(0, build_info_msg(m, *l, "audio/telephone-event"));
    EXPECT_EQ("INFO sip:2000@10.1.1.1:5062 SIP/2.0\r\n" + via(1001) + dialog_ids +
                  crlf("CSeq: 7 INFO\n"
                       "Contact: <sip:1001@10.0.0.2:5060>\n"
                       "Max-Forwards: 30\n"
                       "User-Agent: ZUK SIP\n"
                       "Content-Type: audio/telephone-event\n"
                       "Content-Length: 0\n\n"),
              text(m.get()));
    // Without a content type the INFO falls back to the DTMF relay type. This build also uses up
    // branch 1002 and CSeq 8.
    ASSERT_EQ(0, build_info_msg(m, *l, std::nullopt));
    EXPECT_EQ("application/dtmf-relay", line_of(text(m.get()), "Content-Type"));

    // The part after the question mark must survive into Refer-to unchanged, as it belongs to the
    // address the other side is to call.
    auto target = name_addr("<sip:3000@example.org?Replaces=x>");
    ASSERT_EQ(0, build_refer_msg(m, ph, cl, *target, std::nullopt));
    EXPECT_EQ("REFER sip:2000@10.1.1.1:5062 SIP/2.0\r\n" + via(1003) + dialog_ids +
                  crlf("CSeq: 9 REFER\n"
                       "Contact: <sip:1001@10.0.0.2:5060>\n"
                       "Max-Forwards: 30\n"
                       "User-Agent: ZUK SIP\n"
                       "Refer-to: <sip:3000@example.org?Replaces=x>\n"
                       "Referred-by: sip:1001@example.com\n"
                       "Content-Length: 0\n\n"),
              text(m.get()));

    // Sent to a host: "sip:host" and a To of the home domain with the remote tag.
    ph.home_domain = "home.example";
    ASSERT_EQ(0, build_refer_msg(m, ph, cl, *target, "10.9.9.9:5060"));
    const std::string wire = text(m.get());
    EXPECT_EQ(0u, wire.find("REFER sip:10.9.9.9:5060 SIP/2.0\r\n"));
    EXPECT_EQ("<sip:home.example>;tag=R1", line_of(wire, "To"));

    // Comes last because nothing can be built in this call once its dialog is gone; each builder
    // must return -1 rather than follow the null pointer.
    cl->dialog.reset();
    EXPECT_EQ(-1, build_notify_msg(m, ph, *cl, "refer", "terminated", std::nullopt));
    EXPECT_EQ(-1, build_info_msg(m, *l, std::nullopt));
    EXPECT_EQ(-1, build_refer_msg(m, ph, cl, *target, std::nullopt));
}

// A request is built, then sent again with an answer to the challenge. The old request in m is the
// input of the second step, so it must be built first and still be in place.
TEST_F(DialogTest, ResendsWithCredentials)
{
    auto challenge = parse(challenge_407());
    ASSERT_TRUE(challenge);

    ASSERT_EQ(0, build_bye_msg(m, ph, cl));
    ASSERT_EQ(0, build_bye_msg_with_auth(*m, *challenge, *a));
    std::string wire = sent(a->bye_txn);
    EXPECT_EQ(0u, wire.find("BYE sip:2000@10.1.1.1:5062 SIP/2.0\r\n"));
    // The BYE built above had 6. A re-send is a new request and needs a higher number.
    EXPECT_EQ("7 BYE", line_of(wire, "CSeq"));
    EXPECT_EQ("-", line_of(wire, "Route"));  // the old BYE's Routes are not copied
    // Only the start of the header is compared; it ends before the computed response.
    EXPECT_EQ(0u, line_of(wire, "Proxy-Authorization")
                      .find("Digest username=\"alice\", realm=\"example.org\", nonce=\"pn\", "
                            "uri=\"sip:2000@example.org\", response=\""));

    auto target = name_addr("<sip:3000@example.org>");
    ASSERT_EQ(0, build_refer_msg(m, ph, cl, *target, std::nullopt));
    // No pointer to the new transaction comes back, so it is found by its place: the list must
    // grow by one, and the old count is then the index of the new entry.
    const int before = ph.stack->nict_list.count();
    // The credentials come from the identity passed in, so c2 makes this one answer as bob where
    // the BYE answered as alice.
    ASSERT_EQ(0, build_refer_msg_with_auth(*m, *challenge, *c2, *cl));
    ASSERT_EQ(before + 1, ph.stack->nict_list.count());
    wire = sent(sip_list_get(ph.stack->nict_list, before));
    EXPECT_EQ(0u, wire.find("REFER sip:2000@10.1.1.1:5062 SIP/2.0\r\n"));
    EXPECT_EQ("<sip:3000@example.org>", line_of(wire, "Refer-To"));
    EXPECT_EQ("sip:1001@example.com", line_of(wire, "Referred-By"));
    EXPECT_EQ("replaces", line_of(wire, "Supported"));
    EXPECT_EQ("8 REFER", line_of(wire, "CSeq"));
    EXPECT_EQ(0u, line_of(wire, "Proxy-Authorization").find("Digest username=\"bob\""));

    // A BYE of a user the account does not know gets no re-send.
    auto stranger = parse(crlf("BYE sip:2000@h SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK5\nFrom: <sip:9999@h>;tag=1\n"
                               "To: <sip:2000@h>\nCall-ID: 1@h\nCSeq: 3 BYE\nContent-Length: 0\n\n"));
    EXPECT_EQ(-1, build_bye_msg_with_auth(*stranger, *challenge, *a));
}

// The helpers change the request or dialog they are given. The dialog is taken over from the
// fixture and altered step by step, so the parts depend on their order.
TEST_F(DialogTest, DialogHelpers)
{
    // Callee side: the route set in order, behind what is there.
    sip_dialog &d = *cl->dialog;
    // The role decides the order of the Routes: a caller's dialog gives r2, r1, a callee's gives
    // r1, r2.
    d.type = SIP_DIALOG_CALLEE;
    auto request = parse(crlf("BYE sip:x@h SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nRoute: <sip:first;lr>\n"
                              "From: <sip:a@h>;tag=1\nTo: <sip:b@h>\nCall-ID: 1@h\nCSeq: 1 BYE\n"
                              "Content-Length: 0\n\n"));
    ASSERT_EQ(0, request_fill_route_from_dialog(*request, d));
    std::string wire = text(request.get());
    EXPECT_NE(std::string::npos, wire.find("Route: <sip:first;lr>\r\nRoute: <sip:r1.example.com;lr>\r\n"
                                           "Route: <sip:r2.example.com;lr>\r\n"));
    // Without a remote target the remote URI is the Request-URI.
    d.remote_target.reset();
    ASSERT_EQ(0, request_fill_request_uri_from_dialog(nullptr, *request, d));
    EXPECT_EQ(0u, text(request.get()).find("BYE sip:2000@example.org SIP/2.0\r\n"));

    // The 2xx's To tag replaces the remote tag, wherever "tag" stands.
    struct row {
        const char *remote, *to, *after;
    };
    // The first row shows that other parameters such as x=1 stay in place, the second that a tag
    // is added where there was none. In the last the 2xx brings no tag, which counts as success
    // and changes nothing.
    const row rows[] = {
        {"<sip:2000@example.org>;x=1;tag=R1", "<sip:2000@example.org>;tag=NEW", "<sip:2000@example.org>;x=1;tag=NEW"},
        {"<sip:2000@example.org>", "<sip:2000@example.org>;tag=NEW", "<sip:2000@example.org>;tag=NEW"},
        {"<sip:2000@example.org>;TAG=R1", "<sip:2000@example.org>;tag=NEW", "<sip:2000@example.org>;TAG=R1;tag=NEW"},
        {"<sip:2000@example.org>;tag=R1", "<sip:2000@example.org>", "<sip:2000@example.org>;tag=R1"},
    };
    for (const row &w : rows) {
        d.remote_uri = name_addr(w.remote);
        // An earlier row may have left NEW here, so the starting tag is restored.
        d.remote_tag = "R1";
        auto ok = parse(crlf(std::string("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@h>;tag=1\n"
                                         "To: ") + w.to + "\nCall-ID: 1@h\nCSeq: 1 INVITE\nContent-Length: 0\n\n"));
        ASSERT_TRUE(ok);
        EXPECT_EQ(0, sipmsg_dialog_update_tag_as_uac(d, *ok));
        std::string printed;
        sip_from_to_str(d.remote_uri.get(), printed);
        EXPECT_EQ(w.after, printed) << w.remote;
        // The dialog's separate tag must follow the one in the URI, so its expected value is read
        // off the end of the last column.
        EXPECT_EQ(std::string(w.after).ends_with("NEW") ? "NEW" : "R1", d.remote_tag.value_or("")) << w.remote;
    }
}

}  // namespace
