"""The fixed sequence of `scripts/demo --script`: each step acts, then waits for
what it expects to see on the timeline; the first step that misses something
ends the run with the list of what it waited for."""
import re
import time

REGISTERED, GREETING = re.compile(r"^SVRD"), "RSIP"
CALL_TEXTS = re.compile(r"^(idle|dial|CONNECTED|rg|ci\(|bz|display|held|retrieved|callstate|music)")
LINES = {"A1": ("A", 0), "A2": ("A", 1), "B": ("B", 0)}


class StepFailed(Exception):
    pass


class Want:
    """One thing a step waits for: an event of `who` (and `kind`) whose text
    matches `pattern` from its start."""

    def __init__(self, who, kind, pattern, told):
        self.who, self.kind, self.rx, self.told = who, kind, re.compile(pattern), told

    def seen(self, e):
        return e.who == self.who and (self.kind is None or e.kind == self.kind) and self.rx.match(e.text)


def line(who, text):
    """The line sends `text` (its start) to its UI."""
    return Want(who, "line", re.escape(text), f"{who} to tell its UI {text!r}")


def ui(who, text):
    """The UI side of the line does `text` (a command, or a ring)."""
    return Want(who, "ui", re.escape(text) + "$", f"{who}'s UI side to do {text!r}")


def mg(who, text):
    return Want(who, "mg", re.escape(text), f"{who}'s media gateway to be told {text!r}")


def sip(src, dst, what, cseq_method=None):
    """A SIP message from `src` to `dst` whose first word is `what` (a method or
    a status code), with a CSeq of `cseq_method` when given."""
    pattern = f"{re.escape(src)} > {re.escape(dst)}  {re.escape(what)}[ ].*"
    if cseq_method:
        pattern += f"CSeq \\d+ {re.escape(cseq_method)}$"
    return Want("SIP", None, pattern, f"{what}" + (f" ({cseq_method})" if cseq_method else "") +
                f" from {src} to {dst}")


class Run:
    def __init__(self, demo):
        self.demo = demo
        self.since = time.time()

    def send(self, who, text):
        side, n = LINES[who]
        self.since = time.time()
        self.demo.ui(side, n, text)

    def expect(self, *wants, timeout=10.0):
        """Waits until every want has been seen since the last command."""
        deadline = time.monotonic() + timeout
        missing = list(wants)
        while True:
            missing = [w for w in missing if not any(e.stamp >= self.since and w.seen(e) for e in self.demo.events)]
            if not missing:
                return
            if time.monotonic() > deadline:
                raise StepFailed(f"waited {timeout:g} s for " + "; ".join(w.told for w in missing))
            self.demo.pump(0.05)

    def wait_exit(self, p, what, timeout):
        deadline = time.monotonic() + timeout
        while p.poll() is None:
            if time.monotonic() > deadline:
                raise StepFailed(f"waited {timeout:g} s for {what} to end")
            self.demo.pump(0.05)
        if p.returncode != 0:
            raise StepFailed(f"{what} ended with status {p.returncode}")

    def last(self, who, rx):
        texts = [e.text for e in self.demo.events if e.who == who and e.kind == "line" and rx.match(e.text)]
        return texts[-1] if texts else None


def register(r):
    r.since = 0  # gateway A may have registered before gateway B started
    r.expect(sip("A", "proxy", "REGISTER"), sip("proxy", "A", "200", "REGISTER"),
             sip("B", "proxy", "REGISTER"), sip("proxy", "B", "200", "REGISTER"),
             line("A1", "SVRD"), line("A2", "SVRD"), line("B", "SVRD"), timeout=20)


def call_200(r):
    r.send("A1", "hd")
    r.expect(line("A1", "dial"))
    r.send("A1", "200")
    r.expect(sip("A", "proxy", "INVITE"), sip("proxy", "B", "INVITE"), line("B", "rg"), ui("B", "ring 2"),
             ui("B", "hd"), sip("B", "proxy", "200", "INVITE"), sip("A", "proxy", "ACK"),
             line("A1", "CONNECTED"), mg("A1", "enabled channel"), mg("B", "enabled channel"), timeout=15)


def hold(r):
    r.send("A1", ":hold")
    r.expect(sip("A", "proxy", "INVITE"), sip("proxy", "A", "200", "INVITE"), line("A1", "display HOLDING"),
             line("B", "held"))


def retrieve(r):
    r.send("A1", ":hold")
    r.expect(sip("A", "proxy", "INVITE"), sip("proxy", "A", "200", "INVITE"), line("A1", "callstate 200"),
             line("B", "retrieved"))


