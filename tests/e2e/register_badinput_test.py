"""Bad input from the network reaches a registered gateway: a hostile
registrar (a 401 without challenge, a huge Expires, a Date that does not
parse), then garbage, every RFC 4475 message, spam, stray responses, forged
STUN and a datagram the cipher cannot take.  Each gets its debug line or
none, nothing is registered again, nothing is printed by the STUN parser,
and the process lives on."""
import glob
import os
import random
import socket
import struct
import time
import unittest

from harness import GatewayCase, Sipp

TESTDATA = os.environ.get("TESTDATA_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared",
                                                      "testdata"))


def stray_response(status):
    return (f"SIP/2.0 {status} Whatever\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK{random.randrange(1 << 30)}\r\n"
            "From: <sip:100@127.0.0.1>;tag=1\r\nTo: <sip:100@127.0.0.1>;tag=2\r\nCall-ID: stray@127.0.0.1\r\n"
            "CSeq: 7 REGISTER\r\nContent-Length: 0\r\n\r\n").encode()


# What the STUN parser prints for a fault (the SIP parser prints its own lines).
STUN_FAULTS = ("Bad message", "problem parsing", "claims attribute", "bad address family", "Bad length string",
               "Unknown attribute")


def forged_binding_response():
    mapped = struct.pack("!HHBBH4s", 0x0001, 8, 0, 1, 6666, socket.inet_aton("198.51.100.66"))
    return struct.pack("!HH", 0x0101, len(mapped)) + os.urandom(16) + mapped


class RegisterBadInput(GatewayCase):
    def send_all(self, datagrams):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for d in datagrams:
            s.sendto(d, ("127.0.0.1", 5060))
            time.sleep(0.002)
        s.close()

    def test_a_registered_gateway_takes_what_the_network_sends(self):
        sipp = self.keep(Sipp("hostile", 5070))
        ua, ui = self.gateway("-s", "127.0.0.1:5070", "-u", "100", "--update-systime", "--spam")
        self.wait_texts(ui, ["RSIP", "SVRD0\\0", "SVRD0\\0"])
        self.assertEqual(0, sipp.finish(), sipp.errors())
        ui.send(0, "SIP_DEBUG 1")
        time.sleep(0.2)
        rfc4475 = []
        for path in sorted(glob.glob(os.path.join(TESTDATA, "rfc4475", "*.dat"))):
            with open(path, "rb") as f:
                rfc4475.append(f.read())
        self.assertGreater(len(rfc4475), 30)
        spam = (b"BYE sip:100@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9;branch=z9hG4bK9\r\n"
                b"User-Agent: RTC/1.2\r\n\r\n")
        before = len(ua.stdout())
        self.send_all([os.urandom(n) for n in (1, 19, 20, 300, 1400, 9000)] + [b"\r\n", b"\x00" * 20] + rfc4475 +
                      [spam, stray_response(200), stray_response(401), stray_response(100), forged_binding_response(),
                       b"\x01\x01\x00\x04" + os.urandom(16)])
        time.sleep(1.0)
        self.assertTrue(ua.alive(), ua.stderr()[-3000:])
        err = ua.stderr()
        self.assertIn("message filtered by spam filter!", err)
        self.assertIn("no transaction found! type = 14", err)
        self.assertIn("no transaction found! type = 15", err)
        # Without a STUN server the STUN parser is never asked, so it prints nothing.
        for fault in STUN_FAULTS:
            self.assertNotIn(fault, ua.stdout()[before:])
        # The registration stands: no REGISTER since, no notice to the line.
        self.assertEqual(["RSIP", "SVRD0\\0", "SVRD0\\0"], self.ui_texts(ui))
        self.assertNotIn("203.0.113", err)
        self.assertNotIn("198.51.100.66", err)  # the forged mapped address was never taken

    def test_datagrams_the_cipher_cannot_take_are_dropped(self):
        ua, ui = self.gateway("-s", "127.0.0.1:5070", "-u", "100", "--fast-crypt")
        self.wait_texts(ui, ["RSIP"])
        ui.send(0, "SIP_DEBUG 1")
        time.sleep(0.2)
        self.send_all([b"twelve bytes", os.urandom(13), os.urandom(8 * 40 + 3)])
        ua.wait_output(r"fast_decrypt\(\) error: len=12")
        ua.wait_output(r"fast_decrypt\(\) error: len=13")
        self.assertTrue(ua.alive())

    def test_stun_in_use_keeps_the_stun_parser_to_datagrams_of_its_form(self):
        ua, ui = self.gateway("-s", "127.0.0.1:5070", "-u", "100", "-x", "127.0.0.6")
        self.wait_texts(ui, ["RSIP"])
        time.sleep(0.3)
        before = len(ua.stdout())
        self.send_all([b"\r\n"] * 50 + [os.urandom(19), b"hello", forged_binding_response()])
        time.sleep(0.5)
        for fault in STUN_FAULTS:  # no "Bad message" per keep-alive
            self.assertNotIn(fault, ua.stdout()[before:])
        self.assertTrue(ua.alive())
        self.assertEqual(["RSIP"], self.ui_texts(ui))  # a forged answer starts nothing


if __name__ == "__main__":
    unittest.main()
