"""Captures on an interface of a lab namespace with tcpdump, read back as simple packet records."""

import os
import re
import subprocess
import time

from .netns import LabError, ns_argv, run, wait_until

# tcpdump -nn -tt -q lines, e.g.
#   1712.000001 IP 10.99.0.2.41234 > 100.64.1.2.443: UDP, length 1200
#   1712.000002 IP6 2001:db8:c1::2.46702 > 2001:db8:80::80.80: tcp 0
#   1712.000003 IP 10.99.0.1 > 10.99.0.2: ICMP echo reply, id 1977, seq 1, length 64
#   1712.000004 IP6 fe80::1 > ff02::16: HBH ICMP6, multicast listener report v2, ...
#   1712.000005 ARP, Request who-has 10.99.0.1 tell 10.99.0.2, length 28
_IP_LINE = re.compile(r"^(?P<t>\d+\.\d+) (?P<family>IP6?) (?P<src>\S+) > (?P<dst>\S+?): (?P<rest>.*)$")
_ENDPOINT = re.compile(r"^(?P<host>.+)\.(?P<port>\d+)$")


class Packet:
    """One captured packet: time, family ("IP", "IP6", "ARP", ...), proto ("udp", "tcp", "icmp",
    "icmp6", "arp", "other"), source and destination host and port (ports None for ICMP and the
    rest), and tcpdump's line."""

    def __init__(self, time_s, family, proto, src, sport, dst, dport, line):
        self.time = time_s
        self.family = family
        self.proto = proto
        self.src, self.sport, self.dst, self.dport = src, sport, dst, dport
        self.line = line

    def __repr__(self):
        return self.line


def _proto(rest):
    for prefix, proto in (("UDP", "udp"), ("tcp", "tcp"), ("HBH ICMP6", "icmp6"), ("ICMP6", "icmp6"),
                          ("ICMP", "icmp")):
        if rest.startswith(prefix):
            return proto
    return "other"


def _split(endpoint):
    match = _ENDPOINT.match(endpoint)
    return (match["host"], int(match["port"])) if match else (endpoint, None)


def parse(text):
    """Packets of `tcpdump -nn -tt -q -r FILE` output."""
    packets = []
    for line in text.splitlines():
        match = _IP_LINE.match(line)
        if match:
            proto = _proto(match["rest"])
            src, sport, dst, dport = match["src"], None, match["dst"], None
            if proto in ("udp", "tcp"):
                (src, sport), (dst, dport) = _split(src), _split(dst)
            packets.append(Packet(float(match["t"]), match["family"], proto, src, sport, dst, dport, line))
            continue
        fields = line.split(" ", 2)
        if len(fields) >= 2:
            family = fields[1].rstrip(",")
            proto = "arp" if family == "ARP" else "other"
            packets.append(Packet(float(fields[0]), family, proto, None, None, None, None, line))
    return packets


def _read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


class Capture:
    """tcpdump on `iface` in namespace `ns`, writing to `path`; stop() ends it and packets() reads it.
    Started with start(), which returns once tcpdump is listening."""

    def __init__(self, ns, iface, path, bpf_filter=None):
        self.ns, self.iface, self.path = ns, iface, path
        self.filter = bpf_filter
        self._process = None
        self._log = path + ".log"

    def start(self, timeout=10):
        # Immediate mode: each packet reaches tcpdump (and, with -U, the file) as it is seen, instead of
        # waiting in the kernel's ring for a block to fill, where stopping would lose it.
        argv = ["tcpdump", "-i", self.iface, "-n", "--immediate-mode", "-U", "-s", "256", "-w", self.path]
        if self.filter:
            argv.append(self.filter)
        with open(self._log, "wb") as log:
            self._process = subprocess.Popen(ns_argv(self.ns, argv), stdin=subprocess.DEVNULL,
                                             stdout=log, stderr=subprocess.STDOUT,
                                             start_new_session=True)

        def ready():
            if self._process.poll() is not None:
                raise LabError(f"tcpdump ended: {_read_text(self._log).strip()}")
            return "listening on" in _read_text(self._log)

        wait_until(ready, timeout=timeout, what=f"tcpdump on {self.ns}/{self.iface}")
        return self

    def stop(self):
        if self._process and self._process.poll() is None:
            self._settle()
            self._process.terminate()
            try:
                self._process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process = None

    def _settle(self, quiet=0.1, timeout=2.0):
        """Waits until the file has not grown for `quiet` seconds: what was sent is written."""
        deadline = time.monotonic() + timeout
        size, since = -1, time.monotonic()
        while time.monotonic() < deadline:
            now_size = os.path.getsize(self.path) if os.path.exists(self.path) else 0
            if now_size != size:
                size, since = now_size, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
            time.sleep(0.02)

    def packets(self):
        """The packets captured. Raises LabError when packets were lost while the capture ran (a capture
        that would hide a leak must not pass for a clean one): the kernel or the interface dropped some.
        A packet the filter took as tcpdump was being stopped, after the window settled, is counted as
        received but not captured; it came after what the capture is about, as one a moment later
        would, and is not a loss."""
        counts = {what: int(n) for n, what in re.findall(
            r"(\d+) packets? (captured|received by filter|dropped by kernel|dropped by interface)",
            _read_text(self._log))}
        if counts.get("dropped by kernel", 0) or counts.get("dropped by interface", 0):
            raise LabError(f"the capture on {self.ns}/{self.iface} is incomplete: {counts}")
        if not os.path.exists(self.path):
            return []
        return parse(run(["tcpdump", "-nn", "-tt", "-q", "-r", self.path], check=False))

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()
