"""Calls that a line places, end to end: the UI dials, sipua offers the
gateway's codecs and endpoint to a sipp UAS at the account's server, and the
answer, the failures, the challenges, the redirects and the cancels each give
their UI texts, SIP messages and gateway requests in their order."""
import unittest

from callstack import MG_PAYLOADS, SERVER_PORT, CallTest, digest_ok
from harness import sipp_media_port

# mg-sim of line 0 hands out RTP ports from 40000; the callee's is sipp's media port.
SIPP_RTP = f"127.0.0.1:{sipp_media_port(SERVER_PORT)}"
INVITE_200 = r"INVITE sip:200@127\.0\.0\.1:5070;transport=udp SIP"
CONNECTED = ("ss", r"callstate 200,,0", "SCRI", "LED:OFF", "CONNECTED")


class OutgoingCallTest(CallTest):
    def hang_up_ringing(self, uas):
        self.dial()
        self.tl.wait("ua>ui0 wt", timeout=10)
        self.ui.send(0, "hu")
        self.finish(uas)

    def ui_chain(self, line, *texts):
        """The texts in their order on the line, from the line's UI side's view."""
        return self.order(*(t if ">" in t else f"ua>ui{line} {t}" for t in texts))

    def test_answered_call_from_dialling_to_hang_up(self):
        self.start()
        uas = self.stack.sipp("uas_answer")
        self.call_out(uas)
        self.ui_chain(0, "ui0>ua hd", "dial", "dl", "ui0>ua 200", "T_OB_DTMF 0", "ss", "display CONNECTING 200",
                      "sip>ua 180", "wt", "sip>ua 200", *CONNECTED,
                      "ui0>ua hu", "idle", "SCRI", "LED:OFF", r'CDR O 200 "" \d+ \d+')
        # The session and channel exist before the offer that names the channel's endpoint.
        opened, invite = self.order("ui0>ua 200", "ua>mg0 OPEN", f"ua>sip {INVITE_200}")[1:]
        self.assertIn("id=1 param=1 kind=3 ", opened.text)
        self.assertIn("rrtcp=127.0.0.1:5070", opened.text)  # the server's address
        offer = invite.msg.sdp()
        self.assertEqual(("127.0.0.1", 40000), offer.endpoint())
        self.assertEqual(MG_PAYLOADS, offer.media[0]["formats"][:3])
        self.assertEqual(["rtpmap:0 PCMU/8000", "rtpmap:8 PCMA/8000", "rtpmap:18 G729/8000"],
                         [a for a in offer.media[0]["attrs"] if a.startswith("rtpmap")][:3])
        # The answer configures the channel toward sipp's endpoint, then enables it.
        _, set_info, enable, _ = self.order("sip>ua 200", f"ua>mg0 SET_INFO chan=1 .*rrtp={SIPP_RTP} ",
                                            "ua>mg0 ENABLE id=1 mode=1", "ua>ui0 CONNECTED")
        self.assertIn("fmt=ulaw pt=0 ", set_info.text)
        self.order("sip>ua 200", "ua>sip ACK", "ui0>ua hu", "ua>sip BYE", "sip>ua 200")
        self.order("ui0>ua hu", "ua>mg0 closed")
        self.stack.assert_clean()

    def test_early_media_then_answer(self):
        self.start()
        uas = self.stack.sipp("uas_early")
        self.call_out(uas)
        # The 183's media plays at once; the 200 disables, configures both ends and enables again.
        self.order("sip>ua 183", "ua>ui0 ss")
        self.order("sip>ua 183", f"ua>mg0 SET_INFO chan=1 .*rrtp={SIPP_RTP} ", "ua>mg0 ENABLE id=1 mode=1",
                   "sip>ua 200", "ua>mg0 ENABLE id=1 mode=0",
                   f"ua>mg0 SET_INFO chan=1 .*lrtp=127.0.0.1:40000 .*rrtp={SIPP_RTP} ",
                   "ua>mg0 ENABLE id=1 mode=1", "ua>ui0 CONNECTED")
        self.assertEqual(0, self.tl.count("ua>ui0 wt"))
        self.order("sip>ua 200", "ua>sip ACK", "ui0>ua hu", "ua>sip BYE")
        self.stack.assert_clean()

    def test_repeated_200_gets_the_same_ack(self):
        self.start()
        uas = self.stack.sipp("uas_resend200", extra=["-nr"])
        self.dial()
        self.tl.wait("ua>sip ACK", n=2, timeout=10)
        self.ui.send(0, "hu")
        self.finish(uas)
        first, second = self.tl.find("ua>sip ACK")
        self.assertEqual(first.msg.text, second.msg.text)
        self.assertEqual(1, self.tl.count("ua>ui0 CONNECTED"))
        self.stack.assert_clean()

    def test_final_failures_show_their_reason(self):
        # (scenario, status, reason phrase, texts after the answer)
        cases = [
            ("uas_reject", 486, "Busy Here", ["display LINE BUSY", "bz"]),
            ("uas_reject", 404, "Not Found", ["display VACANT NUMBER", "bz"]),
            ("uas_ring_reject", 503, "Service Unavailable", ["wt", "bz", "display LINE BUSY"]),
            ("uas_ring_reject", 408, "Request Timeout", ["wt", "bz", "display NO ANSWER"]),
        ]
        for scenario, status, reason, texts in cases:
            with self.subTest(status=status):
                self.start()
                uas = self.stack.sipp(scenario, fill={"status": status, "reason": reason})
                self.dial()
                self.finish(uas)
                self.tl.wait(r'ua>ui0 CDR O 200 "" 0 0')
                self.ui_chain(0, "ui0>ua 200", *texts, r'CDR O 200 "" 0 0')
                self.order(f"sip>ua {status}", "ua>sip ACK")
                self.order(f"sip>ua {status}", "ua>mg0 closed")
                self.ui.send(0, "hu")  # REMOTE-BUSY until the hang-up
                self.ui_chain(0, "ui0>ua hu", "idle", "SCRI", "LED:OFF")
                self.stack.assert_clean()
                self.stack.stop()

    def test_challenge_is_answered_with_the_account_credentials(self):
        for status, header in ((401, "WWW-Authenticate"), (407, "Proxy-Authenticate")):
            with self.subTest(status=status):
                self.start(args=("-l", "100", "-p", "secret"))
                reason = "Unauthorized" if status == 401 else "Proxy Authentication Required"
                uas = self.stack.sipp("uas_auth", keys={"auth_header": header},
                                      fill={"status": status, "reason": reason})
                self.call_out(uas)
                first, _, retry, bye = self.order("ua>sip INVITE", f"sip>ua {status}", "ua>sip INVITE",
                                                  "ua>sip BYE")
                credentials = "Authorization" if status == 401 else "Proxy-Authorization"
                self.assertTrue(digest_ok(retry.msg, credentials, "100", "secret"), retry.msg.text)
                self.assertEqual(retry.msg.header(credentials), bye.msg.header(credentials))  # kept for the call
                self.assertEqual(first.msg.header("call-id"), retry.msg.header("call-id"))
                self.assertEqual(first.msg.tag("from"), retry.msg.tag("from"))
                self.assertGreater(int(retry.msg.cseq()[0]), int(first.msg.cseq()[0]))
                self.assertEqual(1, len(self.stack.mgs[0].requests("OPEN")))  # one call, one session
                self.stack.assert_clean()
                self.stack.stop()

    def test_redirect_is_followed_to_the_second_server(self):
        self.start()
        moved = self.stack.sipp("uas_redirect", name="moved", keys={"contact": "Contact: <sip:300@127.0.0.1:5072>"})
        there = self.stack.sipp("uas_answer", port=5072, name="there")
        self.call_out(moved, there)
        self.order(f"ua>moved {INVITE_200}", "moved>ua 302", "ua>moved ACK",
                   r"ua>there INVITE sip:300@127\.0\.0\.1:5072;transport=udp SIP", "there>ua 180", "there>ua 200",
                   "ua>there ACK", "ui0>ua hu", "ua>there BYE")
        # The first call's session goes before the second one's opens.
        self.order("moved>ua 302", "ua>mg0 closed", "ua>mg0 OPEN", "ua>there INVITE")
        self.ui_chain(0, "there>ua 180", "wt", "ss", "callstate 300,,0", "SCRI", "LED:OFF", "CONNECTED")
        self.stack.assert_clean()

    def test_redirects_that_cannot_be_followed_fail_the_call(self):
        # A 302 without Contact, and one that sends the call back for ever; sipua's debug line of each.
        for contact, invites, debug in (("X-No-Contact: 1", 1, "no contact in the redirect"),
                                        ("Contact: <sip:200@127.0.0.1:5070>", 6, "too many redirects")):
            with self.subTest(contact=contact):
                self.start()
                self.stack.sipp("uas_redirect", keys={"contact": contact}, calls=invites + 1, timeout=8)
                self.dial()
                self.tl.wait("ua>ui0 bz", timeout=10)
                self.ui_chain(0, "ui0>ua 200", "display LINE BUSY", "bz", r'CDR O 200 "" 0 0')
                self.assertEqual(invites, self.tl.count("ua>sip INVITE"), self.stack.report())
                self.assertIn(debug, self.stack.ua.stderr())
                self.ui.send(0, "hu")
                self.stack.assert_clean()
                self.assertEqual(invites, self.tl.count("ua>sip INVITE"))
                self.stack.stop()

    def test_hang_up_while_ringing_cancels(self):
        self.start()
        uas = self.stack.sipp("uas_cancel")
        self.hang_up_ringing(uas)
        invite, cancel = self.order("ua>sip INVITE", "sip>ua 180", "ui0>ua hu", "ua>sip CANCEL", "sip>ua 200",
                                    "sip>ua 487", "ua>sip ACK")[0:4:3]
        self.assertEqual(invite.msg.header("via"), cancel.msg.header("via"))
        self.assertEqual(invite.msg.cseq()[0], cancel.msg.cseq()[0])
        self.ui_chain(0, "ui0>ua hu", "idle", "SCRI", "LED:OFF", r'CDR O 200 "" 0 0')
        self.order("ui0>ua hu", "ua>mg0 closed")
        self.stack.assert_clean()

    def test_200_crossing_the_cancel_is_acknowledged_and_ended(self):
        self.start()
        uas = self.stack.sipp("uas_cancel_crossing")
        self.hang_up_ringing(uas)
        cancelled, ok, ack, bye = self.order("ua>sip CANCEL", "sip>ua 200", "sip>ua 200", "ua>sip ACK", "ua>sip BYE",
                                             "sip>ua 200")[1:5]
        self.assertEqual(("CANCEL", "INVITE"), (cancelled.msg.cseq()[1], ok.msg.cseq()[1]))
        for m in (ack.msg, bye.msg):
            self.assertEqual(ok.msg.tag("to"), m.tag("to"))
            self.assertEqual(ok.msg.header("call-id"), m.header("call-id"))
        self.assertEqual(0, self.tl.count("ua>ui0 CONNECTED"))
        self.stack.assert_clean()

    def test_200_without_valid_sdp_is_acknowledged(self):
        # (scenario, header line, body, the call survives on the 183's SDP, sipua's debug lines)
        cases = [
            ("uas_broken_200", "X-No-Body: 1", "", False, ["no body in message!", "no body"]),
            ("uas_broken_200", "Content-Type: application/sdp", "no sdp here", False, ["sdp errror!", "no body"]),
            ("uas_early_broken_200", "X-No-Body: 1", "", True, ["the 183's stands"]),
            ("uas_early_broken_200", "Content-Type: application/sdp", "no sdp here", True,
             ["sdp errror!", "the 183's stands"]),
        ]
        for scenario, ctype, body, survives, debug in cases:
            with self.subTest(scenario=scenario, ctype=ctype):
                self.start()
                uas = self.stack.sipp(scenario, keys={"ctype": ctype, "body": body})
                self.dial()
                if survives:
                    self.tl.wait("ua>ui0 CONNECTED", timeout=10)
                    self.order("sip>ua 200", {"ua>sip ACK", "ua>ui0 CONNECTED"})
                    self.order("sip>ua 200", f"ua>mg0 SET_INFO chan=1 .*rrtp={SIPP_RTP} ",
                               "ua>mg0 ENABLE id=1 mode=1")
                    self.ui.send(0, "hu")
                    self.finish(uas)
                else:
                    self.finish(uas)  # the ACK and a BYE came
                    self.tl.wait("ua>ui0 display LINE BUSY")
                    self.order("sip>ua 200", "ua>sip ACK", "ua>sip BYE")
                    self.ui_chain(0, "sip>ua 200", "bz", "display LINE BUSY")
                    self.assertEqual(0, self.tl.count("ua>ui0 CONNECTED"))
                    self.ui.send(0, "hu")
                for line in debug:
                    self.assertIn(line, self.stack.ua.stderr())
                self.stack.assert_clean()
                self.stack.stop()

    def test_183_with_broken_sdp_starts_no_early_media(self):
        self.start()
        uas = self.stack.sipp("uas_broken_183", keys={"body": "m=audio\r\nv=0 broken"})
        self.call_out(uas)
        # Nothing reaches the gateway between the 183 and the 200.
        between = self.order("ua>mg0 OPEN", "sip>ua 183", "sip>ua 200")
        self.assertFalse([e for e in self.tl.events() if e.kind == "mg" and between[1].t < e.t < between[2].t])
        self.order("sip>ua 200", f"ua>mg0 SET_INFO chan=1 .*rrtp={SIPP_RTP} ", "ua>mg0 ENABLE id=1 mode=1",
                   "ua>ui0 CONNECTED")
        self.assertIn("sdp errror!", self.stack.ua.stderr())
        self.stack.assert_clean()


if __name__ == "__main__":
    unittest.main()
