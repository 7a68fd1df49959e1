"""The merged time line of the call tests, on real peers: two sipp playing a
call between themselves through our scenario files, ui-sim and mg-sim
logging what they get.  The order of their events is found across the
sources, and a wrong order is refused."""
import socket
import time
import unittest

from callstack import uac_keys
from harness import GatewayCase, MgSim, Sipp, UiSim
from timeline import Timeline, mg_source, sipp_source, ui_source


class TimelineTest(GatewayCase):
    def test_events_of_all_sources_in_one_order(self):
        ui = self.keep(UiSim(["/tmp/.ippui0"]))
        mg = self.keep(MgSim())
        uas = self.keep(Sipp("uas_answer", 5070, tag="callee"))
        # ui-sim sends to the UI socket sipua would bind; something must be bound there.
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        peer.bind("/tmp/.ippui_cli0")
        self.addCleanup(peer.close)
        self.assertEqual("ok", ui.send(0, "hd"))
        time.sleep(0.01)
        uac = self.keep(Sipp("uac_call", 5061, remote="127.0.0.1:5070", tag="caller", keys=uac_keys(),
                             fill={"hold_ms": 100}))
        self.assertEqual(0, uac.finish(10), uac.report())
        self.assertEqual(0, uas.finish(10), uas.report())
        watch = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        watch.connect("/tmp/mg0")
        self.addCleanup(watch.close)
        tl = Timeline(ui_source(ui), mg_source(mg, 0), sipp_source(uas))
        tl.wait("ua>mg0 accept")
        peer.sendto(b"CONNECTED\0", "/tmp/.ippui0")
        tl.wait("ua>ui0 CONNECTED")
        # From the callee's view, the caller stands where sipua would.
        got = tl.assert_order("ui0>ua hd", "ua>callee INVITE sip:100@127.0.0.1:5060 ",
                              {"callee>ua 180", "callee>ua 200"}, "ua>callee ACK", "ua>callee BYE",
                              "callee>ua 200", "ua>mg0 accept", "ua>ui0 CONNECTED")
        invite, ack = got[1], got[4]
        self.assertEqual(invite.msg.header("call-id"), ack.msg.header("call-id"))
        self.assertEqual(("127.0.0.1", 6000), invite.msg.sdp().endpoint())
        with self.assertRaises(AssertionError):
            tl.assert_order("ua>sip ACK", "callee>ua 180")
        with self.assertRaises(AssertionError):
            tl.assert_order("ua>ui0 CONNECTED", "ui0>ua hd")
        with self.assertRaises(AssertionError):
            tl.assert_order("ua>ui0 CONNECTE")  # UI texts match whole
        self.assertEqual(1, tl.count("callee>ua 180"))
        self.assertEqual(0, tl.count("other>ua 180"))


if __name__ == "__main__":
    unittest.main()
