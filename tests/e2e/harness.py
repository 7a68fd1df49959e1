"""Helpers for the end-to-end tests: they run inside tests/netns-run (a private
/tmp and loopback), start the real binaries and the stand-ins, and read what
they print."""
import os
import re
import select
import signal
import socket
import struct
import subprocess
import threading
import time
import unittest
from xml.sax.saxutils import escape as xml_escape

BUILD = os.environ.get("SIPUA_BUILD", "build/test")
SOURCE = os.environ.get("SIPUA_SOURCE", ".")
ETC = os.environ.get("NETNS_ETC", "/tmp/.netns-etc")


def binary(name):
    return os.path.join(BUILD, name)


def read_text(path):
    """The whole text file, "" while it does not exist."""
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Proc:
    """A started program with its standard output and error kept in files."""

    def __init__(self, argv, name=None, env=None, user=None, stdin=subprocess.DEVNULL):
        self.name = name or os.path.basename(argv[0])
        self.out_path = f"/tmp/{self.name}.{os.getpid()}.{id(self)}.out"
        self.err_path = f"/tmp/{self.name}.{os.getpid()}.{id(self)}.err"
        self.out = open(self.out_path, "wb")
        self.err = open(self.err_path, "wb")
        full_env = dict(os.environ)
        full_env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        if env:
            full_env.update(env)
        if user is not None:
            argv = ["setpriv", f"--reuid={user}", "--regid=nogroup", "--clear-groups"] + list(argv)
        self.p = subprocess.Popen(argv, stdout=self.out, stderr=self.err, stdin=stdin, env=full_env)

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_output(self, pattern, timeout=10.0, stream="stderr"):
        """Waits until the stream matches the regular expression; returns the match."""
        rx = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            text = self.stderr() if stream == "stderr" else self.stdout()
            m = rx.search(text)
            if m:
                return m
            if time.monotonic() > deadline:
                raise AssertionError(f"{self.name}: no {pattern!r} on {stream} within {timeout}s:\n{text[-3000:]}")
            if self.p.poll() is not None and not rx.search(
                    self.stderr() if stream == "stderr" else self.stdout()):
                raise AssertionError(f"{self.name} exited ({self.p.returncode}) before {pattern!r}:\n{text[-3000:]}")
            time.sleep(0.02)

    def alive(self):
        return self.p.poll() is None

    def cpu_seconds(self):
        with open(f"/proc/{self.p.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        ticks = os.sysconf("SC_CLK_TCK")
        return (int(fields[11]) + int(fields[12])) / ticks

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(5)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()
        self.out.close()
        self.err.close()
        return self.p.returncode


class SyscfgServer(Proc):
    """The stand-in configuration server with the given keys."""

    def __init__(self, keys=None, extra=()):
        path = f"/tmp/syscfg.{os.getpid()}.keys"
        self.set_keys(keys or {}, path)
        self.log_path = f"/tmp/syscfg.{os.getpid()}.log"
        if os.path.exists("/tmp/.syscfg-server"):
            os.unlink("/tmp/.syscfg-server")
        super().__init__([binary("syscfg-server"), "--keys", path, "--log", self.log_path, *extra],
                         name="syscfg-server")
        deadline = time.monotonic() + 5
        while not os.path.exists("/tmp/.syscfg-server"):
            if time.monotonic() > deadline:
                raise AssertionError("syscfg-server did not bind")
            time.sleep(0.01)

    def set_keys(self, keys, path=None):
        self.keys_path = path or self.keys_path
        with open(self.keys_path, "w") as f:
            for k, v in keys.items():
                f.write(f"{k}={v}\n")

    def requests(self):
        with open(self.log_path) as f:
            return [line.rstrip("\n") for line in f]


def write_etc(resolv=None, hosts=None):
    """Rewrites the namespace's /etc/resolv.conf and /etc/hosts (bind-mounted copies)."""
    if resolv is not None:
        with open(os.path.join(ETC, "resolv.conf"), "w") as f:
            f.write(resolv)
    if hosts is not None:
        with open(os.path.join(ETC, "hosts"), "w") as f:
            f.write(hosts)


class UiSim(Proc):
    """The stand-in UI side of one or more lines (tools/ui-sim), driven through
    its control socket.  `lines` are ui-sim --line values."""

    def __init__(self, lines, tag="ui-sim"):
        import socket
        self.log_path = f"/tmp/{tag}.{os.getpid()}.log"
        self.control_path = f"/tmp/{tag}.{os.getpid()}.ctl"
        if os.path.exists(self.log_path):
            os.unlink(self.log_path)
        argv = [binary("ui-sim"), "--control", self.control_path, "--log", self.log_path]
        for line in lines:
            argv += ["--line", line]
        super().__init__(argv, name=tag)
        deadline = time.monotonic() + 5
        while " - ready\n" not in self.log():
            if time.monotonic() > deadline or not self.alive():
                raise AssertionError(f"{tag} did not bind:\n{self.stderr()}")
            time.sleep(0.01)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(self.control_path)
        self.ctl = self.sock.makefile("rw")

    def log(self):
        return read_text(self.log_path)

    def cmd(self, text):
        self.ctl.write(text + "\n")
        self.ctl.flush()
        return self.ctl.readline().rstrip("\n")

    def send(self, line, text):
        """Sends `text` (ui-sim escapes: \\n, \\0, \\xHH) as one datagram of the line."""
        return self.cmd(f"send {line} {text}")

    def wait(self, line, needle, timeout=5.0):
        """The escaped datagram of the line holding `needle`, after the line's mark."""
        answer = self.cmd(f"wait {line} {int(timeout * 1000)} {needle}")
        if not answer.startswith("ok "):
            raise AssertionError(f"line {line}: no {needle!r} within {timeout}s:\n{self.log()[-3000:]}")
        return answer[3:]

    def count(self, line, needle):
        return int(self.cmd(f"count {line} {needle}")[3:])

    def stop(self):
        try:
            self.sock.close()
        except Exception:
            pass
        return super().stop()


def header_of(text, name):
    """The value of the first header line `name` of a SIP text ("" when none)."""
    m = re.search(r"^" + re.escape(name) + r":[ \t]*(.*?)\r?$", text, re.M | re.I)
    return m.group(1) if m else ""


def wait_udp_port(port, timeout=10.0):
    """Waits until something is bound to the UDP port."""
    want = ":%04X " % int(port)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open("/proc/net/udp") as f:
            if any(want in line.split(None, 2)[1] + " " for line in f.readlines()[1:]):
                return
        time.sleep(0.02)
    raise AssertionError(f"nothing bound to UDP port {port}")


def wait_until(test, timeout, what):
    """Polls `test` until it gives a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout}s")
        time.sleep(0.02)


class MgSim(Proc):
    """The stand-in media gateway (tools/mg-sim) listening on `path`, with
    the mg-sim options `extra`."""

    def __init__(self, path="/tmp/mg0", *extra, tag="mg-sim"):
        self.log_path = f"/tmp/{tag}.{os.getpid()}.log"
        if os.path.exists(self.log_path):
            os.unlink(self.log_path)
        super().__init__([binary("mg-sim"), "--listen", path, "--log", self.log_path, *extra], name=tag)
        deadline = time.monotonic() + 5
        while "listen" not in self.log():
            if time.monotonic() > deadline or not self.alive():
                raise AssertionError(f"{tag} did not listen:\n{self.stderr()}")
            time.sleep(0.01)

    def log(self):
        return read_text(self.log_path)

    def records(self):
        """(stamp, connection or None, text) of every log line."""
        out = []
        for line in self.log().splitlines():
            stamp, _, rest = line.partition(" ")
            conn, _, text = rest.partition(" ")
            out.append((float(stamp), int(conn), text) if conn.isdigit() else (float(stamp), None, rest))
        return out

    def connections(self):
        """Per connection: its role (watch, main, session or silent) and whether it is still open."""
        conns = {}
        for _, conn, text in self.records():
            if conn is None:
                continue
            c = conns.setdefault(conn, {"role": "silent", "open": True, "requests": []})
            if text.startswith("accept"):
                c["role"] = "watch" if text == "accept watch" else "silent"
            elif text in ("closed", "dropped", "refused"):
                c["open"] = False
            else:
                c["requests"].append(text)
                if c["role"] == "silent":
                    c["role"] = "main" if text.startswith("HELLO") else "session"
        return conns

    def open_sessions(self):
        """Connections that are neither the watch nor a main connection and are still open."""
        return [n for n, c in self.connections().items() if c["open"] and c["role"] in ("session", "silent")]

    def requests(self, kind=None):
        return [t for _, conn, t in self.records() if conn is not None and t.split(" ", 1)[0].isupper()
                and (kind is None or t.split(" ", 1)[0] == kind)]


SIPP_DIR = os.path.join(SOURCE, "tests", "e2e", "sipp")
SIPP_BLOCK = re.compile(r"^-{47} (\d+-\d+-\d+ \d+:\d+:\d+)\.(\d+)\n(UDP message (sent|received)[^\n]*)\n\n", re.M)


def sipp_trace(path):
    """The messages of a sipp -trace_msg file: [(seconds since the epoch, sent by sipp, text)]."""
    trace = read_text(path)
    blocks = list(SIPP_BLOCK.finditer(trace))
    out = []
    for i, m in enumerate(blocks):
        end = blocks[i + 1].start() if i + 1 < len(blocks) else len(trace)
        # sipp writes its local time
        seconds = time.mktime(time.strptime(m.group(1), "%Y-%m-%d %H:%M:%S")) + int(m.group(2)) / 1e6
        out.append((seconds, m.group(4) == "sent", trace[m.end():end]))
    return out


def sipp_media_port(port):
    """The media port of the sipp on SIP port `port`: sipp binds a few ports
    from it, so neighbouring sipp keep theirs apart."""
    return 10000 + (port - 5000) * 4


class Sipp(Proc):
    """sipp running one of our scenarios (tests/e2e/sipp/NAME.xml) on
    127.0.0.1:PORT: the server side, bound before this returns, or with
    `remote` the client side calling it.  Its media port is
    sipp_media_port(PORT) and its messages are traced to `trace_path`.
    `keys` become -key options; `replace` maps texts of the scenario to the
    texts the case needs, `fill` replaces each {{NAME}} it has (the places
    where sipp takes no keyword: methods, status codes, attributes)."""

    def __init__(self, name, port, keys=None, replace=None, calls=1, timeout=30, extra=(), tag=None, remote=None,
                 fill=None):
        tag = tag or f"sipp-{name}-{port}"
        with open(os.path.join(SIPP_DIR, name + ".xml")) as f:
            text = f.read()
        for old, new in (replace or {}).items():
            if old not in text:
                raise AssertionError(f"{name}.xml has no {old!r}")
            text = text.replace(old, new)
        for k, v in (fill or {}).items():
            text = text.replace("{{" + k + "}}", str(v))
        # sipp puts keys into messages only: a key standing for a whole
        # regular expression is written into the scenario here.
        for k, v in (keys or {}).items():
            text = text.replace(f'regexp="[{k}]"', 'regexp="' + xml_escape(str(v), {'"': "&quot;"}) + '"')
        path = f"/tmp/{tag}.{os.getpid()}.xml"
        with open(path, "w") as f:
            f.write(text)
        self.trace_path = f"/tmp/{tag}.{os.getpid()}.msgs"
        self.error_path = f"/tmp/{tag}.{os.getpid()}.errors"
        for old_file in (self.trace_path, self.error_path):  # of an earlier sipp of the same tag
            if os.path.exists(old_file):
                os.unlink(old_file)
        argv = ["sipp", "-sf", path, "-i", "127.0.0.1", "-p", str(port), "-mp", str(sipp_media_port(port)),
                "-m", str(calls), "-timeout", f"{timeout}s", "-timeout_error", "-nostdin", "-trace_msg",
                "-message_file", self.trace_path, "-trace_err", "-error_file", self.error_path]
        for k, v in (keys or {}).items():
            argv += ["-key", k, str(v)]
        super().__init__(argv + list(extra) + ([remote] if remote else []), name=tag)
        self.port = port
        if remote is None:
            wait_udp_port(port)

    def messages(self):
        """[(seconds, "received"|"sent", text)] in the order sipp traced them."""
        return [(at, "sent" if by_sipp else "received", text) for at, by_sipp, text in sipp_trace(self.trace_path)]

    def requests(self, method="REGISTER"):
        """The requests received: [(seconds, text)], retransmissions left out."""
        seen = set()
        out = []
        for at, kind, text in self.messages():
            if kind != "received" or not text.startswith(method + " "):
                continue
            via = header_of(text, "Via")
            if via in seen:
                continue
            seen.add(via)
            out.append((at, text))
        return out

    def finish(self, timeout=30):
        """sipp's exit status once it has ended (stopped when it has not within `timeout`)."""
        try:
            self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
        return self.stop()

    def errors(self):
        return read_text(self.error_path)

    def report(self):
        return f"{self.name}: {self.stdout()[-1500:]}\n{self.stderr()[-1500:]}\n{self.errors()[-1000:]}"


class Capture:
    """Every UDP datagram on the loopback, with its kernel time stamp (the
    tests run as root in their own namespace)."""

    ETH_P_ALL = 0x0003
    SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)

    def __init__(self):
        self.s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(self.ETH_P_ALL))
        self.s.bind(("lo", 0))
        self.s.setsockopt(socket.SOL_SOCKET, self.SO_TIMESTAMPNS, 1)
        self.lock = threading.Lock()
        self.seen = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            ready, _, _ = select.select([self.s], [], [], 0.1)
            if not ready:
                continue
            data, anc, _, addr = self.s.recvmsg(70000, 64)
            if addr[2] != socket.PACKET_HOST:  # the loopback shows each packet twice
                continue
            stamp = time.time()
            for level, kind, value in anc:
                if level == socket.SOL_SOCKET and kind == self.SO_TIMESTAMPNS and len(value) >= 16:
                    sec, nsec = struct.unpack("qq", value[:16])
                    stamp = sec + nsec / 1e9
            ip = data[14:]
            if len(ip) < 28 or ip[0] >> 4 != 4 or ip[9] != 17:
                continue
            ihl = (ip[0] & 15) * 4
            sport, dport = struct.unpack("!HH", ip[ihl:ihl + 4])
            src = (socket.inet_ntoa(ip[12:16]), sport)
            dst = (socket.inet_ntoa(ip[16:20]), dport)
            with self.lock:
                self.seen.append((stamp, src, dst, bytes(ip[ihl + 8:])))

    def datagrams(self):
        with self.lock:
            return list(self.seen)

    def stop(self):
        self.running = False
        self.thread.join()
        self.s.close()


