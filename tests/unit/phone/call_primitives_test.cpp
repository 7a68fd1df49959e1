// The SIP call primitives on a phone with a loopback SIP socket, a recording
// media gateway and a UI sink: what each sends, what it asks the gateway,
// and what a failure leaves behind (no call, no session, no identity count).
#include "phone/call_primitives.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "call_rig.h"
#include "core/options.h"
#include "line/line_sdp.h"
#include "parser/sdp_print.h"
#include "phone/media.h"
#include "sip/proxy.h"
#include "sip/sipmsg_dialog.h"
#include "sip/sipmsg_sdp.h"
#include "sip/transport_filter.h"
#include "transaction/sip_dialog.h"

namespace {

using lines = std::vector<std::string>;

const std::string &PEER_SDP = RIG_PEER_SDP;
const std::string &PEER_CONTACT = RIG_PEER_CONTACT;

// Dials `number` on line 1 and runs a turn: the result, and the INVITE sent.
struct dialled {
    int result;
    std::string invite;
};

// The number is taken by value because phone_invite rewrites its argument. NumberLeftInPlace,
// which looks at the rewritten text, calls phone_invite itself.
dialled dial(call_rig &rig, std::string number)
{
    const int result = phone_invite(&rig.ph, rig.ln(), number);
    rig.turn();
    const lines sent = rig.sip();
    // When nothing was sent the INVITE is an empty string, which refused rows can compare with
    // directly.
    return {result, sent.empty() ? "" : sent.back()};
}

// The peer's 200 to `invite` taken into the current call as the answer
// handling takes it: the confirmed caller dialog and the remote SDP.
void confirm(call_rig &rig, const std::string &invite, const std::string &contact = PEER_CONTACT)
{
    call *c = rig.ln()->call;
    // A fatal assertion only leaves this helper, not the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(c);
    std::unique_ptr<sip_message> ok = parse_message(call_rig::reply(invite, 200, "OK", "peer", contact, PEER_SDP));
    // This creates the dialog that the next two calls dereference, so it must stay ahead of them.
    ASSERT_EQ(0, dialog_new_as_uac(c->dialog, *ok));
    ASSERT_EQ(0, dialog_update_from_response(*c->dialog, *ok));
    ASSERT_EQ(0, sipmsg_dialog_update_tag_as_uac(*c->dialog, *ok));
    ASSERT_EQ(0, get_sdp(ok.get(), c->remote_sdp));
    // The INVITE has its final answer, so the call no longer points at that transaction.
    c->inv_txn = nullptr;
}

// A talking outgoing call on line 1; what it sent and asked is forgotten.
void talking(call_rig &rig)
{
    const dialled d = dial(rig, "200@10.0.0.9:5070");
    ASSERT_EQ(0, d.result);
    ASSERT_NO_FATAL_FAILURE(confirm(rig, d.invite));
    // Without this, the INVITE and the gateway's create and open would show up in the lists that
    // the tests compare exactly.
    rig.forget();
}

// Local phones registered as 1000 (at 10.0.0.7:5090) and 10001, with proxy
// mode on or off.
std::function<void(call_rig &)> local_phones(int proxy_mode)
{
    // The mode is captured by value because the function runs long after local_phones has
    // returned, once a row has built its rig.
    return [proxy_mode](call_rig &rig) {
        cmdline.proxy_mode = proxy_mode;
        // 10001 begins with 1000, so a lookup that compared only the leading digits would have two
        // candidates for a dialled 1000.
        rig.ph.clients.push_front(cli_create(&rig.ph, "10001", "10.0.0.6:5060", PROXY_CLIENT_EXPIRY_MS));
        rig.ph.clients.push_front(cli_create(&rig.ph, "1000", "10.0.0.7:5090", PROXY_CLIENT_EXPIRY_MS));
    };
}

TEST(PhoneInvite, TargetAccountAndIdentityOfTheDialledText)
{
    const struct {
        const char *name;
        std::function<void(call_rig &)> setup;
        const char *number;
        int result;
        const char *start_line;  // of the INVITE; "" when none is sent
        const char *from_user;   // in the From URI
    } cases[] = {
        {"digits go to the account's proxy", nullptr, "1000", 0, "INVITE sip:1000@10.0.0.9:5060;transport=udp SIP/2.0",
         "sip:100@"},
        {"user at host", nullptr, "200@10.0.0.7", 0, "INVITE sip:200@10.0.0.7:5060;transport=udp SIP/2.0", "sip:100@"},
        {"peer-to-peer user at host and port", nullptr, "200@10.0.0.7:5070", 0,
         "INVITE sip:200@10.0.0.7:5070;transport=udp SIP/2.0", "sip:100@"},
        {"a SIP URI", nullptr, "sip:300@10.0.0.8:5080", 0, "INVITE sip:300@10.0.0.8:5080;transport=udp SIP/2.0",
         "sip:100@"},
        {"a leading _ makes it anonymous", nullptr, "_1000", 0,
         "INVITE sip:1000@10.0.0.9:5060;transport=udp SIP/2.0", "sip:anonymous@"},
        {"--mul-svr #2 takes the account of index 3",
         [](call_rig &rig) {
             // The digit after "#" picks the account whose index is one higher: "#21000" means
             // index 3 and leaves 1000 as the number. The INVITE then goes to that account's proxy
             // and carries its user, 300.
             cmdline.mul_svr = 1;
             alias *b = rig.r.add_alias(rig.g, 3, {"300"});
             b->proxy = "10.0.0.11:5060";
             b->home_domain = "10.0.0.11";
             b->state = ALIAS_STATE_REGISTERED;
         },
         "#21000", 0, "INVITE sip:1000@10.0.0.11:5060;transport=udp SIP/2.0", "sip:300@"},
        {"--mul-svr #2 without a registered account of index 3",
         [](call_rig &rig) {
             // The account exists but is not set to registered. The call is refused instead of
             // going out through the first account.
             cmdline.mul_svr = 1;
             rig.r.add_alias(rig.g, 3, {"300"});
         },
         "#21000", PHONE_NO_ACCOUNT, "", ""},
        {"--mul-num #2 takes the second identity",
         [](call_rig &rig) {
             // Here the same digit counts the identities of one account from 1, so 2 means the
             // contact with index 1. The proxy stays that of the account and only the From user
             // changes.
             cmdline.mul_num = 1;
             contact *second = contact_create(rig.acct);
             second->user = "101";
             second->index = 1;
             rig.acct->contacts.push_back(second);
         },
         "#21000", 0, "INVITE sip:1000@10.0.0.9:5060;transport=udp SIP/2.0", "sip:101@"},
        {"--mul-num naming an identity the account lacks", [](call_rig &) { cmdline.mul_num = 1; }, "#31000",
         PHONE_NO_ACCOUNT, "", ""},
        {"no registered account", [](call_rig &rig) { rig.acct->state = ALIAS_STATE_UNREGISTERED; }, "1000",
         PHONE_NO_ACCOUNT, "", ""},
        {"proxy mode: digits go to the local phone registered under them", local_phones(1), "1000", 0,
         "INVITE sip:1000@10.0.0.7:5090;transport=udp SIP/2.0", "sip:100@"},
        {"proxy mode: digits no local phone registered go to the proxy", local_phones(1), "1001", 0,
         "INVITE sip:1001@10.0.0.9:5060;transport=udp SIP/2.0", "sip:100@"},
        {"proxy mode: a dialled host is kept", local_phones(1), "1000@10.0.0.8", 0,
         "INVITE sip:1000@10.0.0.8:5060;transport=udp SIP/2.0", "sip:100@"},
        {"outside proxy mode local phones are not called", local_phones(0), "1000", 0,
         "INVITE sip:1000@10.0.0.9:5060;transport=udp SIP/2.0", "sip:100@"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        call_rig rig;
        // A row without a setup holds an empty std::function, which would throw if it were called.
        if (tc.setup)
            tc.setup(rig);
        line *l = rig.ln();
        const dialled d = dial(rig, tc.number);
        EXPECT_EQ(tc.result, d.result);
        // On an empty INVITE the search finds nothing and the substring is empty too, so refused
        // rows pass through the same check.
        EXPECT_EQ(tc.start_line, d.invite.substr(0, d.invite.find("\r\n")));
        if (tc.result != 0) {
            EXPECT_FALSE(l->call);
            EXPECT_TRUE(rig.sessions().empty());
            // The refusal comes before a call is created, unlike the gateway failures tested
            // further down, which have a call to undo.
            EXPECT_EQ(0, l->i_count);  // no call was made
            // Rows may have added accounts or identities, so the count is checked on all of them
            // and not just on the default one.
            for (alias *a : rig.g->aliases)
                for (contact *c : a->contacts)
                    EXPECT_EQ(0, c->active_calls);
            continue;
        }
        // This must be fatal, since the lines below dereference the call.
        ASSERT_TRUE(l->call);
        EXPECT_EQ(1, l->call->contact->active_calls);
        EXPECT_NE(std::string::npos, call_rig::header(d.invite, "From").find(tc.from_user));
        EXPECT_EQ(l->call->alias, l->alias);
        // The account and the call must point at the same INVITE transaction, also when the number
        // selected another account.
        EXPECT_EQ(l->alias->inv_txn, l->call->inv_txn);
        // The address in the open is the same in all rows that succeed, even where the INVITE goes
        // to another host. It does not follow the dialled target.
        EXPECT_EQ((lines{"create 0 -> 0", "open 0 1 kind=3 param=1 rrtcp=10.0.0.9:5060"}), rig.mg()->take());
        // The offer names the gateway's endpoint and every codec of the table.
        EXPECT_EQ("application/sdp", call_rig::header(d.invite, "Content-Type"));
        EXPECT_NE(std::string::npos, call_rig::body(d.invite).find("m=audio 40000 RTP/AVP 0 8 101\r\n"));
        EXPECT_NE(std::string::npos, call_rig::body(d.invite).find("c=IN IP4 10.0.0.5\r\n"));
    }
}

TEST(PhoneInvite, NumberLeftInPlace)
{
    // The dialled text loses its "#" choice and its "_" becomes a blank.
    const struct {
        const char *number;
        int mul_svr;
        const char *left;
    } cases[] = {{"_1000", 0, " 1000"}, {"#31000", 1, "1000"}, {"#31000", 0, "#31000"}};
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.number);
        call_rig rig;
        cmdline.mul_svr = tc.mul_svr;
        // With --mul-svr the digit 3 asks for index 4, hence this registered account. With the
        // option off "#" has no meaning here and the text stays whole.
        alias *b = rig.r.add_alias(rig.g, 4, {"400"});
        b->state = ALIAS_STATE_REGISTERED;
        // phone_invite edits the string it is given, so the test needs one of its own to inspect
        // afterwards.
        std::string number = tc.number;
        (void)phone_invite(&rig.ph, rig.ln(), number);
        EXPECT_EQ(tc.left, number);
    }
}

