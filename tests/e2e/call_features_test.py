"""What a call carries besides voice, end to end: the caller's check by
source and Digest, a call that replaces another, DTMF in both directions and
the UI's own INFO and DTMF commands, and the MESSAGE and message-waiting
NOTIFY requests that reach a line's UI."""
import re
import unittest

from callstack import SERVER_PORT, CallTest, digest_ok


class CallerCheckTest(CallTest):
    def test_digest_and_source_checks_of_incoming_calls(self):
        # The account's server (127.0.0.1:5070) is the one trusted source in gateway mode.
        args = ("--gateway", "1", "--inv-auth", "3", "-l", "100", "-p", "secret")
        for port, password, outcome in ((SERVER_PORT, "secret", "answered"), (SERVER_PORT, "wrong", "403"),
                                        (5072, "secret", "refused")):
            with self.subTest(port=port, password=password):
                self.start(lines=1, args=args)
                if outcome == "refused":
                    uac = self.stack.uac("uac_rejected", port=port)
                    self.finish(uac)
                    self.order("sip>ua INVITE", "ua>sip 403")
                    self.assertEqual(0, self.tl.count("ua>sip 401"))
                    self.assertEqual([], self.stack.mgs[0].requests("OPEN"))
                    self.stack.assert_clean()
                    continue
                uac = self.stack.uac("uac_auth", port=port, extra=["-au", "100", "-ap", password])
                if outcome == "answered":
                    self.ui.wait(0, "rg1")
                    self.ui.send(0, "hd")
                self.finish(uac)
                challenge, retry = self.order("sip>ua INVITE", "ua>sip 401", "sip>ua ACK", "sip>ua INVITE")[1::2]
                self.assertIsNotNone(challenge.msg.tag("to"))
                realm = re.search(r'realm="([^"]*)"', challenge.msg.header("www-authenticate")).group(1)
                self.assertEqual(password == "secret", digest_ok(retry.msg, "Authorization", "100", "secret", realm))
                if outcome == "answered":
                    self.order("sip>ua INVITE", "ua>sip 180", "ua>sip 200")
                    self.order("ui0>ua hd", "ua>sip 200")
                    self.assertEqual(1, len(self.stack.mgs[0].requests("OPEN")))  # the challenge made no call
                else:
                    self.order("sip>ua INVITE", "ua>sip 403")
                    self.assertEqual([], self.stack.mgs[0].requests("OPEN"))
                self.ui.send(0, "hu")
                self.stack.assert_clean()


