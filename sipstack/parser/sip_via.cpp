/*
 * Converts a Via header value between its text, such as "SIP/2.0/UDP host:5060;branch=x (note)",
 * and a record of its parts. Parsing keeps the text with the record and then cuts it from left to
 * right, so the fields are views of that kept text. Printing needs a version, a transport and a
 * host, and copying makes the same demand. Cloning builds on the copy and comparing on the printed
 * form, so a new field has to be added to parsing, printing and copying alike.
 */
#include "parser/sip_via.h"

#include "sip_append.h"
#include "parser/sip_util.h"

int sip_via_init(std::unique_ptr<sip_via> &out)
{
    out = sip_record_make<sip_via>();
    return 0;
}

// Taking the pointer by value is what frees the record: it is destroyed when the call ends.
void sip_via_free(std::unique_ptr<sip_via>) {}

// Returns 0, or -1 on a syntax error; fields read before the error stay set, so a failed record
// should not be used as if it were empty.
int sip_via_parse(sip_via &via, std::string_view text)
{
    // From here on text is the kept copy, and the cuts below must be made from it, because the
    // fields outlive the caller's text.
    text = sip_record_keep(via, text);
    std::size_t slash1 = text.find('/');
    if (slash1 == SIP_NPOS)
        return -1;
    std::size_t slash2 = text.find('/', slash1 + 1);
    if (slash2 == SIP_NPOS)
        return -1;
    std::string_view version = sip_span(text, slash1 + 1, slash2);
    if (version.empty())
        return -1;
    via.version.refer(sip_trim_view(version));

    std::size_t space = text.find(' ', slash2 + 1);
    if (space == SIP_NPOS)
        return -1;
    // Blanks may stand between the second slash and the transport. In "SIP/2.0/  UDP host" the
    // first space is at 8, the transport starts at 10 and the space that ends it is at 13; the cut
    // from 8 to 13 is then trimmed to "UDP".
    if (space == slash2 + 1) {
        std::size_t p = space;
        while (p < text.size() && text[p] == ' ')
            p++;
        if (text.size() - p == 1)
            return -1;
        space = text.find(' ', p);
        if (space == SIP_NPOS)
            return -1;
    }
    std::string_view transport = sip_trim_view(sip_span(text, slash2 + 1, space));
    if (transport.empty())
        return -1;
    via.transport.refer(transport);

    // The sent-by part runs from that space to the comment or the end.
    std::size_t end = text.size();
    std::size_t lparen = text.find('(', space);
    if (lparen != SIP_NPOS) {
        std::size_t rparen = text.find(')', lparen + 1);
        // A comment that is not closed, or is empty as in "()", fails the whole value.
        if (rparen == SIP_NPOS || rparen == lparen + 1)
            return -1;
        via.comment.refer(sip_span(text, lparen + 1, rparen));
        end = lparen - 1; // the character before "(" is dropped too
    }

    std::size_t hp_end = end;
    std::size_t semi = text.find(';', space);
    // A ";" at or behind end belongs to the comment and does not start parameters.
    if (semi != SIP_NPOS && semi < end) {
        sip_param_list_parse_kept(via.parameters, sip_span(text, semi, end));
        hp_end = semi;
    }

    std::size_t start = space + 1;
    // Catches a comment that directly follows the space after the transport, as in "SIP/2.0/UDP
    // (x)": end is then the space itself, one before start. It also keeps sip_span's rule that
    // from may not exceed to.
    if (start > hp_end)
        return -1;
    std::string_view hostport = sip_span(text, start, hp_end);
    std::size_t lbracket = hostport.find('[');
    // Brackets are handled first because the colons inside an IPv6 literal would otherwise be
    // taken for the port separator. The host is stored without them, and the port's colon is
    // looked for behind "]".
    if (lbracket != SIP_NPOS) {
        std::size_t rbracket = hostport.find(']', lbracket + 1);
        if (rbracket == SIP_NPOS)
            return -1;
        std::string_view host = sip_trim_view(sip_span(hostport, lbracket + 1, rbracket));
        if (host.empty())
            return -1;
        via.host.refer(host);
        std::size_t colon = hostport.find(':', rbracket + 1);
        if (colon != SIP_NPOS) {
            std::string_view port = sip_trim_view(sip_tail(hostport, colon + 1));
            if (port.empty())
                return -1;
            via.port.refer(port);
        }
        return 0;
    }
    std::size_t colon = hostport.find(':');
    if (colon != SIP_NPOS) {
        std::string_view port = sip_trim_view(sip_tail(hostport, colon + 1));
        if (port.empty())
            return -1;
        via.port.refer(port);
    }
    // substr is needed here rather than sip_head: without a port colon is SIP_NPOS, and substr
    // then takes the whole text.
    std::string_view host = sip_trim_view(hostport.substr(0, colon));
    if (host.empty())
        return -1;
    via.host.refer(host);
    return 0;
}

