"""A capture of the SIP datagrams on the loopback of the demo's namespace, each
summed up in one line: who sent it to whom, the method or status, the Call-ID
and the CSeq."""
import socket
import struct

ETH_P_ALL = 0x0003
PACKET_HOST = 0  # the copy that loopback delivers; its outgoing twin is skipped
SO_TIMESTAMP = 29


def open_capture(interface="lo"):
    """A raw packet socket on `interface` whose datagrams carry their kernel time."""
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    s.bind((interface, 0))
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMP, 1)
    s.setblocking(False)
    return s


def read_packets(s):
    """Every captured frame waiting on the socket: (stamp, frame) of those loopback delivers."""
    out = []
    while True:
        try:
            frame, anc, _, addr = s.recvmsg(70000, socket.CMSG_SPACE(16))
        except BlockingIOError:
            return out
        if addr[2] != PACKET_HOST:
            continue
        stamp = None
        for level, kind, data in anc:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMP and len(data) >= 16:
                sec, usec = struct.unpack("qq", data[:16])
                stamp = sec + usec / 1e6
        out.append((stamp, frame))


def udp_of_frame(frame):
    """(source port, destination port, payload) of an IPv4 UDP datagram in an
    Ethernet frame, None for anything else."""
    if len(frame) < 14 + 20 + 8 or frame[12:14] != b"\x08\x00":
        return None
    ip = frame[14:]
    if ip[0] >> 4 != 4 or ip[9] != 17:
        return None
    ihl = (ip[0] & 0x0F) * 4
    flags_frag = struct.unpack("!H", ip[6:8])[0]
    if flags_frag & 0x3FFF:  # a fragment: never on this loopback
        return None
    udp = ip[ihl:]
    if len(udp) < 8:
        return None
    sport, dport, length = struct.unpack("!HHH", udp[:6])
    return sport, dport, udp[8:length]


COMPACT = {"i": "call-id"}


def sip_summary(payload):
    """(first-line word: method or "STATUS REASON", Call-ID, CSeq) of a SIP
    message, None when the payload is not one."""
    text = payload.decode("utf-8", errors="replace")
    head = text.split("\r\n\r\n", 1)[0].split("\r\n")
    first = head[0].strip()
    parts = first.split(" ", 2)
    if first.startswith("SIP/2.0 ") and len(parts) >= 2:
        what = " ".join(parts[1:])
    elif len(parts) == 3 and parts[2] == "SIP/2.0":
        what = parts[0]
    else:
        return None
    fields = {}
    for line in head[1:]:
        name, sep, value = line.partition(":")
        if not sep:
            continue
        name = name.strip().lower()
        name = COMPACT.get(name, name)
        fields.setdefault(name, value.strip())
    return what, fields.get("call-id", "-"), fields.get("cseq", "-")


def describe(sport, dport, payload, names, shown):
    """The one-line text of a SIP datagram with an end among the `shown`
    ports, the ends called by their `names` (port -> name); None for any
    other datagram, keep-alive line ends included."""
    if sport not in shown and dport not in shown:
        return None
    summary = sip_summary(payload) if payload.strip() else None
    if summary is None:
        return None
    what, call_id, cseq = summary
    return f"{names.get(sport, sport)} > {names.get(dport, dport)}  {what}  Call-ID {call_id}  CSeq {cseq}"
