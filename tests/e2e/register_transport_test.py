"""Registration over the transport's paths against sipp: with STUN
(tools/stun-sim) nothing is registered before the first Binding Response,
then the mapped address stands in Via and Contact; through the relay
(tools/relay-sim) datagrams leave in clear even with a cipher on; and with
the XOR, RC4 and FAST ciphers through a forwarder of ours
(cipher_forwarder.py on tools/sip-cipher) that speaks clear SIP to sipp."""
import os
import time
import unittest

from harness import SOURCE, GatewayCase, Proc, Sipp, binary, header_of, read_text

ACCOUNT = ("-s", "127.0.0.1:5070", "-u", "100", "-e", "60")


def wait_log(path, needle, timeout=5.0):
    deadline = time.monotonic() + timeout
    while True:
        text = read_text(path)
        if needle in text:
            return text
        if time.monotonic() > deadline:
            raise AssertionError(f"no {needle!r} in {path}:\n{text[-2000:]}")
        time.sleep(0.02)


class RegisterTransport(GatewayCase):
    def test_stun_first_then_the_mapped_address(self):
        sipp = self.keep(Sipp("plain", 5070, {"expires": "60"}))
        ua, ui = self.gateway(*ACCOUNT, "-x", "127.0.0.6")
        # No STUN server yet: the requests go unanswered and nothing registers.
        time.sleep(1.0)
        self.assertEqual([], sipp.requests())
        log = f"/tmp/stun-sim.{os.getpid()}.log"
        self.keep(Proc([binary("stun-sim"), "--listen", "127.0.0.6:3478", "--mapped", "203.0.113.9:6000",
                        "--log", log], name="stun-sim"))
        wait_log(log, "answer normal")
        self.wait_texts(ui, ["RSIP", "SVRD0\\0", "SVRD0\\0"], timeout=6)
        self.assertEqual(0, sipp.finish(), sipp.errors())
        register = sipp.requests()[0][1]
        self.assertTrue(header_of(register, "Via").startswith("SIP/2.0/UDP 203.0.113.9:6000;"), register)
        self.assertEqual("<sip:100@203.0.113.9:6000>;expires=60", header_of(register, "Contact"))

    def relay(self):
        log = f"/tmp/relay-sim.{os.getpid()}.log"
        self.keep(Proc([binary("relay-sim"), "--listen", "127.0.0.1:7400", "--user", "gw", "--password", "pw",
                        "--log", log], name="relay-sim"))
        wait_log(log, "public port")
        return log, ("--relay-server", "127.0.0.1:7400", "--relay-user", "gw", "--relay-passwd", "pw")

    def test_through_the_relay(self):
        log, relay = self.relay()
        sipp = self.keep(Sipp("plain", 5070, {"expires": "60"}))
        ua, ui = self.gateway(*ACCOUNT, *relay)
        self.wait_texts(ui, ["RSIP", "SVRD0\\0", "SVRD0\\0"])
        self.assertEqual(0, sipp.finish(), sipp.errors())
        # Our Contact is the relay's address, and both ways went through it.
        self.assertNotIn(":5060>", header_of(sipp.requests()[0][1], "Contact"))
        relayed = wait_log(log, "data from 127.0.0.1:5070")
        self.assertIn("data to 127.0.0.1:5070", relayed)

    def test_through_the_relay_in_clear_with_a_cipher_on(self):
        log, relay = self.relay()
        sipp = self.keep(Sipp("mute", 5070))
        ua, ui = self.gateway(*ACCOUNT, *relay, "--xor-crypt")
        self.assertEqual(0, sipp.finish(10), sipp.errors())
        self.assertTrue(sipp.requests()[0][1].startswith("REGISTER sip:127.0.0.1:5070 SIP/2.0"))

    def test_each_cipher_through_a_forwarder(self):
        cases = [("xor", None, ("--xor-crypt",)), ("rc4", "k3y", ("--rc4-crypt", "--rc4-key", "k3y")),
                 ("fast", None, ("--fast-crypt",))]
        for name, key, switches in cases:
            with self.subTest(name):
                log = f"/tmp/forwarder-{name}.{os.getpid()}.log"
                sipp = self.keep(Sipp("plain", 5080, {"expires": "60"}, tag=f"sipp-{name}"))
                self.keep(Proc(["python3", os.path.join(SOURCE, "tests", "e2e", "cipher_forwarder.py"),
                                "--cipher", name, *(["--key", key] if key else []), "--listen", "127.0.0.1:5070",
                                "--to", "127.0.0.1:5080", "--log", log], name=f"forwarder-{name}"))
                wait_log(log, "ready")
                ua, ui = self.gateway(*ACCOUNT, *switches)
                self.wait_texts(ui, ["RSIP", "SVRD0\\0", "SVRD0\\0"])
                self.assertEqual(0, sipp.finish(), sipp.errors())
                register = sipp.requests()[0][1]
                self.assertTrue(register.startswith("REGISTER sip:127.0.0.1:5070 SIP/2.0"))
                if name == "fast":
                    self.assertIn("\nMAC:", register)
                forwarded = wait_log(log, "down ")
                self.assertIn("up ", forwarded)
                self.assertIn("down ", forwarded)
                for p in reversed(self.procs):
                    p.stop()
                self.procs.clear()


if __name__ == "__main__":
    unittest.main()
