"""Load of calls on the real sipua (optimised build), observed from outside.

Run under tests/netns-run (own network and /tmp):

    tests/netns-run python3 bench/call_load.py --build build/bench --duration 150

Four lines, each with its mg-sim and a line of one ui-sim, sipua registered
with expiry 0.  For the warm-up and then the measured time sipp UACs call
the four lines at steady rates, while a driver plays the four UI sides: it
dials out through idle lines to a sipp UAS, hangs up after a while, answers
most incoming calls after a random delay and refuses or ignores the others
(it follows ui-sim's log and commands through its control socket).  Besides
the plain callers (load_uac.xml) come callers that hold and retrieve the
call, after which the line holds and retrieves it too (load_hold_uac.xml),
callers that REFER the line to the UAS, the line being the transferee
(load_refer_uac.xml), and callers without line choice, which wait when every
line is busy (load_wait_uac.xml): the driver takes a waiting call with a
flash when the line's call can be held, and takes the held or waiting call
back with a flash when the call it talks on ends.  Every sipp loses a few per
cent of its messages.

It prints the calls attempted, answered and failed by reason per kind of
caller, the re-INVITEs, REFERs and NOTIFY reports of their calls, and the
holds, retrieves and take-backs the lines saw, and fails when,
after the traffic and the transaction timers, a line is not idle, a media
session is still open in an mg-sim, sipua still sends anything on the wire
(it runs without keep-alive), or its resident memory grew by more than the
allowance over the largest it reached in the warm-up."""
import argparse
import collections
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)

LINES = 4
UA_PORT = 5060
UAS_PORT = 5070
UAC_PORT = 5061
# The other callers: scenario, sipp port, calling-number digit, and whether
# the call names its line.
CALLERS = {"plain": ("load_uac", UAC_PORT, "2", True), "hold": ("load_hold_uac", 5062, "3", True),
           "refer": ("load_refer_uac", 5063, "4", True), "wait": ("load_wait_uac", 5064, "6", False)}
KIND_OF_DIGIT = {digit: kind for kind, (_, _, digit, _) in CALLERS.items()}
DIALLED = "200"  # the lines' own calls, to the UAS


def kind_of(number):
    """The kind of a call from its remote number: "out" for the lines' own calls."""
    return "out" if number == DIALLED else KIND_OF_DIGIT.get(number[:1], "plain")

# A driver's expectation (a flash or :hold it sent) older than this is dropped.
EXPECT_S = 5
UA_ARGS = ("-s", f"127.0.0.1:{UAS_PORT}", "-u", "100", "-e", "0", "--lport", str(UA_PORT), "--noalive")
# The shortest transaction and call timers the configuration accepts.
KEYS = {"NON_INVITE_TS_EXP": "2", "INVITE_TS_EXP": "5", "UNANSWER_EXP": "32"}
# After the traffic: the longest a call or transaction may still run (a call
# left ringing: 32 s to its 408, whose retransmissions last 32 s more).
SETTLE_MAX_S = 75
QUIET_S = 6


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        m = re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M)
    return int(m.group(1)) if m else 0


