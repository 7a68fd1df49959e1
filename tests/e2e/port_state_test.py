"""The port's hardware fault against sipp as the registrar: the last line of
the group reporting a fault unregisters the account, the end of the fault
registers it again."""
import unittest

from harness import GatewayCase, Sipp, header_of


class HardwareFault(GatewayCase):
    def test_a_fault_unregisters_and_its_end_registers_again(self):
        sipp = self.keep(Sipp("registrar_thrice", 5070))
        ua, ui = self.gateway("-s", "127.0.0.1:5070", "-u", "100", "-e", "60", "--noalive")
        ui.wait(0, "SVRD0")
        ui.send(0, "HWF")
        self.wait_for(lambda: len(sipp.requests()) == 2, "unregistration")
        ui.send(0, "HWS")
        self.assertEqual(0, sipp.finish(), sipp.errors())
        first, gone, back = (t for _, t in sipp.requests())
        self.assertEqual("60", header_of(first, "Expires"))
        self.assertEqual("0", header_of(gone, "Expires"))
        self.assertEqual("60", header_of(back, "Expires"))


if __name__ == "__main__":
    unittest.main()
