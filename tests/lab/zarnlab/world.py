"""The wide world's servers: HTTP on port 80, HTTPS on port 443 and DNS on port 53 (UDP and TCP), on
every address of the world namespace, IPv4 and IPv6. Each request is logged as one JSON line with the
peer's address, so a test can tell which way a request came (through which relay, or straight from the
client).

Run inside the world namespace:
    python3 -m zarnlab.world --http-log FILE --dns-log FILE --zone FILE --cert PEM --key PEM

HTTP and HTTPS paths (GET and HEAD):
    /generate_204   204, no body (the connectivity check)
    /peer           the peer's address as text
    /bytes/N        N bytes (up to 1 GiB), for downloads of a known size
    anything else   200 with a line naming the peer and the address it reached
"""

import argparse
import json
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_CHUNK = b"z" * 65536
_MAX_BYTES = 1 << 30


def _plain(address):
    """An IPv4 peer of a dual-stack socket as a.b.c.d rather than ::ffff:a.b.c.d."""
    return address[7:] if address.startswith("::ffff:") and "." in address else address


class _Log:
    def __init__(self, path):
        self._file = open(path, "a", buffering=1)
        self._lock = threading.Lock()

    def write(self, **entry):
        entry = {"t": round(time.time(), 6), **entry}
        with self._lock:
            self._file.write(json.dumps(entry) + "\n")


class _DualStack:
    address_family = socket.AF_INET6
    allow_reuse_address = True
    daemon_threads = True

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


class _HttpServer(_DualStack, ThreadingHTTPServer):
    pass


class _HttpsServer(_HttpServer):
    """TLS is set up in the connection's own thread, so a slow handshake holds up no other client."""

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        request.settimeout(10)
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        super().finish_request(request, client_address)


def _http_handler(log, scheme):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "zarnlab-world"
        # Answers go out at once: with Nagle, a second small write (after TLS session tickets) would
        # wait for the peer's delayed ACK and add up to 40 ms to a measured round trip.
        disable_nagle_algorithm = True

        def log_message(self, *args):
            pass

        def do_HEAD(self):
            self._serve(with_body=False)

        def do_GET(self):
            self._serve(with_body=True)

        def _serve(self, with_body):
            self.with_body = with_body
            peer = _plain(self.client_address[0])
            local = _plain(self.connection.getsockname()[0])
            log.write(kind="http", scheme=scheme, peer=peer, peer_port=self.client_address[1], local=local,
                      method=self.command, path=self.path, host=self.headers.get("Host", ""))
            if self.path == "/generate_204":
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif self.path == "/peer":
                self._text(peer + "\n")
            elif self.path.startswith("/bytes/"):
                self._bytes(self.path[len("/bytes/"):])
            else:
                self._text(f"hello {peer}, this is {local}\n")

        def _text(self, text):
            body = text.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.with_body:
                self.wfile.write(body)

        def _bytes(self, count_text):
            if not count_text.isdigit() or int(count_text) > _MAX_BYTES:
                self.send_error(400, "bytes/N with N up to 1 GiB")
                return
            left = int(count_text)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(left))
            self.end_headers()
            if not self.with_body:
                return
            view = memoryview(_CHUNK)
            while left > 0:
                part = min(left, len(_CHUNK))
                self.wfile.write(view[:part])
                left -= part

    return Handler


# --- DNS -------------------------------------------------------------------------------------------

_TYPES = {1: "A", 28: "AAAA"}


def _read_name(packet, offset):
    labels = []
    while True:
        length = packet[offset]
        offset += 1
        if length == 0:
            return ".".join(labels), offset
        if length & 0xC0:
            raise ValueError("compressed names are not expected in a question")
        labels.append(packet[offset:offset + length].decode("ascii", "replace"))
        offset += length


def _answer(query, zone):
    """The reply to one DNS query (a single question of class IN), and what was asked."""
    ident, flags, qdcount = struct.unpack("!HHH", query[:6])
    if qdcount != 1:
        raise ValueError("one question per query")
    name, end = _read_name(query, 12)
    qtype, qclass = struct.unpack("!HH", query[end:end + 4])
    question = query[12:end + 4]
    name = name.lower().rstrip(".")
    entry = _lookup(zone, name)
    records = []
    if entry is not None and qtype in _TYPES:
        family = socket.AF_INET if qtype == 1 else socket.AF_INET6
        for address in entry.get(_TYPES[qtype], []):
            data = socket.inet_pton(family, address)
            records.append(b"\xc0\x0c" + struct.pack("!HHIH", qtype, 1, 60, len(data)) + data)
    rcode = 3 if entry is None else 0  # NXDOMAIN for a name the zone does not know
    reply_flags = 0x8000 | (flags & 0x0100) | 0x0080 | 0x0400 | rcode
    header = struct.pack("!HHHHHH", ident, reply_flags, 1, len(records), 0, 0)
    asked = {"name": name, "type": _TYPES.get(qtype, str(qtype)), "answers": len(records),
             "rcode": rcode}
    return header + question + b"".join(records), asked


