"""Registration with Digest against sipp as the registrar (our scenarios in
tests/e2e/sipp/, checked with <verifyauth>; the login differs from the user):
the whole life of a registration, and the challenge forms a registrar may
send (a qop list, opaque, no qop, a proxy challenge)."""
import hashlib
import re
import unittest

from harness import GatewayCase, Sipp, header_of

# sipp verifies only Authorization: a proxy challenge's credentials are
# checked here instead.
PROXY = {"SIP/2.0 401 Unauthorized": "SIP/2.0 407 Proxy Authentication Required",
         '<verifyauth assign_to="auth" username="[login]" password="[password]"/>':
         '<ereg regexp="Proxy-Authorization: Digest" search_in="msg" check_it="true" assign_to="auth"/>'}


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_response(credentials, method, password):
    """The response RFC 2617 gives for the fields of `credentials` (qop auth or none)."""
    f = dict(re.findall(r'(\w+)="?([^",]*)"?', credentials))
    ha1 = md5(f"{f['username']}:{f['realm']}:{password}")
    ha2 = md5(f"{method}:{f['uri']}")
    if "qop" in f:
        return md5(f"{ha1}:{f['nonce']}:{f['nc']}:{f['cnonce']}:{f['qop']}:{ha2}")
    return md5(f"{ha1}:{f['nonce']}:{ha2}")


ACCOUNT = ("-s", "127.0.0.1:5070", "-u", "100", "-l", "l100", "-p", "pw100", "--domain", "example.com")
CREDENTIALS = {"login": "l100", "password": "pw100"}


class RegisterDigest(GatewayCase):
    def test_challenge_refresh_logout_and_login(self):
        sipp = self.keep(Sipp("registrar", 5070, {
            **CREDENTIALS, "expires": "4", "check": 'qop=auth, nc=00000001',
            "challenge": 'WWW-Authenticate: Digest realm="example.com", nonce="abc123", qop="auth"'}))
        ua, ui = self.gateway(*ACCOUNT, "-e", "60")
        # Each 200 tells the line twice: its machine's LNE_CONNECT, then the notice.
        self.wait_texts(ui, ["RSIP", "SVRD0\\0", "SVRD0\\0", "SVRD0\\0", "SVRD0\\0"])
        ui.send(0, ":logout")
        self.wait_texts(ui, ["RSIP"] + ["SVRD0\\0"] * 4 + ["logout\\0"])
        ui.send(0, ":login")
        self.wait_texts(ui, ["RSIP"] + ["SVRD0\\0"] * 4 + ["logout\\0", "login\\0", "SVRD0\\0", "SVRD0\\0"])
        self.assertEqual(0, sipp.finish(), sipp.errors())

        registers = sipp.requests()
        self.assertEqual(5, len(registers), ua.stderr()[-3000:])
        first, answered, refresh, gone, back = (text for _, text in registers)
        self.assertEqual("2 REGISTER", header_of(first, "CSeq"))
        self.assertEqual("", header_of(first, "Authorization"))
        self.assertEqual("60", header_of(first, "Expires"))
        calls = {header_of(t, "Call-ID") for _, t in registers}
        self.assertEqual(1, len(calls))  # one Call-ID for the identity
        self.assertIn('username="l100"', header_of(answered, "Authorization"))
        self.assertIn('uri="sip:127.0.0.1:5070"', header_of(answered, "Authorization"))
        # The refresh goes half the granted 4 s later, with the cached credentials.
        replies = [at for at, kind, text in sipp.messages() if kind == "sent" and text.startswith("SIP/2.0 200")]
        self.assertAlmostEqual(2.0, registers[2][0] - replies[0], delta=0.3)
        self.assertEqual(header_of(answered, "Authorization"), header_of(refresh, "Authorization"))
        self.assertTrue(header_of(refresh, "Contact").endswith(";expires=4"))
        self.assertTrue(header_of(gone, "Contact").endswith(";expires=0"))
        self.assertEqual("0", header_of(gone, "Expires"))
        self.assertEqual("4", header_of(back, "Expires"))

    def test_challenge_forms(self):
        cases = [
            ("a qop list", 'WWW-Authenticate: Digest realm="example.com", nonce="n1", qop="auth,auth-int"',
             "qop=auth, nc=00000001", {}),
            ("opaque", 'WWW-Authenticate: Digest realm="example.com", nonce="n2", opaque="0paque", qop="auth"',
             'opaque="0paque"', {}),
            ("no qop", 'WWW-Authenticate: Digest realm="example.com", nonce="n3"',
             'uri="sip:127.0.0.1:5070", response="[0-9a-f]{32}"', {}),
            ("a proxy challenge", 'Proxy-Authenticate: Digest realm="example.com", nonce="n4", qop="auth"',
             "Proxy-Authorization: Digest", PROXY),
        ]
        for name, challenge, check, replace in cases:
            with self.subTest(name):
                sipp = self.keep(Sipp("digest_once", 5070, {
                    **CREDENTIALS, "expires": "60", "first": "CSeq: 2 REGISTER", "check": check,
                    "challenge": challenge}, replace=replace, tag=f"sipp-{len(self.procs)}"))
                ua, ui = self.gateway(*ACCOUNT, "-e", "60")
                self.wait_texts(ui, ["RSIP", "SVRD0\\0", "SVRD0\\0"])
                self.assertEqual(0, sipp.finish(), sipp.errors())
                answered = sipp.requests()[1][1]
                if name == "no qop":
                    self.assertNotIn("cnonce", answered)
                    self.assertNotIn("qop", answered)
                if replace:
                    credentials = header_of(answered, "Proxy-Authorization")
                    self.assertIn(f'response="{digest_response(credentials, "REGISTER", "pw100")}"', credentials)
                    self.assertEqual("", header_of(answered, "Authorization"))
                for p in reversed(self.procs):
                    p.stop()
                self.procs.clear()


if __name__ == "__main__":
    unittest.main()