TEST(PhoneInvite, AFailureAfterTheCallExistsLeavesNothing)
{
    // The gateway log shows how far each attempt got. When create fails there is no session to
    // close; when open fails session 0 already exists and has to be closed again.
    const struct {
        const char *name;
        std::function<void(call_rig &)> setup;
        lines gateway;
    } cases[] = {
        {"the gateway has no session", [](call_rig &rig) { rig.mg()->fail_on = {"create"}; }, {"create 0 -> -1"}},
        {"the gateway refuses the channel", [](call_rig &rig) { rig.mg()->fail_on = {"open"}; },
         {"create 0 -> 0", "open 0 1 kind=3 param=1 rrtcp=10.0.0.9:5060", "close 0"}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        call_rig rig;
        tc.setup(rig);
        const dialled d = dial(rig, "1000");
        EXPECT_EQ(-1, d.result);
        EXPECT_EQ("", d.invite);
        EXPECT_FALSE(rig.ln()->call);
        EXPECT_TRUE(rig.sessions().empty());
        EXPECT_EQ(0, rig.acct->default_contact->active_calls);
        EXPECT_EQ(tc.gateway, rig.mg()->take());
        // An empty INVITE text shows only that nothing went out. This also makes sure that no
        // client INVITE transaction is left on the stack.
        EXPECT_EQ(0, sip_stack_list(*rig.ph.stack, SIP_TXN_ICT)->count());
    }
}

TEST(PhoneReinvite, EachModeSetsTheMediaAndItsBody)
{
    const struct {
        int mode;
        lines gateway;
        std::vector<const char *> in_body;
        int hold_sent;
    } cases[] = {
        {REINV_HOLD, {"enable 0 1 mode=0"}, {"c=IN IP4 0.0.0.0\r\n", "a=sendonly\r\n"}, 1},
        {REINV_RETRIEVE, {"enable 0 1 mode=1"}, {"c=IN IP4 10.0.0.5\r\n", "a=sendrecv\r\n"}, 0},
        {REINV_CONF, {"enable 0 1 mode=0", "enable 0 1 mode=2"}, {"m=audio 40000 RTP/AVP 0 8 101\r\n"}, 0},
        {REINV_T38, {"enable 0 1 mode=0"}, {"m=image 40000 udptl t38\r\n"}, 0},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.mode);
        call_rig rig;
        ASSERT_NO_FATAL_FAILURE(talking(rig));
        call *c = rig.ln()->call;
        // A count left over from earlier attempts, so that the reset to 0 checked below can be
        // seen.
        c->auth_retries = 3;
        ASSERT_EQ(0, phone_reinvite(&rig.ph, rig.ln(), tc.mode));
        rig.turn();
        const lines sent = rig.sip();
        // Fatal, because the checks below index the first message.
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ("INVITE sip:200@10.0.0.9:5070;transport=udp SIP/2.0", sent[0].substr(0, sent[0].find("\r\n")));
        // The peer's tag in To shows that the request belongs to the confirmed dialog and does not
        // start a new call.
        EXPECT_NE(std::string::npos, call_rig::header(sent[0], "To").find(";tag=peer"));
        for (const char *text : tc.in_body)
            EXPECT_NE(std::string::npos, call_rig::body(sent[0]).find(text)) << text;
        EXPECT_EQ(tc.gateway, rig.mg()->take());
        EXPECT_EQ(tc.hold_sent, c->hold_sent);
        EXPECT_EQ(1, c->reinvite_sent);
        EXPECT_EQ(0, c->auth_retries);
        EXPECT_TRUE(c->reinv_txn);
        // The account's INVITE transaction now is the re-INVITE, no longer the one that set up the
        // call.
        EXPECT_EQ(c->reinv_txn, rig.acct->inv_txn);
        // Only the T.38 re-INVITE replaces the local description.
        EXPECT_EQ(tc.mode == REINV_T38, sdp_media_is(c->local_sdp.get(), 0, "image"));
    }
}