def _lookup(zone, name):
    if name in zone:
        return zone[name]
    # "*.cnlab.test" covers every name under cnlab.test.
    parts = name.split(".")
    for i in range(1, len(parts)):
        wildcard = "*." + ".".join(parts[i:])
        if wildcard in zone:
            return zone[wildcard]
    return None


class _TcpDns(_DualStack, socketserver.ThreadingTCPServer):
    pass


def _dns_handlers(log, zone):
    def serve(query, peer, local, transport):
        try:
            reply, asked = _answer(query, zone)
        except (ValueError, IndexError, struct.error) as error:
            log.write(kind="dns", transport=transport, peer=_plain(peer[0]), local=local,
                      error=str(error))
            return None
        log.write(kind="dns", transport=transport, peer=_plain(peer[0]), peer_port=peer[1],
                  local=local, **asked)
        return reply

    def udp(sock):
        # The world has several addresses (1.1.1.1, 223.5.5.5, ...): the reply leaves from the one the
        # query was sent to, as a resolver's would, and the log says which one that was.
        sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_RECVPKTINFO, 1)
        while True:
            query, ancillary, _, peer = sock.recvmsg(4096, socket.CMSG_SPACE(20))
            pktinfo = next((data for level, kind, data in ancillary
                            if level == socket.IPPROTO_IPV6 and kind == socket.IPV6_PKTINFO), None)
            local = _plain(socket.inet_ntop(socket.AF_INET6, pktinfo[:16])) if pktinfo else ""
            reply = serve(query, peer, local, "udp")
            if reply:
                control = [(socket.IPPROTO_IPV6, socket.IPV6_PKTINFO, pktinfo)] if pktinfo else []
                sock.sendmsg([reply], control, 0, peer)

    class Tcp(socketserver.BaseRequestHandler):
        def handle(self):
            local = _plain(self.request.getsockname()[0])
            while True:
                head = self._exactly(2)
                if not head:
                    return
                query = self._exactly(struct.unpack("!H", head)[0])
                if not query:
                    return
                reply = serve(query, self.client_address, local, "tcp")
                if not reply:
                    return
                self.request.sendall(struct.pack("!H", len(reply)) + reply)

        def _exactly(self, count):
            data = b""
            while len(data) < count:
                part = self.request.recv(count - len(data))
                if not part:
                    return b""
                data += part
            return data

    return udp, Tcp


def main(argv=None):
    parser = argparse.ArgumentParser(description="the lab world's HTTP and DNS servers")
    parser.add_argument("--http-log", required=True)
    parser.add_argument("--dns-log", required=True)
    parser.add_argument("--zone", required=True, help="JSON: name -> {\"A\": [...], \"AAAA\": [...]}")
    parser.add_argument("--cert", required=True, help="the HTTPS server's certificate chain")
    parser.add_argument("--key", required=True)
    parser.add_argument("--http-port", type=int, default=80)
    parser.add_argument("--https-port", type=int, default=443)
    parser.add_argument("--dns-port", type=int, default=53)
    args = parser.parse_args(argv)

    with open(args.zone) as zone_file:
        zone = {name.lower(): entry for name, entry in json.load(zone_file).items()}
    http_log = _Log(args.http_log)
    dns_log = _Log(args.dns_log)
    serve_udp, tcp_handler = _dns_handlers(dns_log, zone)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(args.cert, args.key)
    tls.set_alpn_protocols(["http/1.1"])
    servers = [
        _HttpServer(("::", args.http_port), _http_handler(http_log, "http")),
        _HttpsServer(("::", args.https_port), _http_handler(http_log, "https"), tls),
        _TcpDns(("::", args.dns_port), tcp_handler),
    ]
    udp_socket = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    udp_socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    udp_socket.bind(("::", args.dns_port))
    threads = [threading.Thread(target=s.serve_forever, daemon=True) for s in servers]
    threads.append(threading.Thread(target=serve_udp, args=(udp_socket,), daemon=True))
    for thread in threads:
        thread.start()
    print("world serving", flush=True)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    sys.exit(main())
