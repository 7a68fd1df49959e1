"""The stack of a call test: per line an mg-sim on /tmp/mgN and a line of
one ui-sim on /tmp/.ippuiN, started first (sipua finds its lines by those
sockets), the configuration server, then sipua registered with expiry 0 at
the server 127.0.0.1:5070, where a sipp UAS plays the called side; a sipp
UAC calls sipua at 127.0.0.1:5060.  Everything merges into one Timeline."""
import hashlib
import re
import unittest

from harness import MgSim, Proc, Sipp, SyscfgServer, UiSim, binary, wait_until
from timeline import Timeline, mg_source, sipp_source, ui_source

UA_ADDR = "127.0.0.1:5060"
SERVER_PORT = 5070
UA_ARGS = ("-s", f"127.0.0.1:{SERVER_PORT}", "-u", "100", "-e", "0", "--lport", "5060", "--noalive")
# ui-sim's wait looks for a part of the escaped datagram: the dial tone "dl"
# with its NUL, which "idle" does not end with.
DIAL_TONE = "dl\\0"
# What mg-sim offers by default, as the payload types of an offer.
MG_PAYLOADS = ["0", "8", "18"]


def sdp(*media, addr="127.0.0.1"):
    """An SDP body; each medium is an m= line's value followed by its a= values."""
    lines = ["v=0", f"o=sipp 1 1 IN IP4 {addr}", "s=-", f"c=IN IP4 {addr}", "t=0 0"]
    for m in media:
        lines.append("m=" + m[0])
        lines += ["a=" + a for a in m[1:]]
    return "\r\n".join(lines)


PCMU_OFFER = sdp(("audio 6000 RTP/AVP 0 101", "rtpmap:0 PCMU/8000", "rtpmap:101 telephone-event/8000"))


def uac_keys(**kw):
    """The keys of the uac_* scenarios: the callee's URI, extra headers, SDP, caller."""
    keys = {"uri": f"sip:100@{UA_ADDR}", "hdrs": "X-Flow: 1", "sdp": PCMU_OFFER, "caller": "200",
            "name": "Caller", "to_tag": "", "body": "", "method": "OPTIONS"}
    keys.update(kw)
    return keys


def digest_ok(msg, header, user, password, realm="sipp.test"):
    """Whether the request's credentials in `header` answer a challenge without qop."""
    value = msg.header(header) or ""
    params = dict(re.findall(r'(\w+)="?([^",]*)"?', value))
    ha1 = hashlib.md5(f"{user}:{realm}:{password}".encode()).hexdigest()
    ha2 = hashlib.md5(f"{msg.method}:{params.get('uri', '')}".encode()).hexdigest()
    want = hashlib.md5(f"{ha1}:{params.get('nonce', '')}:{ha2}".encode()).hexdigest()
    return params.get("username") == user and params.get("realm") == realm and params.get("response") == want


