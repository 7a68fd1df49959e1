// The 49 torture messages of RFC 4475, each with the outcome our parser's
// rules give it.  Every one is also printed, parsed again and cloned, so the
// sanitizers see every path they open.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"
#include "sip_parse_capture.h"
#include "test_text.h"

namespace {

// The shared test data sits beside the main checkout; from a worktree one level
// deeper it is one directory further up.
std::string testdata_dir()
{
    // Only the existence of TESTDATA_DIR is probed, not its contents. The fallback path is
    // returned unchecked, so when neither directory is there the mistake shows only once a test
    // reads a file.
    struct stat st {};
    std::string dir = TESTDATA_DIR;
    if (stat(dir.c_str(), &st) != 0)
        dir = std::string(SOURCE_DIR) + "/../../shared/testdata";
    return dir;
}

// Built during static initialisation, before any test runs, from compile-time paths alone, so it
// relies on no other global. The trailing slash matters because file names are appended to it
// directly.
const std::string dir = testdata_dir() + "/rfc4475/";

// Gives back the return code, the captured error line and the message together. The tests read the
// message even after a refusal, so that they can see how far the parser got.
parsed parse_file(const std::string &name)
{
    return parse_capturing(read_required_file(dir + name));
}

// The parser's return code for a row: accepted stands for 0, refused for -1.
enum class outcome { accepted, refused };
// What the parser is expected to print while it works: nothing, exactly header_error, or exactly
// body_error. This is independent of the outcome: clerr.dat is accepted with a body error,
// ltgtruri.dat is refused in silence.
enum class error_line { none, header, body };
// The result of print, parse, print again. With stable both prints are equal, with unstable they
// differ, and with unprintable the first print already returns -1. With none the print is still
// tried but its result is ignored; the rows that use it are the refused ones.
enum class reprint { stable, unstable, unprintable, none };

// One row of the table. For refused messages the three counts tell what had been stored when
// parsing stopped: badinv01.dat keeps the one Via read before the empty element. The last text is
// shown only when a check fails.
struct expectation {
    const char *file;
    outcome result;
    error_line printed;
    const char *start; // method, or status code as text ("0": none read)
    int vias, contacts, bodies;
    reprint print;
    const char *why;
};

// clang-format off
const expectation table[] = {
    {"wsinv.dat", outcome::accepted, error_line::none, "INVITE", 3, 1, 1, reprint::stable, "unknown header with empty comma elements kept"},
    {"intmeth.dat", outcome::refused, error_line::header, "!interesting-Method0123456789_*+`.%indeed'~", 1, 0, 0, reprint::none, "a NUL octet in To ends the text before the blank line"},
    {"esc01.dat", outcome::accepted, error_line::none, "INVITE", 1, 1, 1, reprint::stable, ""},
    {"escnull.dat", outcome::accepted, error_line::none, "REGISTER", 1, 2, 0, reprint::stable, ""},
    {"esc02.dat", outcome::accepted, error_line::none, "RE%47IST%45R", 1, 2, 0, reprint::stable, "method kept as text"},
    {"lwsdisp.dat", outcome::accepted, error_line::none, "OPTIONS", 1, 0, 0, reprint::stable, ""},
    {"longreq.dat", outcome::accepted, error_line::none, "INVITE", 34, 1, 1, reprint::stable, ""},
    {"dblreq.dat", outcome::accepted, error_line::none, "REGISTER", 1, 1, 0, reprint::stable, "trailing octets without Content-Type dropped"},
    {"semiuri.dat", outcome::accepted, error_line::none, "OPTIONS", 1, 0, 0, reprint::stable, ""},
    {"transports.dat", outcome::accepted, error_line::none, "OPTIONS", 5, 0, 0, reprint::stable, ""},
    {"mpart01.dat", outcome::accepted, error_line::body, "MESSAGE", 1, 1, 0, reprint::stable, "a NUL octet in the binary part hides the closing delimiter"},
    {"unreason.dat", outcome::accepted, error_line::none, "200", 1, 1, 1, reprint::stable, ""},
    {"noreason.dat", outcome::accepted, error_line::none, "100", 1, 1, 0, reprint::stable, "empty reason accepted"},
    {"badinv01.dat", outcome::refused, error_line::header, "INVITE", 1, 0, 0, reprint::none, "empty Via comma element"},
    {"clerr.dat", outcome::accepted, error_line::body, "INVITE", 1, 1, 0, reprint::stable, "body shorter than Content-Length dropped"},
    {"ncl.dat", outcome::accepted, error_line::body, "INVITE", 1, 1, 0, reprint::stable, "negative Content-Length never fits"},
    {"scalar02.dat", outcome::accepted, error_line::none, "REGISTER", 1, 1, 0, reprint::stable, "scalars stay texts"},
    {"scalarlg.dat", outcome::accepted, error_line::none, "503", 1, 0, 0, reprint::stable, ""},
    {"quotbal.dat", outcome::refused, error_line::header, "INVITE", 0, 0, 0, reprint::none, "unterminated quoted display name"},
    {"ltgtruri.dat", outcome::refused, error_line::none, "INVITE", 0, 0, 0, reprint::none, "\"<sip\" is no scheme: the Request-URI does not parse"},
    {"lwsruri.dat", outcome::accepted, error_line::none, "INVITE", 1, 1, 1, reprint::stable, "the version is not checked"},
    {"lwsstart.dat", outcome::accepted, error_line::none, "INVITE", 1, 1, 1, reprint::stable, ""},
    {"trws.dat", outcome::accepted, error_line::none, "OPTIONS", 1, 0, 0, reprint::stable, ""},
    {"escruri.dat", outcome::accepted, error_line::none, "INVITE", 1, 1, 1, reprint::stable, ""},
    {"baddate.dat", outcome::accepted, error_line::none, "INVITE", 1, 1, 1, reprint::stable, "Date is an extension header"},
    {"regbadct.dat", outcome::accepted, error_line::none, "REGISTER", 1, 1, 0, reprint::stable, "URI header values keep their escapes"},
    {"badaspec.dat", outcome::refused, error_line::header, "OPTIONS", 1, 0, 0, reprint::none, "\" sip\" in To is no scheme"},
    {"baddn.dat", outcome::refused, error_line::header, "OPTIONS", 1, 0, 0, reprint::none, "no blank line after the last header"},
    {"badvers.dat", outcome::accepted, error_line::none, "OPTIONS", 1, 0, 0, reprint::stable, "the version is not checked"},
    {"mismatch01.dat", outcome::accepted, error_line::none, "OPTIONS", 1, 0, 0, reprint::stable, ""},
    {"mismatch02.dat", outcome::accepted, error_line::none, "NEWMETHOD", 1, 1, 1, reprint::stable, ""},
    {"bigcode.dat", outcome::refused, error_line::none, "0", 0, 0, 0, reprint::none, "a status has three digits"},
    {"badbranch.dat", outcome::accepted, error_line::none, "OPTIONS", 1, 0, 0, reprint::stable, ""},
    {"insuf.dat", outcome::accepted, error_line::none, "INVITE", 1, 0, 1, reprint::unprintable, "no From, no To"},
    {"unkscm.dat", outcome::accepted, error_line::none, "OPTIONS", 1, 0, 0, reprint::stable, ""},
    {"novelsc.dat", outcome::accepted, error_line::none, "OPTIONS", 1, 0, 0, reprint::stable, ""},
    {"unksm2.dat", outcome::accepted, error_line::none, "REGISTER", 1, 1, 0, reprint::stable, ""},
    {"bext01.dat", outcome::accepted, error_line::none, "OPTIONS", 1, 0, 0, reprint::stable, ""},
    {"invut.dat", outcome::accepted, error_line::none, "INVITE", 1, 1, 1, reprint::stable, ""},
    {"regaut01.dat", outcome::accepted, error_line::none, "REGISTER", 1, 0, 0, reprint::unprintable, "credentials without realm and nonce"},
    {"multi01.dat", outcome::refused, error_line::header, "INVITE", 1, 1, 0, reprint::none, "second single-value header"},
    {"mcl01.dat", outcome::refused, error_line::header, "OPTIONS", 1, 0, 0, reprint::none, "second Content-Length"},
    {"bcast.dat", outcome::accepted, error_line::none, "200", 2, 1, 1, reprint::stable, ""},
    {"zeromf.dat", outcome::accepted, error_line::none, "OPTIONS", 1, 0, 0, reprint::stable, ""},
    {"cparam01.dat", outcome::accepted, error_line::none, "REGISTER", 1, 1, 0, reprint::stable, ""},
    {"cparam02.dat", outcome::accepted, error_line::none, "REGISTER", 1, 1, 0, reprint::stable, ""},
    {"regescrt.dat", outcome::accepted, error_line::none, "REGISTER", 1, 1, 0, reprint::stable, "URI header values keep their escapes"},
    {"sdp01.dat", outcome::accepted, error_line::none, "INVITE", 1, 1, 1, reprint::stable, ""},
    {"inv2543.dat", outcome::accepted, error_line::none, "INVITE", 1, 0, 1, reprint::stable, ""},
};
// clang-format on

TEST(SipRfc4475, EveryMessageGetsItsOutcome)
{
    // Keeps the table complete: a row dropped or doubled by accident stops the build instead of
    // quietly changing the coverage.
    static_assert(sizeof table / sizeof table[0] == 49);
    for (const auto &e : table) {
        // All rows share one test body, so a failure would not tell which file caused it without
        // this trace.
        SCOPED_TRACE(std::string(e.file) + " (" + e.why + ")");
        parsed p = parse_file(e.file);
        sip_message &m = *p.message;
        EXPECT_EQ(p.result, e.result == outcome::accepted ? 0 : -1);
        // Compared as whole text, so an additional error line, or the right one printed twice,
        // fails the row too.
        EXPECT_EQ(p.printed, e.printed == error_line::none ? "" : e.printed == error_line::header ? header_error : body_error);
        // A request is known by its method text, and a message without one by its status code in
        // decimal. For bigcode.dat neither was read, so the code is still 0 and the text "0".
        EXPECT_EQ(m.method ? *m.method : std::to_string(m.status_code), e.start);
        EXPECT_EQ(m.vias.count(), e.vias);
        EXPECT_EQ(m.contacts.count(), e.contacts);
        EXPECT_EQ(m.bodies.count(), e.bodies);

        // Stays null for refused messages. The comparison at the end of the loop relies on each
        // refused row having reprint::none, which leaves the loop body before the copy is used.
        std::unique_ptr<sip_message> copy;
        if (p.result == 0) {
            EXPECT_EQ(sip_message_clone(&m, copy), 0);
        }

        // Printing comes before the check for none on purpose: half-filled messages from refused
        // input go through the printer as well, which has to cope with unset fields.
        std::string first;
        int printable = sip_message_to_str(&m, first);
        if (e.print == reprint::none)
            continue;
        EXPECT_EQ(printable, e.print == reprint::unprintable ? -1 : 0);
        // insuf.dat and regaut01.dat end here, since without a first print there is nothing to
        // parse again or to compare.
        if (printable != 0)
            continue;
        // The second parse reads our own output, so it has to succeed whatever was odd about the
        // original file. A failure here ends the whole test, and the remaining rows are not run.
        parsed again = parse_capturing(first);
        ASSERT_EQ(again.result, 0);
        std::string second;
        ASSERT_EQ(sip_message_to_str(again.message.get(), second), 0);
        // Comparing the equality with the expectation checks both directions: a stable row fails
        // when the prints differ, an unstable one when they agree.
        EXPECT_EQ(first == second, e.print == reprint::stable);
        // The clone was made before the original was first printed. Equal text shows that it
        // carries every field the printer uses and prints without help from the original.
        std::string from_copy;
        ASSERT_EQ(sip_message_to_str(copy.get(), from_copy), 0);
        EXPECT_EQ(from_copy, first);
    }
}

// Reads single fields of the message that strains folding, spacing and quoting most, because the
// table above checks only counts and the reprint.
TEST(SipRfc4475, ShortTortuousInviteFields)
{
    parsed p = parse_file("wsinv.dat");
    ASSERT_EQ(p.result, 0);
    sip_message &m = *p.message;
    EXPECT_EQ(*m.to->uri->username, "vivekg");
    sip_param *tag = nullptr;
    // The find has to be asserted, not just expected: the next line dereferences the pointer it
    // fills in.
    ASSERT_EQ(sip_param_find(m.to->parameters, "tag", tag), 0);
    EXPECT_EQ(*tag->value, "1918181833n");
    // Without the C++ escapes the name reads "J Rosenberg \\\"" with its outer quotes. Display
    // names are stored as they came, quotes and backslashes included.
    EXPECT_EQ(*m.from->display_name, "\"J Rosenberg \\\\\\\"\"");
    ASSERT_EQ(sip_param_find(m.from->parameters, "tag", tag), 0);
    EXPECT_EQ(*tag->value, "98asjd8");
    // The number is kept as text, so its leading zeros survive; turned into an integer it would
    // print as 9 and the message would change.
    EXPECT_EQ(*m.cseq->number, "0009");
    EXPECT_EQ(*m.cseq->method, "INVITE");
    // The three arrays run in parallel, in the order of the Via entries in the message. The first
    // branch lacks the usual z9hG4bK prefix and is kept all the same.
    const char *hosts[] = {"192.0.2.2", "spindle.example.com", "192.168.255.111"};
    const char *transports[] = {"UDP", "TCP", "UDP"};
    const char *branches[] = {"390skdjuw", "z9hG4bK9ikj8", "z9hG4bK30239"};
    for (int i = 0; i < 3; i++) {
        sip_via *via = sip_list_get(m.vias, i);
        EXPECT_EQ(*via->version, "2.0");
        EXPECT_EQ(*via->host, hosts[i]);
        EXPECT_EQ(*via->transport, transports[i]);
        sip_param *branch = nullptr;
        ASSERT_EQ(sip_param_find(via->parameters, "branch", branch), 0);
        EXPECT_EQ(*branch->value, branches[i]);
    }
    sip_from *contact = sip_list_get(m.contacts, 0);
    // Unescaped for C++ this is "Quoted string \"\"", again with the outer quotes and the inner
    // backslashes kept.
    EXPECT_EQ(*contact->display_name, "\"Quoted string \\\"\\\"\"");
    EXPECT_EQ(contact->parameters.count(), 3);
    EXPECT_EQ(m.routes.count(), 1);
    EXPECT_EQ(*m.content_type->subtype, "sdp");
    EXPECT_EQ(sip_list_get(m.bodies, 0)->text->size(), 150u);
}

TEST(SipRfc4475, EscapesAndOddValues)
{
    parsed esc = parse_file("esc01.dat");
    ASSERT_EQ(esc.result, 0);
    // A user part holding ":" and "@" is possible only if the URI is split first and unescaped
    // afterwards. In the other order the text would be cut at the wrong "@".
    EXPECT_EQ(*esc.message->req_uri->username, "sips:user@example.com");
    EXPECT_EQ(*esc.message->to->uri->username, "user");
    EXPECT_EQ(*esc.message->from->uri->username, "I have spaces");

    parsed nul = parse_file("escnull.dat");
    ASSERT_EQ(nul.result, 0);
    // The length has to be given: 5 characters, one NUL and 5 more make 11. Built from the bare
    // literal, the string would end at the NUL and read "null-".
    EXPECT_EQ(*nul.message->to->uri->username, std::string("null-\0-null", 11));
    EXPECT_EQ(*sip_list_get(nul.message->contacts, 1)->uri->username, std::string(2, '\0'));

    parsed transports = parse_file("transports.dat");
    // In the order of the Via entries. A transport nobody knows is stored like the others, as
    // plain text.
    const char *names[] = {"UDP", "SCTP", "TLS", "UNKNOWN", "TCP"};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(*sip_list_get(transports.message->vias, i)->transport, names[i]);

    parsed noreason = parse_file("noreason.dat");
    // The phrase is set but empty, which is not the same as unset: dereferencing an unset one
    // would be undefined.
    EXPECT_EQ(*noreason.message->reason_phrase, "");
    parsed clerr = parse_file("clerr.dat");
    // The body was too short and was dropped, yet the header still holds the length the sender
    // claimed.
    EXPECT_EQ(*clerr.message->content_length->value, "9999");
}

// The round-trip tool prints one line per file and fails only on unreadable files.
TEST(SipRoundtripTool, OneLinePerFile)
{
    // Printed with Mime-Version, the parts get the printer's own markers, which
    // the boundary of the Content-Type does not name: the reprint has no body.
    const std::string unstable = testing::TempDir() + "mime_markers.sip";
    {
        // Binary mode keeps each line end exactly as written. The inner block closes the stream,
        // which flushes the file before the tool opens it.
        std::ofstream f(unstable, std::ios::binary);
        f << "MESSAGE sip:u@h SIP/2.0\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:u@h>\r\nMime-Version: 1.0\r\n"
             "Content-Type: multipart/mixed;boundary=xyz\r\n\r\n--xyz\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
             "--xyz--\r\n";
    }
    std::string tool = std::string(BINARY_DIR) + "/sip-roundtrip";
    std::string cmd = tool + " " + dir + "wsinv.dat " + dir + "bigcode.dat " + dir + "insuf.dat " + dir +
                      "regescrt.dat " + unstable;
    FILE *out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    // A line longer than 511 characters, possible with long directory names, arrives in several
    // pieces; appending them joins it again.
    char buf[512];
    while (std::fgets(buf, sizeof buf, out))
        text += buf;
    // Zero means the tool exited normally with code 0: refused, unprintable and unstable messages
    // are results to report, not failures of the tool.
    EXPECT_EQ(pclose(out), 0);
    EXPECT_EQ(text, dir + "wsinv.dat ok\n" + dir + "bigcode.dat refused\n" + dir + "insuf.dat unprintable\n" + dir +
                        "regescrt.dat ok\n" + unstable + " unstable: Content-Length:    46\n");

    // The complaint on stderr is thrown away to keep it out of the test log; only the exit status
    // counts here.
    FILE *missing = popen((tool + " /nonexistent/file 2>/dev/null").c_str(), "r");
    ASSERT_NE(missing, nullptr);
    // Reads to the end before closing, so the tool cannot be stopped by a closed pipe, which would
    // also give a non-zero status and hide the real reason.
    while (std::fgets(buf, sizeof buf, missing)) {
    }
    EXPECT_NE(pclose(missing), 0);
}

} // namespace
