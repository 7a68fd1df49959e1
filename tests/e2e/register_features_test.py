"""Registration features against sipp (our scenarios in tests/e2e/sipp/):
removing every binding first (--pmode 1), identities registering on their
own (--mul-num), the message-waiting subscription and its refresh with a
long To tag, and a MESSAGE asked for by the UI."""
import unittest

from harness import GatewayCase, Sipp, header_of

CHALLENGE = 'WWW-Authenticate: Digest realm="example.com", nonce="abc123", qop="auth"'
ACCOUNT = ("-s", "127.0.0.1:5070", "-u", "100", "-l", "l100", "-p", "pw100", "--domain", "example.com")


class RegisterFeatures(GatewayCase):
    def test_every_binding_is_removed_first(self):
        sipp = self.keep(Sipp("digest_once", 5070, {
            "login": "l100", "password": "pw100", "challenge": CHALLENGE, "expires": "60",
            "first": "Contact: \\*", "check": "Authorization: Digest"}))
        ua, ui = self.gateway(*ACCOUNT, "-e", "60", "--pmode", "1")
        self.wait_texts(ui, ["RSIP", "SVRD0\\0", "SVRD0\\0"])
        self.assertEqual(0, sipp.finish(), sipp.errors())
        first, second = (t for _, t in sipp.requests())
        self.assertEqual("*", header_of(first, "Contact"))
        self.assertEqual("0", header_of(first, "Expires"))
        self.assertEqual("<sip:100@127.0.0.1:5060>", header_of(second, "Contact"))
        self.assertEqual("60", header_of(second, "Expires"))

    def test_each_identity_registers_on_its_own(self):
        sipp = self.keep(Sipp("plain", 5070, {"expires": "60"}, calls=2))
        ua, ui = self.gateway("-s", "127.0.0.1:5070", "--mul-num", "--u1", "100", "--u2", "101")
        got = self.wait_texts(ui, ["RSIP", "RSIP2\\0", "RSIP3\\0"])
        self.assertEqual(0, sipp.finish(), sipp.errors())
        registers = sipp.requests()
        self.assertEqual(2, len({header_of(t, "Call-ID") for _, t in registers}))
        # Each 200: the line's SVRD0 (the account), then the identity's own notice.
        got = self.wait_texts(ui, got[:3] + ["SVRD0\\0"], timeout=5)
        got = self.ui_texts(ui)
        self.assertEqual(7, len(got), got)
        self.assertEqual(["SVRD0\\0", "SVRD0\\0"], got[3::2])
        self.assertEqual({"SVRD2\\0", "SVRD3\\0"}, set(got[4::2]))

    def test_message_waiting_refresh_keeps_a_long_to_tag(self):
        tag = "0123456789abcdefghijklmnopqrstuvwxyzA"  # as the scenario sends it
        sipp = self.keep(Sipp("mwi", 5070))
        ua, ui = self.gateway("-s", "127.0.0.1:5070", "-u", "100", "--mwi", "1")
        self.assertEqual(0, sipp.finish(15), sipp.errors())
        subscribes = sipp.requests("SUBSCRIBE")
        self.assertEqual(2, len(subscribes))
        replies = [at for at, kind, text in sipp.messages()
                   if kind == "sent" and "SUBSCRIBE" in header_of(text, "CSeq")]
        self.assertAlmostEqual(2.0, subscribes[1][0] - replies[0], delta=0.3)  # half the granted 4 s
        self.assertTrue(header_of(subscribes[1][1], "To").endswith(";tag=" + tag))

    def test_a_message_from_the_ui(self):
        sipp = self.keep(Sipp("message", 5070, {"body": "^hello\nthere$"}))
        ua, ui = self.gateway("-s", "127.0.0.1:5070", "-u", "100")
        self.wait_texts(ui, ["RSIP", "SVRD0\\0", "SVRD0\\0"])
        ui.send(0, "MSG 555\\nhello\\nthere")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        message = sipp.requests("MESSAGE")[0][1]
        self.assertTrue(message.startswith("MESSAGE sip:555@127.0.0.1:5070 SIP/2.0"), message)


if __name__ == "__main__":
    unittest.main()
