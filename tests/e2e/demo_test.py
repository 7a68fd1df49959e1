"""The demo's own pieces with the real peers: Kamailio with the demo's
configuration (Digest against the fixed table, location, record-route), the
sipp scenarios of the demo, the loopback capture and its summaries, and the
driver's handling of its processes (a timed run, Ctrl-C, a failure, the
terminal's commands, the arguments of gateway A's sipua)."""
import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

from harness import BUILD, SOURCE

DEMO_D = os.path.join(os.path.abspath(SOURCE), "scripts", "demo.d")
sys.path.insert(0, DEMO_D)
import demo  # noqa: E402
import sipcap  # noqa: E402

LOGS = "/tmp/demo-test"
PROXY = demo.PROXY

def request(method, cseq, uri="sip:300@[remote_ip]:[remote_port]", to="To: <sip:300@[remote_ip]>",
            branch="[branch]", extra="", direction=None):
    """One request of the holding caller below; in the dialog when `uri` is the route's."""
    routes = "[routes]\n" if uri == "[next_url]" else ""
    body = "" if direction is None else (
        "v=0\no=t 1 %d IN IP4 [local_ip]\ns=-\nc=IN IP4 [local_ip]\nt=0 0\nm=audio 7000 RTP/AVP 0\na=%s\n"
        % (cseq, direction))
    kind = "Content-Type: application/sdp\n" if body else ""
    retrans = ' retrans="500"' if method != "ACK" else ""
    return f"""  <send{retrans}><![CDATA[
{method} {uri} SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch={branch}
{routes}From: <sip:100@[remote_ip]>;tag=[pid]T[call_number]
{to}
Call-ID: [call_id]
CSeq: {cseq} {method}
Contact: <sip:100@[local_ip]:[local_port]>
{extra}Max-Forwards: 70
{kind}Content-Length: [len]

{body}
]]></send>
"""


def answer(check, name):
    """The 200 to a request of the dialog, which must hold `check`."""
    return f"""  <recv response="100" optional="true"/>
  <recv response="200">
    <action><ereg regexp="{check}" search_in="body" check_it="true" assign_to="{name}"/></action>
  </recv>
"""


IN_DIALOG = dict(uri="[next_url]", to="[last_To:]")

# A caller (account 100) that holds, retrieves and hangs up, checking the
# route the proxy recorded and the answers to its hold and retrieve.
HOLDING_CALLER = ("""<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="holding caller">
""" + request("INVITE", 1) + """  <recv response="100" optional="true"/>
  <recv response="407" auth="true"/>
""" + request("ACK", 1, to="[last_To:]", branch="[branch-3]") + request("INVITE", 2, extra="[authentication]\n")
    + """  <recv response="100" optional="true"/>
  <recv response="180" optional="true"/>
  <recv response="200" rrs="true">
    <action>
      <ereg regexp="Record-Route: &lt;sip:127.0.0.1:5070;lr" search_in="msg" check_it="true" assign_to="rr"/>
    </action>
  </recv>
""" + request("ACK", 2, **IN_DIALOG)
    + request("INVITE", 3, direction="sendonly", **IN_DIALOG) + answer("a=recvonly", "held")
    + request("ACK", 3, **IN_DIALOG)
    + request("INVITE", 4, direction="sendrecv", **IN_DIALOG) + answer("a=sendrecv", "back")
    + request("ACK", 4, **IN_DIALOG)
    + request("BYE", 5, **IN_DIALOG) + """  <recv response="200"/>
  <nop><action><log message="checked [$rr] [$held] [$back]"/></action></nop>
</scenario>
""")