class CallStack:
    """sipua with `lines` lines; `mg` maps a line to extra mg-sim options."""

    def __init__(self, lines=4, args=(), keys=None, mg=None, base=UA_ARGS, registered=True):
        self.procs = []
        self.sipps = []
        try:
            self.syscfg = self.keep(SyscfgServer(keys or {}))
            self.mgs = [self.keep(MgSim(f"/tmp/mg{i}", "--rtp-base", str(40000 + 1000 * i), *(mg or {}).get(i, ()),
                                        tag=f"mg-sim{i}")) for i in range(lines)]
            self.ui = self.keep(UiSim([f"/tmp/.ippui{i}" for i in range(lines)]))
            self.ua = self.keep(Proc([binary("sipua"), *base, *args], name="sipua"))
            self.tl = Timeline(ui_source(self.ui), *(mg_source(m, i) for i, m in enumerate(self.mgs)))
            self.wait_ready(registered)
        except BaseException:
            self.stop()
            raise

    def keep(self, p):
        self.procs.append(p)
        return p

    def wait_ready(self, registered):
        for m in self.mgs:
            wait_until(lambda: " HELLO" in m.log() or not self.ua.alive(), 10, f"{m.name}'s hello")
        for i in range(len(self.mgs)):
            # Registered (expiry 0): the line is IDLE.  Otherwise it has its greeting.
            self.ui.wait(i, "SVRD" if registered else "RSIP", timeout=10)
        self.ui.send(0, "SIP_DEBUG 1")  # sipua's side of a failure, in its standard error

    def sipp(self, scenario, port=SERVER_PORT, remote=None, name=None, **kw):
        """A sipp on `port` named `name` in the time line (default the
        scenario's): a UAS (remote None) is bound before this returns."""
        s = self.keep(Sipp(scenario, port, remote=remote, tag=name or scenario, **kw))
        self.sipps.append(s)
        self.tl.add(sipp_source(s))
        return s

    def uac(self, scenario, port=5061, keys=None, fill=None, **kw):
        fill = {"ring_ms": 300, "hold_ms": 500, **(fill or {})}
        return self.sipp(scenario, port=port, remote=UA_ADDR, keys=uac_keys(**(keys or {})), fill=fill, **kw)

    def stop(self):
        for p in reversed(self.procs):
            p.stop()
        self.procs = []

    def report(self):
        err = self.ua.stderr() if hasattr(self, "ua") else ""
        sipps = "\n".join(s.report() for s in self.sipps)
        return f"timeline:\n{self.tl.format()}\n{sipps}\nsipua stderr (end):\n{err[-6000:]}"

    def probe_idle(self, line):
        """The line is IDLE: picking up gives dial tone, hanging up "idle"."""
        self.ui.cmd(f"mark {line}")
        self.ui.send(line, "hd")
        self.ui.wait(line, DIAL_TONE, timeout=3)
        self.ui.send(line, "hu")
        self.ui.wait(line, "idle", timeout=3)

    def assert_clean(self, lines=None):
        """Every line idle and no media session left open in any mg-sim."""
        for i in (range(len(self.mgs)) if lines is None else lines):
            self.probe_idle(i)
        for m in self.mgs:
            wait_until(lambda: not m.open_sessions(), 3, f"{m.name} without open sessions: {m.connections()}")


class CallTest(unittest.TestCase):
    """A test case with a CallStack per test; a failure prints the time line
    and sipua's debug output."""

    def start(self, *args, **kw):
        """A new stack; the one before (a table's previous row) is stopped first."""
        if getattr(self, "stack", None):
            self.stack.stop()
        self.stack = CallStack(*args, **kw)
        self.addCleanup(self.stack.stop)
        self.ui = self.stack.ui
        self.tl = self.stack.tl
        return self.stack

    def finish(self, *sipps, timeout=30):
        """Every sipp ended its scenario successfully."""
        for s in sipps:
            rc = s.finish(timeout)
            self.assertEqual(0, rc, f"{s.name} failed\n{self.stack.report()}")

    def order(self, *steps, timeout=5.0):
        """The steps in their order, waiting for those still to come."""
        try:
            return self.tl.assert_order(*steps, timeout=timeout)
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.stack.report()}") from None

    def pick_up(self, line=0):
        """Off hook; the dial tone comes."""
        self.ui.send(line, "hd")
        self.ui.wait(line, DIAL_TONE)

    def dial(self, number="200", line=0):
        self.pick_up(line)
        self.ui.send(line, number)

    def call_out(self, *sipps, number="200", line=0):
        """Dials, hangs up once connected, and the sipp scenarios run to their end."""
        self.dial(number, line)
        self.tl.wait(f"ua>ui{line} CONNECTED", timeout=10)
        self.ui.send(line, "hu")
        self.finish(*sipps)

    def answer(self, uac, line=0):
        """The line rings, its UI picks up, and the caller's scenario runs to its end."""
        self.ui.wait(line, "rg1")
        self.ui.send(line, "hd")
        self.finish(uac)

    def ui_texts(self, line):
        return [e.text for e in self.tl.events() if e.kind == "ui" and e.sent and e.who == f"ui{line}"]
