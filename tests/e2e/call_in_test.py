"""Calls that a line answers, end to end: a sipp UAC calls sipua, the line
rings its UI, and the pick-up, the caller's end, the rejections, forwarding,
waiting calls and early media each give their UI texts, SIP messages and
gateway requests in their order."""
import unittest

from callstack import CallTest, sdp
from harness import sipp_media_port

CALLER_RTP = "127.0.0.1:6000"  # the offer of uac_keys
RINGING = ("T_OB_DTMF 0", r"ci\(200,Caller\)", "rg1")


class IncomingCallTest(CallTest):
    def ui_chain(self, *texts, line=0):
        return self.order(*(t if ">" in t else f"ua>ui{line} {t}" for t in texts))

    def assert_one_to_tag(self, *statuses):
        tags = {self.tl.wait(f"ua>sip {s}").msg.tag("to") for s in statuses}
        self.assertEqual(1, len(tags), f"{statuses}: To tags {tags}")
        self.assertNotIn(None, tags)

    def test_answered_call_until_the_caller_hangs_up(self):
        self.start(lines=1)
        uac = self.stack.uac("uac_call")
        self.answer(uac)
        self.tl.wait(r'ua>ui0 CDR I 200 "Caller" \d+ \d+')
        self.ui.send(0, "hu")
        self.ui_chain(*RINGING, "ui0>ua hd", "ss", "CONNECTED", r"callstate 200,Caller,0", "SCRI", "LED:OFF",
                      "bz", "display CALL END", r'CDR I 200 "Caller" \d+ \d+', "ui0>ua hu", "idle", "SCRI",
                      "LED:OFF")
        self.order("sip>ua INVITE", "ua>mg0 OPEN", "ua>sip 100", "ua>sip 180")
        self.order("sip>ua INVITE", "ua>ui0 rg1")
        self.assert_one_to_tag(100, 180)
        # The pick-up configures and enables the channel, then answers with the gateway's endpoint.
        _, set_info, _, ok = self.order("ui0>ua hd", f"ua>mg0 SET_INFO chan=1 .*rrtp={CALLER_RTP} ",
                                        "ua>mg0 ENABLE id=1 mode=1", "ua>sip 200")
        self.assertIn("fmt=ulaw pt=0 ", set_info.text)
        answer = ok.msg.sdp()
        self.assertEqual(("127.0.0.1", 40000), answer.endpoint())
        self.assertEqual("0", answer.media[0]["formats"][0])
        self.assertEqual(self.tl.find("ua>sip 180")[0].msg.tag("to"), ok.msg.tag("to"))
        self.order("ua>sip 200", "sip>ua ACK", "sip>ua BYE", "ua>sip 200")
        self.order("sip>ua BYE", {"ua>ui0 bz", "ua>mg0 closed"})
        self.stack.assert_clean()

    def test_invite_without_offer_takes_the_answer_from_the_ack(self):
        # With early media the 183 carries our offer too, and the channel runs from then on toward no one yet.
        for early in (False, True):
            with self.subTest(early=early):
                self.start(lines=1, args=("--early-media", "1") if early else ())
                uac = self.stack.uac("uac_call_nosdp")
                self.answer(uac)
                ok = self.tl.find("ua>sip 200")[0]
                for offer in self.tl.find("ua>sip 183") + [ok]:
                    self.assertEqual(("127.0.0.1", 40000), offer.msg.sdp().endpoint())
                    self.assertEqual(["0", "8", "18"], offer.msg.sdp().media[0]["formats"][:3])
                self.assertEqual((int(early), int(not early)),
                                 (self.tl.count("ua>sip 183"), self.tl.count("ua>sip 180")))
                # Nothing gives the channel a remote end before the answer arrives with the ACK.
                before = [e.text for e in self.tl.find("ua>mg0 SET_INFO") if e.t < ok.t]
                self.assertEqual(int(early), len(before))
                self.assertFalse([t for t in before if "rrtp=-" not in t], before)
                answered = f"ua>mg0 SET_INFO chan=1 .*rrtp=127.0.0.1:{sipp_media_port(5061)} "
                self.order("ua>sip 200", "sip>ua ACK", answered, "ua>mg0 ENABLE id=1 mode=1")
                self.ui.send(0, "hu")
                self.stack.assert_clean()
                self.stack.stop()

    def test_early_media_answers_with_183(self):
        self.start(lines=1, args=("--early-media", "1"))
        uac = self.stack.uac("uac_call")
        self.answer(uac)
        early = self.order("sip>ua INVITE", "ua>mg0 OPEN", f"ua>mg0 SET_INFO chan=1 .*rrtp={CALLER_RTP} ",
                           "ua>mg0 ENABLE id=1 mode=1", "ua>sip 100", "ua>sip 183", "ua>sip 200")[5]
        self.assertEqual(("127.0.0.1", 40000), early.msg.sdp().endpoint())
        self.assertEqual(0, self.tl.count("ua>sip 180"))
        self.assert_one_to_tag(100, 183, 200)
        self.ui.send(0, "hu")
        self.stack.assert_clean()

    def test_caller_gives_up_while_ringing(self):
        self.start(lines=1)
        uac = self.stack.uac("uac_cancel")
        self.finish(uac)
        self.tl.wait(r'ua>ui0 CDR I 200 "Caller" 0 0')
        cancel_ok, busy = self.order("sip>ua CANCEL", "ua>sip 200", "ua>sip 487", "sip>ua ACK")[1:3]
        self.assertEqual("CANCEL", cancel_ok.msg.cseq()[1])
        self.assertEqual(self.tl.find("ua>sip 180")[0].msg.tag("to"), busy.msg.tag("to"))
        self.ui_chain(*RINGING, "sip>ua CANCEL", "ss", "idle", "SCRI", "LED:OFF", r'CDR I 200 "Caller" 0 0')
        self.order("sip>ua CANCEL", "ua>mg0 closed")
        self.stack.assert_clean()

    def test_rejections_from_the_ui(self):
        for command, status in (("hu 486", 486), ("hu 603", 603), ("hu", 486), ("DND", 480)):
            with self.subTest(command=command):
                self.start(lines=1)
                uac = self.stack.uac("uac_rejected")
                self.ui.wait(0, "rg1")
                self.ui.send(0, command)
                self.finish(uac)
                self.order(f"ui0>ua {command}", f"ua>sip {status}", "sip>ua ACK")
                self.ui_chain(f"ui0>ua {command}", "ss", "idle", "SCRI", "LED:OFF", r'CDR I 200 "Caller" 0 0')
                self.assert_one_to_tag(180, status)
                self.order(f"ui0>ua {command}", "ua>mg0 closed")
                if command == "hu 603":
                    # A status given once is used once: the next plain hang-up rejects with 486.
                    again = self.stack.uac("uac_rejected", port=5062, name="again")
                    self.ui.wait(0, "rg1")
                    self.ui.send(0, "hu")
                    self.finish(again)
                    self.tl.wait("ua>again 486")
                self.stack.assert_clean()

    def test_forwarding_of_the_account(self):
        # (forward type, keys, the line rings first)
        for kind, keys, rings in (("1", {}, False), ("3", {"UNANSWER_FW_EXP": "5"}, True)):
            with self.subTest(kind=kind):
                self.start(lines=1, args=("-f", "300", "-t", kind), keys=keys)
                uac = self.stack.uac("uac_rejected")
                self.finish(uac, timeout=15)
                moved = self.tl.wait("ua>sip 302")
                self.assertRegex(moved.msg.header("contact"), r"^<sip:300@127\.0\.0\.1:5070>")
                self.assertIsNotNone(moved.msg.tag("to"))
                if rings:
                    ring = self.ui_chain(r"ci\(200,Caller\)", "rg1", "ss", "idle", "SCRI", "LED:OFF",
                                         r'CDR I 200 "Caller" 0 0')[1]
                    self.assertGreater(moved.t - ring.t, 4.5)
                    self.order("ua>ui0 rg1", "ua>mg0 closed")
                else:
                    self.assertEqual([], [t for t in self.ui_texts(0) if t.startswith(("ci(", "rg"))])
                    self.assertEqual([], self.stack.mgs[0].requests("OPEN"))  # no call was made
                self.stack.assert_clean()

    def test_waiting_call_and_busy_at_the_limit(self):
        self.start(lines=1)
        first = self.stack.uac("uac_call", name="first", fill={"hold_ms": 6000})
        self.ui.wait(0, "rg1")
        self.ui.send(0, "hd")
        self.tl.wait("first>ua ACK")
        waiting = self.stack.uac("uac_cancel", port=5062, name="waiting", keys={"caller": "201"},
                                 fill={"ring_ms": 2500})
        self.tl.wait("ua>waiting 180")
        self.ui.wait(0, "SCRI 201 pending")
        third = self.stack.uac("uac_rejected", port=5063, name="third", keys={"caller": "202"})
        self.finish(third)
        self.finish(waiting, first)
        self.order("ua>waiting 100", "ua>waiting 180", "third>ua INVITE", "ua>third 486", "waiting>ua CANCEL",
                   "ua>waiting 487", "first>ua BYE")
        # The waiting call shows as pending and goes with its CANCEL; the third never rings.
        self.ui_chain("waiting>ua INVITE", r"callstate 200,Caller,\d+", "SCRI 201 pending", "LED:ON",
                      "waiting>ua CANCEL", r'CDR I 201 "Caller" 0 0', r"callstate 200,Caller,\d+", "SCRI",
                      "LED:OFF")
        self.assertEqual(0, self.tl.count(r"ua>ui0 ci\(20[12],.*"))
        self.assertEqual(3, len(self.stack.mgs[0].requests("OPEN")))  # the third's session is closed again
        self.ui.send(0, "hu")
        self.stack.assert_clean()

    def test_retransmitted_invite_makes_one_call(self):
        self.start(lines=1)
        uac = self.stack.uac("uac_retransmit", extra=["-nr"])
        self.tl.wait("ua>sip 180", n=2)
        self.ui.send(0, "hd")
        self.finish(uac)
        invites = self.tl.find("sip>ua INVITE")
        self.assertEqual(3, len(invites))
        self.assertEqual(1, self.tl.count(r"ua>ui0 ci\(.*"))
        self.assertEqual(1, len(self.stack.mgs[0].requests("OPEN")))
        # The copy after the answer is absorbed: nothing answers it.
        after = [e for e in self.tl.events() if e.kind == "sip" and e.sent and e.t > invites[2].t]
        self.assertEqual(["SIP/2.0 200 OK"], [e.text for e in after], self.stack.report())  # the BYE's
        self.ui.send(0, "hu")
        self.stack.assert_clean()

    def test_t38_offer_with_t38_on_lines_1_and_3(self):
        offer = sdp(("audio 6000 RTP/AVP 0", "rtpmap:0 PCMU/8000"),
                    ("image 6002 udptl t38", "T38FaxVersion:0", "T38FaxMaxBuffer:200", "T38FaxMaxDatagram:72",
                     "T38FaxUdpEC:t38UDPRedundancy"))
        self.start(args=("--t38",))
        # Line 1 may switch to T.38 (the first two lines only); line 3 answers the audio.
        for port, line, image in ((1, 0, True), (3, 2, False)):
            uac = self.stack.uac("uac_call", port=5060 + 10 + port, name=f"line{port}",
                                 keys={"uri": f"sip:100@127.0.0.1:5060;port={port}", "sdp": offer})
            self.ui.wait(line, "rg1")
            self.ui.send(line, "hd")
            self.finish(uac)
            answer = self.tl.find(f"ua>line{port} 200")[0].msg.sdp()
            live = [m for m in answer.media if m["port"] != 0]
            self.assertEqual(1, len(live), answer.lines)
            if image:
                self.assertEqual(("image", "udptl", ["t38"]), (live[0]["type"], live[0]["proto"], live[0]["formats"]))
                self.order(f"ui{line}>ua hd", f"ua>mg{line} SET_INFO chan=1 .*rrtp=127.0.0.1:6002 .*fmt=t38fax ",
                           f"ua>mg{line} ENABLE id=1 mode=1", f"ua>line{port} 200")
            else:
                self.assertEqual(("audio", ["0"]), (live[0]["type"], live[0]["formats"][:1]))
                self.order(f"ui{line}>ua hd", f"ua>mg{line} SET_INFO chan=1 .*rrtp=127.0.0.1:6000 .*fmt=ulaw ",
                           f"ua>mg{line} ENABLE id=1 mode=1", f"ua>line{port} 200")
            self.ui.send(line, "hu")
        self.stack.assert_clean()


if __name__ == "__main__":
    unittest.main()