TEST(PhoneReinvite, AFailedT38SwitchKeepsTheLocalDescription)
{
    // The first row fails at the gateway's enable. The second points the call at session 7, which
    // was never created; the rig's call runs on session 0.
    const struct {
        const char *name;
        std::function<void(call_rig &)> setup;
    } cases[] = {
        {"the gateway does not disable the channel", [](call_rig &rig) { rig.mg()->fail_on = {"enable"}; }},
        {"no channel to describe", [](call_rig &rig) { rig.ln()->call->mg_session = 7; }},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        call_rig rig;
        ASSERT_NO_FATAL_FAILURE(talking(rig));
        call *c = rig.ln()->call;
        // Comparing printed text also catches an edit in place, which a comparison of pointers
        // would miss.
        const std::string before = sdp_printed(c->local_sdp.get());
        // The setup has to wait until the call is up: one row changes the call itself, and the
        // other should fail the switch only.
        tc.setup(rig);
        EXPECT_EQ(-1, phone_reinvite(&rig.ph, rig.ln(), REINV_T38));
        rig.turn();
        EXPECT_EQ(before, sdp_printed(c->local_sdp.get()));
        EXPECT_EQ(0, c->t38);
        EXPECT_FALSE(c->reinv_txn);
        EXPECT_TRUE(rig.sip().empty());
    }
}

