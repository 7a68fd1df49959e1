"""Registration against a real registrar: Kamailio with our configuration
(tests/e2e/kamailio/: Digest against a fixed user table of plain-text
passwords, one log line per binding saved), started in the test's
namespace.  Two accounts of one group (--mul-svr, from --syscfg keys)
register through the challenge, refresh, and unregister on ":logout"; an
account with a wrong password is refused."""
import os
import re
import shutil
import time
import unittest

from harness import SOURCE, GatewayCase, Proc, wait_udp_port

KAMAILIO = shutil.which("kamailio") or "/usr/sbin/kamailio"
CONFIG = os.path.join(SOURCE, "tests", "e2e", "kamailio")
MODULES = [d for d in ("/usr/lib/x86_64-linux-gnu/kamailio/modules", "/usr/lib/aarch64-linux-gnu/kamailio/modules",
                       "/usr/lib/kamailio/modules") if os.path.isdir(d)]


class RegisterKamailio(GatewayCase):
    def kamailio(self):
        db = f"/tmp/kamailio-db.{os.getpid()}"
        shutil.copytree(os.path.join(CONFIG, "db"), db)
        k = self.keep(Proc([KAMAILIO, "-f", os.path.join(CONFIG, "registrar.cfg"), "-L", MODULES[0],
                            "-A", f'DBURL="text://{db}"', "-DD", "-E", "-Y", f"/tmp/kamailio.{os.getpid()}.run"],
                           name="kamailio"))
        wait_udp_port(5070)
        return k

    def bindings(self, k, user):
        return re.findall(r"binding sip:" + user + r"@example\.com contact (\S+) user (\S+)", k.stderr())

    def wait_bindings(self, k, user, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.bindings(k, user)) < count:
            self.assertLess(time.monotonic(), deadline, k.stderr()[-3000:])
            time.sleep(0.05)
        return self.bindings(k, user)

    def test_two_accounts_register_refresh_and_log_out(self):
        k = self.kamailio()
        keys = {"SIP_GROUP_NUM": "1"}
        for slot, (user, password) in enumerate([("100", "pw100"), ("200", "pw200"), ("300", "wrong")], start=2):
            keys.update({f"SIP_CONTACT{slot}_GROUP": "0", f"SIP_CONTACT{slot}_SERVER": "127.0.0.1:5070",
                         f"SIP_CONTACT{slot}_DIAL_DIGITS": user, f"SIP_CONTACT{slot}_LOGIN": "l" + user,
                         f"SIP_CONTACT{slot}_PASSWD": password, f"SIP_CONTACT{slot}_EXPIRED": "4",
                         f"SIP_CONTACT{slot}_HOME_DOMAIN": "example.com"})
        ua, ui = self.gateway("--syscfg", "--mul-svr", keys=keys)
        for user in ("100", "200"):
            # The first binding and its refresh 2 s later.
            got = self.wait_bindings(k, user, 2)
            self.assertEqual("l" + user, got[0][1])
            self.assertTrue(got[0][0].endswith(";expires=4"), got)
        log = k.stderr()
        self.assertGreaterEqual(log.count("challenge sip:100@example.com (-5)"), 1)  # through the challenge
        self.assertIn("challenge sip:300@example.com (-2)", log)  # the wrong password is refused
        self.assertEqual([], self.bindings(k, "300"))
        self.wait_texts(ui, ["RSIP", "RSIP2\\0", "RSIP3\\0", "RSIP4\\0"])
        texts = self.ui_texts(ui)
        self.assertIn("SVRD2\\0", texts)
        self.assertIn("SVRD3\\0", texts)
        self.assertNotIn("SVRD4\\0", texts)

        ui.send(0, ":logout")
        for user in ("100", "200"):
            deadline = time.monotonic() + 5
            while not any(c.endswith(";expires=0") for c, _ in self.bindings(k, user)):
                self.assertLess(time.monotonic(), deadline, k.stderr()[-3000:])
                time.sleep(0.05)
        self.assertIn("logout\\0", self.ui_texts(ui))


if __name__ == "__main__":
    unittest.main()
