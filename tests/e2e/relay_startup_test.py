"""Start-up through a relay server: the entries of --relay-server are tried in
order, and a list that binds nowhere ends the process."""
import os
import time
import unittest

from harness import Proc, SyscfgServer, binary


class RelayStartupTest(unittest.TestCase):
    def setUp(self):
        self.procs = [SyscfgServer({})]

    def tearDown(self):
        for p in self.procs:
            p.stop()

    def start(self, argv, **kw):
        p = Proc(argv, **kw)
        self.procs.append(p)
        return p

    def test_unresolvable_entry_is_skipped_and_the_next_one_binds(self):
        log = "/tmp/relay-sim.log"
        relay = self.start([binary("relay-sim"), "--listen", "127.0.0.1:7400", "--user", "gw",
                            "--password", "relay-secret", "--log", log])
        deadline = time.monotonic() + 5
        while not (os.path.exists(log) and "listening" in open(log).read()):
            self.assertLess(time.monotonic(), deadline, "relay-sim did not start")
            time.sleep(0.02)
        ua = self.start([binary("sipua"), "--relay-server", "no-such-relay.invalid,127.0.0.1:7400",
                         "--relay-port", "7999", "--relay-user", "gw", "--relay-passwd", "relay-secret"])
        deadline = time.monotonic() + 10
        while "request cmd=" not in open(log).read():
            self.assertTrue(ua.alive(), ua.stderr())
            self.assertLess(time.monotonic(), deadline, open(log).read())
            time.sleep(0.05)
        events = open(log).read()
        self.assertIn("auth simple user=gw ok", events)
        self.assertNotIn("relay-secret", events + ua.stderr() + ua.stdout())
        time.sleep(0.3)
        self.assertTrue(ua.alive(), ua.stderr())

    def test_no_entry_binds_ends_the_process(self):
        # Nothing listens on these ports: every attempt is refused at once.
        ua = self.start([binary("sipua"), "--relay-server", "127.0.0.1:7401,127.0.0.1",
                         "--relay-port", "7402"])
        ua.p.wait(60)
        self.assertEqual(255, ua.p.returncode)
        self.assertIn("cannot bind relay socket!", ua.stderr())


if __name__ == "__main__":
    unittest.main()
