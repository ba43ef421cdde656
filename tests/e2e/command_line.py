"""The command line and a second start against the real zarn_vpn, as a user meets them.

    command_line.py ZARN_VPN ZARN DEVBACKEND CORE SEED_SESSION WORKDIR

Before the client runs: `zarn status` says so (status 3), bad arguments are refused (status 2).
With the client signed in: locations, connect to a chosen location, status (the window shows the
same phase and place), disconnect, a switch set. A second start of the program exits 0 at once and
leaves one client. The client killed hard leaves its socket behind; the next start runs all the
same, in the tray, and a second start brings its window out, visible and focused.

Run inside `xvfb-run -a dbus-run-session --`. The tunnel needs root: without it the connect and
disconnect are left out and the test says so (exit status 77) after the rest has passed.
"""
import json
import os
import shutil
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zarn_driver as zd  # noqa: E402
from zarn_driver import JourneyError  # noqa: E402

SKIP = 77
BUTTON_OFF = "Disconnected. Tap to connect."
BUTTON_ON = "Connected. Tap to disconnect."


class CommandLine:
    def __init__(self, argv):
        self.zarn_vpn, self.zarn_cli, self.devbackend, self.core, self.seed, self.work = (
            os.path.abspath(a) for a in argv[:6])
        self.processes = []
        self.tray_items = []
        self.skipped = None

    def log(self, text):
        print(text, flush=True)

    def setup(self):
        self.env, runtime = zd.fresh_desktop(self.work)
        self.socket = os.path.join(runtime, "zarn-vpn.sock")
        # A panel's notification-area host: the client can start in the tray.
        self.processes.append(zd.start_tray_watcher())
        backend, base = zd.start_backend(self.devbackend, os.path.join(self.work, "backend.json"),
                                         ["--pbkdf2-iterations", "1000"])
        self.processes.append(backend)
        self.env.update({"ZARN_API_BASE_URL": base, "ZARN_SITE_BASE_URL": base, "ZARN_CHECK_HOST": base[7:]})
        seeded = subprocess.run([self.seed, "cli@zarn.test"], env=self.env, capture_output=True, text=True,
                                timeout=60)
        if seeded.returncode != 0:
            raise JourneyError("could not prepare a session: " + seeded.stderr)
        self.program = zd.prepare_program(self.zarn_vpn, self.core, os.path.join(self.work, "program"))
        self.driver = zd.Driver(self.work, os.path.join(self.work, "shots"), self.log)

    # ---- helpers --------------------------------------------------------------------------------

    def zarn(self, *args, expect=0, timeout=60):
        run = subprocess.run([self.zarn_cli, *args], env=self.env, capture_output=True, text=True, timeout=timeout)
        if run.returncode != expect:
            raise JourneyError("zarn %s: status %d, expected %d\nstdout: %s\nstderr: %s"
                               % (" ".join(args), run.returncode, expect, run.stdout, run.stderr))
        if expect != 0:
            lines = run.stderr.strip().splitlines()
            if len(lines) != 1 or not lines[0].startswith("zarn: ") or run.stdout:
                raise JourneyError("zarn %s: a failure is one line on stderr, got %r / %r"
                                   % (" ".join(args), run.stdout, run.stderr))
        return run

    def status(self):
        return json.loads(self.zarn("status", "--json").stdout)

    def start_client(self):
        client = subprocess.Popen([self.program], env=self.env)
        self.processes.append(client)
        self.client = client

        def answering():
            run = subprocess.run([self.zarn_cli, "status", "--json"], env=self.env, capture_output=True, text=True,
                                 timeout=30)
            return run.returncode == 0 and json.loads(run.stdout)["signedIn"]

        self.driver.client = client
        self.driver.wait_for("the client answering zarn status, signed in", answering, 30, poll=0.05)
        return client

    def visible_windows(self):
        run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zarn VPN$"],
                             capture_output=True, text=True, timeout=10)
        return run.stdout.split()

    def tray_status(self):
        """The first line of the newest tray item's menu, as a panel shows it."""
        import select
        watcher = self.processes[0]
        while select.select([watcher.stdout], [], [], 0)[0]:
            line = watcher.stdout.readline().strip()
            if not line:
                break
            self.tray_items.append(tuple(line.split()))
        try:
            return self.driver.tray_menu(self.tray_items[-1])[1][0][1]
        except Exception:
            return None

    def second_start(self):
        """A second start: exits 0 within a second, silently, and the first client goes on."""
        t0 = time.monotonic()
        second = subprocess.run([self.program], env=self.env, capture_output=True, text=True, timeout=10)
        took = time.monotonic() - t0
        self.log("second start: status %d after %d ms" % (second.returncode, took * 1000))
        if second.returncode != 0 or took > 1.0:
            raise JourneyError("a second start ended with %d after %.2f s (stderr %r)"
                               % (second.returncode, took, second.stderr))
        if self.client.poll() is not None:
            raise JourneyError("the first client ended when the second started")

    # ---- the steps ------------------------------------------------------------------------------

    def before_the_client(self):
        self.zarn("status", expect=3)
        self.zarn("disconnect", expect=3)
        for bad in (["frobnicate"], ["set", "kill-switch", "maybe"], ["set", "volume", "on"], ["status", "now"],
                    ["connect", "a", "b"], []):
            self.zarn(*bad, expect=2)
        for info in (["--help"], ["--version"]):
            if not self.zarn(*info).stdout.strip():
                raise JourneyError("zarn %s printed nothing" % info[0])

    def tunnel(self):
        # The catalogue arrives after the start: the list fills once it is in.
        locations = self.driver.wait_for(
            "two locations or more", lambda: (lambda found: found if len(found) >= 2 else None)(
                json.loads(self.zarn("locations", "--json").stdout)), 30, poll=0.1)
        table = self.zarn("locations").stdout.splitlines()
        if not table[0].split()[:5] == ["ID", "NAME", "COUNTRY", "LATENCY", "STAR"] or len(table) != len(locations) + 1:
            raise JourneyError("the locations table reads %r" % table)
        before = self.status()
        if before["phase"] != "disconnected":
            raise JourneyError("the client starts %s" % before["phase"])
        if os.geteuid() != 0:
            self.skipped = "the tunnel needs root: connect and disconnect were not run"
            return
        chosen = next(l for l in locations if not before["location"] or l["id"] != before["location"]["id"])
        connected = self.zarn("connect", chosen["id"], timeout=120)
        if chosen["id"] not in connected.stdout:
            raise JourneyError("connect printed %r" % connected.stdout)
        now = self.status()
        if (now["phase"] != "connected" or now["location"]["id"] != chosen["id"] or now["mode"] != "fixed"
                or not isinstance(now["sessionSeconds"], int)):
            raise JourneyError("after the connect, status reads %r" % now)
        # The window shows what the command line reads.
        self.driver.attach(self.client)
        self.driver.wait_node("the connected button", BUTTON_ON, pyatspi.ROLE_PUSH_BUTTON, seconds=10)
        self.driver.wait_for("the tray naming the chosen location",
                             lambda: self.tray_status() == "Connected · " + chosen["name"], 10)
        self.driver.screenshot("connected-from-the-command-line")
        # Asked again for the same place, nothing moves.
        self.zarn("connect", chosen["id"], timeout=60)
        self.zarn("connect", "no-such-place", expect=1)
        if self.status()["sessionSeconds"] is None:
            raise JourneyError("a repeated connect ended the session")
        # The client's own choice moves the running tunnel, as the mode switch does.
        self.zarn("connect", "--smart", timeout=60)
        smart = self.status()
        if smart["phase"] != "connected" or smart["mode"] != "smart":
            raise JourneyError("after connect --smart, status reads %r" % smart)
        self.zarn("disconnect", timeout=60)
        after = self.status()
        if after["phase"] != "disconnected" or after["sessionSeconds"] is not None:
            raise JourneyError("after the disconnect, status reads %r" % after)
        self.driver.wait_node("the disconnected button", BUTTON_OFF, pyatspi.ROLE_PUSH_BUTTON, seconds=10)

    def crash_and_tray(self):
        self.zarn("set", "start-minimized", "on")
        self.client.kill()
        self.client.wait()
        if not os.path.exists(self.socket):
            raise JourneyError("a client killed hard took its socket with it: the stale case is not tested")
        self.zarn("status", expect=3)
        self.start_client()
        if self.visible_windows():
            raise JourneyError("the client set to start in the tray shows a window")
        self.second_start()
        windows = self.driver.wait_for("the window out of the tray", self.visible_windows, 5, poll=0.02)

        def focused():
            run = subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, timeout=10)
            return run.stdout.strip() in windows

        self.driver.wait_for("the keyboard focus in the window", focused, 5, poll=0.02)
        self.driver.screenshot("brought-forward")

    def run(self):
        try:
            self.setup()
            self.before_the_client()
            self.start_client()
            self.driver.wait_for("the window", self.visible_windows, 30)
            self.second_start()
            self.tunnel()
            self.crash_and_tray()
        except JourneyError as error:
            self.log("FAIL: %s" % error)
            return 1
        finally:
            zd.stop_processes(self.processes)
        if self.skipped:
            self.log("SKIP: " + self.skipped)
            return SKIP
        self.log("PASS")
        return 0


if __name__ == "__main__":
    sys.exit(CommandLine(sys.argv[1:]).run())
