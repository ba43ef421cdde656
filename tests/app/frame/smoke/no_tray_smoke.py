#!/usr/bin/python3
"""The real zarn_vpn where the desktop has no tray (Xvfb alone, a session bus without a tray host),
started with "Start in the tray" on: the window is shown minimised, for the task bar, rather than
hidden where nothing could bring it back; the settings screen says so on that switch; and closing
the window asks to quit.

Run inside `xvfb-run -a dbus-run-session --`; reads the accessibility tree over AT-SPI and the
window's hints with xprop. Fails when xdotool or xprop is missing (the set-up installs both).
Usage: no_tray_smoke.py ZARN_VPN DEVBACKEND SEED_SESSION WORKDIR
"""
import os
import shutil
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from frame_smoke import (application, client_environment, fail, find, press,  # noqa: E402
                         quit_through_the_dialog, seed_session, start_backend, wait_for)

NO_TRAY_HINT = "This desktop has no system tray, so Zarn starts minimised on the taskbar instead."


def mapped_window(pid):
    """The program's top-level window while it is mapped (on the display), or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "^Zarn VPN$"],
                           capture_output=True, text=True)
    windows = found.stdout.split()
    return windows[0] if windows else None


def find_described(node, name, description, depth=0):
    """The first accessible below `node` with this name and description."""
    if node is None or depth > 40:
        return None
    try:
        if node.name == name and node.description == description:
            return node
        for i in range(node.childCount):
            hit = find_described(node.getChildAtIndex(i), name, description, depth + 1)
            if hit is not None:
                return hit
    except Exception:
        return None
    return None


def main():
    for tool in ("xdotool", "xprop"):
        if shutil.which(tool) is None:
            # The project's set-up installs both: a missing one is a broken machine, not a reason to pass.
            print("FAIL: %s is not installed (scripts/setup-deps.sh installs it); the window's state cannot be read"
                  % tool, flush=True)
            sys.exit(1)
    zarn_vpn, devbackend, seed, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = client_environment(work)
    backend = start_backend(devbackend, work, env)
    try:
        seed_session(seed, env, "notray@zarn.test", "settings.startMinimized")
        client = subprocess.Popen([zarn_vpn], env=env)
        try:
            app = wait_for("the client on the accessibility bus", lambda: application(client.pid), 30)
            # Shown, asking the window manager for the task bar (the iconic state), not hidden.
            window = wait_for("the window on the display", lambda: mapped_window(client.pid), 30)
            hints = subprocess.run(["xprop", "-id", window, "WM_HINTS"], capture_output=True, text=True).stdout
            if "Initial state is Iconic" not in hints:
                fail("the window did not start minimised: " + hints.strip())
            print("started minimised, on the display", flush=True)

            # The settings screen says what the switch does here.
            press(wait_for("the sidebar's settings", lambda: find(app, "Settings"), 30))
            wait_for("the start-in-the-tray switch saying there is no tray",
                     lambda: find_described(app, "Start in the tray", NO_TRAY_HINT), 15)
            print("the settings screen explains the missing tray", flush=True)

            quit_through_the_dialog(app, client)
            print("closing asked to quit: exit 0", flush=True)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
    finally:
        backend.terminate()
        backend.wait()


if __name__ == "__main__":
    main()
