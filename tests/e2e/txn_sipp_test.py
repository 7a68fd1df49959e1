"""The transaction layer against a real SIP peer: txn-peer (one UDP socket, its
own loop and send callback) talks to sipp over loopback, as client and as
server, and sipp's retransmissions are absorbed by the server transactions."""
import os
import re
import shutil
import subprocess
import unittest

from harness import Proc, binary, wait_udp_port

PEER = "127.0.0.1:5070"
SIPP_PORT = "5080"
SIPP = "127.0.0.1:" + SIPP_PORT

# Answers the INVITE with 100 and 486 and repeats the 486 after the ACK.  Run
# with -nr: otherwise sipp takes the second ACK for a retransmission of the
# first and answers it with its last message again, which the transaction
# answers with its ACK, and so on.
BUSY_UAS = """<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="busy">
  <recv request="INVITE" />
  <send><![CDATA[
SIP/2.0 100 Trying
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <send><![CDATA[
SIP/2.0 486 Busy Here
[last_Via:]
[last_From:]
[last_To:];tag=[pid]busy[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
  <recv request="ACK" />
  <send><![CDATA[
SIP/2.0 486 Busy Here
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
CSeq: 1 INVITE
Content-Length: 0

]]></send>
  <recv request="ACK" />
</scenario>
"""


def sipp(args, name):
    return Proc(["sipp"] + args + ["-i", "127.0.0.1", "-p", SIPP_PORT, "-m", "1", "-timeout", "20s",
                                   "-timeout_error", "-nostdin", "-trace_msg", "-message_file",
                                   f"/tmp/{name}.msgs"], name=name)


def slots(out):
    return [int(s) for s in re.findall(r"^slot (\d+) ", out, re.M)]


@unittest.skipUnless(shutil.which("sipp"), "sipp is not installed")
class TxnSippTest(unittest.TestCase):
    def run_peer(self, *args):
        return Proc([binary("txn-peer"), "--bind", PEER] + list(args), name="txn-peer",
                    env={"ASAN_OPTIONS": "detect_leaks=1"})

    def finish(self, peer, uas_or_uac, timeout=30):
        try:
            uas_or_uac.p.wait(timeout)
        finally:
            rc = uas_or_uac.stop()
        peer.p.wait(timeout)
        peer.stop()
        self.assertEqual(0, rc, f"sipp failed:\n{uas_or_uac.stdout()[-3000:]}\n{uas_or_uac.stderr()[-2000:]}")
        self.assertEqual(0, peer.p.returncode, peer.stderr()[-3000:])
        return peer.stdout()

    def test_call_through_client_transactions(self):
        uas = sipp(["-sn", "uas"], "sipp-uas")
        wait_udp_port(SIPP_PORT)
        peer = self.run_peer("--call", SIPP, "--run-ms", "7000")
        out = self.finish(peer, uas)
        # INVITE sent, 180 and 200 reported; the BYE of its own client
        # transaction sent and answered.
        self.assertEqual([0, 4, 5, 25, 34], slots(out), out)
        # Both client transactions ended (the BYE's 5 s after its 200) and
        # were released by the program after the pass.
        for txn in re.findall(r"^new txn=(\d+)", out, re.M):
            self.assertRegex(out, rf"killed txn={txn} ")
            self.assertRegex(out, rf"released txn={txn}\n")

    def test_failure_is_acknowledged_by_the_transaction(self):
        scenario = "/tmp/busy_uas.xml"
        with open(scenario, "w") as f:
            f.write(BUSY_UAS)
        uas = sipp(["-sf", scenario, "-nr"], "sipp-busy")
        wait_udp_port(SIPP_PORT)
        peer = self.run_peer("--call", SIPP, "--run-ms", "3000")
        out = self.finish(peer, uas)
        # 100, then 486 with the ACK sent, then the repeated 486 with the ACK resent.
        self.assertEqual([0, 4, 8, 2, 11, 3], slots(out), out)
        with open("/tmp/sipp-busy.msgs") as f:
            msgs = f.read()
        # The ACK the transaction built reached sipp twice, with the 486's To tag.
        self.assertEqual(2, len(re.findall(r"^ACK sip:service@127\.0\.0\.1:5080 SIP/2\.0\r?$", msgs, re.M)))
        self.assertRegex(msgs, r"To: <sip:service@127\.0\.0\.1:5080>;tag=\d+busy1")

    def test_requests_answered_through_server_transactions(self):
        peer = self.run_peer("--answer-delay-ms", "1200", "--run-ms", "6000")
        peer.wait_output(r"(?m)^ready$", stream="stdout")
        uac = sipp(["-sn", "uac", PEER], "sipp-uac")
        out = self.finish(peer, uac)
        with open("/tmp/sipp-uac.msgs") as f:
            sent = f.read()
        # sipp resent the INVITE and the BYE while the answers were delayed...
        self.assertGreaterEqual(len(re.findall(r"^INVITE sip:", sent, re.M)), 2)
        self.assertGreaterEqual(len(re.findall(r"^BYE sip:", sent, re.M)), 2)
        # ...and only one server transaction took each: the repeated INVITE
        # raised slot 13 and got nothing (no response yet), the repeated BYE
        # was dropped in Trying; the ACK of the 200 created nothing.
        self.assertEqual(["1", "3"], re.findall(r"^new txn=\d+ kind=(\d)", out, re.M), out)
        got = slots(out)
        self.assertEqual(12, got[0])
        self.assertIn(13, got)
        self.assertEqual([16, 17, 42, 51], [s for s in got if s not in (12, 13)], out)
        self.assertIn("dropped type=11", out)
        self.assertRegex(out, r"released txn=\d+\n")


if __name__ == "__main__":
    unittest.main()
