"""The demo's driver, run by scripts/demo inside the demo's own network and
mount namespace (tests/netns-run):

    demo.py --build DIR [--logs DIR] [--script] [SIPUA-ARGUMENT...]

It starts the registrar and proxy (Kamailio on 127.0.0.1:5070), sipp as
account 300, gateway A (sipua with lines 100 and 101 and their stand-ins)
and gateway B (a second sipua, line 200, in a mount namespace of its own),
then shows what happens, in time order: the texts each line sends its UI and
the UI's commands, the media-gateway requests and every SIP message a gateway
sends or receives.  Without --script a person drives line 1 from the
terminal; with --script a fixed sequence plays and the exit status tells
whether every step saw what it expects.  The extra arguments go to gateway
A's sipua.  Everything it started is stopped by process id at the end; the
logs stay in --logs (the build's logs/ by default)."""
import argparse
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import time

import sipcap
import steps

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))

PROXY = "127.0.0.1:5070"
A_PORT, B_PORT, PROXY_PORT = 5060, 5062, 5070
SIPP_PORT, SIPP_REGISTER_PORT, SIPP_CALL_PORT, SIPP_PROBE_PORT = 5080, 5081, 5082, 5083
PORT_NAMES = {A_PORT: "A", B_PORT: "B", PROXY_PORT: "proxy", SIPP_PORT: "sipp", SIPP_REGISTER_PORT: "sipp",
              SIPP_CALL_PORT: "sipp", SIPP_PROBE_PORT: "sipp"}
SHOWN_PORTS = {A_PORT, B_PORT}  # the SIP view shows what the gateways send and receive

# The registrar's fixed table of accounts (user: password).
ACCOUNTS = {"100": "demo-100", "101": "demo-101", "200": "demo-200", "300": "demo-300"}
GATEWAY_A_ACCOUNTS = ("100", "101")
GATEWAY_B_ACCOUNTS = ("200",)
SIPP_ACCOUNT = "300"
SIPP_EXPIRES = 3600

HELP = """\
Two gateways, a registrar and sipp on this machine's loopback:
  gateway A  line 1 = 100 (you type its UI commands here), line 2 = 101
  gateway B  line 1 = 200, answers every call after two rings and hangs up after 20 s
  sipp       300, answers every call at once
Commands of line 1 (the line's own UI commands):
  hd            pick up (dial tone), or answer a ringing call
  200           dial a number (after hd): 101, 200 or 300
  hu            hang up, or refuse a ringing call
  :hold         hold the call; :hold again takes it back
  hf            flash: put the call aside and get dial tone
  :transfer     then a number, then hu within 2 s: blind transfer of the call
Commands of the demo:
  call me       sipp (300) calls line 1
  line2 TEXT    send TEXT as a UI command of line 2 (101)
  help          this text
  quit          stop everything (so do Ctrl-C and Ctrl-D)
Columns: time, who (A1, A2 = gateway A's lines, B = gateway B's line, SIP),
then "line" for a text the line sends its UI, "ui" for a command the UI sends,
"mg" for a media-gateway request, or a SIP message: sender > receiver,
method or status, Call-ID, CSeq."""

COLOURS = {"A1": "36", "A2": "34", "B": "32", "SIP": "33", "demo": "1"}


class Failure(Exception):
    """The demo cannot go on; the text says why."""


class Event:
    __slots__ = ("stamp", "who", "kind", "text")

    def __init__(self, stamp, who, kind, text):
        self.stamp, self.who, self.kind, self.text = stamp, who, kind, text


class Tail:
    """The complete lines appended to a log file since the last look."""

    def __init__(self, path, parse):
        self.path, self.parse, self.at, self.rest = path, parse, 0, b""

    def lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.at)
                data = f.read()
        except FileNotFoundError:
            return []
        self.at += len(data)
        data = self.rest + data
        *done, self.rest = data.split(b"\n")
        return [d.decode(errors="replace") for d in done]


UI_LINE = re.compile(r"^(\d+\.\d+) (\d+) (recv|send|ring|ringing stops|send-error)(?: (.*))?$")
MG_LINE = re.compile(r"^(\d+\.\d+) (\d+) (HELLO|OPEN|SET_INFO|ENABLE|CLOSE|closed)(?: (.*))?$")
MG_MODES = {"0": "disabled", "1": "enabled", "2": "joined to the conference:"}


