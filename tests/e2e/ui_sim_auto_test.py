"""ui-sim's line that answers by itself, against a stand-in for sipua's UI
socket: it picks up after its rings, hangs up after its time, stops ringing
when the caller gives up and hangs up at once when the other side ends."""
import os
import socket
import time
import unittest

from harness import UiSim

UI = "/tmp/.ippui0"
CLI = "/tmp/.ippui_cli0"  # where sipua's side of the line is bound


class AutoAnswerTest(unittest.TestCase):
    def setUp(self):
        if os.path.exists(CLI):
            os.unlink(CLI)
        self.ua = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.ua.bind(CLI)
        self.ui = UiSim([UI + ",auto=2:2"])

    def tearDown(self):
        self.ui.stop()
        self.ua.close()

    def tell(self, text):
        self.ua.sendto(text.encode() + b"\0", UI)

    def heard(self, timeout):
        """The next command of the UI side and when it came, or None."""
        self.ua.settimeout(timeout)
        try:
            data = self.ua.recv(100)
        except socket.timeout:
            return None
        return data.decode(), time.monotonic()

    def test_answers_after_two_rings_and_hangs_up_after_its_time(self):
        self.tell("ci(100,)")
        self.tell("rg1")
        rung = time.monotonic()
        text, picked = self.heard(5)
        self.assertEqual(text, "hd")
        self.assertGreater(picked - rung, 1.8)  # two rings of a second
        self.assertLess(picked - rung, 3.0)
        text, hung = self.heard(5)
        self.assertEqual(text, "hu")
        self.assertGreater(hung - picked, 1.8)
        self.assertEqual(self.ui.count(0, "ring"), 0)  # rings are logged, not received
        self.assertIn("0 ring 1\n", self.ui.log())
        self.assertIn("0 ring 2\n", self.ui.log())
        self.assertNotIn("0 ring 3\n", self.ui.log())

    def test_a_caller_who_gives_up_stops_the_ringing(self):
        self.tell("rg1")
        time.sleep(0.5)
        for text in ("ss", "idle"):
            self.tell(text)
        self.assertIsNone(self.heard(2.5))
        self.tell("rg2")  # the next call rings again from the start
        text, _ = self.heard(4)
        self.assertEqual(text, "hd")

    def test_the_other_side_ending_the_call_hangs_up_at_once(self):
        for end in ("bz", "display CALL END"):
            with self.subTest(end=end):
                self.tell("rg1")
                self.assertEqual(self.heard(4)[0], "hd")
                for text in ("ss", "CONNECTED", "callstate 100,,0", "held", "retrieved"):
                    self.tell(text)
                self.assertIsNone(self.heard(0.5))
                self.tell(end)
                text, _ = self.heard(0.5)
                self.assertEqual(text, "hu")
                self.assertIsNone(self.heard(2.5))  # the time to hang up went with the call


if __name__ == "__main__":
    unittest.main()