TEST(PhoneAck, SentAtOnceAndKeptForARepeatedAnswer)
{
    call_rig rig;
    const dialled d = dial(rig, "200@10.0.0.9:5070");
    ASSERT_NO_FATAL_FAILURE(confirm(rig, d.invite));
    ASSERT_EQ(0, phone_ack(&rig.ph, rig.ln()->call));
    // No turn is run first, so the ACK must already be queued when phone_ack returns.
    std::vector<queued_datagram> sent = rig.take_queued();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("10.0.0.9:5070", sent[0].to);
    EXPECT_EQ(0u, sent[0].bytes.find("ACK sip:200@10.0.0.9:5070 SIP/2.0\r\n"));
    // Replacing the six letters of INVITE at offset 2 turns "1 INVITE" into "1 ACK": the ACK keeps
    // the number of the INVITE it confirms. The offset assumes a one-digit number.
    EXPECT_EQ(call_rig::header(d.invite, "CSeq").replace(2, 6, "ACK"), call_rig::header(sent[0].bytes, "CSeq"));
    // Fatal, because the next line dereferences the first entry.
    ASSERT_EQ(1, rig.ph.rerecv_list.count());
    EXPECT_EQ(rig.ln(), rig.ph.rerecv_list.first()->owner);
    // The 200 again: the same ACK, the answer swallowed.
    rig.receive(call_rig::reply(d.invite, 200, "OK", "peer", PEER_CONTACT, PEER_SDP));
    const std::vector<queued_datagram> again = rig.take_queued();
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(sent[0].bytes, again[0].bytes);
}

