"""Start-up of the real sipua: the idle loop sleeps, a failed start-up says why
and blocks without exiting."""
import os
import time
import unittest

from harness import ETC, Proc, SyscfgServer, binary

# A line (the --no-ui one needs no socket) and a server: start-up reaches the loop.
LINE_AND_SERVER = ("--no-ui", "--mg", "/tmp/mg0", "-s", "127.0.0.2:5070", "-u", "100")


class StartupTest(unittest.TestCase):
    def setUp(self):
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            p.stop()
        os.chmod(os.path.join(ETC, "hosts"), 0o644)

    def start(self, *args, **kw):
        p = Proc([binary("sipua"), *args], **kw)
        self.procs.append(p)
        return p

    def test_idle_process_sleeps_in_poll(self):
        self.procs.append(SyscfgServer({}))
        ua = self.start(*LINE_AND_SERVER)
        time.sleep(0.5)  # start-up done
        self.assertTrue(ua.alive(), ua.stderr())
        before = ua.cpu_seconds()
        time.sleep(2)
        self.assertTrue(ua.alive())
        self.assertLess(ua.cpu_seconds() - before, 0.05)

    def test_timer_keys_are_read_in_order_and_reach_the_transaction_layer(self):
        server = SyscfgServer({"RETRANSMIT_T1": "300", "INVITE_TS_EXP": "0x3c", "NON_INVITE_TS_EXP": "181",
                               "UNANSWER_EXP": "4294970"})
        self.procs.append(server)
        ua = self.start()
        ua.wait_output(r"t1=300 t2=4000 iv_ts=60000 non_iv_ts=32000\n", stream="stdout")
        self.assertEqual(["?RETRANSMIT_T1", "?RETRANSMIT_T2", "?NON_INVITE_TS_EXP", "?INVITE_TS_EXP", "?UNANSWER_EXP",
                          "?UNANSWER_FW_EXP", "?CALLEE_UNANSWER_EXP", "?SIP_MSG_POUND_AS_POUND",
                          "?SIP_KEEPALIVE_INTERVAL"], server.requests()[:9])

    def test_without_configuration_server_the_environment_answers(self):
        ua = self.start(env={"RETRANSMIT_T2": "8000", "NON_INVITE_TS_EXP": "2"})
        ua.wait_output(r"t1=500 t2=8000 iv_ts=32000 non_iv_ts=2000\n", stream="stdout")

    def test_failed_start_up_is_reported_and_blocks(self):
        # An unreadable hosts file fails the resolver's start.
        os.chmod(os.path.join(ETC, "hosts"), 0)
        ua = self.start(*LINE_AND_SERVER, user="nobody")
        ua.wait_output(r"resolver start error!")
        ua.wait_output(r"App init error!")
        before = ua.cpu_seconds()
        time.sleep(1)
        self.assertTrue(ua.alive(), "a failed start-up must not exit")
        self.assertLess(ua.cpu_seconds() - before, 0.05)

    def test_secrets_are_blanked_in_the_process_list(self):
        self.procs.append(SyscfgServer({}))
        ua = self.start(*LINE_AND_SERVER, "-p", "pw-short", "--p2=pw-equals", "--p3", "pw-spaced", "--relay-passwd", "relay-secret",
                        "--proxy-passwd=proxy-secret", "--rc4-key", "rc4-secret", "-l", "alice")
        time.sleep(0.5)
        self.assertTrue(ua.alive(), ua.stderr())
        with open(f"/proc/{ua.p.pid}/cmdline", "rb") as f:
            cmdline = f.read().decode(errors="replace")
        for secret in ("pw-short", "pw-equals", "pw-spaced", "relay-secret", "proxy-secret", "rc4-secret"):
            self.assertNotIn(secret, cmdline)
        self.assertIn("alice", cmdline)
        self.assertIn("--relay-passwd", cmdline)


if __name__ == "__main__":
    unittest.main()
