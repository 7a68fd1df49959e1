"""Proxy mode end to end: sipp plays a SIP phone of the local network that
registers with the real sipua (challenged with --proxy-passwd, open without),
is called when its number is dialled on a line, and calls the line from the
address it registered from, while an address that never registered is
refused."""
import re
import time
import unittest

from harness import GatewayCase, MgSim, Sipp

GATEWAY_ADDR = "127.0.0.1:5060"
# The account counts as registered without a registrar (expiry 0); its proxy
# is 127.0.0.1:5070, where nothing listens.
GATEWAY = ("-s", "127.0.0.1:5070", "-u", "100", "-e", "0", "--lport", "5060", "--noalive", "--proxy-mode",
           "--gateway", "1")
PHONE_PORT = 5090
PASSWORD = "phone-secret-7"
OPEN_WARNING = "registrations of local phones are not authenticated"


class ProxyMode(GatewayCase):
    def phone(self, scenario, port=PHONE_PORT, number="200", password=None, tag=None):
        """A sipp phone on 127.0.0.1:`port` running `scenario` towards the
        gateway for `number`, to its end: the Sipp."""
        extra = [GATEWAY_ADDR, "-s", number]
        if password is not None:
            extra += ["-au", number, "-ap", password]
        sipp = self.keep(Sipp(scenario, port, extra=extra, tag=tag or f"sipp-{scenario}-{port}", timeout=15))
        self.assertEqual(0, sipp.finish(), sipp.errors() + "\n".join(t for _, _, t in sipp.messages())[-3000:])
        return sipp

    def received(self, sipp):
        return [text for _, kind, text in sipp.messages() if kind == "received"]

    def registered_gateway(self):
        """sipua with --proxy-passwd, its line's gateway link up, and the
        phone registered as 200 from 5090."""
        ua, ui = self.gateway(*GATEWAY, "--proxy-passwd", PASSWORD)
        ui.wait(0, "SVRD")
        mg = next(p for p in self.procs if isinstance(p, MgSim))
        deadline = time.monotonic() + 5
        while " HELLO" not in mg.log():
            self.assertLess(time.monotonic(), deadline, mg.log())
            time.sleep(0.02)
        self.phone("phone_register_auth", password=PASSWORD)
        return ua, ui

    def test_registration_is_challenged_and_checked(self):
        ua, ui = self.gateway(*GATEWAY, "--proxy-passwd", PASSWORD)
        ui.wait(0, "SVRD")
        ui.send(0, "SIP_DEBUG 1")
        ui.send(0, "mdebug")  # read with the switch on
        ua.wait_output(r"receive 6 bytes from UI socket=\d+ addr=/tmp/\.ippui0: mdebug")
        sipp = self.phone("phone_register_auth", password=PASSWORD)
        answers = self.received(sipp)
        challenge = re.search(r'WWW-Authenticate: Digest realm="localproxy", nonce="([0-9a-f]{8})", '
                              r'algorithm=MD5\r?\n', answers[0])
        self.assertTrue(challenge, answers[0])
        self.assertTrue(answers[-1].startswith("SIP/2.0 200 OK"), answers[-1])
        self.phone("phone_register_refused", port=PHONE_PORT + 1, number="201", password="not-" + PASSWORD)
        self.assertNotIn(OPEN_WARNING, ua.stderr())
        # The debug lines tell what happened, without a secret.
        log = ua.stderr() + ua.stdout()
        self.assertIn("register auth fail!", log)
        self.assertIn("num=200 addr=127.0.0.1:5090 exp=300000", log)
        self.assertNotIn(PASSWORD, log)
        self.assertNotIn(challenge.group(1), log)

    def test_open_registration_is_answered_and_said_at_start(self):
        ua, ui = self.gateway(*GATEWAY)
        ua.wait_output(OPEN_WARNING)
        ui.wait(0, "SVRD")
        self.phone("phone_register")
        self.assertEqual(1, ua.stderr().count(OPEN_WARNING))

    def test_a_dialled_number_reaches_the_phone_registered_under_it(self):
        ua, ui = self.registered_gateway()
        called = self.keep(Sipp("phone_called", PHONE_PORT, timeout=15))
        ui.send(0, "hd")
        ui.wait(0, "dl")
        ui.send(0, "200")
        self.assertEqual(0, called.finish(), called.errors() + ua.stderr()[-2000:])
        invite = called.requests("INVITE")[0][1]
        self.assertTrue(invite.startswith("INVITE sip:200@127.0.0.1:5090"), invite)
        ui.send(0, "hu")

    def test_the_registered_phone_rings_the_line_and_a_stranger_is_refused(self):
        ua, ui = self.registered_gateway()
        self.phone("phone_calling", number="100")
        ui.wait(0, "rg1")
        # The account's proxy is elsewhere, so any other source fails the
        # source check of --gateway 1.
        sipp = self.phone("phone_calling_refused", port=PHONE_PORT + 1, number="100")
        self.assertTrue(any(re.match(r"SIP/2\.0 403 ", t) for t in self.received(sipp)))


if __name__ == "__main__":
    unittest.main()