int sip_via_append(const sip_via *via, sip_out &out)
{
    // Tested before anything is written, so this failure leaves out unchanged.
    if (!via || !via->version || !via->transport || !via->host)
        return -1;
    out += "SIP/";
    // A colon in the host marks an IPv6 literal, so "::1" is printed as "[::1]".
    bool bracketed = via->host->find(':') != SIP_NPOS;
    if (!bracketed) {
        // The run joins the same pieces in the same order as the appends further down, so any
        // change to the printed form must be made in both places. If the run tests false, only
        // "SIP/" has been written and the appends carry on from there.
        sip_run run(*via->version);
        run.then("/", *via->transport).then(" ", *via->host);
        if (via->port)
            run.then(":", *via->port);
        run.then_params(via->parameters);
        if (via->comment)
            run.then(" (", *via->comment).then(')');
        if (run) {
            out += run.text();
            return 0;
        }
    }
    out += *via->version;
    out += '/';
    out += *via->transport;
    out += ' ';
    if (bracketed) {
        out += '[';
        out += *via->host;
        out += ']';
    } else {
        out += *via->host;
    }
    if (via->port) {
        out += ':';
        out += *via->port;
    }
    sip_param_list_append(via->parameters, out);
    if (via->comment) {
        out += " (";
        out += *via->comment;
        out += ')';
    }
    return 0;
}

int sip_via_to_str(const sip_via *via, std::string &out)
{
    return sip_to_str_by_append(via, out, sip_via_append);
}

int sip_via_clone(const sip_via *via, std::unique_ptr<sip_via> &out)
{
    return sip_record_clone(via, out, sip_via_copy);
}

int sip_via_copy(const sip_via &via, sip_via &copy)
{
    // Checked before the first field is set, so an incomplete Via leaves copy as it was.
    if (!via.version || !via.transport || !via.host)
        return -1;
    sip_text_set(copy, copy.version, via.version);
    sip_text_set(copy, copy.transport, via.transport);
    sip_text_set(copy, copy.host, via.host);
    sip_text_set(copy, copy.port, via.port);
    sip_text_set(copy, copy.comment, via.comment);
    return sip_param_list_clone(via.parameters, copy.parameters);
}

// Compares the printed forms byte by byte: "UDP" and "udp" differ, and so do a missing port and an
// explicit 5060. The result is 0 or -1 and gives no order; two Vias that cannot be printed do not
// count as equal.
int sip_via_compare(const sip_via *a, const sip_via *b)
{
    std::string ta;
    std::string tb;
    if (sip_via_to_str(a, ta) != 0 || sip_via_to_str(b, tb) != 0)
        return -1;
    return ta == tb ? 0 : -1;
}

// Gives the transport, such as "UDP", not the version. The pointer refers into the record, so it
// must not be used after the record is freed.
const sip_str *sip_via_get_protocol(const sip_via *via)
{
    return via && via->transport ? &*via->transport : nullptr;
}

const sip_str *sip_via_get_host(const sip_via *via)
{
    return via && via->host ? &*via->host : nullptr;
}

const sip_str *sip_via_get_port(const sip_via *via)
{
    return via && via->port ? &*via->port : nullptr;
}

// An IPv6 address is passed without brackets, since printing adds them.
void sip_via_set_host(sip_via &via, std::string_view host) { sip_text_set(via, via.host, host); }
void sip_via_set_port(sip_via &via, std::string_view port) { sip_text_set(via, via.port, port); }
