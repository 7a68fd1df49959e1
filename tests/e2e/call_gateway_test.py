"""Calls against a media gateway that fails, end to end: one that refuses
every channel (the INVITE gets 606, dialling shows LINE ERROR, nothing stays
open), and one that stops answering in mid-call (the line's link restarts,
and no call keeps a session id of the old client)."""
import unittest

from callstack import CallTest
from harness import wait_until


class GatewayFailureTest(CallTest):
    def test_gateway_refusing_channels(self):
        self.start(lines=1, mg={0: ["--error-on", "open"]})
        uac = self.stack.uac("uac_rejected")
        self.finish(uac)
        self.order("sip>ua INVITE", "ua>mg0 OPEN .* error", "ua>mg0 closed", "ua>sip 606", "sip>ua ACK")
        self.assertEqual(0, self.tl.count(r"ua>ui0 (ci\(|rg).*"))
        uas = self.stack.sipp("uas_answer", timeout=3)  # nothing must reach it
        self.dial()
        self.tl.wait("ua>ui0 bz")
        self.order("ui0>ua 200", "ua>mg0 OPEN .* error", "ua>mg0 closed")
        self.order("ui0>ua 200", "ua>ui0 ss", "ua>ui0 display LINE ERROR", "ua>ui0 bz")
        self.ui.send(0, "hu")  # still in DIAL
        self.ui.wait(0, "idle")
        uas.finish(5)
        self.assertEqual(0, self.tl.count("ua>sip INVITE"))
        self.stack.assert_clean()

    def test_silent_gateway_restarts_the_link(self):
        self.start(lines=1, mg={0: ["--silent-on", "set-info"]})
        mg = self.stack.mgs[0]
        first = self.stack.uac("uac_call", name="first", fill={"hold_ms": 4000})
        self.ui.wait(0, "rg1")
        self.ui.send(0, "hd")  # the channel's set-up never gets its answer
        wait_until(lambda: len(mg.requests("HELLO")) >= 2, 10, "a new hello after the time-out")
        waiting = self.stack.uac("uac_cancel", port=5062, name="waiting", keys={"caller": "201"},
                                 fill={"ring_ms": 5000})
        self.finish(first, waiting)
        silent, hello = self.order("ua>mg0 SET_INFO .* silent", "ua>mg0 HELLO")
        self.assertTrue(2 < hello.t - silent.t < 6, hello.t - silent.t)
        # The waiting call's session, opened on the new client, ends with that call only.
        self.order("ua>mg0 HELLO", "waiting>ua INVITE", "ua>waiting 180", "first>ua BYE", "waiting>ua CANCEL")
        session = max(n for n, c in mg.connections().items() if c["role"] == "session")
        closed = [t for t, conn, text in mg.records() if conn == session and text == "closed"]
        cancel = self.tl.find("waiting>ua CANCEL")[0]
        self.assertEqual(1, len(closed), mg.log())
        self.assertGreater(closed[0], cancel.t, f"the waiting call's session closed early\n{self.stack.report()}")
        self.ui.send(0, "hu")
        self.stack.assert_clean()


if __name__ == "__main__":
    unittest.main()
