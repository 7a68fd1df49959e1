"""The real sipua and its UI side (ui-sim) and media gateway (mg-sim): the
greeting and the peer-to-peer notice over a Unix path and over UDP, the
debug switch, the media-gateway events of the UI, the console through a
pipe, and an idle process that sleeps whatever its UI link."""
import subprocess
import time
import unittest

from harness import GatewayCase, MgSim, Proc, SyscfgServer, UiSim, binary

P2P = ("--p2p",)  # no server: the gateway serves itself


class UiLinkTest(GatewayCase):
    def setUp(self):
        super().setUp()
        self.keep(SyscfgServer({}))

    def mg_sim(self):
        return self.keep(MgSim())

    def sipua(self, *args, **kw):
        return self.keep(Proc([binary("sipua"), *args], **kw))

    def wait_mg(self, mg, needle, timeout=5.0):
        deadline = time.monotonic() + timeout
        while needle not in mg.log():
            if time.monotonic() > deadline:
                raise AssertionError(f"mg-sim: no {needle!r}:\n{mg.log()}")
            time.sleep(0.02)

    def test_automatic_peer_to_peer_mode_tells_the_first_line(self):
        for gateway, notice in (("0", True), ("1", False)):
            with self.subTest(gateway=gateway):
                self.mg_sim()
                ui = self.keep(UiSim(["/tmp/.ippui0"], tag=f"ui-sim-{gateway}"))
                ua = self.sipua(*P2P, "--gateway", gateway)
                self.assertEqual(ui.wait(0, "RSIP"), "RSIP")  # the greeting has no NUL
                if notice:
                    self.assertEqual(ui.wait(0, "SVRD"), "SVRD2\\0")
                else:
                    time.sleep(0.5)
                    self.assertEqual(ui.count(0, "SVRD"), 0)
                for p in (ua, ui):
                    p.stop()
                    self.procs.remove(p)
                self.procs.pop().stop()  # mg-sim

    def test_sip_debug_turns_the_debug_lines_on_and_off(self):
        self.mg_sim()
        ui = self.keep(UiSim(["/tmp/.ippui0"]))
        ua = self.sipua(*P2P)
        ui.wait(0, "SVRD2")
        ui.send(0, "hd")
        time.sleep(0.3)
        self.assertNotIn("\033[1;32m", ua.stderr())
        ui.send(0, "SIP_DEBUG 1")
        ui.send(0, "hd")
        # The command is read and logged.
        ua.wait_output(r"receive 2 bytes from UI socket=\d+ addr=/tmp/\.ippui0: hd")
        ui.send(0, "SIP_DEBUG 0")
        time.sleep(0.3)
        before = len(ua.stderr())
        ui.send(0, "hd")
        time.sleep(0.3)
        self.assertEqual(len(ua.stderr()), before)

    def test_mg_commands_reach_the_main_connection(self):
        mg = self.mg_sim()
        ui = self.keep(UiSim(["/tmp/.ippui0"]))
        self.sipua(*P2P)
        self.wait_mg(mg, " HELLO")  # the connect timer ran
        ui.send(0, "MGCLOSE")
        ui.send(0, "MGOPEN 3")
        self.wait_mg(mg, "EVENT type=17 id=0 len=0 data=- main")
        self.wait_mg(mg, "EVENT type=19 id=3 len=0 data=- main")

    def test_udp_ui_with_the_default_port_and_with_a_port(self):
        for ui_addr, bound in (("127.0.0.2", "127.0.0.2:5060"), ("127.0.0.1:7000", "127.0.0.1:7000")):
            with self.subTest(ui=ui_addr):
                ui = self.keep(UiSim([bound], tag="ui-sim-udp"))
                ua = self.sipua("--no-ui", "--ui", ui_addr, "--mg", "/tmp/mg0", *P2P)
                self.assertEqual(ui.wait(0, "RSIP"), "RSIP")
                self.assertEqual(ui.wait(0, "SVRD2"), "SVRD2\\0")
                ui.send(0, "SIP_DEBUG 1")  # back to the line's source address
                ui.send(0, "DND")
                ua.wait_output(r"receive 3 bytes from UI socket=\d+ addr=" + ui_addr + ": DND")
                for p in (ua, ui):
                    p.stop()
                    self.procs.remove(p)

    def test_console_through_a_pipe(self):
        ua = self.sipua("--no-ui", "--mg", "/tmp/mg0", *P2P, stdin=subprocess.PIPE)
        ua.wait_output(r"\033\[1;36mSVRD2\n\033\[m", stream="stdout")
        ua.p.stdin.write(b"SIP_DEBUG 1\nhu 486\nhd")  # the last line ends with the input
        ua.p.stdin.flush()
        ua.wait_output(r"receive \d+ bytes from UI socket=0 addr=console: hu 486")
        ua.p.stdin.close()
        ua.wait_output(r"end of console input")
        # Picked up in IDLE-ERROR in peer-to-peer mode: dial tone.
        ua.wait_output(r"\033\[1;36mdial\n\033\[m\033\[1;36mdl\n\033\[m", stream="stdout")
        before = ua.cpu_seconds()
        time.sleep(1.5)
        self.assertTrue(ua.alive())
        self.assertLess(ua.cpu_seconds() - before, 0.05)

    def test_idle_process_sleeps_with_a_dead_udp_ui(self):
        ua = self.sipua("--no-ui", "--ui", "127.0.0.1:7002", "--mg", "/tmp/mg0", *P2P)
        time.sleep(0.5)
        self.assertTrue(ua.alive(), ua.stderr())
        before = ua.cpu_seconds()
        time.sleep(1.5)
        self.assertLess(ua.cpu_seconds() - before, 0.05)


if __name__ == "__main__":
    unittest.main()
