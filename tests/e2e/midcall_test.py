"""Mid-call features against sipp (our scenarios in tests/e2e/sipp/), with
ui-sim as the port and mg-sim as the media gateway: hold and retrieve from
our side and the peer's, re-INVITEs without or with bad SDP, a held answer,
a parked call retrieved on hook."""
import re
import time
import unittest

from harness import CallCase, Sipp, header_of


def body_of(text):
    return text.split("\r\n\r\n", 1)[1] if "\r\n\r\n" in text else text.split("\n\n", 1)[-1]


def origin_version(sdp):
    m = re.search(r"^o=\S+ \S+ (\d+) ", sdp, re.M)
    return int(m.group(1)) if m else -1


class Hold(CallCase):
    def call_to_hold(self, retrieve_answer):
        sipp = self.keep(Sipp("hold_uas", 5070, replace={"RETRIEVE_ANSWER": retrieve_answer}))
        ua, ui = self.registered()
        self.call_out(ui)
        return sipp, ui

    def hold_and_retrieve(self, sipp, ui):
        ui.send(0, ":hold")
        ui.wait(0, "display HOLDING")
        self.wait_for(lambda: len(sipp.requests("INVITE")) == 2, "hold re-INVITE")
        ui.send(0, ":hold")
        self.wait_for(lambda: len(sipp.requests("INVITE")) == 3, "retrieve re-INVITE")
        invite, hold, retrieve = (body_of(t) for _, t in sipp.requests("INVITE"))
        self.assertIn("c=IN IP4 0.0.0.0", hold)
        self.assertIn("a=sendonly", hold)
        self.assertEqual(origin_version(invite) + 1, origin_version(hold))
        self.assertIn("a=sendrecv", retrieve)
        self.assertNotIn("0.0.0.0", retrieve)
        self.assertGreater(origin_version(retrieve), origin_version(hold))

    def test_hold_and_retrieve(self):
        sipp, ui = self.call_to_hold("SIP/2.0 200 OK")
        self.hold_and_retrieve(sipp, ui)
        ui.wait(0, "callstate 200,")
        ui.send(0, "hu")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        # Connected, held (disabled), retrieved (enabled).
        self.wait_for(lambda: self.enables()[-2:] == [0, 1], f"ENABLE 0 then 1 in {self.enables()}")
        self.wait_closed()

    def test_a_488_to_the_retrieve_keeps_the_call(self):
        sipp, ui = self.call_to_hold("SIP/2.0 488 Not Acceptable Here")
        self.hold_and_retrieve(sipp, ui)
        time.sleep(0.3)
        self.assertEqual(0, self.ui_texts(ui).count("display CALL END"))
        ui.send(0, "hu")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        self.wait_closed()

    def test_a_503_to_the_retrieve_ends_the_call(self):
        sipp, ui = self.call_to_hold("SIP/2.0 503 Service Unavailable")
        self.hold_and_retrieve(sipp, ui)
        ui.wait(0, "display CALL END")
        ui.wait(0, "bz")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        ui.send(0, "hu")
        ui.wait(0, "idle")
        self.wait_closed()


class RemoteReinvites(CallCase):
    def test_hold_retrieve_no_offer_retransmission_and_bad_sdp(self):
        ua, ui = self.registered()
        sipp = self.keep(Sipp("remote_uac", 5070, extra=("127.0.0.1:5060",)))
        self.answer(ui)
        ui.wait(0, "held")
        ui.wait(0, "retrieved")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        # The re-INVITE without SDP got our offer, once: its second sending
        # was absorbed.
        ok4 = [t for _, kind, t in sipp.messages()
               if kind == "received" and t.startswith("SIP/2.0 200") and header_of(t, "CSeq") == "4 INVITE"]
        self.assertEqual(1, len(ok4), ok4)
        self.assertIn("m=audio", body_of(ok4[0]))
        # The bad SDP got 400 with no 100 first; then the call ended with our BYE.
        five = [t.splitlines()[0] for _, kind, t in sipp.messages()
                if kind == "received" and header_of(t, "CSeq") == "5 INVITE"]
        self.assertEqual(["SIP/2.0 400 Bad Request"], five)
        ui.wait(0, "display CALL END")
        # Held (disabled) and retrieved (enabled) at the gateway.
        self.assertIn(0, self.enables())
        ui.send(0, "hu")
        ui.wait(0, "idle")
        self.wait_closed()


class HeldAnswer(CallCase):
    def test_an_answer_on_hold_then_the_peers_retrieve(self):
        sipp = self.keep(Sipp("held_answer_uas", 5070))
        ua, ui = self.registered()
        self.call_out(ui)
        ui.send(0, "hu")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        # The held answer was acknowledged once; the retrieve got our 200.
        self.assertEqual(1, len(sipp.requests("ACK")))
        # The channel took the retrieve's address, not the hold's.
        infos = re.findall(r"^\S+ \d+ SET_INFO .*$", self.mg.log(), re.M)
        self.assertTrue(infos, self.mg.log())
        self.assertNotIn("0.0.0.0", infos[-1])
        self.wait_closed()