class GatewayCase(unittest.TestCase):
    """A case with the gateway's siblings and sipua: the configuration server
    (timer keys and, with --syscfg, the accounts), mg-sim on /tmp/mg0 and
    ui-sim on the line's UI path started first, then sipua.  Everything
    started is stopped at the end, last first."""

    # Keep-alives would reach the registrar between the messages of a scenario.
    KEYS = {"SIP_KEEPALIVE_INTERVAL": "600"}

    def setUp(self):
        self.procs = []

    def tearDown(self):
        for p in reversed(self.procs):
            p.stop()

    def keep(self, p):
        self.procs.append(p)
        return p

    def gateway(self, *args, keys=None, lines=("/tmp/.ippui0",), env=None):
        """Starts the siblings and sipua with `args`: (sipua, ui-sim)."""
        self.keep(SyscfgServer({**self.KEYS, **(keys or {})}))
        for n in range(len(lines)):
            self.keep(MgSim(f"/tmp/mg{n}", tag=f"mg-sim{n}"))
        ui = self.keep(UiSim(list(lines)))
        ua = self.keep(Proc([binary("sipua"), *args], env=env))
        return ua, ui

    def wait_for(self, check, what, timeout=10.0):
        """Waits until check() is true."""
        deadline = time.monotonic() + timeout
        while not check():
            if time.monotonic() > deadline:
                self.fail(f"no {what}")
            time.sleep(0.02)

    @staticmethod
    def ui_texts(ui, line=0):
        """The texts line `line` received, in order, escaped as ui-sim logs them."""
        return re.findall(r"^\S+ " + str(line) + r" recv (.*)$", ui.log(), re.M)

    def wait_texts(self, ui, texts, line=0, timeout=10.0):
        """Waits until the line has received `texts` (escaped, in order) and
        returns everything it received."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.ui_texts(ui, line)
            if len(got) >= len(texts) or time.monotonic() > deadline:
                self.assertEqual(list(texts), got[:len(texts)], ui.log()[-2000:])
                return got
            time.sleep(0.02)


class CallCase(GatewayCase):
    """A gateway case for calls: sipua registered with expiry 0 at the sipp
    of port 5070, its line's gateway link up, and readers of what mg-sim was
    asked."""

    GATEWAY = ("-s", "127.0.0.1:5070", "-u", "100", "-e", "0", "--lport", "5060", "--noalive")

    def registered(self, *extra):
        """sipua registered (expiry 0) with its line's gateway link up."""
        ua, ui = self.gateway(*self.GATEWAY, *extra)
        ui.wait(0, "SVRD")
        self.mg = next(p for p in self.procs if isinstance(p, MgSim))
        deadline = time.monotonic() + 5
        while " HELLO" not in self.mg.log():
            self.assertLess(time.monotonic(), deadline, self.mg.log())
            time.sleep(0.02)
        return ua, ui

    @staticmethod
    def call_out(ui, number="200"):
        """The port picks up and dials `number` until the call connects."""
        ui.send(0, "hd")
        ui.wait(0, "dl")
        ui.send(0, number)
        ui.wait(0, "CONNECTED")

    @staticmethod
    def answer(ui, caller="ci(200,Bob)"):
        """The port answers the call that rings with `caller`."""
        ui.wait(0, caller)
        ui.send(0, "hd")
        ui.wait(0, "CONNECTED")

    def media_requests(self):
        """The kinds of mg-sim's requests, in order (HELLO left out)."""
        log = self.mg.log()
        return [k for k in re.findall(r"^\S+ \d+ (OPEN|SET_INFO|ENABLE|CLOSE)\b", log, re.M)]

    def enables(self):
        """The modes of mg-sim's ENABLE requests, in order."""
        return [int(m) for m in re.findall(r"^\S+ \d+ ENABLE .*mode=(\d+)", self.mg.log(), re.M)]

    def wait_closed(self, timeout=5.0):
        """Waits until every session connection mg-sim accepted is closed again."""
        deadline = time.monotonic() + timeout
        while True:
            log = self.mg.log()
            opened = set(re.findall(r"^\S+ (\d+) OPEN\b", log, re.M))
            closed = set(re.findall(r"^\S+ (\d+) (?:closed|eof|gone)\b", log, re.M))
            if opened and opened <= closed:
                return
            if time.monotonic() > deadline:
                self.fail(f"sessions {sorted(opened - closed)} still open:\n{log[-2000:]}")
            time.sleep(0.05)
