// Dialogs: made as caller or callee, updated from responses, matched both ways.
#include <gtest/gtest.h>

#include "transaction/sip_dialog.h"
#include "txn_harness.h"

namespace {

// The defaults make a complete 200 to an INVITE with a tag on both sides. A test changes just the
// fields it is about, so what it leaves alone still counts: the CSeq number 7, for instance, is
// checked in the dialogs.
struct msg_spec {
    std::string start = "SIP/2.0 200 OK";
    std::string from = "<sip:alice@a.example>;tag=atag";
    std::string to = "<sip:bob@b.example>;tag=btag";
    std::string call_id = "42@a.example";
    std::string cseq = "7 INVITE";
    std::string extra;
};

// The extra text is inserted as it stands before Content-Length, so each header line in it must
// end with its own CRLF.
std::unique_ptr<sip_message> msg(const msg_spec &s)
{
    return parse_message(s.start + "\r\nVia: SIP/2.0/UDP a.example;branch=z9hG4bK1\r\nFrom: " + s.from +
                         "\r\nTo: " + s.to + "\r\nCall-ID: " + s.call_id + "\r\nCSeq: " + s.cseq + "\r\n" + s.extra +
                         "Content-Length: 0\r\n\r\n");
}

std::string route_text(const sip_dialog &d, int pos)
{
    std::string out;
    // EXPECT is used because the ASSERT macros need a function returning void; after a failure the
    // caller still gets whatever text was written.
    EXPECT_EQ(0, sip_from_to_str(sip_list_get(d.route_set, pos), out));
    return out;
}

// For the caller the From side of the response is local and the To side remote, since a response
// repeats the From and To of the request it answers.
TEST(dialog, caller_dialog_from_a_response)
{
    msg_spec s;
    s.extra = "Record-Route: <sip:p1.example;lr>\r\nRecord-Route: <sip:p2.example;lr>\r\n"
              "Contact: <sip:bob@192.0.2.5:5070>\r\nContact: <sip:other@192.0.2.6>\r\n";
    std::unique_ptr<sip_dialog> d;
    ASSERT_EQ(0, dialog_new_as_uac(d, *msg(s)));
    EXPECT_EQ(SIP_DIALOG_CALLER, d->type);
    EXPECT_EQ(SIP_DIALOG_CONFIRMED, d->state);
    EXPECT_EQ("42@a.example", d->call_id);
    EXPECT_EQ("atag", d->local_tag);
    EXPECT_EQ("btag", d->remote_tag.value_or(""));
    ASSERT_EQ(2, d->route_set.count());
    EXPECT_EQ("<sip:p1.example;lr>", route_text(*d, 0));
    EXPECT_EQ(7, d->local_cseq);
    // -1 marks that the peer has not sent a request yet. The 7 in the response's CSeq is our own
    // number and fills only the local side.
    EXPECT_EQ(-1, d->remote_cseq);
    EXPECT_EQ("bob", *sip_uri_get_username(d->remote_uri->uri.get()));
    EXPECT_EQ("alice", *sip_uri_get_username(d->local_uri->uri.get()));
    ASSERT_TRUE(d->remote_target);
    // With two Contacts present the first one becomes the remote target.
    EXPECT_EQ("192.0.2.5", *sip_uri_get_host(d->remote_target->uri.get()));

    s.start = "SIP/2.0 183 Session Progress";
    s.to = "<sip:bob@b.example>";
    s.extra = "";
    // The pointer still holds the first dialog and is given a new one. Nothing of the old dialog
    // may show through: the tag and target it had must both be absent now.
    ASSERT_EQ(0, dialog_new_as_uac(d, *msg(s)));
    EXPECT_EQ(SIP_DIALOG_EARLY, d->state);
    EXPECT_FALSE(d->remote_tag);
    EXPECT_FALSE(d->remote_target);
}

// The roles are the reverse of the caller's: local comes from To and remote from From. The INVITE
// supplies the peer's Contact, and the response supplies the To tag, which the INVITE lacks.
TEST(dialog, callee_dialog_from_the_invite_and_our_response)
{
    msg_spec inv;
    inv.start = "INVITE sip:bob@b.example SIP/2.0";
    inv.to = "<sip:bob@b.example>";
    inv.extra = "Contact: <sip:alice@192.0.2.1:5062>\r\n";
    msg_spec resp;
    resp.start = "SIP/2.0 180 Ringing";
    resp.extra = "Record-Route: <sip:p1.example;lr>\r\n";
    std::unique_ptr<sip_dialog> d;
    ASSERT_EQ(0, dialog_new_as_uas(d, *msg(inv), *msg(resp)));
    EXPECT_EQ(SIP_DIALOG_CALLEE, d->type);
    EXPECT_EQ(SIP_DIALOG_EARLY, d->state);
    EXPECT_EQ("btag", d->local_tag);
    EXPECT_EQ("atag", d->remote_tag.value_or(""));
    EXPECT_EQ(7, d->local_cseq);
    // Both counters start from the INVITE's number, unlike the caller dialog, where the remote one
    // starts at -1.
    EXPECT_EQ(7, d->remote_cseq);
    EXPECT_EQ("alice", *sip_uri_get_username(d->remote_uri->uri.get()));
    EXPECT_EQ("bob", *sip_uri_get_username(d->local_uri->uri.get()));
    ASSERT_TRUE(d->remote_target);
    EXPECT_EQ("5062", *sip_uri_get_port(d->remote_target->uri.get()));
    // Only the response carries a Record-Route here, so a count of 1 shows that the route set is
    // read from it.
    EXPECT_EQ(1, d->route_set.count());
}

// The tag that must exist is the one on our own side: From for the caller, To for the callee. A
// missing remote tag is allowed, as the 183 case of the caller test shows.
TEST(dialog, missing_own_tag_makes_no_dialog)
{
    std::unique_ptr<sip_dialog> d;
    msg_spec no_from_tag;
    no_from_tag.from = "<sip:alice@a.example>";
    EXPECT_EQ(-1, dialog_new_as_uac(d, *msg(no_from_tag)));
    EXPECT_FALSE(d);
    msg_spec empty_tag;
    // A tag parameter without a value is treated like no tag at all.
    empty_tag.from = "<sip:alice@a.example>;tag";
    EXPECT_EQ(-1, dialog_new_as_uac(d, *msg(empty_tag)));
    msg_spec no_to_tag;
    no_to_tag.to = "<sip:bob@b.example>";
    // The same text stands in for request and response, so neither of them can supply a To tag.
    EXPECT_EQ(-1, dialog_new_as_uas(d, *msg(no_to_tag), *msg(no_to_tag)));
    EXPECT_FALSE(d);
}

TEST(dialog, update_from_later_responses)
{
    msg_spec early;
    early.start = "SIP/2.0 183 Session Progress";
    msg_spec ok;
    // The differing tag shows that an update does not rewrite the dialog's identity: state, target
    // and possibly routes change, but the remote tag does not.
    ok.to = "<sip:bob@b.example>;tag=other";
    ok.extra = "Record-Route: <sip:late.example;lr>\r\nContact: <sip:bob@192.0.2.9>\r\n";

    // An early dialog without route set takes the 200's.
    std::unique_ptr<sip_dialog> d;
    ASSERT_EQ(0, dialog_new_as_uac(d, *msg(early)));
    ASSERT_EQ(0, dialog_update_from_response(*d, *msg(ok)));
    EXPECT_EQ(SIP_DIALOG_CONFIRMED, d->state);
    EXPECT_EQ("btag", d->remote_tag.value_or(""));  // the remote tag stays
    ASSERT_EQ(1, d->route_set.count());
    EXPECT_EQ("<sip:late.example;lr>", route_text(*d, 0));
    EXPECT_EQ("192.0.2.9", *sip_uri_get_host(d->remote_target->uri.get()));

    // One whose early response brought a route set keeps it.
    early.extra = "Record-Route: <sip:early.example;lr>\r\n";
    // A fresh early dialog replaces the confirmed one, this time with a route set of its own,
    // while the 200 applied to it is the same as before.
    ASSERT_EQ(0, dialog_new_as_uac(d, *msg(early)));
    ASSERT_EQ(0, dialog_update_from_response(*d, *msg(ok)));
    ASSERT_EQ(1, d->route_set.count());
    EXPECT_EQ("<sip:early.example;lr>", route_text(*d, 0));

    // A Contact-less message leaves the target.
    msg_spec plain;
    ASSERT_EQ(0, dialog_update_remote_target(*d, *msg(plain)));
    EXPECT_EQ("192.0.2.9", *sip_uri_get_host(d->remote_target->uri.get()));
}

// Matching as UAS is for requests from the peer, whose From is our remote side; matching as UAC is
// for responses to our own requests, whose From is our local side. A message that fits one
// direction must fail the other.
TEST(dialog, matching_both_ways)
{
    std::unique_ptr<sip_dialog> caller;
    ASSERT_EQ(0, dialog_new_as_uac(caller, *msg(msg_spec{})));
    msg_spec bye_from_callee;
    bye_from_callee.start = "BYE sip:alice@a.example SIP/2.0";
    bye_from_callee.from = "<sip:bob@b.example>;tag=btag";
    bye_from_callee.to = "<sip:alice@a.example>;tag=atag";
    msg_spec ok_to_our_bye;
    // The dialog was made with CSeq 7 INVITE, yet this 8 BYE must still match, so neither the
    // number nor the method takes part in the comparison.
    ok_to_our_bye.cseq = "8 BYE";

    // The expected results are 0 for a match and -1 for none. After the two matching messages,
    // each case spoils one property: Call-ID host, remote tag, missing From tag, or the letter
    // case of a tag.
    struct {
        const char *name;
        msg_spec m;
        int as_uas;
        int as_uac;
    } cases[] = {
        {"callee's BYE", bye_from_callee, 0, -1},
        {"200 to our BYE", ok_to_our_bye, -1, 0},
        {"Call-ID without host", [] { msg_spec s; s.call_id = "42"; return s; }(), -1, -1},
        {"other remote tag", [] { msg_spec s; s.to = "<sip:bob@b.example>;tag=x"; return s; }(), -1, -1},
        {"request without From tag",
         [&] { msg_spec s = bye_from_callee; s.from = "<sip:bob@b.example>"; return s; }(), -1, -1},
        {"tags differ in case", [] { msg_spec s; s.from = "<sip:alice@a.example>;tag=ATAG"; return s; }(), -1,
         -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<sip_message> m = msg(c.m);
        EXPECT_EQ(c.as_uas, dialog_match_as_uas(*caller, *m));
        EXPECT_EQ(c.as_uac, dialog_match_as_uac(*caller, *m));
    }

    // Without a remote tag the parties' addresses decide.
    msg_spec early;
    early.start = "SIP/2.0 180 Ringing";
    early.to = "<sip:bob@b.example>";
    std::unique_ptr<sip_dialog> untagged;
    // The 180 has no To tag, so this dialog knows only its local tag and the remote address.
    ASSERT_EQ(0, dialog_new_as_uac(untagged, *msg(early)));
    EXPECT_EQ(0, dialog_match_as_uac(*untagged, *msg(early)));
    msg_spec elsewhere = early;
    // Only the user part differs from bob's address, which is enough to refuse the response.
    elsewhere.to = "<sip:carol@b.example>";
    EXPECT_EQ(-1, dialog_match_as_uac(*untagged, *msg(elsewhere)));
    msg_spec callee_request = early;
    callee_request.start = "BYE sip:alice@a.example SIP/2.0";
    callee_request.from = "<sip:bob@b.example>";
    callee_request.to = "<sip:alice@a.example>;tag=atag";
    // A request without a From tag matches here because the dialog has no remote tag either and
    // the addresses agree. Against the tagged dialog above the same lack is a mismatch.
    EXPECT_EQ(0, dialog_match_as_uas(*untagged, *msg(callee_request)));
}

TEST(dialog, call_id_text_joins_number_and_host)
{
    msg_spec with_host;
    EXPECT_EQ("42@a.example", dialog_call_id_text(*msg(with_host)).value_or(""));
    msg_spec without;
    without.call_id = "42";
    // Without a host part there must be no trailing "@", or the text would differ from the header
    // it came from.
    EXPECT_EQ("42", dialog_call_id_text(*msg(without)).value_or(""));
    // Freeing a null dialog is allowed and does nothing.
    dialog_free(nullptr);
}

}  // namespace