TEST(PhoneAck, WithoutNextHopNothingIsSent)
{
    call_rig rig;
    const dialled d = dial(rig, "200@10.0.0.9:5070");
    // A tel URI names no host, so the dialog has no address to send to. phone_ack still reports
    // success, but it queues nothing and keeps nothing for a repeated answer.
    ASSERT_NO_FATAL_FAILURE(confirm(rig, d.invite, "Contact: <tel:+123>\r\n"));
    EXPECT_EQ(0, phone_ack(&rig.ph, rig.ln()->call));
    EXPECT_TRUE(rig.take_queued().empty());
    EXPECT_EQ(0, rig.ph.rerecv_list.count());
}

TEST(PhoneBye, EndsTheCallAndLeavesNothing)
{
    call_rig rig;
    ASSERT_NO_FATAL_FAILURE(talking(rig));
    ASSERT_EQ(0, phone_bye(&rig.ph, rig.ln()->call));
    rig.turn();
    const lines sent = rig.sip();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("BYE sip:200@10.0.0.9:5070 SIP/2.0", sent[0].substr(0, sent[0].find("\r\n")));
    // The line lets go of the call as soon as the BYE is out, without waiting for the peer's
    // answer.
    EXPECT_FALSE(rig.ln()->call);
    EXPECT_EQ((lines{"close 0"}), rig.mg()->take());
    EXPECT_EQ(0, rig.acct->default_contact->active_calls);
    // The transaction has to outlast the call, so it is found through the account.
    EXPECT_EQ(rig.newest(SIP_TXN_NICT), rig.acct->bye_txn);
}

TEST(PhoneBye, ACallWithoutDialogStays)
{
    call_rig rig;
    // The call is dialled but not confirmed, so it has no dialog to send a BYE in. phone_bye then
    // changes nothing: the call keeps its line and session 0 stays open. A call in this state is
    // ended with phone_cancel, as the next test does.
    ASSERT_EQ(0, dial(rig, "1000").result);
    rig.forget();
    call *c = rig.ln()->call;
    EXPECT_EQ(-1, phone_bye(&rig.ph, c));
    EXPECT_EQ(c, rig.ln()->call);
    EXPECT_EQ((std::vector<int>{0}), rig.sessions());
    EXPECT_TRUE(rig.sip().empty());
}

