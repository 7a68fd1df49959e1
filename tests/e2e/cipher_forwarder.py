"""A forwarder between sipua, which speaks a signalling cipher, and a peer
that speaks SIP in clear (sipp), for the end-to-end tests:

    python3 cipher_forwarder.py --cipher NAME [--key KEY] --listen HOST:PORT --to HOST:PORT --log FILE

Every datagram received on --listen is deciphered with tools/sip-cipher and
sent on to --to from a socket of its own; every datagram coming back on that
socket is enciphered and sent to where the last datagram on --listen came
from.  Each one is logged as "up|down N bytes STATUS" (STATUS sip-cipher's
exit status); "ready" once both sockets are bound."""
import argparse
import os
import select
import socket
import subprocess
import sys

BUILD = os.environ.get("SIPUA_BUILD", "build/test")


def address(text):
    host, port = text.rsplit(":", 1)
    return host, int(port)


def cipher(name, way, key, data):
    argv = [os.path.join(BUILD, "sip-cipher"), name, way] + ([key] if key else [])
    r = subprocess.run(argv, input=data, capture_output=True)
    # 1: the cipher refused the datagram, which then goes as it came.
    return (r.stdout if r.returncode == 0 else data), r.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cipher", required=True)
    ap.add_argument("--key")
    ap.add_argument("--listen", required=True, type=address)
    ap.add_argument("--to", required=True, type=address)
    ap.add_argument("--log", required=True)
    a = ap.parse_args()
    near = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    near.bind(a.listen)
    far = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    far.bind((a.listen[0], 0))
    log = open(a.log, "a", buffering=1)
    log.write("ready\n")
    client = None
    while True:
        ready, _, _ = select.select([near, far], [], [])
        for s in ready:
            data, source = s.recvfrom(65535)
            if s is near:
                client = source
                clear, status = cipher(a.cipher, "dec", a.key, data)
                far.sendto(clear, a.to)
                log.write(f"up {len(data)} bytes {status}\n")
            elif client:
                sealed, status = cipher(a.cipher, "enc", a.key, data)
                near.sendto(sealed, client)
                log.write(f"down {len(data)} bytes {status}\n")


if __name__ == "__main__":
    sys.exit(main())
