/*
 * Sends real datagrams through a loopback socket and checks how far each one gets: deciphering,
 * the spam filter, the STUN check, SIP parsing with the NAT rewrite, and the queue of a
 * transaction. Where a datagram stopped is read from its traces, which are the return value, the
 * time of the last traffic, the number of transactions per kind and the contact address. The
 * switches live in the global cmdline and stun_in_use, so the tests set what they need before they
 * receive. The first tests check that the command line reaches the cipher switches.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/options.h"
#include "crypt/xorcrypt.h"
#include "nat/stun.h"
#include "phone/phone_socket.h"
#include "sip/register.h"
#include "sip/transport.h"
#include "sip/transport_filter.h"
#include "sip_socket_rig.h"
#include "txn_harness.h"

namespace {

// Parses a command line as main receives it.
void parse(std::initializer_list<std::string> list)
{
    // The first entry takes the place of the program name, which comes before the options in argv.
    std::vector<std::string> text{"sipua"};
    text.insert(text.end(), list.begin(), list.end());
    // argv points into the strings of text, so text must be complete before this loop and stay
    // unchanged until parse_cmd returns.
    std::vector<char *> argv;
    for (auto &t : text)
        argv.push_back(t.data());
    // The closing null pointer is part of argv by convention but is not counted in argc, which is
    // taken from text.
    argv.push_back(nullptr);
    options_record options;
    ASSERT_EQ(0, parse_cmd(static_cast<int>(text.size()), argv.data(), options));
}

TEST(TransportCiphers, SwitchesFromTheCommandLine)
{
    const struct {
        const char *option;
        bool cipher_switches::*field;
    } cases[] = {
        {"--fast-crypt", &cipher_switches::fast_crypt}, {"--rc4-crypt", &cipher_switches::rc4_crypt},
        {"--qv418-crypt", &cipher_switches::qv418_crypt}, {"--vos-crypt", &cipher_switches::vos_crypt},
        {"--avs-crypt", &cipher_switches::avs_crypt}, {"--n2c-crypt", &cipher_switches::n2c_crypt},
        {"--ecm-crypt", &cipher_switches::ecm_crypt}, {"--xor-crypt", &cipher_switches::xor_crypt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        parse({c.option});
        const cipher_switches on = options_cipher_switches(cmdline);
        // All switches are compared, not just the one given. This also shows that a new command
        // line starts afresh, since the switch of the round before has to be off again.
        for (const auto &other : cases)
            EXPECT_EQ(other.field == c.field, on.*other.field) << other.option;
    }
    parse({"--rc4-key", "k3y", "--qv418-crypt-type", "3", "--qv418-crypt-dep", "16"});
    const cipher_switches on = options_cipher_switches(cmdline);
    EXPECT_EQ("k3y", on.rc4_key);
    EXPECT_EQ(3, on.qv418_type);
    EXPECT_EQ(16, on.qv418_depth);
}

}  // namespace

namespace {

req_spec req(const std::string &method, const std::string &extra = "")
{
    req_spec s;
    s.method = method;
    s.extra = extra;
    return s;
}

struct TransportRecv : ::testing::Test {
    sip_socket_rig rig;

    // Zero marks that no traffic was seen; a datagram that counts puts the current second here.
    void SetUp() override { rig.ph.last_traffic = 0; }
    // The message of the first event queued on the only transaction of `kind`.
    sip_message *queued_message(int kind)
    {
        // Gives null unless there is exactly one transaction of the kind with an event waiting.
        // The message still belongs to that event, so the pointer is good only while the event
        // stays queued.
        auto *list = sip_stack_list(*rig.ph.stack, kind);
        if (list->count() != 1 || list->items.front()->queue.list.count() == 0)
            return nullptr;
        return list->items.front()->queue.list.items.front()->message.get();
    }
};

TEST_F(TransportRecv, EveryDatagramCountsAndARequestGetsItsServerTransaction)
{
    const req_spec options = req("OPTIONS");
    const req_spec invite{};
    const struct {
        const char *name;
        std::string text;
        int kind;  // of the one transaction made, -1 for none
    } cases[] = {
        {"new OPTIONS", request_text(options), SIP_TXN_NIST},
        {"new INVITE", request_text(invite), SIP_TXN_IST},
        {"stray ACK", request_text(req("ACK")), -1},
        {"stray response", response_text(options, 200, "OK"), -1},
        {"garbage", "hello\r\n\r\n", -1},
        {"keep-alive", "\r\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A rig of its own for each case keeps the counts at zero and prevents a request from
        // joining the transaction of an earlier case.
        sip_socket_rig fresh;
        fresh.ph.last_traffic = 0;
        EXPECT_EQ(0, fresh.receive(c.text));
        EXPECT_EQ(fresh.peer_text(), fresh.a.last_source);
        EXPECT_EQ(clock_now_sec(), fresh.ph.last_traffic);
        // Every kind is counted, so a transaction of the wrong kind fails as well. With -1 no kind
        // is equal and all counts must be 0.
        for (int kind = 0; kind < SIP_TXN_KINDS; kind++)
            EXPECT_EQ(kind == c.kind ? 1 : 0, fresh.transactions(kind)) << kind;
        if (c.kind >= 0) {
            sip_transaction *txn = sip_stack_list(*fresh.ph.stack, c.kind)->items.front().get();
            EXPECT_EQ(&fresh.a, txn_get_instance(txn));
            // The event is still waiting, because reception only queues it and nothing here runs
            // the transaction.
            EXPECT_EQ(1, sip_fifo_size(txn->queue));
            // A retransmission joins the same transaction.
            EXPECT_EQ(0, fresh.receive(c.text));
            EXPECT_EQ(1, fresh.transactions(c.kind));
            EXPECT_EQ(2, sip_fifo_size(txn->queue));
        }
    }
}

TEST_F(TransportRecv, SpamIsDroppedBeforeItCountsAsTraffic)
{
    ASSERT_EQ(0, transport_spam_compile());
    const std::string spam = request_text(req("BYE", "User-Agent: RTC/1.2\r\n"));
    const std::string not_spam = request_text(req("BYE", "User-Agent: RTC/1.3\r\n"));
    const struct {
        int spam_switch;
        const std::string &text;
        int transactions;
    } cases[] = {{1, spam, 0}, {1, not_spam, 1}, {0, spam, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spam_switch);
        sip_socket_rig fresh;
        fresh.ph.last_traffic = 0;
        cmdline.spam = c.spam_switch;
        EXPECT_EQ(0, fresh.receive(c.text));
        EXPECT_EQ(c.transactions, fresh.transactions(SIP_TXN_NIST));
        // Dropped spam leaves the time at 0, although receive returns 0 for it just as for a
        // message that was taken.
        EXPECT_EQ(c.transactions ? clock_now_sec() : 0, fresh.ph.last_traffic);
    }
}

TEST_F(TransportRecv, NatForwardingRewritesTheRequestViaAndAnyFirstContact)
{
    cmdline.nat_fw = 1;
    const std::string contact = "Contact: <sip:bob@192.168.1.20:5062>\r\nContact: <sip:bob@192.168.1.21>\r\n";
    req_spec request = req("OPTIONS", contact);
    request.host = "192.168.1.20";
    ASSERT_EQ(0, rig.receive(request_text(request)));
    sip_message *m = queued_message(SIP_TXN_NIST);
    ASSERT_TRUE(m);
    // The port of the peer socket is not fixed, so it is read from the bound address and converted
    // from network order.
    const std::string port = std::to_string(ntohs(rig.peer_addr.sin_port));
    std::string text;
    ASSERT_EQ(0, sip_message_render(m, text, 0));
    EXPECT_NE(std::string::npos, text.find("Via: SIP/2.0/UDP 127.0.0.1:" + port + ";branch=z9hG4bK1001\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("<sip:bob@127.0.0.1:" + port + ">")) << text;
    EXPECT_NE(std::string::npos, text.find("<sip:bob@192.168.1.21>")) << text;  // the first Contact only

    // A response keeps its Via.
    req_spec ours = req("MESSAGE");
    ours.branch = "z9hG4bK77";
    ours.host = "10.0.0.9";
    std::unique_ptr<sip_message> sent = parse_message(request_text(ours));
    std::unique_ptr<sip_event> e = sipevt_from_message(sent);
    // A response without a client transaction is dropped, so one is made from our own request
    // first. The response below finds it by the branch z9hG4bK77.
    sip_transaction *client = txn_create_for_event(*rig.ph.stack, *e);
    ASSERT_TRUE(client);
    ASSERT_EQ(0, rig.receive(response_text(ours, 200, "OK", contact)));
    ASSERT_EQ(1, sip_fifo_size(client->queue));
    ASSERT_EQ(0, sip_message_render(client->queue.list.items.front()->message.get(), text, 0));
    // The Via of a response is the one we wrote ourselves and must stay as it is. The Contact
    // describes the peer and is replaced by its source address, as in a request.
    EXPECT_NE(std::string::npos, text.find("Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK77\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("<sip:bob@127.0.0.1:" + port + ">")) << text;
}

TEST_F(TransportRecv, DatagramsAreDecipheredFirst)
{
    const std::string request = request_text(req("OPTIONS"));
    std::string xored = request;
    // The span covers the string's own bytes, so the cipher works in place and the length stays
    // the same.
    std::span<unsigned char> bytes(reinterpret_cast<unsigned char *>(xored.data()), xored.size());
    xor_crypt(bytes);
    cmdline.xor_crypt = 1;
    EXPECT_EQ(0, rig.receive(xored));
    EXPECT_EQ(1, rig.transactions(SIP_TXN_NIST));

    // FAST: a datagram of 7 bytes or fewer is taken in clear, a longer one
    // that is no multiple of 8 cannot be deciphered and is dropped.
    cmdline = cmdline_options{};
    // The options were reset just before, otherwise the XOR switch would still be on together with
    // this one.
    cmdline.fast_crypt = 1;
    rig.ph.last_traffic = 0;
    EXPECT_EQ(0, rig.receive("\r\n"));
    EXPECT_EQ(clock_now_sec(), rig.ph.last_traffic);
    rig.ph.last_traffic = 0;
    // 12 bytes are more than 7 and leave a remainder of 4 when divided by 8. The failure is
    // reported as -1, and the time stays 0 because deciphering comes before the traffic is
    // counted.
    EXPECT_EQ(-1, rig.receive("twelve bytes"));
    EXPECT_EQ(0, rig.ph.last_traffic);
}

// A Binding Response as a STUN server sends it: MAPPED-ADDRESS of the given
// address and port, for the transaction id `id`.
std::string binding_response(const stun_id &id, uint32_t address, uint16_t port, uint16_t type = 0x0101)
{
    // Builds 32 bytes: a header of 20 (type, length and the 16 bytes of the id), an attribute
    // header of 4 and a value of 8. put16 writes the high byte first, as the network order
    // demands.
    std::string d;
    auto put16 = [&d](unsigned v) {
        d += static_cast<char>(v >> 8 & 0xff);
        d += static_cast<char>(v & 0xff);
    };
    put16(type);
    // The length leaves out the 20 byte header: 4 bytes of attribute header and 8 of value make
    // 12.
    put16(12);
    d.append(id.begin(), id.end());
    put16(STUN_ATTR_MAPPED_ADDRESS);
    put16(8);
    // Written as 16 bits, this covers the unused zero byte and the family byte behind it.
    put16(STUN_FAMILY_IPV4);
    put16(port);
    put16(address >> 16);
    put16(address & 0xffff);
    return d;
}

struct TransportStun : TransportRecv {
    stun_id id{};
    void SetUp() override
    {
        TransportRecv::SetUp();
        std::array<uint8_t, 64> request{};
        testing::internal::CaptureStdout();  // the encoder's trace
        // A response is taken only if it carries the id of a request of ours, so a real request is
        // built to get one. The id is found in bytes 4 to 19, behind the type and the length.
        ASSERT_EQ(STUN_BINDING_REQUEST_SIZE, stun_build_binding_request(rig.ph.stun_log, request));
        testing::internal::GetCapturedStdout();
        std::copy(request.begin() + 4, request.begin() + 20, id.begin());
        // A known starting value, so that a test can tell an ignored response from one that moved
        // the address.
        rig.ph.contact_addr = "127.0.0.1:5060";
    }
    void use_stun_server(const sockaddr_in &server)
    {
        rig.ph.stun_server = sip_socket_rig::text_of_addr(server);
        stun_in_use = 1;
        // The request timer starts with the first, provisional period. A test can then see whether
        // a response replaced it by the regular one.
        ASSERT_EQ(0, ktimer_add(&rig.a.timers, STUN_FIRST_PERIOD_MS, phone_stun, &rig.ph));
    }
};

TEST_F(TransportStun, TheFirstBindingResponseSetsTheAddressAndRearmsTheRequests)
{
    use_stun_server(rig.peer_addr);
    alias *acc = rig.r.add_alias(rig.r.add_group(), 0, {"100"});
    acc->expiry = 60;
    EXPECT_EQ(0, rig.receive(binding_response(id, 0xC0000207, 40000)));
    EXPECT_EQ(0, rig.period_of(alias_register_timer, acc));  // the groups start now
    EXPECT_EQ("192.0.2.7:40000", rig.ph.contact_addr.value_or(""));
    EXPECT_EQ(40000, rig.ph.local_port);
    EXPECT_EQ(1, transport_first_binding);
    // Still one timer: the regular period replaces the first one and does not run beside it.
    EXPECT_EQ(1, rig.count_of(phone_stun));
    EXPECT_EQ(STUN_PERIOD_MS, rig.period_of(phone_stun));
    // The datagram was used up as STUN and did not go on to the SIP side.
    EXPECT_EQ(0, rig.transactions(SIP_TXN_NIST));
    // A later one only moves the address; port 5060 is not written.
    EXPECT_EQ(0, rig.receive(binding_response(id, 0xC0000208, 5060)));
    EXPECT_EQ("192.0.2.8", rig.ph.contact_addr.value_or(""));
    EXPECT_EQ(1, rig.count_of(phone_stun));
}

TEST_F(TransportStun, OnlyAResponseOfOursFromTheServerIsTaken)
{
    sockaddr_in elsewhere{};
    // This socket sends nothing; only its address serves as the server's, so that the peer's
    // datagram comes from the wrong source. It stays open to the end, which keeps its port from
    // being given to another socket.
    const int other = loopback_udp(elsewhere);
    const struct {
        const char *name;
        bool stun;
        const sockaddr_in *server;
        std::string datagram;
    } cases[] = {
        {"no STUN server", false, nullptr, binding_response(id, 0xC0000207, 40000)},
        {"another source", true, &elsewhere, binding_response(id, 0xC0000207, 40000)},
        {"another id", true, &rig.peer_addr, binding_response(stun_id{1, 2, 3}, 0xC0000207, 40000)},
        {"a Binding Request", true, &rig.peer_addr, binding_response(id, 0xC0000207, 40000, 0x0001)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before configured, so that the case without a server really has
        // none.
        rig.ph.stun_server.reset();
        stun_in_use = 0;
        if (c.stun)
            use_stun_server(*c.server);
        // The STUN code traces to stdout; capturing it keeps the test output readable.
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, rig.receive(c.datagram));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ("127.0.0.1:5060", rig.ph.contact_addr.value_or(""));
        EXPECT_EQ(0, transport_first_binding);
    }
    close(other);
}

TEST_F(TransportStun, OnlyDatagramsOfStunFormReachTheStunParser)
{
    use_stun_server(rig.peer_addr);
    std::string long_header = binding_response(id, 0xC0000207, 40000);
    // Byte 3 is the low byte of the length. It now claims 16 bytes after the header where the
    // datagram holds 12.
    long_header[3] = 16;  // four bytes more than it holds
    for (const std::string &d : {std::string("\r\n"), std::string(19, '\0'), request_text(req("OPTIONS")),
                                 long_header}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, rig.receive(d));
        // The parser prints a trace, as the captures in the other tests allow for, so empty output
        // is the sign that it was not entered.
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
    }
    EXPECT_EQ(1, rig.transactions(SIP_TXN_NIST));  // the request went on to the parser
    EXPECT_EQ(0, transport_first_binding);
    // The form asks for at least the 20 byte header and a length that agrees with the size, so 20
    // zero bytes pass and 19 do not. A first byte of 1 is accepted and 2 is not. The explicit 4 is
    // needed because the literals contain zero bytes, where a string would otherwise end.
    const struct {
        std::string datagram;
        bool form;
    } forms[] = {
        {binding_response(id, 1, 1), true},        {std::string(20, '\0'), true},
        {std::string("\x01\x01\0\0", 4) + std::string(16, 'x'), true},
        {std::string("\x02\x01\0\0", 4) + std::string(16, 'x'), false},
        {std::string(19, '\0'), false},           {long_header, false},
    };
    for (const auto &f : forms) {
        const auto *b = reinterpret_cast<const uint8_t *>(f.datagram.data());
        EXPECT_EQ(f.form, stun_datagram_form(std::span<const uint8_t>(b, f.datagram.size())));
    }
}

}  // namespace
