"""One time line of a flow, merged from what the peers of sipua saw: ui-sim's
and mg-sim's wall-clock-stamped logs and sipp's -trace_msg files (or a
capture of the loopback).  A test asserts the order of UI texts, gateway
requests and SIP messages with steps written from sipua's side:

    "ui0>ua hd"        line 0's UI sent the command hd
    "ua>ui0 dial"      sipua sent line 0's UI the text dial (whole text, regex)
    "ua>mg0 OPEN"      sipua sent mg-sim 0 a request; regex on "KIND fields..."
    "ua>mg0 closed"    a connection of mg-sim 0 ended (also "accept")
    "ua>sip INVITE"    sipua sent a SIP message; regex on its first line
    "sip>ua 180"       sipua received one; three digits stand for "SIP/2.0 180"

"ui*" and "mg*" take any line; "sip" any SIP peer, or a peer's own name
("ua>uas2 INVITE").  A set of steps may come in any order among themselves."""
import re
import time

from harness import sipp_trace


class SipMsg:
    """One SIP message as text: start line, headers, body."""

    COMPACT = {"v": "via", "f": "from", "t": "to", "i": "call-id", "m": "contact", "c": "content-type",
               "l": "content-length", "e": "content-encoding", "s": "subject", "k": "supported"}

    def __init__(self, text):
        self.text = text
        head, _, self.body = text.replace("\r\n", "\n").partition("\n\n")
        lines = head.split("\n")
        self.first = lines[0].strip()
        self.fields = []
        for line in lines[1:]:
            if line[:1] in (" ", "\t") and self.fields:
                name, value = self.fields[-1]
                self.fields[-1] = (name, value + " " + line.strip())
            elif ":" in line:
                name, value = line.split(":", 1)
                name = name.strip().lower()
                self.fields.append((self.COMPACT.get(name, name), value.strip()))

    @property
    def status(self):
        m = re.match(r"SIP/2\.0 (\d{3})", self.first)
        return int(m.group(1)) if m else None

    @property
    def method(self):
        return None if self.status else self.first.split(" ", 1)[0]

    def headers(self, name):
        return [v for n, v in self.fields if n == name.lower()]

    def header(self, name):
        values = self.headers(name)
        return values[0] if values else None

    def tag(self, name):
        m = re.search(r";\s*tag=([^;>\s]+)", self.header(name) or "")
        return m.group(1) if m else None

    def cseq(self):
        number, _, method = (self.header("cseq") or "").partition(" ")
        return number, method.strip()

    def sdp(self):
        return Sdp(self.body) if self.body.strip() else None


class Sdp:
    """The lines of an SDP body that the tests look at."""

    def __init__(self, text):
        self.lines = [l.strip() for l in text.replace("\r\n", "\n").split("\n") if l.strip()]
        self.connection = None
        self.media = []  # dicts: type, port, proto, formats, attrs (list of "name:value"), connection
        for line in self.lines:
            kind, _, value = line.partition("=")
            if kind == "m":
                parts = value.split()
                self.media.append({"type": parts[0], "port": int(parts[1]), "proto": parts[2],
                                   "formats": parts[3:], "attrs": [], "connection": None})
            elif kind == "c":
                addr = value.split()[-1]
                if self.media:
                    self.media[-1]["connection"] = addr
                else:
                    self.connection = addr
            elif kind == "a" and self.media:
                self.media[-1]["attrs"].append(value)

    def endpoint(self, index=0):
        """The address and port of media section `index`."""
        m = self.media[index]
        return m["connection"] or self.connection, m["port"]


class Event:
    def __init__(self, t, kind, who, sent, text, msg=None):
        self.t = t
        self.kind = kind      # "ui", "mg" or "sip"
        self.who = who        # "ui0", "mg2", or the SIP peer's name
        self.sent = sent      # True: sipua sent it
        self.text = text      # UI text, gateway request, or the SIP start line
        self.msg = msg        # SipMsg for SIP events

    def __str__(self):
        arrow = f"ua>{self.who}" if self.sent else f"{self.who}>ua"
        return f"{arrow} {self.text}"


STEP = re.compile(r"^(ua|ui[0-9*]+|mg[0-9*]+|[\w-]+)>(ua|ui[0-9*]+|mg[0-9*]+|[\w-]+)(?: (.*))?$", re.S)


