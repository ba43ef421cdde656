"""Drives the real zarn_vpn from outside, as a person would: keyboard and mouse through the X server
(xdotool), the screen read through the accessibility tree (AT-SPI), the tray menu read through the
notification-area protocol on the session bus, a screenshot of the screen at each step.

Used by the end-to-end test and by the headless demo. Needs an X display, a session bus and the
accessibility bus (run inside `xvfb-run -a dbus-run-session --`).
"""
import os
import shutil
import subprocess
import sys
import time

import pyatspi
from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from local_backend import JourneyError, http, start_backend, stop_processes  # noqa: E402,F401


def _states(node):
    try:
        return node.getState()
    except Exception:
        return None


def _has(node, state):
    s = _states(node)
    return s is not None and s.contains(state)


def _children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def walk(node, depth=0, only_showing=True):
    """Every accessible below `node`, depth first; hidden branches are left out."""
    if node is None or depth > 60:
        return
    if only_showing and depth > 0 and not _has(node, pyatspi.STATE_SHOWING):
        return
    yield node
    for child in _children(node):
        yield from walk(child, depth + 1, only_showing)


def describe(node):
    try:
        role = node.getRoleName()
    except Exception:
        role = "?"
    try:
        name = node.name
    except Exception:
        name = "?"
    states = _states(node)
    flags = []
    if states is not None:
        for state, label in ((pyatspi.STATE_FOCUSED, "focused"), (pyatspi.STATE_CHECKED, "checked"),
                             (pyatspi.STATE_SELECTED, "selected"), (pyatspi.STATE_BUSY, "busy"),
                             (pyatspi.STATE_FOCUSABLE, "focusable")):
            if states.contains(state):
                flags.append(label)
    return "%s %r [%s]" % (role, name, ",".join(flags))


