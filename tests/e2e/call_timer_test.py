"""The waits of a call, end to end, side by side on two lines of one sipua
(UNANSWER_EXP at its least, 32 s): an unanswered call is refused with 408,
and an answered call whose ACK never comes has its 200 sent every 500 ms for
10 s."""
import unittest

from callstack import CallTest
from harness import Capture

RING_S = 32


class CallTimerTest(CallTest):
    def test_unanswered_call_and_withheld_ack(self):
        capture = Capture()
        self.addCleanup(capture.stop)
        self.start(keys={"UNANSWER_EXP": str(RING_S)})
        # Line 1 rings until the no-answer time-out; line 3 answers a caller that never ACKs.
        ringing = self.stack.uac("uac_rejected", port=5061, name="ringing", timeout=RING_S + 15,
                                 keys={"uri": "sip:100@127.0.0.1:5060;port=1"})
        no_ack = self.stack.uac("uac_no_ack", port=5063, name="noack", extra=["-nr"],
                                keys={"uri": "sip:100@127.0.0.1:5060;port=3"})
        self.ui.wait(2, "rg1")
        self.ui.send(2, "hd")
        self.finish(no_ack)
        self.ui.send(2, "hu")
        oks = [(t, data) for t, src, dst, data in capture.datagrams()
               if src[1] == 5060 and dst[1] == 5063 and data.startswith(b"SIP/2.0 200") and b" INVITE\r\n" in data]
        self.assertTrue(19 <= len(oks) <= 22, f"{len(oks)} 200s\n{self.stack.report()}")
        self.assertEqual(1, len({data for _, data in oks}))  # the same response each time
        gaps = [b[0] - a[0] for a, b in zip(oks, oks[1:])]
        self.assertTrue(all(0.35 < g < 0.9 for g in gaps), gaps)  # no back-off
        self.assertTrue(9.0 < oks[-1][0] - oks[0][0] < 10.9, oks[-1][0] - oks[0][0])
        self.order("ui2>ua hd", "ua>noack 200", "noack>ua BYE", "ua>noack 200", "ua>ui2 bz")
        self.finish(ringing, timeout=RING_S + 15)
        invite, timeout = self.order("ringing>ua INVITE", "ua>ringing 180", "ua>ringing 408", "ringing>ua ACK")[0:3:2]
        self.assertTrue(RING_S - 1 < timeout.t - invite.t < RING_S + 3, timeout.t - invite.t)
        self.assertEqual(self.tl.find("ua>ringing 180")[0].msg.tag("to"), timeout.msg.tag("to"))
        self.order("ua>ui0 rg1", "ua>ui0 ss", "ua>ui0 idle", "ua>ui0 SCRI", "ua>ui0 LED:OFF",
                   r'ua>ui0 CDR I 200 "Caller" 0 0')
        self.order("ua>ui0 rg1", "ua>mg0 closed")
        self.stack.assert_clean()


if __name__ == "__main__":
    unittest.main()
