"""Bad input end to end: requests sipua must refuse, requests it must leave
unanswered, offers without a usable codec, texts beyond every buffer.  Each
gets its answer, the line stays usable and no media session is left."""
import unittest

from callstack import CallTest, sdp

NO_CODEC = sdp(("audio 6000 RTP/AVP 97", "rtpmap:97 iLBC/8000"))
ONLY_EVENTS = sdp(("audio 6000 RTP/AVP 101", "rtpmap:101 telephone-event/8000"))
SAVP_FIRST = sdp(("audio 6000 RTP/SAVP 0", "rtpmap:0 PCMU/8000"), ("audio 6002 RTP/AVP 0", "rtpmap:0 PCMU/8000"))


class BadInviteTest(CallTest):
    def test_refused_invites_make_no_call(self):
        # (what is wrong, keys of the INVITE, the answer, sipua's debug line); the rows run side by side.
        cases = [
            ("To tag without dialog", {"to_tag": ";tag=nodialog"}, 400, "bad invite message!"),
            ("no user", {"uri": "sip:127.0.0.1:5060"}, 400, "user name not found!"),
            ("SDP that does not parse", {"sdp": "x=garbage\r\nnot sdp"}, 400, "sdp errror!"),
            ("unknown user", {"uri": "sip:999@127.0.0.1:5060"}, 404, "no group match the user name!"),
            ("no common codec", {"sdp": NO_CODEC}, 606, "create local sdp error!"),
            ("only telephone-event in common", {"sdp": ONLY_EVENTS}, 606, "create local sdp error!"),
        ]
        self.start(lines=1)
        uacs = [self.stack.uac("uac_rejected", port=5061 + i, name=f"bad{i}", keys=keys)
                for i, (_, keys, _, _) in enumerate(cases)]
        for i, ((what, _, status, debug), uac) in enumerate(zip(cases, uacs)):
            with self.subTest(what=what):
                self.finish(uac)
                answers = [e.msg.status for e in self.tl.find(f"ua>bad{i} SIP/2.0")]
                self.assertEqual([status], [s for s in answers if s >= 200], self.stack.report())
                self.assertEqual([], [s for s in answers if s in (180, 183)])
                self.assertIn(debug, self.stack.ua.stderr())
        self.assertEqual(0, self.tl.count(r"ua>ui0 (ci\(|rg).*"))
        self.stack.assert_clean()

    def test_offer_whose_first_audio_section_is_srtp(self):
        self.start(lines=1)
        uac = self.stack.uac("uac_call", keys={"sdp": SAVP_FIRST})
        self.answer(uac)
        answer = self.tl.find("ua>sip 200")[0].msg.sdp()
        live = [m for m in answer.media if m["port"] != 0]
        self.assertEqual([("RTP/AVP", 40000, "0")], [(m["proto"], m["port"], m["formats"][0]) for m in live])
        self.assertEqual([], [m for m in answer.media if m["proto"] == "RTP/SAVP"])
        self.order("ui0>ua hd", "ua>mg0 SET_INFO chan=1 .*rrtp=127.0.0.1:6002 ", "ua>sip 200")
        self.ui.send(0, "hu")
        self.stack.assert_clean()


class OtherRequestTest(CallTest):
    def test_requests_outside_calls(self):
        # (method, keys, the answer or None); the rows run side by side.
        cases = [
            ("BYE", {"to_tag": ";tag=nodialog"}, 481),
            ("CANCEL", {}, 481),
            ("INFO", {"to_tag": ";tag=nodialog", "hdrs": "Content-Type: application/dtmf-relay",
                      "body": "Signal=1\r\nDuration=160"}, 481),
            ("OPTIONS", {}, 200),
            ("REFER", {"hdrs": "Refer-To: <sip:300@127.0.0.1:5070>"}, 400),
            ("SUBSCRIBE", {"hdrs": "Event: message-summary\r\nExpires: 60"}, None),
            ("NOTIFY", {"hdrs": "Event: presence\r\nSubscription-State: active"}, None),
            ("PUBLISH", {"hdrs": "Event: presence"}, None),
            ("FROBNICATE", {}, None),
        ]
        self.start(lines=1)
        uacs = []
        for i, (method, keys, status) in enumerate(cases):
            uacs.append(self.stack.uac("uac_request", port=5061 + i, name=f"req{i}", keys=keys,
                                       fill={"method": method}, extra=["-nr"]))
        for i, ((method, _, status), uac) in enumerate(zip(cases, uacs)):
            with self.subTest(method=method):
                if status:
                    self.finish(uac)
                else:
                    uac.finish(10)  # sipp counts the wait that ran out as a failed call
                answers = [e.msg for e in self.tl.find(f"ua>req{i} SIP/2.0")]
                self.assertEqual([status] if status else [], [m.status for m in answers], self.stack.report())
                if method == "OPTIONS":
                    self.assertIn("INVITE", answers[0].header("allow"))
                    self.assertIsNotNone(answers[0].tag("to"))
        self.assertEqual(0, self.tl.count(r"ua>ui0 DTMF.*"))
        self.stack.assert_clean()


class OversizeTest(CallTest):
    def test_texts_beyond_their_buffers_are_cut(self):
        self.start(lines=1)
        # A caller's number beyond the 127 characters of the caller text, a name beyond 255.
        user, name = "1" * 300, "N" * 300
        uac = self.stack.uac("uac_rejected", keys={"caller": user, "name": name})
        ring = self.ui.wait(0, "ci(")
        self.assertEqual(f"ci({user[:127]},{name[:255]})\\0", ring)
        self.ui.send(0, "hu")
        self.finish(uac)
        # A dialled number beyond the 1023 bytes of a UI command; the display text stops at 127.
        uas = self.stack.sipp("uas_reject", fill={"status": 484, "reason": "Address Incomplete"})
        self.pick_up(0)
        self.ui.send(0, "2" * 1100)
        self.finish(uas)
        invite = self.tl.find("ua>sip INVITE")[0].msg
        self.assertEqual(f"INVITE sip:{'2' * 1023}@127.0.0.1:5070;transport=udp SIP/2.0", invite.first)
        self.tl.wait("ua>ui0 display CONNECTING 2+")
        display = self.tl.find("ua>ui0 display CONNECTING 2+")[0].text
        self.assertEqual(127, len(display))
        self.tl.wait("ua>ui0 display PARTIAL DIAL")
        self.ui.send(0, "hu")
        self.stack.assert_clean()


if __name__ == "__main__":
    unittest.main()