def hang_up(r):
    r.send("A1", "hu")
    r.expect(line("A1", "idle"), sip("A", "proxy", "BYE"), sip("proxy", "A", "200", "BYE"), ui("B", "hu"),
             line("B", "idle"), mg("A1", "closed channel"), mg("B", "closed channel"))


def transfer(r):
    r.send("A1", ":transfer")
    r.expect(sip("A", "proxy", "INVITE"), line("A1", "dial"), line("B", "held"))
    r.send("A1", "300")
    r.expect(line("A1", "display HANGUP FOR BLNDXFR"))
    r.send("A1", "hu")  # within the 2 s that make it a blind transfer
    r.expect(line("A1", "idle"), sip("A", "proxy", "REFER"), sip("proxy", "B", "REFER"),
             sip("B", "proxy", "202", "REFER"), sip("B", "proxy", "INVITE"), sip("proxy", "B", "200", "INVITE"),
             sip("B", "proxy", "NOTIFY"), sip("A", "proxy", "200", "NOTIFY"), sip("A", "proxy", "BYE"),
             line("B", "retrieved"), mg("A1", "closed channel"), timeout=15)


def b_hangs_up(r):
    r.expect(ui("B", "hu"), sip("B", "proxy", "BYE"), sip("proxy", "B", "200", "BYE"), line("B", "idle"),
             mg("B", "closed channel"), timeout=30)


def sipp_calls(r):
    r.since = time.time()
    r.call = r.demo.call_me()
    r.expect(sip("proxy", "A", "INVITE"), line("A1", "rg"), timeout=10)
    r.send("A1", "hd")
    r.expect(line("A1", "CONNECTED"), sip("A", "proxy", "200", "INVITE"), sip("proxy", "A", "ACK"),
             mg("A1", "enabled channel"))


def sipp_hung_up(r):
    r.send("A1", "hu")
    r.expect(line("A1", "idle"), sip("A", "proxy", "BYE"), sip("proxy", "A", "200", "BYE"),
             mg("A1", "closed channel"))
    r.wait_exit(r.call, "sipp's call", 10)


def all_idle(r):
    problems = []
    for who in LINES:
        registration = r.last(who, re.compile(f"^({REGISTERED.pattern}|{GREETING})"))
        if not registration or not REGISTERED.match(registration):
            problems.append(f"{who}'s last registration text is {registration!r}")
        state = r.last(who, CALL_TEXTS)
        if state not in (None, "idle"):
            problems.append(f"{who}'s last call text is {state!r}, not 'idle'")
        opened = sum(e.who == who and e.kind == "mg" and e.text.startswith("opened") for e in r.demo.events)
        closed = sum(e.who == who and e.kind == "mg" and e.text.startswith("closed") for e in r.demo.events)
        if opened != closed:
            problems.append(f"{who}'s media gateway has {opened} channels opened and {closed} closed")
    if problems:
        raise StepFailed("; ".join(problems))
    # The registrar still finds every account, and its gateway answers.
    for user, gateway in (("100", "A"), ("101", "A"), ("200", "B")):
        r.since = time.time()
        probe = r.demo.probe(user)
        r.expect(sip("proxy", gateway, "OPTIONS"), sip(gateway, "proxy", "200", "OPTIONS"), timeout=8)
        r.wait_exit(probe, f"sipp's OPTIONS to {user}", 5)


STEPS = [
    ("both gateways register 100, 101 and 200", register),
    ("line 1 calls 200; gateway B answers after two rings", call_200),
    ("line 1 holds the call", hold),
    ("line 1 takes the call back", retrieve),
    ("line 1 hangs up", hang_up),
    ("line 1 calls 200 again", call_200),
    ("line 1 transfers the call blind to 300; gateway B follows the REFER", transfer),
    ("gateway B hangs up on sipp after its 20 seconds", b_hangs_up),
    ("sipp calls 100 and line 1 answers", sipp_calls),
    ("line 1 hangs up on sipp", sipp_hung_up),
    ("every line is idle and registered", all_idle),
]


def play(demo):
    r = Run(demo)
    for i, (name, act) in enumerate(STEPS, 1):
        demo.say(f"step {i}/{len(STEPS)}: {name}")
        began = time.monotonic()
        r.since = time.time()
        try:
            act(r)
        except StepFailed as f:
            demo.outcome = f"step {i} failed: {name}: {f}"
            demo.say(demo.outcome)
            return 1
        demo.say(f"step {i} passed ({time.monotonic() - began:.1f} s)")
    demo.say(f"all {len(STEPS)} steps passed")
    return 0
