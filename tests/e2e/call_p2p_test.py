"""Peer-to-peer mode end to end (--p2p without server): the line dials a
user at a host and port directly, and takes a call for any user."""
import unittest

from callstack import CallTest

P2P = ("--p2p", "-u", "100", "--lport", "5060", "--noalive")


class PeerToPeerTest(CallTest):
    def test_call_to_a_user_at_host_and_port(self):
        self.start(lines=1, base=P2P, registered=False)
        uas = self.stack.sipp("uas_answer")
        self.call_out(uas, number="200@127.0.0.1:5070")
        invite = self.order("ui0>ua 200@127.0.0.1:5070", r"ua>sip INVITE sip:200@127\.0\.0\.1:5070;transport=udp SIP",
                            "sip>ua 200", "ua>sip ACK", "ui0>ua hu", "ua>sip BYE")[1]
        self.assertEqual(("127.0.0.1", 40000), invite.msg.sdp().endpoint())
        self.stack.assert_clean()

    def test_call_for_any_user(self):
        self.start(lines=1, base=P2P, registered=False)
        uac = self.stack.uac("uac_call", keys={"uri": "sip:555@127.0.0.1:5060"})
        self.answer(uac)
        self.order("sip>ua INVITE sip:555@", "ua>sip 180", "ua>sip 200", "sip>ua ACK", "sip>ua BYE", "ua>sip 200")
        self.order("ui0>ua hd", "ua>sip 200")
        self.ui.send(0, "hu")
        self.stack.assert_clean()


if __name__ == "__main__":
    unittest.main()
