#!/usr/bin/env python3
"""gen_corpus.py [COUNT] [SEED] > corpus: SIP messages for the printer comparison.

Writes COUNT messages (default 30000), each as its byte length in decimal, a
newline and the bytes.  Most messages are well-formed requests and responses
with the variety real peers send: every header the parser knows and their
compact forms, several Vias, quoted and token display names, escapes, IPv6
hosts, URI parameters and URI headers, credentials and challenges, single and
multipart bodies, LF-only line ends and folded lines.  A share of them carries
odd values (empty elements, unbalanced quotes, bad ports, duplicate headers)
and a share is damaged at random (bytes cut, doubled, replaced), so that the
refusal paths are compared too.  The same COUNT and SEED always give the same
corpus.
"""
import random
import sys

count = int(sys.argv[1]) if len(sys.argv) > 1 else 30000
rnd = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 4475)
odd_rate = 0.0  # set per message


def pick(*items):
    return rnd.choice(items)


def odd(normal, *strange):
    """normal, or (at the message's odd rate) one of the strange values."""
    return rnd.choice(strange) if rnd.random() < odd_rate else normal


def token(n=None):
    alphabet = "abcdefghijklmnopqrstuvwxyz0123456789-._~"
    return "".join(rnd.choice(alphabet) for _ in range(n or rnd.randint(1, 12)))


def number():
    return str(rnd.randint(0, 99999))


def host():
    return pick("example.com", "192.0.2.%d" % rnd.randint(1, 254), "gw1.example.net", token() + ".example.org",
                "[2001:db8::%x]" % rnd.randint(1, 0xffff), "10.0.0.1", "[fe80::1]", "h")


def port():
    return pick("", "", ":5060", ":%d" % rnd.randint(1, 65535)) + odd("", ":1234567", ": 5062", ":")


def escaped(text):
    out = ""
    for c in text:
        r = rnd.random()
        out += "%%%02X" % ord(c) if r < 0.1 else ("%%%02x" % ord(c) if r < 0.13 else c)
    return out


def user():
    return pick("alice", "bob", "+15551234567", "1000", token(), escaped(token())) + \
        odd("", escaped(" b@c"), "#3", ";x=1", "%25", "%00", "%zz", "%")


def uri_params():
    out = ""
    for _ in range(pick(0, 0, 1, 1, 2, 3)):
        out += pick(";transport=udp", ";lr", ";user=phone", ";maddr=" + host(), ";ttl=%d" % rnd.randint(0, 255),
                    ";" + token() + "=" + escaped(token()))
    return out + odd("", ";a=", ";=x", ";x", ";a=%41", ";;b")


def uri_headers():
    if rnd.random() < 0.85:
        return ""
    pairs = [pick("Replaces=abc%40host%3Bto-tag%3D1%3Bfrom-tag%3D2", "X=%3E%2C%3Csip:evil@6.6.6.6%3E",
                  "Subject=x%20y", "X=100%25", "a=1", "Route=%3Csip:p.example.com%3E", "%52eplaces=x",
                  token() + "=" + escaped(token()), "Subject=hi%0D%0AX-Injected:%20yes")
             for _ in range(rnd.randint(1, 3))]
    return "?" + "&".join(pairs) + odd("", "&b=", "&c", "&=x")


def uri():
    scheme = odd(pick("sip", "sip", "sip", "sips", "SIP"), "tel", "im", "Sip", "x")
    if scheme in ("tel", "im", "x"):
        return scheme + ":" + pick("+123", "x", "+1-555-0100;phone-context=example.com", token())
    info = ""
    if rnd.random() < 0.8:
        info = user()
        if rnd.random() < 0.05:
            info += ":" + pick("secret", escaped("p@ss"))
        info += "@"
    return scheme + ":" + info + host() + port() + uri_params() + uri_headers()


def display():
    return pick("", "", "", "\"Alice Smith\" ", "Bob ", "\"Doe, John\" ", "\"+1 555 123 4567\" ") + \
        odd("", "\"esc \\\" q\" ", "\"a<b\" ", "\"\" ", "Bob", "tok en ", "\"unclosed ")


def header_params():
    out = ""
    for _ in range(pick(0, 1, 1, 2)):
        out += pick(";tag=" + token(), ";expires=3600", ";lr", ";q=0.5", ";" + token() + "=" + token())
    return out + odd("", ";tag=", "; tag = x ", ";a=b c", ";expires=,x", ";x=\"q;y\"", ";tag=;x", ";")