class LineDriver:
    """The UI side of one line, from the texts sipua sends it."""

    def __init__(self, n, ui, stats, rng):
        self.n = n
        self.ui = ui
        self.stats = stats
        self.rng = rng
        self.state = "idle"
        self.call = None        # the call on the line: direction, answered, the last display text
        self.due = None         # (time, command) to send
        self.since = time.monotonic()
        self.last = collections.deque(maxlen=12)
        self.dialling = True
        self.stuck = []  # (state, last texts) of every hang-up for lack of progress
        self.pending_first = None  # number of the first call set aside, from the pending texts
        self.reinvitable = False   # the peer of the current call takes re-INVITEs now
        self.expect = None         # (what, time): the answer awaited to a flash or :hold
        self.kind = None           # kind of the call the line talks on

    def expecting(self, what):
        return self.expect and self.expect[0] == what and time.monotonic() - self.expect[1] < EXPECT_S

    def later(self, low, high, command):
        self.due = (time.monotonic() + self.rng.uniform(low, high), command)

    def enter(self, state):
        self.state = state
        self.since = time.monotonic()

    def end_call(self):
        c = self.call
        self.call = None
        if c and c["out"] and not c["answered"]:
            self.stats["out_failed " + (c["reason"] or ("abandoned" if c["abandoned"] else "hung up"))] += 1

    def talking(self, kind, taken_back=False):
        """The line talks on a call of `kind`: who ends it, and whether it may be held."""
        self.enter("connected")
        self.kind = kind
        # Our own calls' UAS takes re-INVITEs while talking; a caller that
        # holds, only once it retrieved the call (`retrieved`).
        self.reinvitable = kind == "out"
        if kind == "out" or (taken_back and kind == "hold"):
            self.later(0.5, 3.0, "hu")
        elif kind == "refer":
            # Before, during or after the transfer the caller asks for.
            self.later(2.5, 8.0, "hu")
        else:
            self.due = None  # the caller ends it

    def text(self, t):
        self.last.append(t)
        if t == "idle":
            self.end_call()
            self.enter("idle")
            self.due = None
            self.reinvitable = False
            self.expect = None
            if self.dialling:
                self.later(0.5, 3.0, "hd")
        elif t.startswith("ci("):
            self.call = {"out": False, "answered": False, "reason": None, "abandoned": False,
                         "kind": kind_of(t[3:].split(",", 1)[0])}
        elif t.startswith("rg"):
            self.enter("ringing")
            self.due = None
            if not self.dialling:
                return  # after the traffic calls are left to their callers
            r = self.rng.random()
            if r < 0.75:
                self.stats["in_answer"] += 1
                self.later(0.2, 1.5, "hd")
            elif r < 0.9:
                self.stats["in_refuse"] += 1
                self.later(0.2, 1.0, self.rng.choice(["hu", "hu 486", "hu 603", "DND"]))
            else:
                self.stats["in_ignore"] += 1  # the caller gives up
        elif t == "dl" and not self.call:
            self.enter("dial")
            self.call = {"out": True, "answered": False, "reason": None, "abandoned": False, "kind": "out"}
            self.stats["out_attempted"] += 1
            self.due = (time.monotonic(), DIALLED)
        elif t == "wt":
            self.enter("ringback")
            if self.call and self.rng.random() < 0.1:
                self.call["abandoned"] = True
                self.later(0.1, 1.0, "hu")
        elif t == "display HOLDING":
            self.enter("holding")
            self.stats["held by the line"] += 1
            self.expect = ("retrieve", time.monotonic())
            self.later(0.5, 1.5, ":hold")
        elif t.startswith("display ") and not t.startswith("display CONNECTING") and self.call:
            self.call["reason"] = t[8:]
        elif t == "CONNECTED":
            if self.call:
                self.call["answered"] = True
                if self.call["out"]:
                    self.stats["out_answered"] += 1
                self.talking(self.call["kind"])
            else:
                self.talking("plain")
        elif t == "held":
            self.stats["held by the caller"] += 1
        elif t == "retrieved":
            self.stats["retrieved by the caller"] += 1
            if self.kind == "hold":
                # The caller waits for our re-INVITEs now: hold it in turn.
                self.reinvitable = True
                if self.dialling and self.rng.random() < 0.7:
                    self.expect = ("hold", time.monotonic())
                    self.later(0.3, 1.0, ":hold")
        elif t.startswith("callstate "):
            number = t[10:].split(",", 1)[0]
            if self.expecting("retrieve"):
                self.stats["retrieved by the line"] += 1
                self.enter("connected")
            elif self.expecting("switch"):
                # The flash held the call and answered the waiting one.
                self.stats["waiting calls taken by a flash"] += 1
                self.talking(kind_of(number))
            elif self.expecting("takeback"):
                self.stats["calls taken back after a call's end"] += 1
                self.talking(kind_of(number), taken_back=True)
            else:
                return
            self.expect = None
        elif t.startswith("SCRI"):
            m = re.match(r"SCRI (\S+) pending", t)
            self.pending_first = m.group(1) if m else None
            # A call left aside on an idle line is taken back (its peer may
            # never end it), also after the traffic.
            if m and self.state == "idle":
                self.expect = ("takeback", time.monotonic())
                self.later(0.3, 1.5, ":retrieve")
                return
            # A waiting call (never one of ours) is taken with a flash that
            # holds the current call, when its peer takes the re-INVITE.
            if (m and self.state == "connected" and self.reinvitable and self.dialling and not self.expect
                    and kind_of(self.pending_first) != "out" and self.rng.random() < 0.8):
                self.expect = ("switch", time.monotonic())
                self.later(0.2, 0.8, "hf")
        elif t == "bz":
            # A failure, or the remote ended the call: take a call set aside
            # back, or hang up.
            self.enter("ended")
            self.reinvitable = False
            if self.pending_first and self.dialling and self.rng.random() < 0.8:
                self.expect = ("takeback", time.monotonic())
                self.later(0.3, 1.0, "hf")
            else:
                self.expect = None
                self.later(0.1, 0.5, "hu")

    def tick(self, now):
        if self.due and now >= self.due[0]:
            command = self.due[1]
            self.due = None
            if command == "hd" and self.state == "idle" and not self.dialling:
                return
            self.ui.send(self.n, command)
        elif self.state != "idle" and now - self.since > 45 and not self.due:
            # No progress for long: hang up, and count it.
            self.stats["stuck lines hung up"] += 1
            self.stuck.append((self.state, list(self.last)))
            self.since = now
            self.ui.send(self.n, "hu")


