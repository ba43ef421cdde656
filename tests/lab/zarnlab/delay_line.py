"""A delay line: a two-port Ethernet bridge in user space that holds back the frames between a relay and
the client, to put the relay at a distance. It stands in for `tc qdisc ... netem delay`, which this
machine's kernel lacks (no sch_netem, no modules to load).

Frames whose IPv4 or IPv6 source or destination is one of the --peer addresses wait --one-way-ms before
they are passed on, in each direction, so the round trip between the relay and those peers grows by
twice that; every other frame (ARP, NDP, the relay's own traffic to the world or to another relay)
passes at once. Each flow keeps its order. The two ports must not checksum or segment
in hardware (the lab turns that off with ethtool), since the frames are read and written whole.

Run inside the namespace holding both ports:
    python3 -m zarnlab.delay_line --ports A B --one-way-ms 10 --peer 10.99.0.2 --peer 2001:db8:c1::2
"""

import argparse
import collections
import errno
import ipaddress
import select
import socket
import sys
import time

ETH_P_ALL = 0x0003
SOL_PACKET = 263
PACKET_IGNORE_OUTGOING = 23
_BATCH = 256


def _open(port):
    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
    sock.setsockopt(SOL_PACKET, PACKET_IGNORE_OUTGOING, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 8 << 20)
    sock.bind((port, 0))
    sock.setblocking(False)
    return sock


def _touches(frame, peers4, peers6):
    ethertype = frame[12:14]
    if ethertype == b"\x08\x00" and len(frame) >= 34:
        return frame[26:30] in peers4 or frame[30:34] in peers4
    if ethertype == b"\x86\xdd" and len(frame) >= 54:
        return frame[22:38] in peers6 or frame[38:54] in peers6
    return False


def run(ports, one_way, peers):
    peers4 = {a.packed for a in peers if a.version == 4}
    peers6 = {a.packed for a in peers if a.version == 6}
    socks = [_open(ports[0]), _open(ports[1])]
    # held[i]: frames read on port i, waiting to be written to the other port, oldest first.
    held = [collections.deque(), collections.deque()]
    poller = select.poll()
    for sock in socks:
        poller.register(sock, select.POLLIN)
    index_of = {sock.fileno(): i for i, sock in enumerate(socks)}
    print("delay line running", flush=True)
    while True:
        now = time.monotonic()
        due = [queue[0][0] for queue in held if queue]
        timeout_ms = None if not due else max(0, (min(due) - now) * 1000)
        for fd, _ in poller.poll(timeout_ms):
            i = index_of[fd]
            source, target = socks[i], socks[1 - i]
            for _ in range(_BATCH):
                try:
                    frame = source.recv(65536)
                except BlockingIOError:
                    break
                # A flow's frames are all held or all passed (its addresses decide), so no flow is
                # reordered; only frames of different flows overtake each other.
                if _touches(frame, peers4, peers6):
                    held[i].append((time.monotonic() + one_way, frame))
                else:
                    _send(target, frame)
        now = time.monotonic()
        for i, queue in enumerate(held):
            while queue and queue[0][0] <= now:
                _send(socks[1 - i], queue.popleft()[1])


def _send(sock, frame):
    try:
        sock.send(frame)
    except BlockingIOError:
        pass  # the port's queue is full: a dropped frame, as on a congested link
    except OSError as error:
        if error.errno not in (errno.ENETDOWN, errno.ENXIO, errno.EMSGSIZE):
            raise


def main(argv=None):
    parser = argparse.ArgumentParser(description="user-space delay line between two ports")
    parser.add_argument("--ports", nargs=2, required=True)
    parser.add_argument("--one-way-ms", type=float, required=True)
    parser.add_argument("--peer", action="append", default=[], type=ipaddress.ip_address)
    args = parser.parse_args(argv)
    run(args.ports, args.one_way_ms / 1000.0, args.peer)


if __name__ == "__main__":
    sys.exit(main())
