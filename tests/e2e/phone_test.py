"""The real sipua from its configuration to its periodic traffic: keep-alives
to the account servers (dotted, by a hosts-file name, through the relay),
STUN requests, the SIP socket's type of service, and every refusal of a
configuration, which is printed and leaves the process blocked."""
import os
import re
import select
import socket
import subprocess
import time
import unittest

from harness import Proc, SyscfgServer, binary, write_etc

LINE = ("--no-ui", "--mg", "/tmp/mg0")
# An account of expiry 0 counts as registered without a REGISTER: the
# keep-alive is the first datagram the server sees.
QUIET = (*LINE, "-e", "0")
IP_RECVTOS = getattr(socket, "IP_RECVTOS", 13)


class Peer:
    """A UDP socket of the test that records what it receives, with when and its TOS."""

    def __init__(self, ip, port):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.setsockopt(socket.IPPROTO_IP, IP_RECVTOS, 1)
        self.s.bind((ip, port))

    def receive(self, timeout):
        ready, _, _ = select.select([self.s], [], [], timeout)
        if not ready:
            return None
        data, ancillary, _, source = self.s.recvmsg(65535, 64)
        tos = next((c[2][0] for c in ancillary if c[0] == socket.IPPROTO_IP and c[1] == socket.IP_TOS), None)
        return data, source, tos, time.monotonic()

    def close(self):
        self.s.close()