class Driver(threading.Thread):
    def __init__(self, ui, seed):
        super().__init__(daemon=True)
        self.ui = ui
        self.stats = collections.Counter()
        rng = random.Random(seed)
        self.lines = [LineDriver(n, ui, self.stats, rng) for n in range(LINES)]
        self.running = True
        self.pos = 0
        self.lock = threading.Lock()

    def stop_traffic(self):
        with self.lock:
            for ld in self.lines:
                ld.dialling = False

    def run(self):
        with self.lock:
            for ld in self.lines:
                ld.later(0.2, 2.0, "hd")
        while self.running:
            with open(self.ui.log_path) as f:
                f.seek(self.pos)
                chunk = f.read()
            cut = chunk.rfind("\n") + 1
            self.pos += len(chunk[:cut].encode())
            with self.lock:
                for line in chunk[:cut].splitlines():
                    parts = line.split(" ", 3)
                    if len(parts) == 4 and parts[2] == "recv" and parts[1].isdigit():
                        text = parts[3][:-2] if parts[3].endswith("\\0") else parts[3]
                        self.lines[int(parts[1])].text(text)
                now = time.monotonic()
                for ld in self.lines:
                    ld.tick(now)
            time.sleep(0.02)

    def all_idle(self):
        with self.lock:
            return all(ld.state == "idle" and not ld.due for ld in self.lines)


