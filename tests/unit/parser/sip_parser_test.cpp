/*
 * Feeds literal SIP texts to the parser through parse_capturing and checks the return code, the
 * message it filled and the text it printed. Tests that need a whole request append their own
 * header lines, blank line and body to the shared head, while start-line tests write out the full
 * text. The expectations follow the stage that fails: a refused start line returns -1 in silence,
 * a refused header block returns -1 with header_error, and a refused body prints body_error while
 * the parse still returns 0. A failed parse leaves earlier fields set, so several tests inspect
 * the message after -1.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"
#include "sip_parse_capture.h"
#include "test_text.h"

namespace {


// Ends without the blank line, so header lines can be appended and each test has to close the
// block itself. It already holds one To, Call-ID and Via, which makes an appended To or Call-ID a
// duplicate and shifts the index of appended Vias by one.
const std::string head = "OPTIONS sip:10.0.0.5 SIP/2.0\n"
                         "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1\n"
                         "From: <sip:a@10.0.0.2>;tag=1\n"
                         "To: <sip:b@10.0.0.5>\n"
                         "Call-ID: 42@10.0.0.2\n"
                         "CSeq: 1 OPTIONS\n";

// A refused rendering becomes the text "<fail>", so callers can compare or search the result
// without handling a return code.
std::string render(sip_message *m)
{
    std::string out;
    return sip_message_to_str(m, out) == 0 ? out : "<fail>";
}

TEST(SipParser, LfAndCrLfLineEndsParseAlike)
{
    parsed lf = parse_capturing(head + "\n");
    parsed cr = parse_capturing(crlf(head + "\n"));
    ASSERT_EQ(lf.result, 0);
    ASSERT_EQ(cr.result, 0);
    EXPECT_EQ(lf.printed, "");
    EXPECT_EQ(*lf.message->method, "OPTIONS");
    EXPECT_EQ(*lf.message->version, "SIP/2.0");
    EXPECT_EQ(*lf.message->req_uri->host, "10.0.0.5");
    // Comparing the rendered texts covers the headers that are not checked one by one above.
    EXPECT_EQ(render(lf.message.get()), render(cr.message.get()));
    // No body: a Content-Length of "0" is attached.
    ASSERT_TRUE(lf.message->content_length);
    EXPECT_EQ(*lf.message->content_length->value, "0");
}

TEST(SipParser, FoldedHeader)
{
    // Each character of a fold becomes one space. CR, LF and tab give the three spaces before
    // "second"; CR, LF and two blanks give the four before "third".
    parsed p = parse_capturing(crlf(head + "Subject: first\n\tsecond\n  third\n\n"));
    ASSERT_EQ(p.result, 0);
    sip_header *h = nullptr;
    ASSERT_EQ(sip_message_header_get_byname(p.message.get(), "subject", 0, h), 0);
    EXPECT_EQ(*h->value, "first   second    third");
}

TEST(SipParser, UnfoldingRunsToItsOwnBlankLine)
{
    // The unfolding stops at CR LF CR LF, CR CR or LF LF, not where the header
    // block ends: a lone LF followed by CR LF and a blank is unfolded, and so
    // the header continues on a line of its own, which fails.
    parsed p = parse_capturing(head + "Subject:\n\r\n hi\r\n\r\n");
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.printed, header_error);

    // A header block ended by LF CR LF leaves the walk running into the body,
    // whose folds then turn into spaces.
    std::string body_folded = "OPTIONS sip:h SIP/2.0\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\n\r\nx\r\n y\r\n";
    // Content-Type goes in ahead of To so that To stays the last header, the one closed by LF CR
    // LF. Without a Content-Type the body would be dropped and there would be no text to check.
    p = parse_capturing(body_folded.substr(0, body_folded.find("To:")) + "Content-Type: text/plain\r\n" +
              body_folded.substr(body_folded.find("To:")));
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(p.message->bodies.count(), 1);
    // CR, LF and the blank before "y" became three spaces. The final CR LF has no blank after it,
    // so it is kept.
    EXPECT_EQ(*sip_list_get(p.message->bodies, 0)->text, "x   y\r\n");

    // A fold right after the start line joins it to the start line.
    p = parse_capturing("SIP/2.0 200 OK\r\n  fine\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>\r\n\r\n");
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(*p.message->reason_phrase, "OK    fine");
}

TEST(SipParser, StartLines)
{
    // The code must be three digits and at least 100: 999 passes, while 099 and 20 do not. The
    // blank after the code is required even when the reason is empty, so "200 " gives an empty
    // reason and "200" fails. A refused line leaves the status at 0.
    struct {
        const char *line;
        int result;
        int status;
        const char *reason; // nullptr: not set
    } cases[] = {
        {"SIP/2.0 200 OK", 0, 200, "OK"},
        {"SIP/2.0 200 ", 0, 200, ""},
        {"SIP/2.0 180 Ringing now", 0, 180, "Ringing now"},
        {"SIP/2.0 200", -1, 0, nullptr},
        {"SIP/2.0 999 Late", 0, 999, "Late"},
        {"SIP/2.0 099 Low", -1, 0, nullptr},
        {"SIP/2.0 4294967301 better not break the receiver", -1, 0, nullptr},
        {"SIP/2.0 20 OK", -1, 0, nullptr},
        {"SIP/2.0 2a0 OK", -1, 0, nullptr},
        {"SIP/2.0 -20 OK", -1, 0, nullptr},
        {"SIP/2.0", -1, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // The remaining lines are the same for each case, so a differing result can only come from
        // the start line.
        parsed p = parse_capturing(std::string(c.line) + "\r\nVia: SIP/2.0/UDP h\r\nFrom: <sip:a@hh>\r\nTo: <sip:b@hh>\r\n\r\n");
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.message->status_code, c.status);
        if (c.reason) {
            EXPECT_EQ(p.message->reason_phrase.value_or("<none>"), c.reason);
        }
        EXPECT_EQ(p.printed, "");
    }
}

TEST(SipParser, RequestLinesStayWithinTheirLine)
{
    // The Via line that follows holds three blanks. A search for the blank after the method or the
    // URI that ran past CR LF would find one there and take header text for part of the request
    // line.
    const char *bad[] = {
        "INVITE ",          "INVITE",       " INVITE sip:a@h SIP/2.0", "INVITE sip:a@h",
        "INVITE  SIP/2.0", "INVITE x SIP/2.0",   "INVITE s",
    };
    for (const char *line : bad) {
        parsed p = parse_capturing(std::string(line) + "\r\nVia: SIP/2.0/UDP h 2\r\nTo: <sip:b@hh>\r\n\r\n");
        EXPECT_EQ(p.result, -1) << line;
        // Holds for "INVITE sip:a@h" too: its URI is readable, but no blank ends it, so it is not
        // stored. The no_version case below has that blank and does store the URI.
        EXPECT_FALSE(p.message->req_uri) << line;
        EXPECT_EQ(p.printed, "") << line;
    }
    parsed p = parse_capturing("INVITE \r\n");
    EXPECT_EQ(p.result, -1);
    // The method is stored before the URI is looked at, so it survives the failure.
    EXPECT_EQ(p.message->method.value_or(""), "INVITE");
    // An empty version fails after the Request-URI was stored.
    parsed no_version = parse_capturing("INVITE sip:a@h \r\nTo: <sip:b@hh>\r\n\r\n");
    EXPECT_EQ(no_version.result, -1);
    EXPECT_TRUE(no_version.message->req_uri);
    EXPECT_FALSE(no_version.message->version);
}

TEST(SipParser, BareStatusLineKeepsItsStatus)
{
    // The start line is complete, so its fields are set before the header step finds no header
    // block and fails. That is why this failure prints, unlike a bad start line.
    parsed p = parse_capturing("SIP/2.0 200 OK\r\n");
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.printed, header_error);
    EXPECT_EQ(p.message->status_code, 200);
    EXPECT_EQ(p.message->reason_phrase.value_or(""), "OK");
}

TEST(SipParser, HeaderLineFailures)
{
    // Each tail follows a head that parses by itself, so the tail alone causes the failure. All
    // but the last bring their own blank line.
    const char *bad[] = {
        "To: <sip:c@hh>\n\n",            // second To
        "NoColon\n\n",                   // no ":"
        ": x\n\n",                       // empty name
        "Call-ID: again@h\n\n",          // second Call-ID
        "Contact: \"open <sip:a@h>\n\n", // unpaired quote
        "Allow: ,INVITE\n\n",            // empty element of a table header
        "Allow: INVITE,,ACK\n\n",
        "Via: SIP/2.0/UDP 192.0.2.15;;,;,,\n\n",
        "Route: <sip:abc@h\n\n",
        "Max-Forwards: 70\n",            // no blank line
    };
    for (const char *tail : bad) {
        parsed p = parse_capturing(head + tail);
        EXPECT_EQ(p.result, -1) << tail;
        EXPECT_EQ(p.printed, header_error) << tail;
        EXPECT_EQ(*p.message->method, "OPTIONS");
    }
    // A continuation line after the blank line is not unfolded.
    parsed p = parse_capturing("OPTIONS sip:h1 SIP/2.0\r\n\r\n continued\r\n\r\n");
    EXPECT_EQ(p.result, -1);
}

TEST(SipParser, CommaSplitting)
{
    parsed p = parse_capturing(head + "Contact: \"Doe, John\" <sip:j@h>\n"
                            "Allow: INVITE,ACK,BYE\n"
                            "Date: Sat, 15 Oct 2005 04:44:56 GMT\n"
                            "Supported: a,b\n"
                            "Via: SIP/2.0/UDP g;branch=2, SIP/2.0/UDP f;branch=3\n"
                            "User-Agent: Phone, v1\n"
                            "X-Empty: ;;,,;;,;\n"
                            "X-Blank: a,  ,b c\n"
                            "Contact: <sip:k@h>, \"Roe, Ann\" <sip:r@h>\n"
                            "\n");
    ASSERT_EQ(p.result, 0) << p.printed;
    sip_message &m = *p.message;
    // One element comes from the first Contact line and two from the second, kept in order across
    // lines. The commas in "Doe, John" and "Roe, Ann" are inside quotes and do not split.
    ASSERT_EQ(m.contacts.count(), 3);
    EXPECT_EQ(*sip_list_get(m.contacts, 0)->display_name, "\"Doe, John\"");
    EXPECT_EQ(*sip_list_get(m.contacts, 2)->display_name, "\"Roe, Ann\"");
    EXPECT_EQ(m.allows.count(), 3);
    // The Via in head is element 0, so g is element 1 and f is element 2.
    ASSERT_EQ(m.vias.count(), 3);
    EXPECT_EQ(*sip_list_get(m.vias, 2)->host, "f");

    // Contact, Allow and Via have lists of their own and do not show up here. Date and User-Agent
    // keep their commas. ";;,,;;,;" splits into ";;", an empty element that is skipped, ";;" and a
    // final ";" that is dropped for its length of one, which leaves two x-empty entries.
    std::string names;
    for (const auto &h : m.headers)
        names += *h->name + "=" + h->value.value_or("<none>") + "|";
    // Supported keeps "a" only: a one-character last element is dropped.
    // Empty elements of an extension header are skipped, blank ones kept empty.
    EXPECT_EQ(names, "date=Sat, 15 Oct 2005 04:44:56 GMT|supported=a|user-agent=Phone, v1|"
                     "x-empty=;;|x-empty=;;|x-blank=a|x-blank=|x-blank=b c|");
    std::string text = render(&m);
    EXPECT_NE(text.find("\r\nuser-agent: Phone, v1\r\n"), std::string::npos);
}

TEST(SipParser, EmptyValueKeepsNameCase)
{
    parsed p = parse_capturing(head + "X-Mixed:\nMax-Forwards: 70\nAllow:\n\n");
    ASSERT_EQ(p.result, 0);
    std::string names;
    for (const auto &h : p.message->headers)
        names += *h->name + "=" + h->value.value_or("<none>") + "|";
    // The name is lower-cased only when a value follows, as Max-Forwards shows. An Allow with no
    // value at all adds nothing and is no error, whereas an empty element beside others, as in
    // ",INVITE", fails the parse.
    EXPECT_EQ(names, "X-Mixed=<none>|max-forwards=70|");
    EXPECT_EQ(p.message->allows.count(), 0);
}

TEST(SipParser, SingleBody)
{
    const std::string sdp(20, 'x');
    // The body is 20 characters. A length of 10 cuts it, and 30 asks for more than there is and is
    // refused. 4294967306 is 2^32 + 10, so it would pass as 10 if it were cut to 32 bits. With no
    // length header the parser attaches one: 20 with a body, 0 when the body is dropped.
    struct {
        std::string headers;
        int bodies;
        const char *length; // the Content-Length the message ends with
        bool error;
    } cases[] = {
        {"Content-Type: application/sdp\n", 1, "20", false},
        {"Content-Type: application/sdp\nContent-Length: 10\n", 1, "10", false},
        {"Content-Type: application/sdp\nContent-Length: 30\n", 0, "30", true},
        {"Content-Type: application/sdp\nContent-Length: -5\n", 0, "-5", true},
        {"Content-Type: application/sdp\nContent-Length: 4294967306\n", 0, "4294967306", true},
        {"Content-Type: application/sdp\nl: abc\n", 1, "abc", false},
        {"", 0, "0", false}, // no Content-Type: dropped silently
        {"Content-Type: nonsense\n", 0, "0", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headers);
        parsed p = parse_capturing(head + c.headers + "\n" + sdp);
        // A refused body does not fail the parse; only the missing body and the printed text show
        // it.
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(p.message->bodies.count(), c.bodies);
        ASSERT_TRUE(p.message->content_length);
        EXPECT_EQ(*p.message->content_length->value, c.length);
        EXPECT_EQ(p.printed, c.error ? body_error : "");
    }
    parsed ten = parse_capturing(head + "Content-Type: application/sdp\nContent-Length: 10\n\n" + sdp);
    EXPECT_EQ(*sip_list_get(ten.message->bodies, 0)->text, std::string(10, 'x'));
    parsed nan = parse_capturing(head + "Content-Type: application/sdp\nl: abc\n\n" + sdp);
    // A length that is not a number counts as 0, so the body exists but is empty.
    EXPECT_EQ(*sip_list_get(nan.message->bodies, 0)->text, "");
    // A NUL ends the datagram's text.
    parsed nul = parse_capturing(head + "Content-Type: application/sdp\n\nab" + std::string(1, '\0') + "cd");
    // The NUL is added as a one-character std::string, because a literal containing it would be
    // cut there on conversion.
    EXPECT_EQ(*sip_list_get(nul.message->bodies, 0)->text, "ab");
}

TEST(SipParser, MultipartBody)
{
    // Ends after its own line, so each use adds one more CR LF to close the header block.
    const std::string ct = "Content-Type: multipart/mixed;boundary=xyz\r\n";
    std::string parts = "--xyz\r\nContent-Type: text/plain\r\n\r\nHello\r\n"
                        "--xyz\r\nContent-Type: application/x\r\nX-A: 1\r\n\r\nWorld\r\n"
                        "--xyz--\r\n";
    parsed p = parse_capturing(crlf(head) + ct + "\r\n" + parts);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.printed, "");
    ASSERT_EQ(p.message->bodies.count(), 2);
    // The CR LF ahead of the next delimiter stays part of the text.
    EXPECT_EQ(*sip_list_get(p.message->bodies, 0)->text, "Hello\r\n");
    EXPECT_EQ(*sip_list_get(p.message->bodies, 1)->text, "World\r\n");
    // The part has two header lines but one is counted, since Content-Type is not kept in this
    // list.
    EXPECT_EQ(sip_list_get(p.message->bodies, 1)->headers.count(), 1);

    // Bodies are all or nothing: in the last row the first part, "ok", is readable, yet the bad
    // second part leaves the message with none.
    const std::string failing[] = {
        "Content-Type: multipart/mixed\r\n\r\n" + parts,                 // no boundary
        "Content-Type: multipart/mixed;boundary=abc\r\n\r\n" + parts,    // no delimiter
        ct + "\r\n--xyz\r\nContent-Type: text/plain\r\n\r\nHello\r\n",  // no second delimiter
        ct + "\r\n--xyz--xyz--\r\n",                                     // overlapping delimiters
        ct + "\r\n--xyz--xyz--: a\r\n\r\nbody\r\n",                     // overlapping, then a readable part
        ct + "\r\n--xyz\r\nBad part\r\n\r\nx\r\n--xyz--\r\n",           // part refused
        ct + "\r\n--xyz\r\nContent-Type: text/plain\r\n\r\nok\r\n--xyz\r\nX:\n\nz--xyz--\r\n",
    };
    for (const auto &tail : failing) {
        SCOPED_TRACE(tail);
        parsed f = parse_capturing(crlf(head) + tail);
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(f.printed, body_error);
        EXPECT_EQ(f.message->bodies.count(), 0);
        // After a failed multipart body no length is attached, unlike a message without a body,
        // which gets "0".
        EXPECT_FALSE(f.message->content_length);
    }
}

TEST(SipParser, UserAgentIsStoredLowerCase)
{
    parsed p = parse_capturing(crlf(head + "User-Agent: ZUK SIP\n\n"));
    ASSERT_EQ(p.result, 0);
    // Only the name is lower-cased; the value keeps its capitals. The leading CR LF ties the match
    // to the start of a line.
    EXPECT_NE(render(p.message.get()).find("\r\nuser-agent: ZUK SIP\r\n"), std::string::npos);
}

} // namespace