class Parked(CallCase):
    def parked_and_retrieved(self):
        ua, ui = self.registered()
        sipp = self.keep(Sipp("park_uac", 5070, extra=("127.0.0.1:5060",)))
        self.answer(ui)
        ui.send(0, ":hold")
        ui.wait(0, "display HOLDING")
        ui.send(0, "hu")
        ui.wait(0, "SCRI PICK UP TO RECONNECT 200")
        ui.wait(0, "lchold")
        return sipp, ui

    def test_picked_up_it_talks_again(self):
        sipp, ui = self.parked_and_retrieved()
        ui.send(0, "hd")
        ui.wait(0, "callstate 200,Bob,")
        ui.wait(0, "tonef5")
        self.assertEqual(1, self.enables()[-1])
        ui.send(0, "hu")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        self.wait_closed()

    def test_a_hang_up_there_ends_it_with_bye(self):
        sipp, ui = self.parked_and_retrieved()
        ui.send(0, "hu")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        self.wait_closed()


class Waiting(CallCase):
    def test_a_waiting_call_taken_by_flashes(self):
        ua, ui = self.registered()
        first = self.keep(Sipp("waiting_first_uac", 5070, extra=("127.0.0.1:5060",)))
        self.answer(ui)
        second = self.keep(Sipp("waiting_second_uac", 5072, extra=("127.0.0.1:5060",), tag="sipp-second"))
        ui.wait(0, "SCRI 300 pending")
        # The flash holds the call and, with the most calls put aside,
        # switches to the waiting one, answering it.
        ui.send(0, "hf")
        ui.wait(0, "callstate 300,Carol,0")
        self.wait_for(lambda: any(kind == "sent" and t.startswith("ACK") for _, kind, t in second.messages()),
                      "the second call's ACK")
        # The next flash holds that one and takes the first back.
        ui.send(0, "hf")
        self.wait_for(lambda: len(first.requests("INVITE")) == 2, "retrieve of the first call")
        self.assertEqual(0, second.finish(), second.errors())
        ui.send(0, "hu")
        self.assertEqual(0, first.finish(), first.errors())
        hold, retrieve = (body_of(t) for _, t in first.requests("INVITE"))
        self.assertIn("a=sendonly", hold)
        self.assertIn("a=sendrecv", retrieve)
        self.wait_closed()


class Conference(CallCase):
    def test_a_local_conference_and_one_party_leaving(self):
        a = self.keep(Sipp("hold_uas", 5070, replace={"RETRIEVE_ANSWER": "SIP/2.0 200 OK"}))
        b = self.keep(Sipp("hangup_uas", 5072, replace={"HANGUP_AFTER": "1500"}, tag="sipp-second"))
        ua, ui = self.registered()
        self.call_out(ui)
        ui.send(0, "hf")
        self.wait_for(lambda: len(a.requests("INVITE")) == 2, "hold re-INVITE")
        ui.wait(0, "dial")
        before = len(self.enables())
        ui.send(0, "300@127.0.0.1:5072")
        self.wait_for(lambda: b.requests("ACK"), "the second call answered")
        ui.send(0, ":conf")
        ui.wait(0, "CONF(300,200)")
        self.wait_for(lambda: len(a.requests("INVITE")) == 3, "conference re-INVITE")
        self.wait_for(lambda: self.enables()[before:].count(2) == 2, f"both channels mixed: {self.enables()}")
        # The second party leaves: the first stays connected.
        self.assertEqual(0, b.finish(), b.errors())
        ui.wait(0, "callstate 200,,")
        ui.send(0, "hu")
        self.assertEqual(0, a.finish(), a.errors())
        self.wait_closed()


class T38(CallCase):
    def test_the_port_switches_to_t38(self):
        a = self.keep(Sipp("t38_uas", 5070))
        ua, ui = self.registered("--t38")
        self.call_out(ui)
        opens = len(re.findall(r" OPEN\b", self.mg.log()))
        ui.send(0, "ced")
        self.wait_for(lambda: len(a.requests("INVITE")) == 2, "T.38 re-INVITE")
        self.assertIn("m=image", body_of(a.requests("INVITE")[1][1]))
        # The answer reopens the channel for T.38.
        self.wait_for(lambda: len(re.findall(r" OPEN\b", self.mg.log())) > opens, "the channel reopened")
        ui.send(0, "hu")
        self.assertEqual(0, a.finish(), a.errors())
        self.wait_closed()


if __name__ == "__main__":
    unittest.main()