class ReplacesTest(CallTest):
    def call(self, scenario, name, port, answer, **kw):
        """A call of sipp `name`: its Call-ID, sipua's tag and sipp's tag once it rings (or is answered)."""
        uac = self.stack.uac(scenario, port=port, name=name, **kw)
        invite = self.tl.wait(f"{name}>ua INVITE")
        ring = self.tl.wait(f"ua>{name} 180")
        if answer:
            self.ui.send(0, "hd")
            self.tl.wait(f"{name}>ua ACK")
        return uac, f"{invite.msg.header('call-id')};to-tag={ring.msg.tag('to')};from-tag={invite.msg.tag('from')}"

    def test_replaces_takes_over_the_current_call_only_when_it_names_it_exactly(self):
        self.start(lines=1)
        first, replaces = self.call("uac_call_hangup", "first", 5061, True)
        second = self.stack.uac("uac_call", port=5062, name="second",
                                keys={"caller": "201", "hdrs": "Replaces: " + replaces})
        self.finish(second, first)
        # The old call ends with BYE; the new one is answered at once, without ringing.
        self.order("second>ua INVITE", {"ua>first BYE", "ua>second 200"})
        self.order("ua>second 200", "second>ua ACK", "second>ua BYE", "ua>second 200")
        self.assertEqual(0, self.tl.count(r"ua>ui0 ci\(201,.*"))
        self.ui.send(0, "hu")
        self.stack.assert_clean()

    def test_replaces_that_names_no_call_exactly_is_a_new_call(self):
        # (how the value differs from the connected call's dialog)
        for name, change in (("other to-tag", lambda v: v.replace(";to-tag=", ";to-tag=x")),
                             ("Call-ID prefix", lambda v: v[:v.index(";") - 1] + v[v.index(";"):])):
            with self.subTest(name=name):
                self.start(lines=1)
                first, replaces = self.call("uac_call_hangup", "first", 5061, True)
                second = self.stack.uac("uac_cancel", port=5062, name="second", fill={"ring_ms": 500},
                                        keys={"caller": "201", "hdrs": "Replaces: " + change(replaces)})
                self.finish(second)
                # It waits as any second call does, and the connected call goes on.
                self.order("second>ua INVITE", "ua>second 180", "second>ua CANCEL", "ua>second 487")
                self.order("second>ua INVITE", "ua>ui0 SCRI 201 pending", "second>ua CANCEL")
                self.assertEqual(0, self.tl.count("ua>first BYE"))
                self.ui.send(0, "hu")
                self.finish(first)
                self.order("ui0>ua hu", "ua>first BYE")
                self.stack.assert_clean()

    def test_replaces_naming_a_call_that_is_not_current_is_refused(self):
        self.start(lines=1)
        first, _ = self.call("uac_call_hangup", "first", 5061, True)
        waiting, replaces = self.call("uac_cancel", "waiting", 5062, False, keys={"caller": "201"},
                                      fill={"ring_ms": 3000})
        third = self.stack.uac("uac_rejected", port=5063, name="third",
                               keys={"caller": "202", "hdrs": "Replaces: " + replaces})
        self.finish(third)
        self.order("third>ua INVITE", "ua>third 481", "third>ua ACK")
        self.assertEqual(0, self.tl.count("ua>third 1[0-9][0-9]"))  # refused before any call exists
        self.assertEqual(2, len(self.stack.mgs[0].requests("OPEN")))
        self.finish(waiting)
        self.ui.send(0, "hu")
        self.finish(first)
        self.assertEqual(1, self.tl.count("ua>first BYE"))  # the hang-up's only
        self.stack.assert_clean()


class DtmfTest(CallTest):
    def test_dtmf_from_the_network_reaches_the_ui(self):
        self.start(lines=1)
        uac = self.stack.uac("uac_dtmf")
        self.answer(uac)
        # A dtmf-relay body gives its signal; an audio/telephone-event INFO without body the running count.
        self.order("sip>ua INFO", "ua>ui0 DTMF 5", "ua>ui0 DTMF 0")
        self.order("sip>ua INFO", "sip>ua INFO", "ua>ui0 DTMF 0")
        infos = [e for e in self.tl.find("ua>sip 200") if e.msg.cseq()[1] == "INFO"]
        self.assertEqual(2, len(infos))
        self.ui.send(0, "hu")
        self.stack.assert_clean()

    def test_dtmf_to_the_network_by_the_configured_mode(self):
        # (--obddtmf, scenario, what the digit 5 becomes)
        for mode, scenario in (("0", "uas_answer"), ("1", "uas_answer"), ("2", "uas_answer_info"),
                               ("3", "uas_answer_info")):
            with self.subTest(mode=mode):
                self.start(lines=1, args=("--obddtmf", mode))
                uas = self.stack.sipp(scenario)
                self.dial()
                self.tl.wait("ua>ui0 CONNECTED", timeout=10)
                self.ui.send(0, "5")
                if mode == "1":
                    # The gateway sends the event: payload type 101 (0x65), then the digit.
                    self.tl.wait("ua>mg0 EVENT type=6 id=1 len=2 data=6535$")
                elif mode in ("2", "3"):
                    info = self.tl.wait("ua>sip INFO").msg
                    if mode == "2":
                        self.assertEqual("application/dtmf-relay", info.header("content-type"))
                        self.assertEqual("Signal=5\nDuration=160\n", info.body)
                    else:
                        self.assertEqual("audio/telephone-event", info.header("content-type"))
                        self.assertEqual("4", info.header("content-length"))
                self.ui.send(0, "dtmfmute")
                self.ui.send(0, "dtmf 1")
                self.tl.wait("ua>mg0 ATTR dtmfstart=0")  # the digit before it was handled too
                self.order("ui0>ua dtmfmute", "ua>mg0 ATTR dtmfstart=1", "ua>mg0 ATTR dtmfstart=0")
                self.order("ui0>ua dtmf 1", "ua>mg0 ATTR dtmfstart=0")
                if mode in ("0", "1"):
                    self.assertEqual(0, self.tl.count("ua>sip INFO"))
                if mode != "1":
                    self.assertEqual([], self.stack.mgs[0].requests("EVENT"))
                self.ui.send(0, "hu")
                self.finish(uas)
                self.stack.assert_clean()

    def test_ui_info_command_sends_an_info_in_the_call(self):
        self.start(lines=1)
        uas = self.stack.sipp("uas_answer_info")
        self.dial()
        self.tl.wait("ua>ui0 CONNECTED", timeout=10)
        self.ui.send(0, "INFO volume=3\\nkey=9")
        info = self.tl.wait("ua>sip INFO").msg
        self.assertEqual("volume=3 key=9\n", info.body)  # the UI's line feed became a blank
        self.assertEqual(self.tl.find("ua>sip INVITE")[0].msg.header("call-id"), info.header("call-id"))
        self.ui.send(0, "hu")
        self.finish(uas)
        self.stack.assert_clean()


