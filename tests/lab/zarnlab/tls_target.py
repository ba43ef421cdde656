"""A TLS 1.3-only server for a REALITY relay's handshake target: the relay hands it the handshakes it does
not take for itself (a prober's), so it must look like an ordinary web site. It answers any request
with a short page and logs each handshake's peer and server name.

Run inside the relay's namespace:
    python3 -m zarnlab.tls_target --listen 127.0.0.1 --port 8443 --cert PEM --key PEM --log FILE
"""

import argparse
import json
import socket
import ssl
import sys
import threading
import time

_PAGE = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\nConnection: close\r\n\r\nlab target\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description="TLS 1.3 handshake target")
    parser.add_argument("--listen", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args(argv)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])
    names = {}

    def remember_name(conn, server_name, _context):
        names[id(conn)] = server_name

    context.sni_callback = remember_name
    log_file = open(args.log, "a", buffering=1)
    log_lock = threading.Lock()

    def log(**entry):
        with log_lock:
            log_file.write(json.dumps({"t": round(time.time(), 6), **entry}) + "\n")

    def serve(conn, peer):
        try:
            conn.settimeout(10)
            with context.wrap_socket(conn, server_side=True) as tls:
                log(kind="tls", peer=peer[0], server_name=names.pop(id(tls), None),
                    version=tls.version())
                tls.recv(4096)
                tls.sendall(_PAGE)
        except (OSError, ssl.SSLError) as error:
            log(kind="tls", peer=peer[0], error=str(error))
        finally:
            conn.close()

    family = socket.AF_INET6 if ":" in args.listen else socket.AF_INET
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.listen, args.port))
    listener.listen(64)
    print("tls target serving", flush=True)
    while True:
        conn, peer = listener.accept()
        threading.Thread(target=serve, args=(conn, peer), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
