"""Operation mode 5 end to end (--mode 5, one line): a caller that finds
every line busy hears ringing and then busy, with one To tag; a call left
unanswered rings again before its 408."""
import unittest

from callstack import CallTest

RING_S = 32


class Mode5Test(CallTest):
    def test_alert_then_busy_and_unanswered_call(self):
        self.start(lines=1, args=("--mode", "5"), keys={"UNANSWER_EXP": str(RING_S)})
        ringing = self.stack.uac("uac_rejected", port=5061, name="ringing", timeout=RING_S + 15)
        self.ui.wait(0, "rg1")
        busy = self.stack.uac("uac_rejected", port=5062, name="busy", keys={"caller": "201"})
        self.finish(busy)
        ring, refuse = self.order("busy>ua INVITE", "ua>busy 180", "ua>busy 486", "busy>ua ACK")[1:3]
        self.assertIsNotNone(ring.msg.tag("to"))
        self.assertEqual(ring.msg.tag("to"), refuse.msg.tag("to"))
        self.assertEqual(0, self.tl.count(r"ua>ui0 (ci\(201|SCRI 201).*"))  # no waiting call in this mode
        self.finish(ringing, timeout=RING_S + 15)
        first, second, timeout = self.order("ua>ringing 180", "ua>ringing 180", "ua>ringing 408")
        self.assertGreater(second.t - first.t, RING_S - 1)
        self.assertLess(timeout.t - second.t, 1)
        self.assertEqual({first.msg.tag("to")}, {second.msg.tag("to"), timeout.msg.tag("to")})
        self.stack.assert_clean()


if __name__ == "__main__":
    unittest.main()