TEST(PhoneCancel, TheCallLeavesItsLineButStaysForACrossingAnswer)
{
    call_rig rig;
    const dialled d = dial(rig, "1000");
    call *c = rig.ln()->call;
    rig.forget();
    // Set here so that the check below can see the cancel clear it.
    rig.ln()->rpid = "4711";
    ASSERT_EQ(0, phone_cancel(&rig.ph, c));
    rig.turn();
    const lines sent = rig.sip();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("CANCEL sip:1000@10.0.0.9:5060;transport=udp SIP/2.0", sent[0].substr(0, sent[0].find("\r\n")));
    // A CANCEL must carry the same Via as the INVITE, branch included, because that is how the
    // receiver finds the transaction to cancel.
    EXPECT_EQ(call_rig::header(d.invite, "Via"), call_rig::header(sent[0], "Via"));
    EXPECT_FALSE(rig.ln()->call);
    EXPECT_EQ((lines{"close 0"}), rig.mg()->take());
    EXPECT_EQ(0, rig.acct->default_contact->active_calls);
    EXPECT_FALSE(rig.ln()->rpid);
    // The pointer is still valid because the line keeps the call in its cancelled list. The lookup
    // goes by the INVITE transaction, which is what a 200 crossing the CANCEL would arrive on.
    EXPECT_EQ(c, phone_search_cancelled_call(&rig.ph, rig.newest(SIP_TXN_ICT)));
    // Releasing the kept call later leaves the line's next RPID alone.
    rig.ln()->rpid = "4712";
    phone_release_call(&rig.ph, c);
    EXPECT_EQ(0, rig.ln()->cancelled.count());
    EXPECT_EQ("4712", rig.ln()->rpid.value_or(""));
}

// An incoming call on line 1 whose INVITE the IST holds, answered by hand.
struct incoming {
    call_rig rig;
    call *c = nullptr;
    sip_transaction *ist = nullptr;

    // The callback for received INVITEs is removed first, so that the phone does not handle the
    // request and the call can be built here. Without an offer the INVITE has no SDP, and the 200
    // has to carry ours.
    explicit incoming(bool offer = true)
    {
        (void)sip_stack_set_message_callback(*rig.ph.stack, SIP_SLOT_IST_INVITE_RECEIVED, nullptr);
        std::string invite =
            "INVITE sip:100@10.0.0.2:5060 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5070;branch=z9hG4bK77\r\n"
            "From: <sip:200@10.0.0.9>;tag=caller\r\nTo: <sip:100@10.0.0.2>\r\nCall-ID: in1@10.0.0.9\r\n"
            "CSeq: 1 INVITE\r\nContact: <sip:200@10.0.0.9:5070>\r\n" +
            call_rig::with_body(offer ? PEER_SDP : "");
        rig.receive(invite);
        ist = rig.newest(SIP_TXN_IST);
        line *l = rig.ln();
        c = call_create(l);
        l->call = c;
        c->inv_txn = ist;
        c->dialog = std::make_unique<sip_dialog>();
        // This tag must turn up in the To header of the answers.
        c->dialog->local_tag = "ours";
        // Media is opened before the local description is made, because the description names the
        // gateway's port. GoogleTest's fatal assertions return from the function and cannot be
        // used in a constructor, hence EXPECT.
        EXPECT_EQ(0, call_open_media(c));
        if (offer) {
            // With an offer the local description is made to match the peer's; without one it is
            // the line's own offer.
            c->offer_in_invite = 1;
            EXPECT_EQ(0, get_sdp(ist->request.get(), c->remote_sdp));
            c->local_sdp = call_create_local_sdp(c, c->remote_sdp.get());
        } else {
            c->local_sdp = line_create_sdp_with_call(l, c);
        }
        rig.forget();
    }
};

