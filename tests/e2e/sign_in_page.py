"""A network that wants a sign-in first, met in the real zarn_vpn with the stand-in core: every relay
silent, and the connectivity check answered by a sign-in page's redirect.

    sign_in_page.py ZARN_VPN ZARN DEVBACKEND CORE SEED_SESSION WORKDIR

`zarn connect` says so instead of timing out; the window says so and offers the page; its button,
pressed through the accessibility tree, opens the page in the browser (a stand-in xdg-open writes down
what it was asked to open); once the network lets the check through, the client leaves the page
behind by itself. Run inside `xvfb-run -a dbus-run-session --`. The tunnel needs root: without it the
test says so (exit status 77).
"""
import json
import os
import shutil
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zarn_driver as zd  # noqa: E402
from zarn_driver import JourneyError  # noqa: E402

SKIP = 77
HELD = "This network wants you to sign in first"
OPEN_PAGE = "Open sign-in page"


class Network:
    """The connectivity check as a network with a sign-in page answers it: a redirect to the page, until
    `passed` is set, then the honest 204."""

    def __init__(self):
        self.passed = False
        self.checks = 0
        network = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *_):
                pass

            def do_GET(self):
                network.checks += 1
                if network.passed or self.path.startswith("/login"):
                    self.send_response(204 if network.passed else 200)
                else:
                    self.send_response(302)
                    self.send_header("Location", network.page)
                self.send_header("Content-Length", "0")
                self.end_headers()

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.host = "127.0.0.1:%d" % self.server.server_address[1]
        self.page = "http://%s/login?from=check" % self.host
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


class SignInPage:
    def __init__(self, argv):
        self.zarn_vpn, self.zarn_cli, self.devbackend, self.core, self.seed, self.work = (
            os.path.abspath(a) for a in argv[:6])
        self.processes = []

    def log(self, text):
        print(text, flush=True)

    def setup(self):
        self.env, _ = zd.fresh_desktop(self.work)
        # The browser: a stand-in xdg-open first on the path, writing down each address it is given.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        self.opened = os.path.join(self.work, "opened.txt")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as script:
            script.write('#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' % self.opened)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.network = Network()
        self.env.update({
            "PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""),
            # Every relay of the local backend's fleet (all on loopback) takes nothing through.
            "ZARN_STUB_UNREACHABLE": "127.0.0.1",
        })
        backend, base = zd.start_backend(self.devbackend, os.path.join(self.work, "backend.json"),
                                         ["--pbkdf2-iterations", "1000"])
        self.processes.append(backend)
        self.env.update({"ZARN_API_BASE_URL": base, "ZARN_SITE_BASE_URL": base, "ZARN_CHECK_HOST": self.network.host})
        seeded = subprocess.run([self.seed, "portal@zarn.test"], env=self.env, capture_output=True, text=True,
                                timeout=60)
        if seeded.returncode != 0:
            raise JourneyError("could not prepare a session: " + seeded.stderr)
        self.program = zd.prepare_program(self.zarn_vpn, self.core, os.path.join(self.work, "program"))
        self.driver = zd.Driver(self.work, os.path.join(self.work, "shots"), self.log)

    def zarn(self, *args, timeout=60):
        return subprocess.run([self.zarn_cli, *args], env=self.env, capture_output=True, text=True, timeout=timeout)

    def run_steps(self):
        client = subprocess.Popen([self.program], env=self.env)
        self.processes.append(client)
        self.driver.client = client

        def signed_in():
            run = self.zarn("status", "--json", timeout=30)
            return run.returncode == 0 and json.loads(run.stdout)["signedIn"]

        self.driver.wait_for("the client answering zarn status, signed in", signed_in, 30, poll=0.05)
        self.driver.attach(client)
        locations = self.driver.wait_for("the locations", lambda: json.loads(self.zarn("locations", "--json").stdout),
                                         30, poll=0.1)

        # Every candidate of the location is tried (12 s each) before the network is looked at.
        connect = self.zarn("connect", locations[0]["id"], timeout=120)
        self.log("zarn connect: status %d, %s" % (connect.returncode, connect.stderr.strip()))
        if connect.returncode != 1 or HELD not in connect.stderr:
            raise JourneyError("zarn connect on a held network: status %d, stderr %r"
                               % (connect.returncode, connect.stderr))
        status = json.loads(self.zarn("status", "--json").stdout)
        if status.get("phase") != "connecting" or status.get("stage") != "sign-in-required":
            raise JourneyError("zarn status on a held network reads %r" % status)

        self.driver.wait_node("the word on the page", test=lambda node: HELD in (node.name or ""), seconds=10)
        button = self.driver.wait_node("the page's button", OPEN_PAGE, pyatspi.ROLE_PUSH_BUTTON, seconds=10)
        self.driver.screenshot("held-for-sign-in")
        self.driver.press(button)

        def opened():
            return os.path.exists(self.opened) and open(self.opened).read().split()

        pages = self.driver.wait_for("the browser opening the page", opened, 10)
        if pages != [self.network.page]:
            raise JourneyError("the browser was asked to open %r, not %r" % (pages, self.network.page))

        # The user signs in; the next check passes and the client goes on by itself.
        checks = self.network.checks
        self.network.passed = True
        self.driver.wait_for("the page's button gone", lambda: self.driver.find(OPEN_PAGE, pyatspi.ROLE_PUSH_BUTTON)
                             is None, 30, poll=0.1)
        if self.network.checks <= checks:
            raise JourneyError("the network was not looked at again")
        self.driver.screenshot("left-behind")
        self.zarn("disconnect", timeout=60)

    def run(self):
        if os.geteuid() != 0:
            self.log("SKIP: the tunnel needs root")
            return SKIP
        try:
            self.setup()
            self.run_steps()
        except JourneyError as error:
            self.log("FAIL: %s" % error)
            return 1
        finally:
            zd.stop_processes(self.processes)
        self.log("PASS")
        return 0


if __name__ == "__main__":
    sys.exit(SignInPage(sys.argv[1:]).run())