SUMMARY = "Event: message-summary\r\nContent-Type: application/simple-message-summary"


class MessageTest(CallTest):
    def request(self, method, port=5061, **keys):
        return self.stack.uac("uac_request", port=port, name=f"{method.lower()}{port}", fill={"method": method},
                              keys=keys, extra=["-nr"])

    def test_message_reaches_the_ui_and_is_answered(self):
        long_text = "x" * 1500
        self.start(lines=1)
        cases = [({"body": "hello there"}, "MSG 200 0 hello there"),
                 ({"body": "hi", "hdrs": "Content-Type: text/plain\r\nMessage-ID: m42"}, "MSG 200 m42 hi"),
                 ({"body": long_text}, "MSG 200 0 " + long_text[:1023 - len("MSG 200 0 ")])]
        for port, (keys, text) in enumerate(cases, start=5061):
            with self.subTest(text=text[:20]):
                uac = self.request("MESSAGE", port=port, **{"hdrs": "Content-Type: text/plain", **keys})
                self.finish(uac)
                callid = self.tl.wait(f"message{port}>ua MESSAGE").msg.header("call-id")
                ok = self.tl.wait(f"ua>message{port} 200").msg
                self.assertIsNotNone(ok.tag("to"))
                # The body's own line end may stay in the text.
                self.order(f"message{port}>ua MESSAGE", f"ua>ui0 CALLID{re.escape(callid.split('@')[0])}",
                           f"ua>ui0 {re.escape(text)}" + r"(\\r\\n)?")
        self.stack.assert_clean()

    def test_message_summary_notify_tells_the_ui(self):
        # (body, text with --mwi 1, text without)
        cases = [("Messages-Waiting: yes\r\nVoice-Message: 2/8\r\n", "MWI2", None),
                 ("Messages-Waiting: yes\r\n", "MWI1", "MWI1"),
                 ("Messages-Waiting: no\r\n", "MWI", "MWI")]
        for mwi in (True, False):
            with self.subTest(mwi=mwi):
                self.start(lines=1, args=("--mwi", "1") if mwi else ())
                for port, (body, on, off) in enumerate(cases, start=5061):
                    uac = self.request("NOTIFY", port=port, body=body, hdrs=SUMMARY)
                    self.finish(uac)
                    ok = self.tl.wait(f"ua>notify{port} 200").msg
                    self.assertRegex(ok.header("date") or "", r"^\w{3},  \d\d  \w{3}  \d{4}  \d\d:\d\d:\d\d GMT$")
                    want = on if mwi else off
                    if want:
                        self.order(f"notify{port}>ua NOTIFY", f"ua>ui0 {want}")
                    else:
                        self.assertEqual(0, self.tl.count("ua>ui0 MWI.*"))
                self.stack.assert_clean()

    def test_ui_message_is_sent_to_the_server(self):
        self.start(lines=1)
        uas = self.stack.sipp("uas_request", fill={"method": "MESSAGE"})
        self.ui.send(0, "MSG 300\\nsee you at 5")
        self.finish(uas)
        msg = self.tl.find("ua>sip MESSAGE")[0].msg
        self.assertRegex(msg.first, r"^MESSAGE sip:300@")
        self.assertEqual("see you at 5", msg.body.rstrip("\n"))


if __name__ == "__main__":
    unittest.main()