def ui_events(line, whos):
    """The event of one line of a ui-sim log whose lines are named `whos`."""
    m = UI_LINE.match(line)
    if not m or int(m.group(2)) >= len(whos):
        return []
    stamp, who, verb, text = float(m.group(1)), whos[int(m.group(2))], m.group(3), m.group(4) or ""
    if verb == "recv":
        return [Event(stamp, who, "line", text[:-2] if text.endswith("\\0") else text)]
    if verb == "send":
        return [Event(stamp, who, "ui", text)]
    if verb == "send-error":
        return [Event(stamp, who, "ui", "could not send: " + text)]
    return [Event(stamp, who, "ui", (verb + " " + text).strip())]


class MgLog:
    """The events of one mg-sim log: sipua connected, channels opened, set,
    enabled and closed, alone or with the session that held them."""

    def __init__(self, who):
        self.who = who
        self.channels = {}  # connection -> ids of the channels open on it

    def __call__(self, line):
        m = MG_LINE.match(line)
        if not m:
            return []
        stamp, conn, verb, rest = float(m.group(1)), m.group(2), m.group(3), m.group(4) or ""
        f = dict(kv.split("=", 1) for kv in rest.split() if "=" in kv)
        refused = rest.endswith(" error")
        note = " (refused)" if refused else ""
        if verb == "HELLO":
            return [self.event(stamp, "sipua connected")]
        if verb == "closed":
            ids = sorted(self.channels.pop(conn, ()))
            return [self.event(stamp, f"closed channel {i} with its session") for i in ids]
        if verb in ("OPEN", "SET_INFO"):
            channel = f.get("chan", f.get("id", "?"))
            if verb == "OPEN" and not refused:
                self.channels.setdefault(conn, set()).add(channel)
            codec = f.get("fmt", "-")
            if codec != "-":
                codec += "/" + f.get("pt", "?")
            what = "opened" if verb == "OPEN" else "set"
            return [self.event(stamp, f"{what} channel {channel}: codec {codec}, remote {f.get('rrtp', '-')}{note}")]
        if verb == "ENABLE":
            mode = MG_MODES.get(f.get("mode"), "mode " + f.get("mode", "?"))
            return [self.event(stamp, f"{mode} channel {f.get('id', '?')}{note}")]
        if not refused:
            self.channels.get(conn, set()).discard(f.get("id"))
        return [self.event(stamp, f"closed channel {f.get('id', '?')}{note}")]

    def event(self, stamp, text):
        return Event(stamp, self.who, "mg", text)