class Driver:
    def __init__(self, work, shots, log=print):
        self.work = work
        self.shots = shots
        self.log = log
        self.app = None
        self.client = None
        self.shot_count = 0
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        os.makedirs(shots, exist_ok=True)

    # ---- waiting and reading -------------------------------------------------------------------

    def wait_for(self, what, predicate, seconds=20, poll=0.02):
        """Polls `predicate` until it returns something true; fails with a tree dump after `seconds`."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                found = predicate()
            except Exception:
                found = None
            if found:
                return found
            if self.client is not None and self.client.poll() is not None:
                raise JourneyError("the client ended (status %s) while waiting for %s" % (self.client.returncode, what))
            if time.monotonic() >= deadline:
                self.dump("timeout-" + what.replace(" ", "-")[:40])
                raise JourneyError("timed out waiting for " + what)
            time.sleep(poll)

    def find(self, name=None, role=None, test=None, root=None):
        for node in walk(root or self.app):
            try:
                if name is not None and node.name != name:
                    continue
                if role is not None and node.getRole() != role:
                    continue
                if test is not None and not test(node):
                    continue
                return node
            except Exception:
                continue
        return None

    def find_all(self, test, root=None):
        hits = []
        for node in walk(root or self.app):
            try:
                if test(node):
                    hits.append(node)
            except Exception:
                continue
        return hits

    def wait_node(self, what, name=None, role=None, test=None, seconds=20):
        return self.wait_for(what, lambda: self.find(name, role, test), seconds)

    def texts(self):
        """Every name shown on screen, for checks on what the user reads."""
        names = []
        for node in walk(self.app):
            try:
                if node.name:
                    names.append(node.name)
                if node.getRole() == pyatspi.ROLE_LABEL:
                    pass
            except Exception:
                continue
        return names

    def dump(self, label):
        """Writes the visible tree to WORK/tree-LABEL.txt (read when a step fails)."""
        if self.app is None:
            return
        path = os.path.join(self.work, "tree-%s.txt" % label)
        with open(path, "w") as out:
            def rec(node, depth):
                if depth > 60:
                    return
                out.write("  " * depth + describe(node) + "\n")
                for child in _children(node):
                    if _has(child, pyatspi.STATE_SHOWING):
                        rec(child, depth + 1)
            rec(self.app, 0)
        self.log("tree written to " + path)

    def unnamed_focusable(self):
        """Controls a person can reach with the keyboard but a screen reader cannot name."""
        bad = []
        for node in walk(self.app):
            try:
                if not _has(node, pyatspi.STATE_FOCUSABLE) or not _has(node, pyatspi.STATE_SENSITIVE):
                    continue
                if node.getRole() in (pyatspi.ROLE_APPLICATION, pyatspi.ROLE_FRAME, pyatspi.ROLE_WINDOW):
                    continue
                if not (node.name or "").strip():
                    bad.append(describe(node) + " under " + describe(node.parent))
            except Exception:
                continue
        return bad

    # ---- the program -----------------------------------------------------------------------------

    def attach(self, client):
        self.client = client

        def application():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == client.pid:
                        return app
                except Exception:
                    continue
            return None

        self.app = self.wait_for("the client on the accessibility bus", application, 30)
        return self.app

    # ---- input, like a person --------------------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], check=True, timeout=20)

    def centre(self, node):
        x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if w <= 0 or h <= 0:
            raise JourneyError("no area on screen: " + describe(node))
        return x + w // 2, y + h // 2

    def click(self, node):
        x, y = self.centre(node)
        self.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")

    def press(self, node, names=("Press", "Toggle", "ShowMenu", "click")):
        """Runs the control's own accessible action, as a screen reader does (no pointer, no keys)."""
        action = node.queryAction()
        offered = [action.getName(i) for i in range(action.nActions)]
        for wanted in names:
            if wanted in offered:
                if not action.doAction(offered.index(wanted)):
                    raise JourneyError("the action %r of %s was refused" % (wanted, describe(node)))
                return wanted
        raise JourneyError("%s offers no action among %s (it offers %s)" % (describe(node), list(names), offered))

    def key(self, *keys):
        self.xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, text):
        self.xdotool("type", "--clearmodifiers", "--delay", "8", text)

    def focus_and_type(self, node, text):
        self.click(node)
        self.wait_for("keyboard focus in " + describe(node), lambda: _has(node, pyatspi.STATE_FOCUSED), 5)
        self.key("ctrl+a")
        self.type_text(text)

    def tab_to(self, node, limit=60):
        """Moves the keyboard focus with Tab until `node` has it (full keyboard navigation)."""
        for _ in range(limit):
            if _has(node, pyatspi.STATE_FOCUSED):
                return
            self.key("Tab")
            deadline = time.monotonic() + 1
            while time.monotonic() < deadline and not self._focus_settled():
                time.sleep(0.01)
        if not _has(node, pyatspi.STATE_FOCUSED):
            raise JourneyError("Tab never reached " + describe(node))

    def _focus_settled(self):
        return True

    # ---- pictures --------------------------------------------------------------------------------

    def screenshot(self, step):
        self.shot_count += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.shot_count, step))
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return path

    # ---- the tray menu, as a panel reads it ------------------------------------------------------

    def tray_menu(self, item):
        """The tray menu's entries as (id, label, enabled) from the item's exported menu."""
        service, path = item
        props = self.bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                                   GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
        menu_path = props.unpack()[0]
        layout = self.bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                    GLib.Variant("(iias)", (0, -1, [])), GLib.VariantType("(u(ia{sv}av))"),
                                    Gio.DBusCallFlags.NONE, 5000, None)
        _, (_, _, children) = layout.unpack()
        entries = []
        for child in children:
            ident, properties, _ = child
            if properties.get("type") == "separator":
                continue
            label = properties.get("label", "").replace("_", "")
            entries.append((ident, label, properties.get("enabled", True)))
        return menu_path, entries


def fresh_desktop(work):
    """An empty `work` folder and the environment of a desktop session of its own inside it: home,
    configuration, state and runtime folders, the accessibility bus on, the real display. Returns
    (environment, runtime folder)."""
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    runtime = os.path.join(work, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    env.update({
        "HOME": os.path.join(work, "home"), "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_STATE_HOME": os.path.join(work, "state"), "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_RUNTIME_DIR": runtime,
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1",
    })
    env.pop("QT_QPA_PLATFORM", None)
    return env, runtime


def start_tray_watcher():
    watcher = subprocess.Popen([sys.executable, os.path.join(HERE, "tray_watcher.py")],
                               stdout=subprocess.PIPE, text=True)
    line = watcher.stdout.readline().strip()
    if line != "ready":
        watcher.kill()
        raise JourneyError("the notification-area host did not start: " + line)
    return watcher


def prepare_program(zarn_vpn, corestub, folder):
    """A program folder as installed: zarn_vpn with the stand-in core beside it as `sing-box`, and the
    bundled fonts. Copies, not links: the program finds its core beside its own resolved file."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy2(zarn_vpn, os.path.join(folder, "zarn_vpn"))
    shutil.copy2(corestub, os.path.join(folder, "sing-box"))
    fonts = os.path.join(os.path.dirname(zarn_vpn), "fonts")
    if os.path.isdir(fonts):
        shutil.copytree(fonts, os.path.join(folder, "fonts"))
    return os.path.join(folder, "zarn_vpn")
