"""Call transfer against sipp (our scenarios in tests/e2e/sipp/), ui-sim as
the port and mg-sim as the media gateway: the line as transferor (blind,
attended, a failed transfer ringing the port back) and as transferee (the
target answers, is busy, or the transferor hangs up meanwhile)."""
import re
import time
import unittest

from harness import CallCase, Sipp, header_of

RETRIEVE_TAIL = """<recv request="INVITE"/>
  <send retrans="500"><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:200@127.0.0.1:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=peer 1 3 IN IP4 127.0.0.1
s=-
c=IN IP4 127.0.0.1
t=0 0
m=audio 6000 RTP/AVP 0 101
a=rtpmap:0 PCMU/8000
a=rtpmap:101 telephone-event/8000
]]></send>
  <recv request="ACK"/>"""


def tag_of(header):
    m = re.search(r";tag=([^;>\s]+)", header)
    return m.group(1) if m else ""


class Transferor(CallCase):
    def call_and_hold_for_transfer(self, notify_status, tail=""):
        a = self.keep(Sipp("transfer_uas", 5070, replace={"NOTIFY_STATUS": notify_status, "<!--TAIL-->": tail}))
        ua, ui = self.registered()
        self.call_out(ui)
        ui.send(0, ":transfer")
        self.wait_for(lambda: len(a.requests("INVITE")) == 2, "hold re-INVITE")
        ui.wait(0, "dial")
        return a, ui

    def refer_of(self, a):
        self.wait_for(lambda: a.requests("REFER"), "REFER")
        return a.requests("REFER")[0][1]

    def test_blind_transfer(self):
        a, ui = self.call_and_hold_for_transfer("SIP/2.0 200 OK")
        ui.send(0, "201")
        ui.wait(0, "display HANGUP FOR BLNDXFR")
        ui.send(0, "hu")
        ui.wait(0, "idle")
        self.assertEqual(0, a.finish(), a.errors())
        refer = self.refer_of(a)
        self.assertEqual("<sip:201@127.0.0.1:5070>", header_of(refer, "Refer-to"))
        self.assertEqual(1, len(a.requests("BYE")))
        self.wait_closed()

    def test_a_failed_transfer_rings_the_port_back(self):
        a, ui = self.call_and_hold_for_transfer("SIP/2.0 486 Busy Here", RETRIEVE_TAIL)
        ui.send(0, "201")
        ui.wait(0, "display HANGUP FOR BLNDXFR")
        ui.send(0, "hu")
        ui.wait(0, "rg1")
        ui.wait(0, "display TRANSFER FAILED")
        ui.send(0, "hd")
        ui.wait(0, "callstate 200,")
        self.wait_for(lambda: len(a.requests("INVITE")) == 3, "retrieve re-INVITE")
        ui.send(0, "hu")
        self.assertEqual(0, a.finish(), a.errors())
        self.wait_closed()

    def test_attended_transfer(self):
        a, ui = self.call_and_hold_for_transfer("SIP/2.0 200 OK")
        b = self.keep(Sipp("call_uas", 5072, tag="sipp-target"))
        ui.send(0, "201@127.0.0.1:5072")
        ui.wait(0, "display HANGUP FOR BLNDXFR")
        # Staying on past the window calls the target.
        self.wait_for(lambda: b.requests("INVITE"), "consultation INVITE", timeout=5)
        ui.wait(0, "CONNECTED")
        ui.send(0, "hu")
        self.assertEqual(0, a.finish(), a.errors())
        refer = self.refer_of(a)
        invite = b.requests("INVITE")[0][1]
        ok = next(t for _, kind, t in b.messages() if kind == "sent" and t.startswith("SIP/2.0 200"))
        replaces = (header_of(invite, "Call-ID") + ";to-tag=" + tag_of(header_of(ok, "To")) + ";from-tag=" +
                    tag_of(header_of(invite, "From")))
        escaped = "".join(ch if ch.isalnum() or ch in "-." else "%%%02X" % ord(ch) for ch in replaces)
        self.assertEqual(f"<sip:201@127.0.0.1:5072?Replaces={escaped}>", header_of(refer, "Refer-to"))
        # The referred call ends at once, the consultation call at the release.
        self.assertEqual(0, b.finish(), b.errors())
        self.wait_closed()


