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

BUILD = os.environ.get("SIPUA_BUILD", "build/test")
SOURCE = os.environ.get("SIPUA_SOURCE", ".")
ETC = os.environ.get("NETNS_ETC", "/tmp/.netns-etc")


def binary(name):
    return os.path.join(BUILD, name)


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
        try:
            with open(self.log_path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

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
    """The stand-in media gateway of line n (tools/mg-sim) on /tmp/mgN."""

    def __init__(self, n, *extra, tag=None):
        tag = tag or f"mg-sim{n}"
        self.log_path = f"/tmp/{tag}.{os.getpid()}.log"
        if os.path.exists(self.log_path):
            os.unlink(self.log_path)
        super().__init__([binary("mg-sim"), "--listen", f"/tmp/mg{n}", "--log", self.log_path, *extra], name=tag)
        wait_until(lambda: " listen " in self.log() or not self.alive(), 5, f"{tag} listening")
        if not self.alive():
            raise AssertionError(f"{tag} did not start:\n{self.stderr()}")

    def log(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except FileNotFoundError:
            return ""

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


def sipp_media_port(port):
    """The media port of the sipp on SIP port `port`: sipp binds a few ports
    from it, so neighbouring sipp keep theirs apart."""
    return 10000 + (port - 5000) * 4


class Sipp(Proc):
    """sipp running one of our scenario files (tests/e2e/sipp/NAME.xml) on
    127.0.0.1:PORT with the media port sipp_media_port(PORT), its messages
    traced to `message_path`.  `keys` become -key NAME VALUE ([NAME] in the scenario);
    `fill` replaces {{NAME}} in the file first, for the places where sipp
    takes no keyword (methods, status codes)."""

    def __init__(self, scenario, port, remote=None, name=None, calls=1, keys=None, fill=None, extra=(),
                 timeout=30):
        name = name or scenario
        self.message_path = f"/tmp/{name}.{os.getpid()}.msgs"
        if os.path.exists(self.message_path):
            os.unlink(self.message_path)
        path = os.path.join(SIPP_DIR, scenario + ".xml")
        if fill:
            with open(path) as f:
                text = f.read()
            for k, v in fill.items():
                text = text.replace("{{" + k + "}}", str(v))
            path = f"/tmp/{name}.{os.getpid()}.xml"
            with open(path, "w") as f:
                f.write(text)
        argv = ["sipp", "-sf", path, "-i", "127.0.0.1", "-p", str(port), "-mp", str(sipp_media_port(port)),
                "-m", str(calls), "-nostdin", "-trace_msg", "-message_file", self.message_path,
                "-timeout", f"{timeout}s", "-timeout_error"]
        for k, v in (keys or {}).items():
            argv += ["-key", k, str(v)]
        argv += list(extra)
        if remote:
            argv.append(remote)
        super().__init__(argv, name=name)
        self.port = port

    def finish(self, timeout=30):
        """Waits for the end of the scenario; its exit status."""
        try:
            self.p.wait(timeout)
        except subprocess.TimeoutExpired:
            pass
        return self.stop()

    def report(self):
        return f"{self.name}: {self.stdout()[-1500:]}\n{self.stderr()[-1500:]}"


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
