"""A call each way against sipp (our scenarios in tests/e2e/sipp/): the line
dials, rings, answers and hangs up through ui-sim, and mg-sim is asked to
open, configure, enable and close the call's channel."""
import re
import time
import unittest

from harness import GatewayCase, MgSim, Sipp, header_of

GATEWAY = ("-s", "127.0.0.1:5070", "-u", "100", "-e", "0", "--lport", "5060", "--noalive")


class CallSmoke(GatewayCase):
    def registered(self):
        """sipua registered (expiry 0) with its line's gateway link up."""
        ua, ui = self.gateway(*GATEWAY)
        ui.wait(0, "SVRD")
        self.mg = next(p for p in self.procs if isinstance(p, MgSim))
        deadline = time.monotonic() + 5
        while " HELLO" not in self.mg.log():
            self.assertLess(time.monotonic(), deadline, self.mg.log())
            time.sleep(0.02)
        return ua, ui

    def media_requests(self):
        """The kinds of mg-sim's requests, in order (HELLO left out)."""
        log = self.mg.log()
        return [k for k in re.findall(r"^\S+ \d+ (OPEN|SET_INFO|ENABLE|CLOSE)\b", log, re.M)]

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

    def test_an_outgoing_call(self):
        sipp = self.keep(Sipp("call_uas", 5070))
        ua, ui = self.registered()
        ui.send(0, "hd")
        ui.wait(0, "dl")
        ui.send(0, "200")
        ui.wait(0, "wt")
        ui.wait(0, "CONNECTED")
        ui.send(0, "hu")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        invite = sipp.requests("INVITE")[0][1]
        self.assertTrue(invite.startswith("INVITE sip:200@127.0.0.1:5070"), invite)
        self.assertEqual("application/sdp", header_of(invite, "Content-Type"))
        self.assertEqual(1, len(sipp.requests("ACK")))
        self.assertEqual(1, len(sipp.requests("BYE")))
        self.assertEqual(["OPEN", "SET_INFO", "ENABLE"], self.media_requests()[:3])
        self.wait_closed()

    def test_an_incoming_call(self):
        ua, ui = self.registered()
        sipp = self.keep(Sipp("call_uac", 5070, extra=("127.0.0.1:5060",)))
        ui.wait(0, "ci(200,Bob)")
        ui.wait(0, "rg1")
        ui.send(0, "hd")
        ui.wait(0, "CONNECTED")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        ui.wait(0, "display CALL END")
        ui.send(0, "hu")
        ui.wait(0, "idle")
        self.assertEqual(["OPEN", "SET_INFO", "ENABLE"], self.media_requests()[:3])
        self.wait_closed()


if __name__ == "__main__":
    unittest.main()
