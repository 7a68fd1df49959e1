/*
 * Checks how a SIP message is turned into bytes and to which address those bytes are queued. The
 * serialiser is exercised alone first, with a telephone-event INFO and with an ordinary request.
 * After that msg_send and send_msg run over a socket rig, whose queue is taken after sending to
 * see the bytes or the destination. For send_msg the transaction supplies the app to send through,
 * and a 2xx must also land in the list kept for re-sending.
 */
#include "sip/send_msg.h"

#include <gtest/gtest.h>

#include <string>

#include "core/options.h"
#include "parser/sip_message.h"
#include "sip/transport_filter.h"
#include "sip_socket_rig.h"
#include "txn_harness.h"

namespace {

// An INFO carrying a telephone-event payload as the DTMF sender builds it.
std::unique_ptr<sip_message> info_with_event(const std::string &payload, const char *length = "4")
{
    req_spec s;
    s.method = "INFO";
    s.extra = "Route: <sip:10.0.0.7;lr>\r\nContent-Type: audio/telephone-event\r\n";
    std::unique_ptr<sip_message> m = parse_message(request_text(s));
    // The payload holds zero bytes, so it is passed with an explicit size and not as a C string.
    EXPECT_EQ(0, sip_message_set_body_bytes(*m, reinterpret_cast<const unsigned char *>(payload.data()),
                                            static_cast<int>(payload.size())));
    // Overwritten after the body is set, so the length text is the test's choice and can disagree
    // with the four bytes of the body.
    sip_text_set(*m, m->content_length->value, length);
    return m;
}

TEST(SendMsgSerialize, ATelephoneEventGoesAsItsFourRawBytes)
{
    // The explicit 4 is needed: the first byte is zero, and a plain C string would end there and
    // give an empty payload.
    const std::string digit0("\x00\x07\x00\xA0", 4);
    std::unique_ptr<sip_message> m = info_with_event(digit0);
    std::string out;
    const int n = send_msg_serialize(*m, out);
    ASSERT_GT(n, 0);
    EXPECT_EQ(static_cast<size_t>(n), out.size());
    // The value is padded to five characters, "    4", after the one space that follows the colon.
    const std::string tail = "Content-Length:     4\r\n\r\n" + digit0;
    // Has to stop the test on failure, because the unsigned subtraction below would wrap round if
    // out were shorter than tail.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
    EXPECT_NE(std::string::npos, out.find("Route: <sip:10.0.0.7;lr>\r\n"));
    // -r leaves the Route out of both printers.
    sip_no_route_flag = 1;
    // The same out is passed again, so the search below also shows that the earlier text, which
    // had a Route, was replaced and not appended to.
    EXPECT_GT(send_msg_serialize(*m, out), 0);
    EXPECT_EQ(std::string::npos, out.find("Route:"));
    std::unique_ptr<sip_message> plain = parse_message(request_text(req_spec{}));
    EXPECT_GT(send_msg_serialize(*plain, out), 0);
    EXPECT_EQ(std::string::npos, out.find("Route:"));
    // The flag is global and would otherwise change the output in later tests.
    sip_no_route_flag = 0;
    // A length that does not read "    4" does not go.
    std::unique_ptr<sip_message> other = info_with_event(digit0, "14");
    EXPECT_EQ(-1, send_msg_serialize(*other, out));
}

TEST(SendMsgSerialize, AnyOtherMessageGoesAsPrinted)
{
    std::unique_ptr<sip_message> m = parse_message(request_text(req_spec{}));
    std::string printed;
    ASSERT_EQ(0, sip_message_render(m.get(), printed, 0));
    std::string out;
    EXPECT_EQ(static_cast<int>(printed.size()), send_msg_serialize(*m, out));
    EXPECT_EQ(printed, out);
    // A message without To cannot be printed, and the failure has to come back as -1.
    m->to.reset();
    EXPECT_EQ(-1, send_msg_serialize(*m, out));
}

TEST(MsgSend, ADottedHostIsQueuedAtOnce)
{
    sip_socket_rig rig;
    msg_send(&rig.a, "hello", "10.1.2.3", 5070);
    // No turn of the rig is run first, so the datagram must have been queued inside msg_send
    // itself.
    const std::vector<queued_datagram> q = rig.take_queued();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ("hello", q[0].bytes);
    EXPECT_EQ("10.1.2.3:5070", q[0].to);
}

}  // namespace

namespace {

TEST(SendMsg, RequestsGoToTheirNextHopAndAnswersWhereTheLayerSays)
{
    sip_socket_rig rig;
    const struct {
        const char *extra;
        const char *ruri;
        const char *to;
    } hops[] = {
        {"", "sip:bob@10.0.0.2:5070", "10.0.0.2:5070"},
        {"", "sip:bob@10.0.0.3", "10.0.0.3:5060"},
        {"Route: <sip:10.0.0.7:5080;lr>\r\n", "sip:bob@10.0.0.2:5070", "10.0.0.7:5080"},
    };
    for (const auto &h : hops) {
        SCOPED_TRACE(h.to);
        req_spec s;
        s.method = "MESSAGE";
        s.ruri = h.ruri;
        s.extra = h.extra;
        std::unique_ptr<sip_message> m = parse_message(request_text(s));
        // The same message is sent properly just below, and the single datagram found then shows
        // that this failed call queued nothing.
        EXPECT_EQ(-1, send_msg(nullptr, *m, nullptr, 0));  // no transaction: no app to send through
        sip_transaction txn;
        txn.owner = &rig.a;
        ASSERT_EQ(0, send_msg(&txn, *m, nullptr, 0));
        const std::vector<queued_datagram> q = rig.take_queued();
        ASSERT_EQ(1u, q.size());
        EXPECT_EQ(h.to, q[0].to);
    }
    // A response keeps the layer's address; a 2xx to an INVITE is kept for re-sending.
    sip_transaction ist;
    ist.owner = &rig.a;
    // The request held by the transaction is what the response answers.
    ist.request = parse_message(request_text(req_spec{}));
    req_spec answered;
    answered.to_tag = "ours";
    std::unique_ptr<sip_message> ok = parse_message(response_text(answered, 200, "OK"));
    const std::string host = "10.0.0.1";
    ASSERT_EQ(0, send_msg(&ist, *ok, &host, 5090));
    const std::vector<queued_datagram> q = rig.take_queued();
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ("10.0.0.1:5090", q[0].to);
    // The kept entry carries the address the response was sent to, so a re-send can go to the same
    // place.
    ASSERT_EQ(1, rig.ph.resend_list.count());
    EXPECT_EQ("10.0.0.1", rig.ph.resend_list.first()->host);
    EXPECT_EQ(5090, rig.ph.resend_list.first()->port);
    // Without an address a response has nowhere to go; an unprintable one goes nowhere.
    EXPECT_EQ(-1, send_msg(&ist, *ok, nullptr, 0));
    // Done last, while the address is still valid, so that this -1 can come only from the message
    // and the one before only from the missing address.
    ok->from.reset();
    EXPECT_EQ(-1, send_msg(&ist, *ok, &host, 5090));
    EXPECT_TRUE(rig.take_queued().empty());
}

}  // namespace
