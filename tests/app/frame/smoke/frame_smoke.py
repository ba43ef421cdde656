#!/usr/bin/python3
"""The real zarn_vpn, signed in, under Xvfb: the home screen shows inside the shell, and a click
on the title bar's close button leads through the confirmation dialog to a clean exit.

Run inside `xvfb-run -a dbus-run-session --`; reads the accessibility tree over AT-SPI.
Usage: frame_smoke.py ZARN_VPN DEVBACKEND SEED_SESSION WORKDIR
"""
import os
import shutil
import subprocess
import sys
import time

import pyatspi


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def wait_for(what, predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = predicate()
        if found:
            return found
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def find(node, name, role=None, state=None, depth=0):
    """The first accessible below `node` with this name (and role, and state), depth first."""
    if node is None or depth > 40:
        return None
    try:
        if (node.name == name and (role is None or node.getRole() == role)
                and (state is None or node.getState().contains(state))):
            return node
        for i in range(node.childCount):
            hit = find(node.getChildAtIndex(i), name, role, state, depth + 1)
            if hit is not None:
                return hit
    except Exception:
        return None
    return None


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def client_environment(work):
    """The real program's environment: its own home and folders in `work`, read over AT-SPI."""
    env = dict(os.environ)
    env.update({
        "HOME": os.path.join(work, "home"),
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_STATE_HOME": os.path.join(work, "state"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "QT_ACCESSIBILITY": "1",
    })
    env.pop("QT_QPA_PLATFORM", None)
    # The program's endpoint then lies in this run's state folder, apart from a client the user runs.
    env.pop("XDG_RUNTIME_DIR", None)
    return env


def start_backend(devbackend, work, env):
    """The local backend on a free port, named in env; the process, to end when done."""
    backend = subprocess.Popen([devbackend, "--port", "0", "--state", os.path.join(work, "backend.json"),
                                "--pbkdf2-iterations", "1000"], stdout=subprocess.PIPE, text=True)
    port = backend.stdout.readline().strip()
    if not port.isdigit():
        backend.terminate()
        fail("the local backend printed no port: " + port)
    env["ZARN_API_BASE_URL"] = "http://127.0.0.1:" + port
    return backend


def seed_session(seed, env, email, *flags):
    """A saved session for `email` (and the boolean preferences `flags` on) for the next start."""
    seeded = subprocess.run([seed, email, *flags], env=env, capture_output=True, text=True, timeout=60)
    if seeded.returncode != 0:
        fail("could not prepare a session: " + seeded.stderr)


def quit_through_the_dialog(app, client):
    """Presses the title bar's close button and confirms the dialog; the client must end with 0."""
    close = wait_for("the close button", lambda: find(app, "Close", pyatspi.ROLE_PUSH_BUTTON), 10)
    press(close)
    quit_button = wait_for("the quit dialog", lambda: find(app, "Quit", pyatspi.ROLE_PUSH_BUTTON), 10)
    if find(app, "Quit Zarn VPN?") is None:
        fail("the dialog has no title")
    press(quit_button)
    try:
        code = client.wait(timeout=15)
    except subprocess.TimeoutExpired:
        fail("the client did not end after the quit was confirmed")
    if code != 0:
        fail("the client ended with status %d" % code)


def main():
    zarn_vpn, devbackend, seed, work = sys.argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = client_environment(work)
    backend = start_backend(devbackend, work, env)
    try:
        seed_session(seed, env, "smoke@zarn.test")

        started = time.monotonic()
        client = subprocess.Popen([zarn_vpn], env=env)
        try:
            app = wait_for("the client on the accessibility bus", lambda: application(client.pid), 30)
            # Home inside the shell: the wide layout's sidebar with its first destination selected, and
            # the home screen's connect button (named for the phase, in English).
            wait_for("the shell at home", lambda: find(app, "Connect", state=pyatspi.STATE_SELECTED), 30)
            wait_for("the home screen's connect button",
                     lambda: find(app, "Disconnected. Tap to connect.", pyatspi.ROLE_PUSH_BUTTON), 30)
            wait_for("the rest of the sidebar", lambda: find(app, "Settings"), 10)
            print("home shown after %.1f s" % (time.monotonic() - started), flush=True)
            quit_through_the_dialog(app, client)
            print("quit through the dialog: exit 0", flush=True)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
    finally:
        backend.terminate()
        backend.wait()


if __name__ == "__main__":
    main()