TEST(PhoneAnswers, OnTheInviteServerTransactionWithOurTag)
{
    // The gateway is set up at once only when the peer's SDP is known and STUN is off: first the
    // audio format, then mode=1, then the telephone events on payload type 101. Without an offer
    // the peer's address is not known yet, so the list stays empty although the answer has SDP. A
    // reject has neither.
    const struct {
        const char *name;
        std::function<int(phone *, line *)> answer;
        bool offer;
        bool stun;
        const char *status_line;
        bool with_sdp;
        lines gateway;
    } cases[] = {
        {"reject", [](phone *p, line *l) { return phone_respond(p, l, 486); }, true, false, "SIP/2.0 486 Busy Here",
         false, {}},
        {"early media", phone_183, true, false, "SIP/2.0 183 Ringing", true,
         {"set_info 0 1 kind=3 param=1 rrtp=10.0.0.9:6000 rrtcp=10.0.0.9:6001 fmt=ulaw pt=0 rate=0 clock=8000 "
          "fbytes=8 spf=0 fpp=0 fms=1",
          "enable 0 1 mode=1", "set_info 0 1 kind=0 param=1 fmt=rfc2833 pt=101 rate=0 clock=0 fbytes=0 spf=0 fpp=0 fms=0"}},
        {"answer an offer", phone_connect, true, false, "SIP/2.0 200 OK", true,
         {"set_info 0 1 kind=3 param=1 rrtp=10.0.0.9:6000 rrtcp=10.0.0.9:6001 fmt=ulaw pt=0 rate=0 clock=8000 "
          "fbytes=8 spf=0 fpp=0 fms=1",
          "enable 0 1 mode=1", "set_info 0 1 kind=0 param=1 fmt=rfc2833 pt=101 rate=0 clock=0 fbytes=0 spf=0 fpp=0 fms=0"}},
        {"answer an offer with STUN: the ACK starts the media", phone_connect, true, true, "SIP/2.0 200 OK", true, {}},
        {"answer with our offer", phone_connect, false, false, "SIP/2.0 200 OK", true, {}},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        incoming in(tc.offer);
        if (tc.stun)
            in.rig.ph.stun_server = "10.0.0.99";
        // The request is printed before it is answered, and the text is parsed again at the end to
        // play the retransmission.
        std::string invite;
        ASSERT_EQ(0, sip_message_to_str(in.ist->request.get(), invite));
        ASSERT_EQ(0, tc.answer(&in.rig.ph, in.rig.ln()));
        // Taken before the turn, so the media must have been set up by the answering function
        // itself.
        EXPECT_EQ(tc.gateway, in.rig.mg()->take());
        in.rig.turn();
        const lines sent = in.rig.sip();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(tc.status_line, sent[0].substr(0, sent[0].find("\r\n")));
        EXPECT_EQ("<sip:100@10.0.0.2>;tag=ours", call_rig::header(sent[0], "To"));
        EXPECT_EQ("<sip:100@10.0.0.2:5060>", call_rig::header(sent[0], "Contact"));
        EXPECT_EQ(tc.with_sdp, call_rig::body(sent[0]).find("m=audio 40000 RTP/AVP") != std::string::npos);
        // call_rig::header gives "-" for a header that is absent.
        EXPECT_EQ(tc.with_sdp ? "application/sdp" : "-", call_rig::header(sent[0], "Content-Type"));
        // A 200 keeps the INVITE: its retransmission is swallowed from now on.
        const bool kept = std::string(tc.status_line) == "SIP/2.0 200 OK";
        EXPECT_EQ(kept ? 1 : 0, in.rig.ph.rerecv_list.count());
        // The filter returns 1 for a message it swallows. After a 183 or a reject the INVITE is
        // not kept, so it gets 0.
        EXPECT_EQ(kept ? 1 : 0, transport_rerecv_filter(&in.rig.a, parse_message(invite).get()));
    }
}