class PhoneTest(unittest.TestCase):
    def setUp(self):
        self.procs = []
        self.peers = []

    def tearDown(self):
        for p in reversed(self.procs):
            p.stop()
        for p in self.peers:
            p.close()
        write_etc(hosts="127.0.0.1\tlocalhost\n")

    def start(self, argv, **kw):
        p = Proc(argv, **kw)
        self.procs.append(p)
        return p

    def sipua(self, *args, **kw):
        return self.start([binary("sipua"), *args], **kw)

    def peer(self, ip, port):
        p = Peer(ip, port)
        self.peers.append(p)
        return p

    def keys(self, keys):
        self.procs.append(SyscfgServer(keys))

    def assert_blocked(self, ua, *said):
        ua.wait_output(r"App init error!")
        for text in said:
            self.assertIn(text, ua.stderr())
        before = ua.cpu_seconds()
        time.sleep(0.5)
        self.assertTrue(ua.alive(), "a failed start-up must not exit")
        self.assertLess(ua.cpu_seconds() - before, 0.05)

    def test_keep_alive_to_a_dotted_server_and_a_hosts_file_name_at_their_ports(self):
        self.keys({"SIP_KEEPALIVE_INTERVAL": "1"})
        write_etc(hosts="127.0.0.1\tlocalhost\n127.0.0.3\tsip.example\n")
        dotted = self.peer("127.0.0.2", 5070)
        named = self.peer("127.0.0.3", 5071)
        start = time.monotonic()
        ua = self.sipua(*QUIET, "-s", "127.0.0.2:5070", "-u", "100")
        got = dotted.receive(5)
        self.assertIsNotNone(got, ua.stderr())
        data, source, _, at = got
        self.assertEqual(b"\r\n\x00", data)
        self.assertEqual(("127.0.0.1", 5060), source)
        self.assertGreaterEqual(at - start, 0.9)  # after a quiet interval
        ua.stop()
        ua2 = self.sipua(*QUIET, "-s", "sip.example:5071", "-u", "100", "--lport", "5062")
        got = named.receive(5)
        self.assertIsNotNone(got, ua2.stderr())
        self.assertEqual(b"\r\n\x00", got[0])
        self.assertEqual(("127.0.0.1", 5062), got[1])

    def test_sip_socket_sends_with_its_type_of_service(self):
        self.keys({"SIP_KEEPALIVE_INTERVAL": "1"})
        server = self.peer("127.0.0.2", 5070)
        ua = self.sipua(*LINE, "-s", "127.0.0.2:5070", "-u", "100", "--tos", "0xb8")
        got = server.receive(5)
        self.assertIsNotNone(got, ua.stderr())
        self.assertEqual(184, got[2])

    def test_keep_alive_leaves_under_the_switched_on_cipher(self):
        self.keys({"SIP_KEEPALIVE_INTERVAL": "1"})
        server = self.peer("127.0.0.2", 5070)
        keepalive = b"\r\n\x00"
        # The first switched-on cipher of the sending order acts: FAST before
        # XOR, and the datagram is framed before it is enciphered.
        for switches, cipher in ((["--xor-crypt"], "xor"), (["--xor-crypt", "--fast-crypt"], "fast")):
            with self.subTest(cipher=cipher):
                expected = subprocess.run([binary("sip-cipher"), cipher, "enc"], input=keepalive,
                                          capture_output=True, check=True).stdout
                self.assertNotEqual(keepalive, expected)
                ua = self.sipua(*QUIET, "-s", "127.0.0.2:5070", "-u", "100", *switches)
                got = server.receive(5)
                self.assertIsNotNone(got, ua.stderr())
                self.assertEqual(expected, got[0])
                ua.stop()

    def test_stun_requests_three_seconds_apart(self):
        self.keys({})
        log = "/tmp/stun-sim.log"
        self.start([binary("stun-sim"), "--listen", "127.0.0.6:3478", "--mapped", "203.0.113.9:6000",
                    "--mode", "silent", "--log", log])
        deadline = time.monotonic() + 5
        while not (os.path.exists(log) and "listening" in open(log).read()):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        ua = self.sipua(*LINE, "-s", "127.0.0.2:5070", "-u", "100", "-x", "127.0.0.6")
        seen = []
        deadline = time.monotonic() + 12
        while len(seen) < 3 and time.monotonic() < deadline:
            n = open(log).read().count("request from 127.0.0.1:5060")
            if n > len(seen):
                seen.append(time.monotonic())
            time.sleep(0.01)
        self.assertEqual(3, len(seen), ua.stderr())
        for a, b in zip(seen, seen[1:]):
            self.assertAlmostEqual(3.0, b - a, delta=0.3)

    def test_keep_alive_through_the_relay(self):
        self.keys({"SIP_KEEPALIVE_INTERVAL": "1"})
        log = "/tmp/relay-sim.log"
        self.start([binary("relay-sim"), "--listen", "127.0.0.1:7400", "--user", "gw", "--password", "pw",
                    "--log", log])
        deadline = time.monotonic() + 5
        while not (os.path.exists(log) and "listening" in open(log).read()):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        public = int(re.search(r"public port (\d+)", open(log).read()).group(1))
        server = self.peer("127.0.0.2", 5070)
        # Through the relay the datagram is never enciphered.
        ua = self.sipua(*QUIET, "-s", "127.0.0.2:5070", "-u", "100", "--relay-server", "127.0.0.1:7400",
                        "--relay-user", "gw", "--relay-passwd", "pw", "--xor-crypt")
        got = server.receive(6)
        self.assertIsNotNone(got, ua.stderr())
        self.assertEqual(b"\r\n\x00", got[0])
        self.assertEqual(public, got[1][1])  # it came from the relay's public socket
        self.assertIn("data to 127.0.0.2:5070 3 bytes", open(log).read())

    def test_no_server_at_all(self):
        ua = self.sipua("--envcfg", env={"SIP_GROUP_NUM": "1"})
        self.assert_blocked(ua, "set addr error!")

    def test_each_refusal_is_printed_and_start_up_blocks(self):
        long_path = "/tmp/" + "u" * 103
        cases = [
            ((*LINE, "-s", "h", "-u", "1", "--lport", "70000"), {}, "--lport 70000: not a port"),
            (("--mg", "/tmp/mg%s", "-s", "h", "-u", "1"), {}, "--mg /tmp/mg%s: a path takes one"),
            (("--ui", "/tmp/ui%d%d", "-s", "h", "-u", "1"), {}, "--ui /tmp/ui%d%d: a path takes one"),
            (("--ui", long_path, "-s", "h", "-u", "1"), {}, "--ui: path over 107 characters"),
            (("-u", "1"), {}, "server not set!"),
            ((*LINE, "-s", "h"), {}, "no dial digits!"),
            (("--envcfg",), {"SIP_GROUP_NUM": "300"}, "SIP_GROUP_NUM 300: not a number of groups"),
            (("--envcfg",), {"SIP_GROUP_NUM": "-1"}, "SIP_GROUP_NUM -1: not a number of groups"),
            (("--envcfg",), {"SIP_GROUP_NUM": "1", "SIP_LOCAL_PORT": "65536"}, "SIP_LOCAL_PORT 65536: not a port"),
            (("--envcfg",), {"SIP_GROUP_NUM": "1", "SIP_LINE0_MG": long_path}, "SIP_LINE0_MG: path over 107"),
            (("--envcfg",), {}, "group num not set!"),
        ]
        for args, env, said in cases:
            with self.subTest(said=said):
                ua = self.sipua(*args, env=env)
                self.assert_blocked(ua, said)
                ua.stop()

    def test_sip_port_taken_is_printed(self):
        taken = self.peer("127.0.0.1", 5060)
        ua = self.sipua(*QUIET, "-s", "127.0.0.2:5070", "-u", "100")
        ua.wait_output(r"socket bind error:Address already in use")
        time.sleep(0.3)
        self.assertTrue(ua.alive())
        self.assertIsNotNone(taken)


if __name__ == "__main__":
    unittest.main()