def name_addr():
    if rnd.random() < 0.1:
        return uri() + header_params()
    return display() + "<" + uri() + ">" + header_params()


def via():
    return ("SIP/" + odd("2.0", "3.0", " 2.0 ", "") + "/" + odd(pick("UDP", "UDP", "TCP", "TLS"), "udp", " UDP", "") +
            " " + host() + port() + pick(";branch=z9hG4bK" + token(), ";branch=z9hG4bK" + token(), ";branch=" + token()) +
            pick("", ";rport", ";received=192.0.2.1", ";rport=5060;received=10.0.0.9", ";maddr=239.1.1.1;ttl=1") +
            odd("", " (comment)", " ()", " (x", ";branch=", ";;"))


def credentials():
    fields = ["username=\"%s\"" % token(), "realm=\"%s\"" % pick("example.com", "a,b"),
              "nonce=\"%s\"" % token(20), "uri=\"sip:%s\"" % host(), "response=\"%s\"" % token(32),
              pick("algorithm=MD5", "algorithm=md5"), "cnonce=\"%s\"" % token(8),
              pick("qop=auth", "qop=auth-int"), "nc=%08x" % rnd.randint(0, 99)]
    if rnd.random() < 0.3:
        rnd.shuffle(fields)
    fields = fields[:rnd.randint(2, len(fields))]
    fields.append(odd("opaque=\"%s\"" % token(), "opaque=\"\"", "x=1", "unknown=\"a,b\"", "y=\"open", "algorithm="))
    return odd("Digest", "digest", "Basic", "Digest ") + " " + odd(", ", ",", " , ").join(fields)


def challenge():
    fields = ["realm=\"%s\"" % token(), "nonce=\"%s\"" % token(16), pick("algorithm=MD5", "stale=FALSE"),
              pick("qop=\"auth,auth-int\"", "qop=\"auth\""),
              pick("opaque=\"\"", "opaque=\"%s\"" % token(), "domain=\"sip:%s\"" % host(), "x=1")]
    rnd.shuffle(fields)
    return "Digest " + ", ".join(fields[:rnd.randint(2, len(fields))])


def sdp():
    lines = ["v=0", "o=- %s %s IN IP4 192.0.2.10" % (number(), number()), "s=-", "c=IN IP4 192.0.2.10", "t=0 0",
             "m=audio %s RTP/AVP 0 8 101" % number(), "a=rtpmap:0 PCMU/8000", "a=sendrecv"]
    return "\r\n".join(lines[:rnd.randint(2, len(lines))]) + "\r\n"


# Headers that may stand once, and those of lists and extensions.
single = {"Call-ID", "CSeq", "Content-Length", "Content-Type", "Mime-Version"}
extra_pool = [
    lambda: ("Contact", pick(name_addr(), name_addr() + ", " + name_addr(), "*", "\"a, b\" <sip:x@h>")),
    lambda: ("m", name_addr()), lambda: ("Route", name_addr()), lambda: ("Record-Route", name_addr()),
    lambda: ("Max-Forwards", "70"), lambda: ("User-Agent", "Example/1.0 (x, y)"),
    lambda: ("Allow", pick("INVITE, ACK, BYE, CANCEL, OPTIONS", "INVITE,ACK", "INVITE")),
    lambda: ("Supported", pick("a,b", "replaces, timer", "100rel")),
    lambda: ("Content-Type", pick("application/sdp", "text/plain;charset=utf-8", "a/b; x=1")),
    lambda: ("c", "application/sdp"), lambda: ("Content-Encoding", pick("gzip", "gzip, deflate")),
    lambda: ("e", "gzip"), lambda: ("Mime-Version", "1.0"), lambda: ("Accept", "application/sdp, text/plain;q=1"),
    lambda: ("Accept-Encoding", "gzip;q=1, identity"), lambda: ("Accept-Language", "en, de;q=0.5"),
    lambda: ("Alert-Info", pick("<http://x/ring>", "<http://y>;appearance=2")),
    lambda: ("Call-Info", "<http://x/icon>;purpose=icon, <http://y>"), lambda: ("Error-Info", "<sip:e@h>"),
    lambda: ("Authorization", credentials()), lambda: ("Proxy-Authorization", credentials()),
    lambda: ("WWW-Authenticate", challenge()), lambda: ("Proxy-Authenticate", challenge()),
    lambda: ("Date", "Sat, 13 Nov 2010 23:29:00 GMT"), lambda: ("Expires", pick("3600", "0")),
    lambda: ("Subject", "a, b"), lambda: ("X-" + token(), token()), lambda: (token(), token() + ", " + token()),
    lambda: ("Event", "refer"), lambda: ("Refer-To", "<" + uri() + ">"),
]
odd_pool = [
    lambda: ("Allow", pick(",INVITE", "A,,B", "INVITE, x", "")), lambda: ("Content-Type", pick("noslash", "a/")),
    lambda: ("Alert-Info", "no-brackets"), lambda: (token(), pick("", " ", "a, b,, c")),
    lambda: ("Content-Length", pick("x", "-1", "99999", "3")), lambda: ("l", number()),
    lambda: ("CSeq", pick("1 ", "nospace", "0009 BYE")), lambda: ("Call-ID", pick("@a", "a@", "a@b@c")),
    lambda: ("From", name_addr()), lambda: ("Max-Forwards", "x"), lambda: ("Via", via() + ",," + via()),
]