TEST(PhoneDtmf, TheFirstDigitByTheOutOfBandMode)
{
    // Only the first digit is sent, so "12" gives Signal=1, yet the whole text is checked: "12a"
    // fails although it starts with a digit. Each digit goes out one way, as a gateway event or as
    // an INFO, and with no mode set it goes neither way and still succeeds. With --roip the
    // duration is 80 instead of 160.
    const struct {
        const char *name;
        int obddtmf;
        int call_mode;
        int roip;
        const char *number;
        int result;
        lines gateway;
        const char *content_type;  // of the INFO; "" when none is sent
        // A std::string built with an explicit length, because the telephone-event body contains a
        // zero byte that would end a C string.
        std::string body;
    } cases[] = {
        {"the gateway sends the event", DTMF_OB_RFC2833, 0, 0, "5", 0, {"event 0 1 type=6 data=101,53"}, "", ""},
        {"INFO with a text body", DTMF_OB_INFO, 0, 0, "5", 0, {}, "application/dtmf-relay",
         "Signal=5\r\nDuration=160\r\n"},
        {"INFO with --roip", DTMF_OB_INFO, 0, 1, "*", 0, {}, "application/dtmf-relay", "Signal=*\r\nDuration=80\r\n"},
        {"INFO with the telephone-event packet", DTMF_OB_INFO_EVENT, 0, 0, "#", 0, {}, "audio/telephone-event",
         std::string("\x0b\x07\x00\xa0", 4)},
        {"the call's mode wins", DTMF_OB_NONE, DTMF_OB_INFO, 0, "12", 0, {}, "application/dtmf-relay",
         "Signal=1\r\nDuration=160\r\n"},
        {"no out-of-band mode", DTMF_OB_NONE, 0, 0, "5", 0, {}, "", ""},
        {"not a DTMF text", DTMF_OB_RFC2833, 0, 0, "12a", -1, {}, "", ""},
        {"nothing dialled", DTMF_OB_INFO, 0, 0, "", -1, {}, "", ""},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.name);
        call_rig rig;
        ASSERT_NO_FATAL_FAILURE(talking(rig));
        cmdline.obddtmf = tc.obddtmf;
        cmdline.roip = tc.roip;
        // A zero leaves the choice to the command line option; another value overrides it for this
        // call.
        rig.ln()->call->dtmf_mode = tc.call_mode;
        rig.ln()->dial_number = tc.number;
        EXPECT_EQ(tc.result, phone_dtmf(&rig.ph, rig.ln()));
        rig.turn();
        EXPECT_EQ(tc.gateway, rig.mg()->take());
        const lines sent = rig.sip();
        // In these rows the digit went to the gateway or nowhere, so an INFO on top of that would
        // be an error.
        if (!*tc.content_type) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ("INFO sip:200@10.0.0.9:5070 SIP/2.0", sent[0].substr(0, sent[0].find("\r\n")));
        EXPECT_EQ(tc.content_type, call_rig::header(sent[0], "Content-Type"));
        EXPECT_EQ(tc.body, call_rig::body(sent[0]));
    }
}

TEST(PhonectlWithInfo, TheUiTextAsTheBody)
{
    call_rig rig;
    ASSERT_NO_FATAL_FAILURE(talking(rig));
    ASSERT_EQ(0, phonectl_with_info(rig.ln(), "PTT=1"));
    rig.turn();
    const lines sent = rig.sip();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("application/dtmf-relay", call_rig::header(sent[0], "Content-Type"));
    // The text is passed on as it is, with a line end added.
    EXPECT_EQ("PTT=1\r\n", call_rig::body(sent[0]));
    // Without a call there is no dialog to send it in.
    call_rig idle;
    // A second rig is used because the first one still has its call.
    EXPECT_EQ(-1, phonectl_with_info(idle.ln(), "PTT=1"));
}

TEST(PhoneRefer, TargetForms)
{
    // A bare number gets the host and port of the account's proxy, while a target with a host
    // keeps it and gains no port. With --mul-num the "#2" is cut off and 300 remains. Replaces
    // goes inside the angle brackets after "?", and its value is passed already escaped, with %3B
    // for ";" and %3D for "=".
    const struct {
        const char *target;
        int mul_num;
        std::optional<std::string> replaces;
        const char *refer_to;
    } cases[] = {
        {"300", 0, std::nullopt, "<sip:300@10.0.0.9:5060>"},
        {"300@10.0.0.8", 0, std::nullopt, "<sip:300@10.0.0.8>"},
        {"#2300", 1, std::nullopt, "<sip:300@10.0.0.9:5060>"},
        {"<sip:300@10.0.0.8>", 0, "abc%3Bto-tag%3D1%3Bfrom-tag%3D2", "<sip:300@10.0.0.8?Replaces=abc%3Bto-tag%3D1%3Bfrom-tag%3D2>"},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.target);
        call_rig rig;
        ASSERT_NO_FATAL_FAILURE(talking(rig));
        // Set after the call is up, so that the option affects only how the transfer target is
        // read.
        cmdline.mul_num = tc.mul_num;
        ASSERT_EQ(0, phone_refer(&rig.ph, rig.ln()->call, tc.target, tc.replaces, std::nullopt));
        rig.turn();
        const lines sent = rig.sip();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ("REFER sip:200@10.0.0.9:5070 SIP/2.0", sent[0].substr(0, sent[0].find("\r\n")));
        EXPECT_EQ(tc.refer_to, call_rig::header(sent[0], "Refer-to"));
    }
}

}  // namespace