# The transferor's own BYE of the call, which ends its scenario (the default
# ending that follows is commented out).
TRANSFEROR_BYE = """<pause milliseconds="500"/>
  <send retrans="500"><![CDATA[
BYE sip:100@127.0.0.1:5060 SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: "Bob" <sip:200@[local_ip]:[local_port]>;tag=[pid]uac
To: <sip:100@127.0.0.1:5060>[peer_tag_param]
Call-ID: [call_id]
CSeq: 3 BYE
Max-Forwards: 70
Content-Length: 0

]]></send>
  <recv response="200"/>
</scenario>
<!--"""
NOTIFY_ANSWERED = """<recv request="NOTIFY"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  """
BUSY_TAIL = NOTIFY_ANSWERED + TRANSFEROR_BYE
HANG_UP_TAIL = TRANSFEROR_BYE


def notify_bodies(sipp):
    return [t.split("\n\n", 1)[1].strip() for _, kind, t in sipp.messages()
            if kind == "received" and t.startswith("NOTIFY ")]


class Transferee(CallCase):
    def referred(self, target_scenario, tail=""):
        """A call from sipp at 5070, answered, that REFERs the line to the sipp at 5072."""
        target = self.keep(Sipp(target_scenario, 5072, tag="sipp-target"))
        ua, ui = self.registered()
        replace = {"REFER_TO": "<sip:300@127.0.0.1:5072>"}
        if tail:
            # The tail ends the scenario; the default ending is commented out.
            replace["<!--TAIL-->"] = tail
            replace["</scenario>\n"] = "-->\n"
        a = self.keep(Sipp("transferee_uac", 5070, replace=replace, extra=("127.0.0.1:5060",)))
        self.answer(ui)
        return a, target, ui

    def test_the_target_answers(self):
        a, target, ui = self.referred("call_uas")
        self.wait_for(lambda: target.requests("ACK"), "ACK to the target")
        self.wait_for(lambda: a.requests("NOTIFY"), "NOTIFY to the transferor")
        self.assertEqual(["SIP/2.0 200 OK"], notify_bodies(a))
        notify = a.requests("NOTIFY")[0][1]
        self.assertEqual("refer", header_of(notify, "Event"))
        self.assertEqual("message/sipfrag", header_of(notify, "Content-Type"))
        # The transferor's call ends 2 s later; the line talks with the target.
        self.assertEqual(0, a.finish(), a.errors())
        notified, bye = a.requests("NOTIFY")[0][0], a.requests("BYE")[0][0]
        self.assertGreaterEqual(bye - notified, 1.9)
        ui.send(0, "hu")
        self.assertEqual(0, target.finish(), target.errors())
        self.wait_closed()

    def test_a_busy_target_gives_the_call_back(self):
        a, target, ui = self.referred("busy_uas", BUSY_TAIL)
        self.assertEqual(0, target.finish(), target.errors())
        self.assertEqual(0, a.finish(), a.errors())
        self.assertEqual(["SIP/2.0 480 Remote Busy"], notify_bodies(a))
        # Still on the call with the transferor: its BYE ends it.
        ui.wait(0, "display CALL END")
        ui.send(0, "hu")
        ui.wait(0, "idle")
        self.wait_closed()

    def test_the_transferor_hangs_up_while_the_target_rings(self):
        a, target, ui = self.referred("ringing_uas", HANG_UP_TAIL)
        self.assertEqual(0, a.finish(), a.errors())
        self.assertEqual(0, target.finish(), target.errors())
        self.assertEqual([], notify_bodies(a))
        ui.wait(0, "display CALL END")
        ui.send(0, "hu")
        ui.wait(0, "idle")
        self.wait_closed()


if __name__ == "__main__":
    unittest.main()