def message():
    if rnd.random() < 0.35:
        start = "SIP/2.0 " + odd(pick("200 OK", "100 Trying", "180 Ringing", "401 Unauthorized", "486 Busy Here"),
                                 "200 ", "999 Odd", "20 x", "200")
    else:
        start = odd(pick("INVITE", "ACK", "BYE", "REGISTER", "OPTIONS", "NOTIFY", "MESSAGE"), "RE%47IST%45R", "x y") + \
            " " + uri() + " " + odd("SIP/2.0", "SIP/7.0", "")
    hs = [("Via", via()) for _ in range(pick(1, 1, 1, 2, 3))]
    hs += [(pick("From", "f"), name_addr()), (pick("To", "To", "t"), name_addr()),
           (pick("Call-ID", "Call-ID", "i"), token(16) + pick("@" + host(), "")),
           ("CSeq", number() + " " + pick("INVITE", "REGISTER", "OPTIONS", "ACK"))]
    if rnd.random() < 0.5:
        hs.append(("v", via() + ", " + via()))
    present = {n for n, _ in hs}
    for _ in range(rnd.randint(0, 8)):
        name, value = rnd.choice(extra_pool)()
        if name in single and name in present:
            continue
        present.add(name)
        hs.append((name, value))
    for _ in range(rnd.randint(0, 3) if rnd.random() < odd_rate * 2 else 0):
        hs.append(rnd.choice(odd_pool)())
    hs = [h for h in hs if rnd.random() >= odd_rate / 4]
    if rnd.random() < 0.5:
        rnd.shuffle(hs)
    eol = "\n" if rnd.random() < 0.1 else "\r\n"
    text = start + eol
    for name, value in hs:
        if rnd.random() < 0.05:
            name = "".join(c.upper() if rnd.random() < 0.5 else c.lower() for c in name)
        sep = odd(": ", ":", " : ", ":  ", "\t:\t")
        if rnd.random() < 0.03 and " " in value:
            value = value.replace(" ", eol + pick(" ", "\t", "  "), 1)  # folded
        text += name + sep + value + eol
    body = ""
    kind = rnd.random()
    if kind < 0.25:
        body = sdp()
        if "Content-Type" not in present and "c" not in present:
            text += "Content-Type: application/sdp" + eol
    elif kind < 0.30:
        if "Content-Type" not in present and "c" not in present:
            text += "Content-Type: multipart/mixed;boundary=xyz" + eol
        body = ("--xyz\r\nContent-Type: text/plain\r\n\r\nHello\r\n--xyz\r\nContent-Type: application/x\r\n"
                "X-A: 1\r\n\r\nWorld\r\n--xyz--\r\n")
        body = odd(body, "--xyz--xyz--: a\r\n\r\nbody\r\n", "--xyz--xyz--\r\n", "--xyz\r\nBad part\r\n\r\nx\r\n")
    text += eol + body
    data = text.encode("latin-1")
    if rnd.random() < 0.12:
        data = bytearray(data)
        for _ in range(rnd.randint(1, 3)):
            at = rnd.randrange(len(data) + 1)
            r = rnd.random()
            if r < 0.4 and at < len(data):
                del data[at]
            elif r < 0.7:
                data[at:at] = bytes([rnd.choice(b"\r\n \t:;,<>\"@%?&=\x00")])
            elif at < len(data):
                data[at] = rnd.randrange(256)
        data = bytes(data)
    return data


out = sys.stdout.buffer
for _ in range(count):
    odd_rate = pick(0.0, 0.0, 0.0, 0.05, 0.1, 0.3)
    data = message()
    out.write(b"%d\n" % len(data))
    out.write(data)
