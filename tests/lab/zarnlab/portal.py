"""A network's sign-in page, as hotels and trains put in the way: every plain-HTTP request the router
hands it is answered with a redirect to the page, and the page itself with a form. Each request is
logged as one JSON line with the peer's address.

Run inside the router namespace (Lab.portal starts it and steers the client's HTTP to it):
    python3 -m zarnlab.portal --address ADDRESS --port PORT --log FILE
"""

import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args(argv)
    page = f"http://{args.address}:{args.port}/login"
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *_):
            pass

        def do_GET(self):
            with lock, open(args.log, "a") as log:
                log.write(json.dumps({"t": time.time(), "peer": self.client_address[0], "host": self.headers.get("Host"),
                                      "path": self.path}) + "\n")
            if self.path.startswith("/login"):
                body = b"<html><body><form method=post><button>Accept and continue</button></form></body></html>"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
            else:
                body = b""
                self.send_response(302)
                self.send_header("Location", page)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer((args.address, args.port), Handler)
    print("portal serving", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