def incoming_summary(capture, port):
    """Per incoming call (Call-ID of the INVITEs of the sipp UAC at `port`): its
    first final status from sipua; and the kinds of the in-dialog exchanges:
    re-INVITEs each way, REFERs, and sipua's NOTIFY reports by sipfrag status."""
    finals = {}
    calls = set()
    exchanges = collections.Counter()
    for _, src, dst, data in capture.datagrams():
        text = data.decode(errors="replace")
        callid = re.search(r"^(?:Call-ID|i):\s*(\S+)", text, re.M | re.I)
        cseq = re.search(r"^CSeq:\s*(\d+)\s+(\w+)", text, re.M | re.I)
        if not callid or not cseq:
            continue
        first = cseq.group(2) == "INVITE" and cseq.group(1) == "1"
        request = text.split(" ", 1)[0]
        if src[1] == port and dst[1] == UA_PORT and request in ("INVITE", "REFER"):
            if first:
                calls.add(callid.group(1))
            elif request == "INVITE":
                exchanges["re-INVITEs from the caller"] += 1
            else:
                exchanges["REFERs"] += 1
        elif src[1] == UA_PORT and dst[1] == port:
            m = re.match(r"SIP/2\.0 (\d{3})", text)
            if m and first and int(m.group(1)) >= 200:
                finals.setdefault(callid.group(1), int(m.group(1)))
            elif request == "INVITE":
                exchanges["re-INVITEs from the line"] += 1
            elif request == "NOTIFY":
                frag = re.search(r"^SIP/2\.0 (\d{3})", text.split("\r\n\r\n", 1)[-1], re.M)
                exchanges[f"NOTIFY {frag.group(1) if frag else '?'}"] += 1
    return calls, finals, exchanges


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build/bench")
    ap.add_argument("--duration", type=float, default=150, help="seconds of measured traffic")
    ap.add_argument("--warm-up", type=float, default=20, help="seconds of traffic before it")
    ap.add_argument("--rate", type=float, default=0.4, help="plain incoming calls per second")
    ap.add_argument("--hold-rate", type=float, default=0.1, help="incoming calls per second that hold")
    ap.add_argument("--refer-rate", type=float, default=0.1, help="incoming calls per second that transfer")
    ap.add_argument("--wait-rate", type=float, default=0.1, help="incoming calls per second without line choice")
    ap.add_argument("--lost", type=float, default=3, help="per cent of messages each sipp loses")
    ap.add_argument("--rss-allowance-kb", type=int, default=1024)
    ap.add_argument("--seed", type=int, default=int(time.time()))
    ap.add_argument("--keep-logs", metavar="DIR",
                    help="on failure, copy the stand-ins' logs, sipua's standard error and the wire as text to DIR")
    args = ap.parse_args()

    os.environ["SIPUA_BUILD"] = os.path.abspath(args.build)
    os.environ["SIPUA_SOURCE"] = SOURCE
    sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
    from harness import Capture, MgSim, Proc, SyscfgServer, UiSim, binary, wait_udp_port, wait_until

    rates = {"plain": args.rate, "hold": args.hold_rate, "refer": args.refer_rate, "wait": args.wait_rate}
    print(f"call load: {args.warm_up:.0f} s warm-up, {args.duration:.0f} s measured, calls/s in: "
          + ", ".join(f"{r} {k}" for k, r in rates.items()) + f", {args.lost}% lost, seed {args.seed}", flush=True)
    procs = []
    failures = []
    capture = Capture()
    try:
        procs.append(SyscfgServer(KEYS))
        mgs = [MgSim(f"/tmp/mg{n}", "--rtp-base", str(40000 + 2000 * n), tag=f"mg-sim{n}") for n in range(LINES)]
        procs += mgs
        ui = UiSim([f"/tmp/.ippui{n}" for n in range(LINES)])
        procs.append(ui)
        ua = Proc([binary("sipua"), *UA_ARGS], name="sipua")
        procs.append(ua)
        for m in mgs:
            wait_until(lambda: " HELLO" in m.log(), 10, f"{m.name}'s hello")
        for n in range(LINES):
            ui.wait(n, "SVRD", timeout=10)

        with open("/tmp/load-lines.csv", "w") as f:
            f.write("SEQUENTIAL\n" + "".join(f"{n + 1};\n" for n in range(LINES)))
        sipp_dir = os.path.join(HERE, "sipp")
        uas = Proc(["sipp", "-sf", os.path.join(sipp_dir, "load_uas.xml"), "-i", "127.0.0.1", "-p", str(UAS_PORT),
                    "-mp", str(UAS_PORT + 2000), "-nostdin", "-lost", str(args.lost)], name="load-uas")
        procs.append(uas)
        wait_udp_port(UAS_PORT)
        total = args.warm_up + args.duration
        uacs = []
        for kind, (scenario, port, _, by_line) in CALLERS.items():
            if rates[kind] <= 0:
                continue
            # sipp takes a few ports from its media port on: 100 apart.
            media_port = UAC_PORT + 2000 if port == UAC_PORT else 7000 + 100 * (port - UA_PORT)
            uac = Proc(["sipp", "-sf", os.path.join(sipp_dir, scenario + ".xml"),
                        *(("-inf", "/tmp/load-lines.csv") if by_line else ()),
                        "-i", "127.0.0.1", "-p", str(port), "-mp", str(media_port),
                        "-r", str(rates[kind]),
                        "-m", str(max(1, int(total * rates[kind]))), "-nostdin", "-lost", str(args.lost),
                        "-timeout", f"{int(total + 60)}s", f"127.0.0.1:{UA_PORT}"], name=f"load-{kind}")
            procs.append(uac)
            uacs.append((kind, port, uac))

        driver = Driver(ui, args.seed)
        driver.start()
        started = time.monotonic()
        warm_rss = 0
        while time.monotonic() - started < args.warm_up:
            warm_rss = max(warm_rss, rss_kb(ua.p.pid))
            time.sleep(0.5)
        peak_rss = warm_rss
        while time.monotonic() - started < total:
            peak_rss = max(peak_rss, rss_kb(ua.p.pid))
            time.sleep(0.5)
        driver.stop_traffic()
        for _, _, uac in uacs:
            try:
                uac.p.wait(max(1, 60 - (time.monotonic() - started - total)))
            except subprocess.TimeoutExpired:
                pass
        ended = time.monotonic()

        # The transaction timers: wait until the lines are idle and the wire has been quiet.
        def sipua_sent_since(t0):
            return [d for d in capture.datagrams() if d[1][1] == UA_PORT and d[0] >= t0]
        while time.monotonic() - ended < SETTLE_MAX_S:
            now = time.time()
            if (driver.all_idle() and not any(m.open_sessions() for m in mgs)
                    and not sipua_sent_since(now - QUIET_S) and time.monotonic() - ended > QUIET_S):
                break
            time.sleep(0.5)
        settle = time.monotonic() - ended
        uas.stop()
        quiet_from = time.time()
        time.sleep(QUIET_S)
        driver.running = False
        driver.join()
        late = sipua_sent_since(quiet_from)
        if late:
            failures.append(f"sipua still sends after {settle:.0f} s of settling: "
                            + "; ".join(f"{repr(d[3][:40])} to {d[2][0]}:{d[2][1]}" for d in late[:5]))
        for ld in driver.lines:
            if ld.state != "idle":
                failures.append(f"line {ld.n + 1} not idle ({ld.state}); its last texts: {list(ld.last)}")
            else:
                # Picking up must give dial tone.
                ui.cmd(f"mark {ld.n}")
                ui.send(ld.n, "hd")
                if not ui.cmd(f"wait {ld.n} 2000 dl\\0").startswith("ok"):
                    failures.append(f"line {ld.n + 1} gives no dial tone; its last texts: {list(ld.last)}")
                ui.send(ld.n, "hu")
                ui.cmd(f"wait {ld.n} 2000 idle")
        for n, m in enumerate(mgs):
            if m.open_sessions():
                failures.append(f"mg-sim of line {n + 1}: sessions still open: {m.open_sessions()}; "
                                f"the line's last texts: {list(driver.lines[n].last)}")
        end_rss = rss_kb(ua.p.pid)
        if end_rss > warm_rss + args.rss_allowance_kb:
            failures.append(f"resident memory grew: {warm_rss} kB in the warm-up, {end_rss} kB at the end "
                            f"(allowance {args.rss_allowance_kb} kB)")
        if not ua.alive():
            failures.append(f"sipua ended ({ua.p.returncode})")

        s = driver.stats
        incoming = 0
        for kind, port, uac in uacs:
            calls_in, finals, exchanges = incoming_summary(capture, port)
            incoming += len(calls_in)
            if not calls_in and uac.stderr().strip():
                print(f"load-{kind}: " + uac.stderr().strip()[-400:])
            by_status = collections.Counter(finals.get(c, "none") for c in calls_in)
            print(f"incoming {kind}: {len(calls_in)} attempted, {by_status.pop(200, 0)} answered, failed by status: "
                  + ", ".join(f"{k} x{v}" for k, v in sorted(by_status.items(), key=str))
                  + "".join(f"; {k} x{v}" for k, v in sorted(exchanges.items())))
        print(f"  UI: {s['in_answer']} picked up, {s['in_refuse']} refused, {s['in_ignore']} ignored")
        print("  mid-call: " + ", ".join(f"{k} x{s[k]}" for k in (
            "held by the caller", "retrieved by the caller", "held by the line", "retrieved by the line",
            "waiting calls taken by a flash", "calls taken back after a call's end")))
        out_failed = {k[11:]: v for k, v in s.items() if k.startswith("out_failed ")}
        print(f"outgoing: {s['out_attempted']} attempted, {s['out_answered']} answered, failed by reason: "
              + ", ".join(f"{k} x{v}" for k, v in sorted(out_failed.items())))
        if s["stuck lines hung up"]:
            print(f"  lines hung up after 45 s without progress: {s['stuck lines hung up']}")
            for ld in driver.lines:
                for state, texts in ld.stuck[:3]:
                    print(f"    line {ld.n + 1} in {state}, after {texts}")
        print(f"memory: {warm_rss} kB after warm-up, {peak_rss} kB peak, {end_rss} kB at the end; "
              f"settled in {settle:.0f} s")
        if not incoming or not s["out_attempted"]:
            failures.append("no traffic")
        if failures and args.keep_logs:
            os.makedirs(args.keep_logs, exist_ok=True)
            for path in [m.log_path for m in mgs] + [ui.log_path, ua.err_path]:
                shutil.copy(path, args.keep_logs)
            with open(os.path.join(args.keep_logs, "wire.txt"), "w") as f:
                for t, src, dst, data in capture.datagrams():
                    f.write(f"==== {t:.3f} {src[1]} -> {dst[1]}\n{data.decode(errors='replace')}\n")
    finally:
        for p in reversed(procs):
            p.stop()
        capture.stop()
    for f in failures:
        print("FAIL: " + f)
    print("call load: " + ("failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