def parse_step(step):
    m = STEP.match(step)
    if not m or "ua" not in (m.group(1), m.group(2)):
        raise ValueError(f"bad step {step!r}")
    sent = m.group(1) == "ua"
    who = m.group(2) if sent else m.group(1)
    pattern = m.group(3) or ""
    if who.startswith("ui"):
        kind = "ui"
        rx = re.compile(pattern, re.S)
        match = rx.fullmatch
    elif who.startswith("mg"):
        kind = "mg"
        match = re.compile(pattern).match
    else:
        kind = "sip"
        if re.fullmatch(r"\d{3}", pattern):
            pattern = "SIP/2.0 " + pattern
        match = re.compile(pattern).match
    line = who[2:] if kind in ("ui", "mg") else who

    def test(ev):
        if ev.kind != kind or ev.sent != sent:
            return False
        if kind in ("ui", "mg"):
            if line != "*" and ev.who != kind + line:
                return False
        elif line != "sip" and ev.who != line:
            return False
        return match(ev.text) is not None
    return test


class Timeline:
    """Events of several sources, each a callable giving (t, kind, who, sent, text, msg) tuples."""

    def __init__(self, *sources):
        self.sources = list(sources)

    def add(self, source):
        self.sources.append(source)

    def events(self):
        evs = [Event(*e) for src in self.sources for e in src()]
        evs.sort(key=lambda e: e.t)  # stable: a source keeps its own order
        return evs

    def find(self, step, events=None):
        test = parse_step(step)
        return [e for e in (events if events is not None else self.events()) if test(e)]

    def count(self, step):
        return len(self.find(step))

    def wait(self, step, n=1, timeout=5.0):
        """The n-th event matching the step, once there is one."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.find(step)
            if len(found) >= n:
                return found[n - 1]
            if time.monotonic() > deadline:
                raise AssertionError(f"no {step!r} (#{n}) within {timeout}s:\n{self.format()}")
            time.sleep(0.02)

    def assert_order(self, *steps, events=None, timeout=0.0):
        """Each step (or set of steps, in any order) after the one before; the
        events matched, in step order (a set's in its sorted order).  With a
        time-out, events that have yet to come are waited for."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                return self._match_order(steps, events if events is not None else self.events())
            except AssertionError:
                if events is not None or time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def _match_order(self, steps, evs):
        pos = 0
        matched = []
        for step in steps:
            group = sorted(step) if isinstance(step, (set, frozenset)) else [step]
            last = pos - 1
            used = set()
            for s in group:
                test = parse_step(s)
                idx = next((i for i in range(pos, len(evs)) if i not in used and test(evs[i])), None)
                if idx is None:
                    raise AssertionError(f"no {s!r} after {matched[-1] if matched else 'the start'}:\n"
                                         + self.format(evs, mark=pos))
                used.add(idx)
                matched.append(evs[idx])
                last = max(last, idx)
            pos = last + 1
        return matched

    def format(self, events=None, mark=None):
        evs = events if events is not None else self.events()
        if not evs:
            return "  (no events)"
        t0 = evs[0].t
        out = []
        for i, e in enumerate(evs):
            if i == mark:
                out.append("  ---- (searched from here)")
            out.append(f"  {e.t - t0:+8.3f} {e}")
        return "\n".join(out)


def ui_source(uisim):
    """ui-sim's log: "STAMP N recv TEXT" (from sipua) and "STAMP N send TEXT"."""
    def read():
        for line in uisim.log().splitlines():
            parts = line.split(" ", 3)
            if len(parts) < 3 or parts[1] == "-":
                continue
            what = parts[2]
            text = parts[3] if len(parts) > 3 else ""
            if what == "recv":
                yield float(parts[0]), "ui", "ui" + parts[1], True, text[:-2] if text.endswith("\\0") else text, None
            elif what in ("send", "send-other"):
                yield float(parts[0]), "ui", "ui" + parts[1], False, text, None
    return read


def mg_source(mgsim, line):
    """mg-sim's log: what happened on its connections ("accept", "closed") and
    every request, "STAMP CONN KIND ..."."""
    def read():
        for stamp, conn, text in mgsim.records():
            if conn is not None:
                yield stamp, "mg", f"mg{line}", True, text, None
    return read


def sipp_source(sipp):
    """A sipp peer's view (its -trace_msg file): what it received sipua sent."""
    def read():
        for stamp, by_sipp, text in sipp_trace(sipp.trace_path):
            msg = SipMsg(text.rstrip("\n") + "\n")  # the trace's blank lines are not the message's
            yield stamp, "sip", sipp.name, not by_sipp, msg.first, msg
    return read


def capture_source(capture, port=5060):
    """Datagrams to and from sipua's SIP port on the loopback."""
    def read():
        for stamp, src, dst, data in capture.datagrams():
            if port not in (src[1], dst[1]):
                continue
            msg = SipMsg(data.decode(errors="replace"))
            peer = dst if src[1] == port else src
            yield stamp, "sip", f"udp{peer[1]}", src[1] == port, msg.first, msg
    return read

