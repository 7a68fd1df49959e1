"""A call each way against sipp (our scenarios in tests/e2e/sipp/): the line
dials, rings, answers and hangs up through ui-sim, and mg-sim is asked to
open, configure, enable and close the call's channel."""
import unittest

from harness import CallCase, Sipp, header_of


class CallSmoke(CallCase):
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
