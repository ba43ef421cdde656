"""What a program in the client namespace does to the world, timed: HTTP requests and DNS queries,
each with how long it took and how it ended, for the leak and fault cases."""

import socket
import struct
import threading
import time
import urllib.request

from .netns import in_netns


def http_get(url, timeout=5.0):
    """(body or None, error text or None, seconds) of a GET made in the calling thread's namespace."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    started = time.monotonic()
    try:
        with opener.open(url, timeout=timeout) as answer:
            return answer.read().decode(errors="replace").strip(), None, time.monotonic() - started
    except Exception as error:  # what failed and how is the figure
        return None, f"{type(error).__name__}: {error}", time.monotonic() - started


def dns_query(server, name, qtype="A", timeout=3.0):
    """One UDP query to server (IPv4 or IPv6): {"answered", "rcode", "addresses", "error", "seconds"}."""
    family = socket.AF_INET6 if ":" in server else socket.AF_INET
    ident = int(time.monotonic() * 1000) & 0xFFFF
    question = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"
    code = {"A": 1, "AAAA": 28}[qtype]
    query = struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + question + struct.pack("!HH", code, 1)
    started = time.monotonic()
    outcome = {"answered": False, "rcode": None, "addresses": [], "error": None}
    with socket.socket(family, socket.SOCK_DGRAM) as sock:
        sock.settimeout(timeout)
        try:
            sock.sendto(query, (server, 53))
            reply, _ = sock.recvfrom(4096)
            outcome["answered"] = True
            outcome["rcode"] = struct.unpack("!H", reply[2:4])[0] & 0x0F
            outcome["addresses"] = _addresses(reply, len(query))
        except OSError as error:
            outcome["error"] = f"{type(error).__name__}: {error}"
    outcome["seconds"] = time.monotonic() - started
    return outcome


def _addresses(reply, offset):
    count = struct.unpack("!H", reply[6:8])[0]
    found = []
    for _ in range(count):
        # Answers name the question by a pointer (two bytes) in practice; labels are skipped otherwise.
        if reply[offset] & 0xC0:
            offset += 2
        else:
            while reply[offset]:
                offset += reply[offset] + 1
            offset += 1
        rtype, _, _, length = struct.unpack("!HHIH", reply[offset:offset + 10])
        data = reply[offset + 10:offset + 10 + length]
        if rtype == 1:
            found.append(socket.inet_ntop(socket.AF_INET, data))
        elif rtype == 28:
            found.append(socket.inet_ntop(socket.AF_INET6, data))
        offset += 10 + length
    return found


class RequestLoop:
    """GETs `url` from namespace ns every `interval` s in a thread of its own until stopped; each
    request is recorded as (monotonic start, body or None, error or None, seconds)."""

    def __init__(self, ns, url, interval=0.1, timeout=1.0):
        self.ns, self.url, self.interval, self.timeout = ns, url, interval, timeout
        self.records = []
        self._stop = threading.Event()
        self._thread = None

    def _loop(self):
        while not self._stop.is_set():
            started = time.monotonic()
            body, error, seconds = http_get(self.url, self.timeout)
            self.records.append((started, body, error, seconds))
            self._stop.wait(max(0.0, self.interval - (time.monotonic() - started)))

    def __enter__(self):
        self._thread = threading.Thread(target=in_netns, args=(self.ns, self._loop), daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()