class Demo:
    def __init__(self, build, logs, script, sipua_args):
        self.build = build
        self.script = script
        self.sipua_args = sipua_args
        self.logs = logs
        self.colour = sys.stdout.isatty() and not os.environ.get("NO_COLOR")
        self.procs = []  # (name, Popen), in start order
        self.proc_logs = {}  # name -> the log its output goes to
        self.typed = b""  # what the terminal sent after the last complete line
        self.stdin_open = True
        self.transient = {}  # name -> Popen of sipp runs that end by themselves
        self.events = []
        self.unshown = []
        self.tails = []
        self.capture = None
        self.holder = None  # the process that keeps gateway B's mount namespace
        self.controls = {}
        self.timeline = None
        self.next_register = float("inf")  # sipp renews its registration from then on
        self.outcome = None  # what the end of the run tells, when it failed

    # Output.

    def show(self, e):
        t = time.strftime("%H:%M:%S", time.localtime(e.stamp)) + f".{int(e.stamp * 1000) % 1000:03d}"
        text = f"{t} {e.who:<4} {e.kind:<4} {e.text}" if e.kind else f"{t} {e.who:<4} {e.text}"
        self.timeline.write(text + "\n")
        self.timeline.flush()
        colour = COLOURS.get(e.who, "0") if e.kind != "ui" else COLOURS.get(e.who, "0") + ";2"
        print(f"\033[{colour}m{text}\033[m" if self.colour else text, flush=True)

    def say(self, text):
        self.add(Event(time.time(), "demo", "", text))
        self.flush(everything=True)

    def add(self, e):
        self.events.append(e)
        self.unshown.append(e)

    def flush(self, everything=False):
        """Shows the events in time order, holding back the newest a moment so
        that the slower sources can still slot theirs in before them."""
        if not self.unshown:
            return
        self.unshown.sort(key=lambda e: e.stamp)
        until = float("inf") if everything else time.time() - 0.3
        while self.unshown and self.unshown[0].stamp <= until:
            self.show(self.unshown.pop(0))

    # Processes.

    def path(self, name):
        return os.path.join(self.logs, name)

    def start(self, name, argv, log=None, in_b=False, transient=False):
        if in_b:
            argv = ["nsenter", "-t", str(self.holder.pid), "-m", "--"] + argv
        out = open(self.path(log), "ab") if log else subprocess.DEVNULL
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT if log else out,
                             start_new_session=True, cwd=self.logs)
        if log:
            out.close()
            self.proc_logs[name] = log
        if transient:
            self.transient[name] = p
        else:
            self.procs.append((name, p))
        return p

    def stop_all(self):
        """Stops every process this demo started, newest first, by process id:
        a polite signal, then, after 5 s, a forced one to its process group."""
        everything = [(n, p) for n, p in self.transient.items()] + list(reversed(self.procs))
        for _, p in everything:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + 5
        forced = []
        for name, p in everything:
            try:
                p.wait(max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                forced.append(name)
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        # Kamailio's workers leave with their main process; make sure of it.
        for name, p in everything:
            try:
                os.killpg(p.pid, 0)
            except ProcessLookupError:
                continue
            forced.append(name + " (its group)")
            os.killpg(p.pid, signal.SIGKILL)
        return forced

    def last_lines(self, log, n=15):
        try:
            with open(self.path(log), errors="replace") as f:
                return "".join(f.readlines()[-n:])
        except FileNotFoundError:
            return ""

    def check_alive(self):
        for name, p in self.procs:
            if p.poll() is not None:
                log = self.proc_logs.get(name)
                tail = f", last lines of {self.path(log)}:\n{self.last_lines(log)}" if log else ""
                raise Failure(f"{name} exited with status {p.returncode}{tail}")

    # Readiness.

    def wait_until(self, what, ready, timeout, fail_log=None):
        deadline = time.monotonic() + timeout
        while not ready():
            if time.monotonic() > deadline:
                tail = "\n" + self.last_lines(fail_log) if fail_log else ""
                raise Failure(f"{what} did not happen within {timeout} s{tail}")
            self.pump(0.05)

    @staticmethod
    def udp_bound(port):
        with open("/proc/net/udp") as f:
            return any(line.split()[1].endswith(f":{port:04X}") for line in list(f)[1:])

    def in_b(self, path):
        return f"/proc/{self.holder.pid}/root{path}"

    # The pieces.

    def start_kamailio(self):
        argv = ["kamailio", "-f", os.path.join(HERE, "kamailio.cfg"), "-DD", "-E"]
        for user, password in ACCOUNTS.items():
            argv += ["-A", f'PW_{user}="{password}"']
        self.start("kamailio", argv, "kamailio.log")
        self.wait_until("Kamailio listening on 127.0.0.1:5070", lambda: self.udp_bound(PROXY_PORT), 10,
                        "kamailio.log")

    def sipp(self, scenario, port, extra, name, log, transient=True):
        argv = ["sipp", PROXY, "-sf", os.path.join(HERE, scenario), "-i", "127.0.0.1", "-p", str(port),
                "-s", SIPP_ACCOUNT, "-au", SIPP_ACCOUNT, "-ap", ACCOUNTS[SIPP_ACCOUNT], "-nostdin",
                "-trace_err", "-error_file", self.path(log)] + extra
        return self.start(name, argv, transient=transient)

    def register_sipp(self):
        p = self.sipp("register.xml", SIPP_REGISTER_PORT,
                      ["-key", "contact_port", str(SIPP_PORT), "-key", "expires", str(SIPP_EXPIRES), "-m", "1",
                       "-timeout", "10s", "-timeout_error"], "sipp-register", "sipp-register.log")
        self.next_register = time.monotonic() + SIPP_EXPIRES / 2
        return p

    def start_sipp(self):
        self.sipp("uas.xml", SIPP_PORT, ["-aa"], "sipp (300)", "sipp-300.log", transient=False)
        self.wait_until("sipp listening on 127.0.0.1:5080", lambda: self.udp_bound(SIPP_PORT), 10)
        reg = self.register_sipp()
        self.wait_until("sipp registering as 300", lambda: reg.poll() is not None, 15)
        if reg.returncode != 0:
            raise Failure(f"sipp could not register as 300 (status {reg.returncode}, log "
                          f"{self.path('sipp-register.log')})")
        self.say("sipp registered as 300 and answers calls to it")

    def keys(self, port, users):
        with open(os.path.join(HERE, "syscfg.keys")) as f:
            text = f.read()
        keys = [f"SIP_LOCAL_PORT={port}", f"SIP_REGISTRAR={PROXY}", f"SIP_GROUP_NUM={len(users)}"]
        for k, user in enumerate(users):
            keys += [f"SIP_CONTACT{k}_GROUP={k}", f"SIP_CONTACT{k}_DIAL_DIGITS={user}",
                     f"SIP_CONTACT{k}_LOGIN={user}", f"SIP_CONTACT{k}_PASSWD={ACCOUNTS[user]}",
                     f"SIP_CONTACT{k}_SERVER={PROXY}", f"SIP_CONTACT{k}_EXPIRED=300"]
        return text + "\n".join(keys) + "\n"

    def start_gateway(self, side, port, users, auto, extra):
        """syscfg-server, one mg-sim per line, ui-sim for the lines, then sipua."""
        b = side == "B"
        tmp = (lambda p: self.in_b(p)) if b else (lambda p: p)
        with open(tmp("/tmp/gateway.keys"), "w") as f:
            os.fchmod(f.fileno(), 0o600)
            f.write(self.keys(port, users))
        tag = side.lower()
        self.start(f"syscfg-server {side}", [self.bin("syscfg-server"), "--keys", "/tmp/gateway.keys", "--log",
                                              self.path(f"gw-{tag}-syscfg.log")], f"gw-{tag}-syscfg.out", in_b=b)
        self.wait_until(f"gateway {side}'s configuration server", lambda: os.path.exists(tmp("/tmp/.syscfg-server")), 5)
        whos = [f"{side}{i + 1}" if len(users) > 1 else side for i in range(len(users))]
        for i, who in enumerate(whos):
            log = self.path(f"gw-{tag}-mg{i}.log")
            self.start(f"mg-sim {who}", [self.bin("mg-sim"), "--listen", f"/tmp/mg{i}", "--rtp-base",
                                         str(40000 + 1000 * (i + (2 if b else 0))), "--log", log],
                       f"gw-{tag}-mg{i}.out", in_b=b)
            self.tails.append(Tail(log, MgLog(who)))
        ui_log = self.path(f"gw-{tag}-ui.log")
        argv = [self.bin("ui-sim"), "--control", "/tmp/ui.ctl", "--log", ui_log]
        for i in range(len(users)):
            argv += ["--line", f"/tmp/.ippui{i}" + (",auto" if auto else "")]
        self.start(f"ui-sim {side}", argv, f"gw-{tag}-ui.out", in_b=b)
        self.tails.append(Tail(ui_log, lambda line: ui_events(line, whos)))
        for i in range(len(users)):
            self.wait_until(f"gateway {side}'s stand-ins", lambda i=i: os.path.exists(tmp(f"/tmp/mg{i}")), 5)
        self.wait_until(f"gateway {side}'s UI side", lambda: os.path.exists(tmp("/tmp/ui.ctl")), 5)
        ctl = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        ctl.connect(tmp("/tmp/ui.ctl"))
        self.controls[side] = ctl.makefile("rw")
        self.start(f"sipua {side}", [self.bin("sipua"), "--syscfg", *extra], f"gw-{tag}-sipua.log", in_b=b)
        # A line places and takes calls once its media gateway is connected.
        for who in whos:
            self.wait_until(f"{who}'s media gateway connected", lambda who=who: any(
                e.who == who and e.kind == "mg" and e.text == "sipua connected" for e in self.events), 10)
        lines = ", ".join(f"{who} = {user}" for who, user in zip(whos, users))
        self.say(f"gateway {side} started on 127.0.0.1:{port} ({lines})" +
                 (f", sipua arguments: {' '.join(extra)}" if extra else ""))

    def start_b_namespace(self):
        env = dict(os.environ, NETNS_MOUNT_ONLY="1")
        self.holder = subprocess.Popen([os.path.join(TOP, "tests", "netns-run"), "sleep", "infinity"],
                                       stdin=subprocess.DEVNULL, start_new_session=True, env=env, cwd=self.logs)
        self.procs.append(("gateway B's namespace", self.holder))

        def ready():
            try:
                with open(f"/proc/{self.holder.pid}/comm") as f:
                    return f.read().strip() == "sleep"
            except FileNotFoundError:
                return False
        self.wait_until("gateway B's mount namespace", ready, 5)

    def bin(self, name):
        return os.path.join(self.build, name)

    # The running demo.

    def pump(self, wait):
        """One turn: reads every source, shows what is due, and checks the
        processes; the terminal's command is returned when one was typed."""
        self.check_alive()
        fds = [self.capture]
        if not self.script and self.stdin_open:
            fds.append(sys.stdin)
        ready, _, _ = select.select(fds, [], [], 0 if b"\n" in self.typed else wait)
        typed = None
        if self.capture in ready:
            for stamp, frame in sipcap.read_packets(self.capture):
                udp = sipcap.udp_of_frame(frame)
                text = udp and sipcap.describe(*udp, PORT_NAMES, SHOWN_PORTS)
                if text:
                    self.add(Event(stamp or time.time(), "SIP", "", text))
        for t in self.tails:
            for line in t.lines():
                for e in t.parse(line):
                    self.add(e)
        if sys.stdin in ready:
            data = os.read(sys.stdin.fileno(), 4096)
            if not data:
                self.stdin_open = False
                data = b"\n" if self.typed else b""
                if not os.environ.get("DEMO_SECONDS"):
                    data += b"quit\n"
            self.typed += data
        if b"\n" in self.typed:
            line, self.typed = self.typed.split(b"\n", 1)
            typed = line.decode(errors="replace")
        if time.monotonic() > self.next_register and "sipp-register" not in self.transient_running():
            self.register_sipp()
        self.flush()
        return typed

    def transient_running(self):
        return {n for n, p in self.transient.items() if p.poll() is None}

    def ui(self, side, line, text):
        c = self.controls[side]
        c.write(f"send {line} {text}\n")
        c.flush()
        answer = c.readline().strip()
        if answer != "ok":
            raise Failure(f"ui-sim of gateway {side} could not send {text!r}: {answer}")

    def call_me(self):
        if "sipp-call" in self.transient_running():
            self.say("sipp is already calling; hang that call up first")
            return None
        self.say("sipp (300) calls 100")
        return self.sipp("call.xml", SIPP_CALL_PORT, ["-key", "callee", GATEWAY_A_ACCOUNTS[0], "-m", "1"],
                         "sipp-call", "sipp-call.log")

    def probe(self, user):
        """sipp asks the registrar for `user`; the run succeeds when its gateway answers."""
        return self.sipp("options.xml", SIPP_PROBE_PORT, ["-key", "callee", user, "-m", "1", "-timeout", "8s",
                                                          "-timeout_error"], f"sipp-probe-{user}",
                         f"sipp-probe-{user}.log")

    def interactive(self):
        print(HELP, flush=True)
        self.say("waiting for the gateways to register 100, 101 and 200; type help for the commands")
        seconds = os.environ.get("DEMO_SECONDS")
        deadline = time.monotonic() + float(seconds) if seconds else None
        call = None
        while deadline is None or time.monotonic() < deadline:
            typed = self.pump(0.1)
            if call and call.poll() is not None:
                self.say(f"sipp's call ended (status {call.returncode})")
                call = None
            if typed is None:
                continue
            typed = typed.strip()
            if typed in ("quit", "exit"):
                return 0
            if typed == "help":
                print(HELP, flush=True)
            elif typed == "call me":
                call = self.call_me() or call
            elif typed.startswith("line2 "):
                self.ui("A", 1, typed[6:])
            elif typed:
                self.ui("A", 0, typed)
        self.say(f"stopping after {seconds} s")
        return 0

    def run(self):
        if os.path.isdir(self.logs):
            shutil.rmtree(self.logs)
        os.makedirs(self.logs)
        self.timeline = open(self.path("timeline.log"), "w")
        try:
            self.capture = sipcap.open_capture()
        except PermissionError:
            raise Failure("capturing the loopback needs root")
        self.start_kamailio()
        self.say("Kamailio is the registrar and proxy on 127.0.0.1:5070")
        self.start_sipp()
        self.start_gateway("A", A_PORT, GATEWAY_A_ACCOUNTS, False, self.sipua_args)
        self.start_b_namespace()
        self.start_gateway("B", B_PORT, GATEWAY_B_ACCOUNTS, True, [])
        if self.script:
            return steps.play(self)
        return self.interactive()


def main():
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--build", required=True)
    ap.add_argument("--logs")
    ap.add_argument("--script", action="store_true")
    args, sipua_args = ap.parse_known_args()
    build = os.path.abspath(args.build)
    demo = Demo(build, os.path.abspath(args.logs or os.path.join(build, "logs")), args.script, sipua_args)
    status = 1

    def ended(signum, _frame):
        raise SystemExit(128 + signum)
    signal.signal(signal.SIGTERM, ended)
    signal.signal(signal.SIGHUP, ended)
    try:
        status = demo.run()
    except Failure as f:
        demo.outcome = str(f)
        status = 1
    except KeyboardInterrupt:
        status = 130 if args.script else 0
    except SystemExit as e:
        status = e.code
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if demo.timeline:
            demo.flush(everything=True)
        forced = demo.stop_all()
        note = f"; forced to stop: {', '.join(forced)}" if forced else ""
        print(f"demo: stopped everything it started{note}; logs in {demo.logs}", flush=True)
        if demo.outcome:
            print(f"demo: {demo.outcome}", file=sys.stderr, flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
