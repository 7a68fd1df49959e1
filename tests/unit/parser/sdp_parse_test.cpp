/*
 * Sends SDP text through sdp_parse into an sdp_message and back through sdp_to_str, and compares
 * what comes out. The helpers hold the two halves of that path, so a test can compare the print,
 * look at single fields or expect a result code. A table of cases covers line order, lines cut
 * short and odd line ends; the later tests change or build a message by hand before printing or
 * cloning it. Text written with LF goes through crlf() because the printer ends its lines with CR
 * LF.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sdp_parse.h"
#include "parser/sdp_print.h"
#include "test_text.h"

namespace {

std::string data_file(const std::string &name)
{
    return read_required_file(std::string(SOURCE_DIR) + "/tests/data/sdp/" + name);
}

// Hands the message back whatever sdp_parse returned, so a caller that expects -1 can still look
// at what was read before the failure. EXPECT_EQ is needed here: the ASSERT macros return without
// a value and do not compile in a function that returns one.
std::unique_ptr<sdp_message> parsed(const std::string &text, int expect = 0)
{
    std::unique_ptr<sdp_message> sdp;
    sdp_init(sdp);
    EXPECT_EQ(sdp_parse(*sdp, text), expect) << text;
    return sdp;
}

std::string printed(const sdp_message *sdp)
{
    std::string out;
    EXPECT_EQ(sdp_to_str(sdp, out), 0);
    return out;
}

// The session lines up to s=, to which the cases add their own. It has to stay above parse_cases:
// both are built at start-up in the order they stand, and the table copies head into its texts.
const std::string head = "v=0\no=- 1 2 IN IP4 192.0.2.1\ns=-\n";

TEST(SdpParse, Rfc4566ExampleReadsAndPrintsBack)
{
    std::string text = data_file("rfc4566.sdp");
    // The text goes in unconverted, so the comparison at the end holds only if the file itself has
    // CR LF line ends and its lines in the printer's order.
    auto sdp = parsed(text);
    EXPECT_EQ(*sdp->origin_username, "jdoe");
    EXPECT_EQ(*sdp->origin_session_version, "2890842807");
    EXPECT_EQ(*sdp->origin_address, "10.47.16.5");
    EXPECT_EQ(*sdp->information, "A Seminar on the session description protocol");
    EXPECT_EQ(*sip_list_get(sdp->emails, 0), "j.doe@example.com (Jane Doe)");
    EXPECT_EQ(*sdp->connection->address, "224.2.17.12");
    EXPECT_EQ(*sdp->connection->ttl, "127");
    EXPECT_FALSE(sdp->connection->address_count);
    EXPECT_EQ(*sip_list_get(sdp->times, 0)->stop, "2873404696");
    // Position -1 asks for the session's own attributes; 0 and up pick a media section, as in the
    // lookups for section 1 below.
    EXPECT_EQ(*sdp_get_attr_field(sdp.get(), -1, 0), "recvonly");
    ASSERT_EQ(sdp->media.count(), 2);
    EXPECT_EQ(*sdp_get_payload(sdp.get(), 1, 0), "99");
    EXPECT_EQ(*sdp_get_attr_value(sdp.get(), 1, 0), "99 h263-1998/90000");
    EXPECT_EQ(printed(sdp.get()), text);
}

// Texts that read (with the print they give back) or fail.
struct parse_case {
    const char *name;
    std::string text; // LF line ends are made CR LF unless raw
    bool raw;
    int result;
    std::string print; // LF line ends made CR LF; checked when result is 0
};

class SdpParseCases : public testing::TestWithParam<parse_case> {};

TEST_P(SdpParseCases, ReadsAndPrints)
{
    const parse_case &c = GetParam();
    // Raw cases skip the conversion because their line ends, or the lack of one, are what is
    // tested. parsed() compares the result code itself, which leaves just the print to check.
    auto sdp = parsed(c.raw ? c.text : crlf(c.text), c.result);
    if (c.result == 0) {
        EXPECT_EQ(printed(sdp.get()), crlf(c.print));
    }
}

// The print differs from the text where the printer puts back its own order or spacing: an
// "s=early" ahead of "o=" comes back after it, and "RTP/AVP " loses its trailing space. Where
// reading ends early with 0, the print shows what was kept. NulEndsText gives the length 22 by
// hand, 1 for the NUL, 19 for "m=audio 1 RTP/AVP 0" and 2 for CR LF, because a std::string made
// from the bare literal would stop at the NUL and be empty.
const parse_case parse_cases[] = {
    {"SessionNameBeforeOrigin", "v=0\ns=early\no=- 1 2 IN IP4 h\nt=0 0\n", false, 0,
     "v=0\no=- 1 2 IN IP4 h\ns=early\nt=0 0\n"},
    {"NoSessionName", "v=0\no=- 1 2 IN IP4 h\nt=0 0\n", false, 0, "v=0\no=- 1 2 IN IP4 h\nt=0 0\n"},
    {"NoTime", head + "c=IN IP4 h\nm=audio 1 RTP/AVP 0\n", false, -1, ""},
    {"NoVersion", "o=- 1 2 IN IP4 h\ns=-\nt=0 0\n", false, -1, ""},
    {"NoOrigin", "v=0\ns=-\nt=0 0\n", false, -1, ""},
    {"LastLineWithoutLineEnd", crlf(head) + "t=0 0", true, -1, ""},
    {"OriginAddressKeepsSpaces", "v=0\no=a b c d e f g\nt=0 0\n", false, 0,
     "v=0\no=a b c d e f g\nt=0 0\n"},
    {"OriginMissingField", "v=0\no=- 1 2 IN IP4\nt=0 0\n", false, -1, ""},
    {"OriginEmptyField", "v=0\no=- 1  IN IP4 h\nt=0 0\n", false, -1, ""},
    {"EmptyValue", head + "t=0 0\na=\n", false, -1, ""},
    {"MediaWithoutFormatsTrailingSpace", head + "t=0 0\nm=audio X RTP/AVP \n", false, 0,
     head + "t=0 0\nm=audio X RTP/AVP\n"},
    {"MediaWithoutFormatsNoSpace", head + "t=0 0\nm=audio X RTP/AVP\na=inactive\n", false, 0,
     head + "t=0 0\nm=audio X RTP/AVP\na=inactive\n"},
    {"MediaWithoutPort", head + "t=0 0\nm=audio\n", false, -1, ""},
    {"MediaWithoutProtocol", head + "t=0 0\nm=audio 5004 \n", false, -1, ""},
    {"MediaEmptyFormat", head + "t=0 0\nm=audio 5004 RTP/AVP   0\n", false, -1, ""},
    {"MediaTrailingSpaceAfterFormats", head + "t=0 0\nm=audio 5004 RTP/AVP 0 8 \n", false, 0,
     head + "t=0 0\nm=audio 5004 RTP/AVP 0 8\n"},
    {"PortCount", head + "t=0 0\nm=audio 5000/2 RTP/AVP 0\n", false, 0,
     head + "t=0 0\nm=audio 5000/2 RTP/AVP 0\n"},
    {"PortCountEmpty", head + "t=0 0\nm=audio 5000/ RTP/AVP 0\n", false, -1, ""},
    {"UnknownLineEndsReading", head + "t=0 0\na=tool:x\nx=unknown\nm=audio 1 RTP/AVP 0\n", false, 0,
     head + "t=0 0\na=tool:x\n"},
    {"ConnectionTtlAndCount", head + "c=IN IP4 224.2.1.1/127/3\nt=0 0\n", false, 0,
     head + "c=IN IP4 224.2.1.1/127/3\nt=0 0\n"},
    {"ConnectionEmptyTtl", head + "c=IN IP4 224.2.1.1/\nt=0 0\n", false, -1, ""},
    {"ConnectionWithoutAddress", head + "c=IN IP4\nt=0 0\n", false, -1, ""},
    {"FlagAttribute", head + "t=0 0\nm=audio 1 RTP/AVP 0\na=sendonly\na=fmtp:\n", false, 0,
     head + "t=0 0\nm=audio 1 RTP/AVP 0\na=sendonly\na=fmtp:\n"},
    {"AttributeWithoutName", head + "t=0 0\na=:x\n", false, -1, ""},
    {"BandwidthWithoutValue", head + "b=AS:\nt=0 0\n", false, -1, ""},
    // LF LF counts as one line end: the line after it is still read.
    {"LoneLineFeeds", "v=0\no=- 1 2 IN IP4 h\nt=0 0\nm=audio 1 RTP/AVP 0\n\na=ptime:20\n", true, 0,
     "v=0\no=- 1 2 IN IP4 h\nt=0 0\nm=audio 1 RTP/AVP 0\na=ptime:20\n"},
    {"LoneCarriageReturns", "v=0\ro=- 1 2 IN IP4 h\rt=0 0\r", true, 0,
     "v=0\no=- 1 2 IN IP4 h\nt=0 0\n"},
    {"EmptyLineEndsReading", crlf(head + "t=0 0\n") + "\r\n" + crlf("m=audio 1 RTP/AVP 0\n"), true, 0,
     head + "t=0 0\n"},
    // A field never takes the text of the next line.
    {"TimeWithoutStop", head + "t=0\nm=audio 1 RTP/AVP 0\n", false, -1, ""},
    {"BandwidthWithoutColon", head + "b=AS\nt=0 0\n", false, -1, ""},
    {"ConnectionCutShort", head + "c=IN\nt=0 0\n", false, -1, ""},
    {"OriginCutShort", "v=0\no=- 1 2\ns=IN IP4 h\nt=0 0\n", false, -1, ""},
    {"TimesAndRepeats", head + "t=1 2\nr=7d 1h 0 25h\nr=1 2 3\nt=3 4\nt=5 6\nr=9 9 9\nz=2882844526 -1h\nk=prompt\n",
     false, 0, head + "t=1 2\nr=7d 1h 0 25h\nr=1 2 3\nt=3 4\nt=5 6\nr=9 9 9\nz=2882844526 -1h\nk=prompt\n"},
    {"SessionLines", "v=0\no=- 1 2 IN IP4 h\ns=x\ni=info\nu=http://h/\ne=a@h\ne=b@h\np=+1 555\nc=IN IP4 h\nb=AS:64\nb=CT:128\nt=0 0\nk=clear:k1\na=tool:t\n",
     false, 0,
     "v=0\no=- 1 2 IN IP4 h\ns=x\ni=info\nu=http://h/\ne=a@h\ne=b@h\np=+1 555\nc=IN IP4 h\nb=AS:64\nb=CT:128\nt=0 0\nk=clear:k1\na=tool:t\n"},
    {"MediaLines", head + "t=0 0\nm=audio 1 RTP/AVP 0\ni=voice\nc=IN IP4 a\nc=IN IP4 b\nb=AS:64\nk=prompt\na=ptime:20\nm=video 2 RTP/AVP 31\n",
     false, 0,
     head + "t=0 0\nm=audio 1 RTP/AVP 0\ni=voice\nc=IN IP4 a\nc=IN IP4 b\nb=AS:64\nk=prompt\na=ptime:20\nm=video 2 RTP/AVP 31\n"},
    // A media line out of order stays with its section, then reading stops.
    {"MediaLineOutOfOrder", head + "t=0 0\nm=audio 1 RTP/AVP 0\na=ptime:20\nc=IN IP4 late\na=sendonly\nm=video 2 RTP/AVP 31\n",
     false, 0, head + "t=0 0\nm=audio 1 RTP/AVP 0\nc=IN IP4 late\na=ptime:20\na=sendonly\n"},
    // Text without "=" in front of an expected line is passed over.
    {"TextWithoutEqualsSkipped", "v=0\nnoise\no=- 1 2 IN IP4 h\nt=0 0\n", false, 0,
     "v=0\no=- 1 2 IN IP4 h\nt=0 0\n"},
    {"NoEqualsLeft", head + "t=0 0\nnoise\n", false, -1, ""},
    {"EmptyText", "", true, -1, ""},
    // The v= reader does not take an "=" that starts the text.
    {"EqualsFirst", "=0\nv=0\no=- 1 2 IN IP4 h\nt=0 0\n", false, -1, ""},
    {"SecondTimeEndsText", head + "t=1 2\nt=3 4\n", false, 0, head + "t=1 2\nt=3 4\n"},
    // z= comes before k=: a z= after k= ends the reading.
    {"TimeZonesAfterKeyEndsReading", head + "t=0 0\nk=prompt\nz=2882844526 -1h\na=x\n", false, 0,
     head + "t=0 0\nk=prompt\n"},
    // With no space after its first character the rest is the last format.
    {"MediaFormatAfterTwoSpaces", head + "t=0 0\nm=audio 1 RTP/AVP  0\n", false, 0,
     head + "t=0 0\nm=audio 1 RTP/AVP  0\n"},
    {"NulEndsText", crlf(head + "t=0 0\n") + std::string("\0m=audio 1 RTP/AVP 0\r\n", 22), true, 0, head + "t=0 0\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SdpParseCases, testing::ValuesIn(parse_cases),
                         [](const testing::TestParamInfo<parse_case> &info) { return info.param.name; });

TEST(SdpParse, PortCountFields)
{
    auto sdp = parsed(crlf(head + "t=0 0\nm=audio 5000/2 RTP/AVP 0 8\n"));
    const sdp_media *m = sdp_get_media(sdp.get(), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(*m->port, "5000");
    EXPECT_EQ(*m->port_count, "2");
    EXPECT_EQ(*m->protocol, "RTP/AVP");
    EXPECT_EQ(m->payloads.count(), 2);
}

TEST(SdpParse, ConnectionFields)
{
    auto sdp = parsed(crlf(head + "c=IN IP4 224.2.1.1/127/3\nt=0 0\nm=audio 1 RTP/AVP 0\nc=IN IP4 224.2.1.2/127\n"));
    EXPECT_EQ(*sdp->connection->address, "224.2.1.1");
    EXPECT_EQ(*sdp->connection->ttl, "127");
    EXPECT_EQ(*sdp->connection->address_count, "3");
    // A media section holds a list of connections while the session has a single one, so this one
    // is reached through sip_list_get.
    const sdp_connection *c = sip_list_get(sdp_get_media(sdp.get(), 0)->connections, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(*c->address, "224.2.1.2");
    EXPECT_EQ(*c->ttl, "127");
    EXPECT_FALSE(c->address_count);
}

TEST(SdpParse, SecondLineReplacesFirst)
{
    // A second s=, i= (media level), c= or k= replaces the first one read.
    std::string text = crlf("v=0\ns=first\no=- 1 2 IN IP4 h\ns=second\nc=IN IP4 one\nt=0 0\nk=prompt\n"
                            "a=x\nc=IN IP4 two\nk=clear:z\n");
    // The second c= and k= come after "a=x", so they replace the first ones even from a place
    // where the printer would not put them.
    auto sdp = parsed(text);
    EXPECT_EQ(*sdp->session_name, "second");
    EXPECT_EQ(*sdp->connection->address, "two");
    EXPECT_EQ(*sdp->key->method, "clear");

    auto media = parsed(crlf(head + "t=0 0\nm=audio 1 RTP/AVP 0\ni=one\nk=prompt\na=x\ni=two\nk=base64:eA==\n"));
    const sdp_media *m = sdp_get_media(media.get(), 0);
    EXPECT_EQ(*m->information, "two");
    // The key is split at the colon into the method "base64" and the data "eA=="; nothing of the
    // earlier "prompt" is left.
    EXPECT_EQ(*m->key->data, "eA==");
}

// A refusal does not roll the message back. The second m= line has no port, so it fails and leaves
// no section behind: the count stays at 1 and the session lines are still there.
TEST(SdpParse, FailedParseKeepsWhatWasRead)
{
    auto sdp = parsed(crlf(head + "t=0 0\nm=audio 1 RTP/AVP 0\na=ptime:20\nm=video\n"), -1);
    EXPECT_EQ(sdp->media.count(), 1);
    EXPECT_EQ(*sdp->session_name, "-");
}

TEST(SdpPrint, RequiredPartsMissing)
{
    // Has the parts that the mutations below reach into, at session and at media level. A line
    // dropped from here would leave one of them with nothing to reset.
    const std::string base = head + "c=IN IP4 h\nb=AS:64\nt=0 0\nk=prompt\na=x\nm=audio 1 RTP/AVP 0\n"
                                    "c=IN IP4 m\nb=AS:1\nk=prompt\na=y\n";
    using mutation = void (*)(sdp_message &);
    // Lambdas without captures convert to a plain function pointer, which lets them share one
    // array. Each takes away one part that its line cannot be printed without.
    const mutation mutations[] = {
        [](sdp_message &s) { s.version.reset(); },
        [](sdp_message &s) { s.origin_address.reset(); },
        [](sdp_message &s) { s.origin_username.reset(); },
        [](sdp_message &s) { s.connection->address.reset(); },
        [](sdp_message &s) { sip_list_get(s.bandwidths, 0)->value.reset(); },
        [](sdp_message &s) { sip_list_get(s.times, 0)->stop.reset(); },
        [](sdp_message &s) { s.key->method.reset(); },
        [](sdp_message &s) { sip_list_get(s.attributes, 0)->field.reset(); },
        [](sdp_message &s) { sip_list_get(s.media, 0)->port.reset(); },
        [](sdp_message &s) { sip_list_get(s.media, 0)->media_type.reset(); },
        [](sdp_message &s) { sip_list_get(s.media, 0)->protocol.reset(); },
        [](sdp_message &s) { sip_list_get(sip_list_get(s.media, 0)->connections, 0)->network_type.reset(); },
        [](sdp_message &s) { sip_list_get(sip_list_get(s.media, 0)->bandwidths, 0)->type.reset(); },
        [](sdp_message &s) { sip_list_get(s.media, 0)->key->method.reset(); },
        [](sdp_message &s) { sip_list_get(sip_list_get(s.media, 0)->attributes, 0)->field.reset(); },
    };
    // The unchanged base has to print, or the -1 below could come from something other than the
    // mutation.
    EXPECT_EQ(printed(parsed(crlf(base)).get()), crlf(base));
    for (std::size_t i = 0; i < std::size(mutations); i++) {
        // A fresh message for each round keeps the mutations from adding up.
        auto sdp = parsed(crlf(base));
        mutations[i](*sdp);
        // Starting with text in out shows that a failed print empties it and leaves neither the
        // old content nor half a description.
        std::string out = "stale";
        EXPECT_EQ(sdp_to_str(sdp.get(), out), -1) << "mutation " << i;
        EXPECT_TRUE(out.empty());
    }
    std::string out;
    EXPECT_EQ(sdp_to_str(nullptr, out), -1);
}

TEST(SdpPrint, BuiltDescription)
{
    std::unique_ptr<sdp_message> sdp;
    sdp_init(sdp);
    sdp_set_version(sdp.get(), "0");
    sdp_set_origin(sdp.get(), "ZUK", "1700000000", "1700000000", "IN", "IP4", "192.0.2.5");
    sdp_set_session_name(sdp.get(), "ZUK Session");
    // Position -1 puts the connection at session level. The 0 in the later calls picks the section
    // that sdp_add_media creates, so that call comes first.
    sdp_add_connection(sdp.get(), -1, "IN", "IP4", "192.0.2.5");
    sdp_add_media(*sdp, "audio", "10000", std::nullopt, "RTP/AVP");
    sdp_add_payload(sdp.get(), 0, "0");
    sdp_add_attribute(sdp.get(), 0, "rtpmap", "0 PCMU/8000");
    // Set after the attribute but printed before it: the printer goes by the kind of line and not
    // by the order of the calls. Without key data the k= line has no colon.
    sdp_set_key(sdp.get(), 0, "X-ACrypt");
    // Without times the description prints without any t= line.
    EXPECT_EQ(printed(sdp.get()),
              crlf("v=0\no=ZUK 1700000000 1700000000 IN IP4 192.0.2.5\ns=ZUK Session\nc=IN IP4 192.0.2.5\n"
                   "m=audio 10000 RTP/AVP 0\nk=X-ACrypt\na=rtpmap:0 PCMU/8000\n"));
    // From here on the text has the t= line that sdp_parse insists on, as NoTime in the table
    // shows.
    sdp_add_time(sdp.get(), "0", "0");
    std::unique_ptr<sdp_message> copy;
    ASSERT_EQ(sdp_clone(sdp.get(), copy), 0);
    EXPECT_EQ(printed(copy.get()), printed(sdp.get()));
}

// With CR LF ends each section is 95 characters: 31 for m=, 35 for rtpmap, 17 for fmtp and 12 for
// ptime. Sixty of them make 5700, so the print has to grow well past the 4000 checked below
// without losing its end.
TEST(SdpPrint, LargeDescriptionPrintsWholeAndClones)
{
    std::string text = head + "t=0 0\n";
    for (int n = 0; n < 60; n++) {
        text += "m=audio " + std::to_string(10000 + 2 * n) + " RTP/AVP 0 8 101\n";
        text += "a=rtpmap:101 telephone-event/8000\na=fmtp:101 0-15\na=ptime:20\n";
    }
    auto sdp = parsed(crlf(text));
    std::string out = printed(sdp.get());
    EXPECT_GT(out.size(), 4000u);
    EXPECT_EQ(out, crlf(text));
    std::unique_ptr<sdp_message> copy;
    ASSERT_EQ(sdp_clone(sdp.get(), copy), 0);
    EXPECT_EQ(copy->media.count(), 60);
    EXPECT_EQ(printed(copy.get()), out);
}

TEST(SdpPrint, CloneOfAnswerWithoutFormats)
{
    // Answers keep the skeleton's sections without formats; hold and retrieve
    // clone them.
    std::string text = crlf("v=0\no=userX 20000001 20000001 IN IP4 TOREPLACE\ns=-\nc=IN IP4 TOREPLACE\nt=0 0\n"
                            "m=image X udptl \nm=audio X RTP/AVP \na=recvonly\n");
    auto sdp = parsed(text);
    std::unique_ptr<sdp_message> copy;
    ASSERT_EQ(sdp_clone(sdp.get(), copy), 0);
    ASSERT_EQ(copy->media.count(), 2);
    EXPECT_EQ(sdp_get_media(copy.get(), 1)->payloads.count(), 0);
    EXPECT_EQ(*sdp_get_attr_field(copy.get(), 1, 0), "recvonly");
    // The two prints are compared with each other and not with text, since the printer drops the
    // trailing space that the m= lines have here.
    EXPECT_EQ(printed(copy.get()), printed(sdp.get()));

    std::unique_ptr<sdp_message> none;
    // A null source is refused, and so is a message that was set up but not filled; none stays
    // null through both calls.
    EXPECT_EQ(sdp_clone(nullptr, none), -1);
    std::unique_ptr<sdp_message> empty;
    sdp_init(empty);
    EXPECT_EQ(sdp_clone(empty.get(), none), -1);
    EXPECT_EQ(none, nullptr);
}

} // namespace
