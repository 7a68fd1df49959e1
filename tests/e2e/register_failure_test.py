"""Registration when the registrar refuses or does not answer, against sipp
(our scenarios in tests/e2e/sipp/): a wrong password challenged again on
the challenge ladder or forbidden, a too brief expiry, no answer, and the
fail-over to a backup server with the accounts from --syscfg keys.  The
instants are sipp's."""
import unittest

from harness import GatewayCase, Sipp, header_of

CHALLENGE = 'WWW-Authenticate: Digest realm="example.com", nonce="abc123", qop="auth"'
WRONG = ("-s", "127.0.0.1:5070", "-u", "100", "-l", "l100", "-p", "wrong", "--domain", "example.com")
RIGHT = {"login": "l100", "password": "pw100", "challenge": CHALLENGE}


def gaps(requests):
    return [round(b[0] - a[0], 1) for a, b in zip(requests, requests[1:])]


class RegisterFailure(GatewayCase):
    def test_a_wrong_password_climbs_the_challenge_ladder(self):
        sipp = self.keep(Sipp("ladder", 5070, RIGHT))
        ua, ui = self.gateway(*WRONG)
        self.assertEqual(0, sipp.finish(20), sipp.errors())
        registers = sipp.requests()
        self.assertEqual(4, len(registers))
        # At once, then every 4 s while the count is 4 or less.
        for want, got in zip([0.0, 4.0, 4.0], gaps(registers)):
            self.assertAlmostEqual(want, got, delta=0.3)
        self.assertEqual(["RSIP"], self.ui_texts(ui))  # a challenge does not lose the lines

    def test_a_wrong_password_forbidden(self):
        sipp = self.keep(Sipp("forbidden", 5070, RIGHT))
        ua, ui = self.gateway(*WRONG)
        self.assertEqual(0, sipp.finish(25), sipp.errors())
        registers = sipp.requests()
        self.assertEqual(3, len(registers))
        forbidden = [at for at, kind, text in sipp.messages() if kind == "sent" and text.startswith("SIP/2.0 403")]
        # After a 403 the REGISTER goes 5 s after its transaction ended (timer K, 5 s).
        self.assertAlmostEqual(10.0, registers[2][0] - forbidden[0], delta=0.5)
        self.assertEqual("", header_of(registers[2][1], "Authorization"))  # the credentials were dropped

    def test_an_expiry_too_brief_is_raised_at_once(self):
        sipp = self.keep(Sipp("brief", 5070))
        ua, ui = self.gateway("-s", "127.0.0.1:5070", "-u", "100", "-e", "30")
        self.wait_texts(ui, ["RSIP", "SVRD0\\0", "SVRD0\\0"])
        self.assertEqual(0, sipp.finish(), sipp.errors())
        self.assertAlmostEqual(0.0, gaps(sipp.requests())[0], delta=0.2)

    def test_no_answer(self):
        sipp = self.keep(Sipp("silent", 5070))
        ua, ui = self.gateway("-s", "127.0.0.1:5070", "-u", "100", "--rereg-inval", "1",
                              keys={"NON_INVITE_TS_EXP": "2"})
        self.wait_texts(ui, ["RSIP", "SVRD0\\0", "SVRD0\\0"], timeout=10)
        self.assertEqual(0, sipp.finish(), sipp.errors())
        # Given up at timer F (2 s), then again after --rereg-inval.
        self.assertAlmostEqual(3.0, gaps(sipp.requests())[0], delta=0.3)

    def test_fail_over_to_the_backup_server(self):
        primary = self.keep(Sipp("mute", 5070))
        backup = self.keep(Sipp("digest_once", 5071, {
            "login": "l200", "password": "pw200", "challenge": CHALLENGE, "expires": "60",
            "first": "REGISTER sip:127.0.0.1:5071", "check": 'username="l200"'}))
        keys = {"SIP_GROUP_NUM": "1", "NON_INVITE_TS_EXP": "2"}
        for k, (user, server) in enumerate([("100", "127.0.0.1:5070"), ("200", "127.0.0.1:5071")]):
            keys.update({f"SIP_CONTACT{k}_GROUP": "0", f"SIP_CONTACT{k}_SERVER": server,
                         f"SIP_CONTACT{k}_DIAL_DIGITS": user, f"SIP_CONTACT{k}_LOGIN": "l" + user,
                         f"SIP_CONTACT{k}_PASSWD": "pw" + user, f"SIP_CONTACT{k}_EXPIRED": "60",
                         f"SIP_CONTACT{k}_HOME_DOMAIN": "example.com"})
        ua, ui = self.gateway("--syscfg", "--backup_svr", keys=keys)
        self.wait_texts(ui, ["RSIP", "SVRD1\\0", "SVRD1\\0"], timeout=10)
        self.assertEqual(0, backup.finish(), backup.errors())
        self.assertEqual(0, primary.finish(), primary.errors())
        first = primary.requests()[0][0]
        taken_over = backup.requests()[0][0]
        self.assertAlmostEqual(2.0, taken_over - first, delta=0.3)  # at once when the primary's timer F fired


if __name__ == "__main__":
    unittest.main()