# A callee that answers with STATUS; after a 200 it hangs up itself.
CALLEE = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="callee">
  <recv request="INVITE" rrs="true">
    <action>
      <ereg regexp=";tag=([^;> ]*)" search_in="hdr" header="From:" check_it="true" assign_to="fromtag,ftag"/>
    </action>
  </recv>
  <send><![CDATA[
SIP/2.0 [status]
[last_Via:]
[last_From:]
[last_To:];tag=[pid]C[call_number]
[last_Call-ID:]
[last_CSeq:]
[last_Record-Route:]
Contact: <sip:101@[local_ip]:[local_port]>
Content-Length: 0

]]></send>
  <recv request="ACK" next="[after]"/>
  <label id="talk"/>
  <send retrans="500"><![CDATA[
BYE [next_url] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[routes]
From: <sip:101@[remote_ip]>;tag=[pid]C[call_number]
To: <sip:300@[remote_ip]>;tag=[$ftag]
[last_Call-ID:]
CSeq: 1 BYE
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200"/>
  <label id="done"/>
  <nop><action><log message="caller's tag [$fromtag]"/></action></nop>
</scenario>
"""


def run(argv, timeout=20):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          timeout=timeout, cwd=LOGS)


class Peers(unittest.TestCase):
    """Kamailio with the demo's configuration, and the demo's sipp scenarios."""

    @classmethod
    def setUpClass(cls):
        os.makedirs(LOGS, exist_ok=True)
        argv = ["kamailio", "-f", os.path.join(DEMO_D, "kamailio.cfg"), "-DD", "-E"]
        for user, password in demo.ACCOUNTS.items():
            argv += ["-A", f'PW_{user}="{password}"']
        cls.log = open(os.path.join(LOGS, "kamailio.log"), "wb")
        cls.kamailio = subprocess.Popen(argv, stdout=cls.log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 10
        while not demo.Demo.udp_bound(demo.PROXY_PORT):
            assert time.monotonic() < deadline, "Kamailio did not listen"
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        cls.kamailio.terminate()
        cls.kamailio.wait(10)
        cls.log.close()

    def setUp(self):
        self.background = []

    def tearDown(self):
        for p in self.background:
            if p.poll() is None:
                p.kill()
                p.wait()

    def bg(self, argv):
        p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             cwd=LOGS)
        self.background.append(p)
        return p

    def sipp(self, scenario, port, user, password, *extra, service=None):
        if not os.path.isabs(scenario):
            scenario = os.path.join(DEMO_D, scenario)
        return ["sipp", PROXY, "-sf", scenario, "-i", "127.0.0.1", "-p", str(port), "-s", service or user,
                "-au", user, "-ap", password, "-nostdin", *extra]

    def register(self, port, contact_port, user, password, service=None):
        return run(self.sipp("register.xml", port, user, password, "-key", "contact_port", str(contact_port),
                             "-key", "expires", "60", "-m", "1", "-timeout", "5s", "-timeout_error",
                             service=service))

    def scenario(self, name, text):
        path = os.path.join(LOGS, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_the_registrar_takes_an_account_with_its_own_password_only(self):
        for user, password, service, ok in (("300", demo.ACCOUNTS["300"], "300", True),
                                            ("300", "wrong", "300", False),
                                            ("nobody", "x", "nobody", False),
                                            ("100", demo.ACCOUNTS["100"], "300", False)):  # another's account
            with self.subTest(user=user, service=service, password=password):
                self.assertEqual(self.register(5081, 5080, user, password, service).returncode == 0, ok)

    def test_a_call_through_the_proxy_to_sipp_as_300_with_hold_and_retrieve(self):
        uas = self.bg(self.sipp("uas.xml", 5080, "300", demo.ACCOUNTS["300"], "-m", "1"))
        self.assertEqual(self.register(5081, 5080, "300", demo.ACCOUNTS["300"]).returncode, 0)
        caller = run(self.sipp(self.scenario("hold.xml", HOLDING_CALLER), 5082, "100", demo.ACCOUNTS["100"],
                               "-m", "1", "-timeout", "10s", "-timeout_error"))
        self.assertEqual(caller.returncode, 0, caller.stderr.decode(errors="replace")[-2000:])
        self.assertEqual(uas.wait(10), 0)  # the call ended as the scenario says

    def test_sipp_calls_with_its_credentials_and_acknowledges_a_refusal(self):
        cap = sipcap.open_capture()
        self.addCleanup(cap.close)
        for status, after in (("200 OK", "talk"), ("486 Busy Here", "done")):
            with self.subTest(status=status):
                callee = self.bg(self.sipp(self.scenario("callee.xml", CALLEE.replace("[status]", status)
                                                         .replace("[after]", after)), 5083, "101",
                                           demo.ACCOUNTS["101"], "-m", "1"))
                self.assertEqual(self.register(5084, 5083, "101", demo.ACCOUNTS["101"]).returncode, 0)
                sipcap.read_packets(cap)
                caller = run(self.sipp("call.xml", 5082, "300", demo.ACCOUNTS["300"], "-key", "callee", "101",
                                       "-m", "1", "-timeout", "10s", "-timeout_error"))
                self.assertEqual(caller.returncode, 0, caller.stderr.decode(errors="replace")[-2000:])
                self.assertEqual(callee.wait(10), 0)
                time.sleep(1.5)  # the proxy would send a refusal again by now unless its ACK matched
                lines = [sipcap.describe(*u, demo.PORT_NAMES, {5082}) for u in
                         (sipcap.udp_of_frame(f) for _, f in sipcap.read_packets(cap)) if u]
                code = status.split()[0]
                refusals = [t for t in lines if t and t.startswith(f"proxy > sipp  {status} ")]
                self.assertEqual(len(refusals), 1, "\n".join(filter(None, lines)))
                self.assertTrue(any(t and t.startswith("sipp > proxy  ACK ") for t in lines))
                if code == "200":
                    self.assertTrue(any(t and re.match(r"proxy > sipp  BYE .*CSeq 1 BYE$", t) for t in lines))


class Capture(unittest.TestCase):
    def test_datagrams_between_named_ports_are_summed_up_in_one_line(self):
        cap = sipcap.open_capture()
        names = {5060: "A", 5070: "proxy"}
        a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        a.bind(("127.0.0.1", 5060))
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.bind(("127.0.0.1", 5090))
        for s in (cap, a, other):
            self.addCleanup(s.close)
        sent = [
            (a, 5070, b"INVITE sip:200@127.0.0.1 SIP/2.0\r\ni: abc@h\r\nCSeq: 1 INVITE\r\n\r\nv=0\r\n"),
            (a, 5070, b"SIP/2.0 180 Ringing\r\nCall-ID: x-1\r\nCSeq:  7 INVITE \r\n\r\n"),
            (a, 5070, b"\r\n\r\n"),  # keep-alive
            (a, 5070, b"\x00\x01 not SIP"),
            (other, 5070, b"OPTIONS sip:p SIP/2.0\r\nCall-ID: o\r\nCSeq: 1 OPTIONS\r\n\r\n"),  # no gateway end
        ]
        before = time.time()
        for s, port, data in sent:
            s.sendto(data, ("127.0.0.1", port))
        time.sleep(0.2)
        got = []
        for stamp, frame in sipcap.read_packets(cap):
            u = sipcap.udp_of_frame(frame)
            text = u and sipcap.describe(*u, names, {5060})
            if text:
                got.append(text)
                self.assertGreaterEqual(stamp, before - 0.01)
        self.assertEqual(got, ["A > proxy  INVITE  Call-ID abc@h  CSeq 1 INVITE",
                               "A > proxy  180 Ringing  Call-ID x-1  CSeq 7 INVITE"])


class Driver(unittest.TestCase):
    """The demo's driver as scripts/demo runs it, with this build's binaries."""

    def start(self, *args, seconds=None, stdin=subprocess.DEVNULL):
        env = dict(os.environ)
        env.pop("DEMO_SECONDS", None)
        if seconds:
            env["DEMO_SECONDS"] = str(seconds)
        p = subprocess.Popen([sys.executable, os.path.join(DEMO_D, "demo.py"), "--build", BUILD, "--logs", LOGS,
                              *args], stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                             start_new_session=True)
        self.addCleanup(self.end, p)
        return p

    @staticmethod
    def end(p):
        """Ends a demo still running as scripts/demo would be ended."""
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for f in (p.stdin, p.stdout):
            if f:
                f.close()

    @staticmethod
    def others():
        """The processes of this namespace besides this test."""
        mine = os.readlink("/proc/self/ns/net")
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if int(pid) != os.getpid() and os.readlink(f"/proc/{pid}/ns/net") == mine:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        found.append(f.read().replace(b"\0", b" ").decode(errors="replace"))
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                pass
        return found

    def wait_line(self, p, needle, seen, timeout=20):
        deadline = time.monotonic() + timeout
        while needle not in seen[0]:
            self.assertLess(time.monotonic(), deadline, f"no {needle!r} in:\n{seen[0]}")
            line = p.stdout.readline().decode(errors="replace")
            self.assertTrue(line, f"the demo ended before {needle!r}:\n{seen[0]}")
            seen[0] += line

    def test_a_timed_run_stops_everything_and_a_second_run_starts_at_once(self):
        for _ in range(2):
            p = self.start(seconds=2)
            out = p.communicate(timeout=60)[0].decode(errors="replace")
            self.assertEqual(p.returncode, 0, out)
            for needle in ("Kamailio is the registrar", "sipp registered as 300", "gateway A started",
                           "gateway B started", "stopping after 2 s", "stopped everything it started; logs in"):
                self.assertIn(needle, out)
            self.assertNotIn("forced to stop", out)
            self.assertEqual(self.others(), [])

    def test_commands_reach_the_lines_and_arguments_gateway_a_sipua(self):
        p = self.start("--agent", "DemoAgent", stdin=subprocess.PIPE)
        seen = [""]
        self.wait_line(p, "type help for the commands", seen)
        sipua = [c for c in self.others() if "sipua --syscfg" in c]
        self.assertEqual(len(sipua), 2, sipua)
        self.assertEqual(sum("--agent DemoAgent" in c for c in sipua), 1)
        p.stdin.write(b"help\nSIP_DEBUG 1\nline2 DND\n")
        p.stdin.flush()
        self.wait_line(p, "Commands of the demo:", seen)
        self.wait_line(p, "A1   ui   SIP_DEBUG 1", seen)
        self.wait_line(p, "A2   ui   DND", seen)
        p.stdin.close()  # the end of the terminal ends the demo
        out = seen[0] + p.stdout.read().decode(errors="replace")
        self.assertEqual(p.wait(30), 0, out)
        with open(os.path.join(LOGS, "gw-a-sipua.log"), errors="replace") as f:
            # line 1's SIP_DEBUG turned the debug lines on; line 2's DND reached line 2
            self.assertRegex(f.read(), r"receive 3 bytes from UI socket=\d+ addr=/tmp/\.ippui1: DND")
        self.assertEqual(self.others(), [])

    def test_ctrl_c_ends_a_run_with_a_person_and_fails_a_script(self):
        for args, status in (((), 0), (("--script",), 130)):
            with self.subTest(args=args):
                p = self.start(*args, stdin=subprocess.PIPE)
                seen = [""]
                self.wait_line(p, "gateway B started", seen)
                os.killpg(p.pid, signal.SIGINT)  # as the terminal sends it
                out = seen[0] + p.communicate(timeout=30)[0].decode(errors="replace")
                self.assertEqual(p.returncode, status, out)
                self.assertIn("stopped everything it started", out)
                self.assertEqual(self.others(), [])

    def test_a_failure_stops_what_was_started_and_fails_the_run(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        taken.bind(("127.0.0.1", demo.PROXY_PORT))
        try:
            p = self.start(seconds=30)
            out = p.communicate(timeout=60)[0].decode(errors="replace")
        finally:
            taken.close()
        self.assertEqual(p.returncode, 1, out)
        self.assertIn("demo: kamailio exited with status", out)
        self.assertEqual(self.others(), [])


if __name__ == "__main__":
    unittest.main()
