"""The user's journey through the real zarn_vpn, driven from outside (see zarn_driver.py).

    journey.py ZARN_VPN DEVBACKEND CORE WORKDIR [--demo] [--hold-budget]
               [--fleet-file=FILE --rule-sets=DIR --check-host=HOST --traffic-url=URL]

Sign up with the code the local backend hands out, land on home, connect, watch the traffic grow,
read the tray menu, switch location while connected, disconnect, switch the language to Chinese,
quit through the confirmation. After the program has ended: no core process, no tun.json, the
token only in protected storage, the choices in the preference file.

Screenshots of every step go to WORKDIR/shots. With --demo the same walk runs as the headless demo:
the budget and the accessibility walk still report, but only a broken step fails it. The connect's
time budget is printed on every run and held only with --hold-budget (scripts/bench.sh e2e_connect_bench).
Run inside `xvfb-run -a dbus-run-session --`. The tunnel needs root: without it the test skips
(exit status 77, the reason on stdout).

CORE is the stand-in, or the real core in the network lab (tests/lab/test_journey.py runs it there,
inside the client namespace): then the backend serves the lab's relays (--fleet-file), the rule sets of
--rule-sets lie beside the program, the delay tests name https://HOST/generate_204 of --check-host, and
while connected a download of --traffic-url runs over and over, so the traffic shown is real. The
connect's budget is the stand-in's (its floor is the stand-in's start); with the real core it is
measured by scripts/bench.sh realcore_connect_bench instead.
"""
import configparser
import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import zarn_driver as zd  # noqa: E402
from zarn_driver import JourneyError, http  # noqa: E402

SKIP = 77
CONNECT_FLOOR_MS = 500  # the core's survival wait before the tunnel counts as started
EMAIL = "e2e@zarn.test"
USERNAME = "e2e-user"
PASSWORD = "journey-pass-1"

# Names the connect button carries in each phase, as a screen reader announces them.
BUTTON_OFF = "Disconnected. Tap to connect."
BUTTON_ON = "Connected. Tap to disconnect."
BUTTON_BUSY = "Connecting."
LANGUAGE_ZH = "简体中文"


def ms(seconds):
    return int(round(seconds * 1000))


class Journey:
    def __init__(self, argv):
        # Absolute: the cores change into their own folders before they read their documents.
        self.zarn_vpn, self.devbackend, self.corestub, self.work = (os.path.abspath(a) for a in argv[:4])
        self.demo = "--demo" in argv
        # The time budget is a benchmark (scripts/bench.sh e2e_connect_bench): held only when asked.
        self.hold_budget = "--hold-budget" in argv
        self.client_ms = {}  # step -> ms from the person's action to the result on screen
        self.processes = []
        options = dict(a[2:].split("=", 1) for a in argv[4:] if a.startswith("--") and "=" in a)
        self.fleet_file = options.get("fleet-file")
        self.rule_sets = options.get("rule-sets")
        self.check_host = options.get("check-host")
        self.traffic_url = options.get("traffic-url")
        self.traffic_loop = None

    def log(self, text):
        print(text, flush=True)

    # ---- set-up -------------------------------------------------------------------------------

    def setup(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.home = os.path.join(self.work, "home")
        self.config = os.path.join(self.work, "config")
        self.state = os.path.join(self.work, "state")
        self.driver = zd.Driver(self.work, os.path.join(self.work, "shots"), self.log)
        # A panel's notification-area host, so the tray menu is there to read.
        self.watcher = zd.start_tray_watcher()
        self.processes.append(self.watcher)
        fleet = ["--fleet-file", self.fleet_file] if self.fleet_file else []
        self.backend, self.base = zd.start_backend(
            self.devbackend, os.path.join(self.work, "backend.json"),
            ["--pbkdf2-iterations", "1000", *fleet], log=os.path.join(self.work, "backend.log"))
        self.processes.append(self.backend)
        self.program = zd.prepare_program(self.zarn_vpn, self.corestub, os.path.join(self.work, "program"))
        if self.rule_sets:
            for name in ("geoip-cn.srs", "geosite-cn.srs"):
                shutil.copy2(os.path.join(self.rule_sets, name), os.path.dirname(self.program))
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home, "XDG_CONFIG_HOME": self.config, "XDG_STATE_HOME": self.state,
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1",
            "ZARN_API_BASE_URL": self.base, "ZARN_SITE_BASE_URL": self.base,
            "ZARN_CHECK_HOST": self.check_host or self.base[len("http://"):],
        })
        self.env.pop("QT_QPA_PLATFORM", None)
        # The program's endpoint then lies in this run's state folder, apart from a client the user runs.
        self.env.pop("XDG_RUNTIME_DIR", None)

    def start_client(self):
        self.started = time.monotonic()
        # As a user the program asks for rights only when it connects, so the start is the same for both.
        command = [self.program]
        self.client = subprocess.Popen(command, env=self.env)
        self.processes.append(self.client)
        # The accessibility tree is read once the window is on screen.
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Zarn VPN$"],
                       timeout=60, stdout=subprocess.DEVNULL, check=True)
        self.driver.attach(self.client)

    # ---- helpers --------------------------------------------------------------------------------

    def timed(self, step, action, what, predicate, seconds=20):
        """Runs the person's `action`, then waits for `predicate`; the span counts as the client's time."""
        t0 = time.monotonic()
        action()
        t1 = time.monotonic()
        found = self.driver.wait_for(what, predicate, seconds, poll=0.01)
        # xdotool's own start-up belongs to the person, not the client: count from its return.
        self.client_ms[step] = ms(time.monotonic() - t1)
        self.log("%s: %d ms (input %d ms)" % (step, self.client_ms[step], ms(t1 - t0)))
        return found

    def shot(self, step):
        path = self.driver.screenshot(step)
        self.log("screenshot: " + path)

    def check_names(self, where):
        bad = self.driver.unnamed_focusable()
        if bad:
            self.driver.dump("unnamed-" + where)
            raise JourneyError("unnamed focusable controls on %s:\n  %s" % (where, "\n  ".join(bad)))

    def button(self, name):
        return self.driver.find(name, pyatspi.ROLE_PUSH_BUTTON)

    def node_named(self, pattern):
        rx = re.compile(pattern)
        return self.driver.find(test=lambda n: bool(rx.search(n.name or "")))

    # ---- the journey ----------------------------------------------------------------------------

    def sign_up(self):
        d = self.driver
        create = d.wait_node("the sign-in screen", "Create account", pyatspi.ROLE_PAGE_TAB, seconds=30)
        self.shot("sign-in")
        self.check_names("sign-in")
        # A screen reader's press of the tab switches the form, as a click does.
        d.press(create)
        email = d.wait_node("the e-mail field", "Email address", pyatspi.ROLE_TEXT)
        d.focus_and_type(email, EMAIL)
        self.shot("create-account")
        send = d.wait_node("the send button", "Send code", pyatspi.ROLE_PUSH_BUTTON)
        demo = self.timed("send code", lambda: d.press(send), "the demo code",
                          lambda: self.node_named(r"^Demo code: \d{6}$"))
        code = demo.name.split(": ")[1]
        self.shot("code")
        self.check_names("code")
        field = d.wait_node("the code field", "Enter your code", pyatspi.ROLE_TEXT)
        d.focus_and_type(field, code)
        self.timed("verify code", lambda: d.key("Return"), "the account set-up",
                   lambda: d.find("Username", pyatspi.ROLE_TEXT))
        self.shot("credentials")
        self.check_names("credentials")
        d.focus_and_type(d.find("Username", pyatspi.ROLE_TEXT), USERNAME)
        d.focus_and_type(d.find("Password", pyatspi.ROLE_PASSWORD_TEXT), PASSWORD)
        d.focus_and_type(d.find("Confirm password", pyatspi.ROLE_PASSWORD_TEXT), PASSWORD)
        finish = d.wait_node("the finish button", "Finish", pyatspi.ROLE_PUSH_BUTTON)
        self.connect_button = self.timed("finish sign-up", lambda: d.press(finish), "the home screen",
                                         lambda: self.button(BUTTON_OFF), seconds=30)
        self.log("home shown after sign-up")

    def connect(self):
        d = self.driver
        self.shot("home")
        self.check_names("home")
        # The keyboard reaches the connect button, and Space presses it.
        d.tab_to(self.connect_button)
        d.key("space")
        # The first connect explains the rights prompt once; the connect starts when the user goes on.
        go_on = d.wait_node("the first-connect notice", "Continue", pyatspi.ROLE_PUSH_BUTTON)
        self.shot("first-connect-notice")
        self.check_names("first-connect notice")
        self.requests_at_connect_press = count_requests(os.path.join(self.work, "backend.log"))
        self.load_at_connect = os.getloadavg()[0]
        # Read the status line itself: a walk of the whole tree takes longer than what is measured.
        status = d.find("Not connected")

        button_names = set()

        def connected():
            try:
                button_names.add(self.connect_button.name)
                if status is not None and status.name == "Securely connected":
                    return status
            except Exception:
                pass
            return None

        self.timed("connect", lambda: d.press(go_on), '"Securely connected"', connected, seconds=30)
        # A screen reader hears the phase on the way: the button is named for connecting meanwhile.
        if BUTTON_BUSY not in button_names:
            raise JourneyError("the connect button was never named %r while connecting (seen: %s)"
                               % (BUTTON_BUSY, sorted(button_names)))
        d.wait_node('"Securely connected"', "Securely connected", seconds=5)
        d.wait_node("the connected button", BUTTON_ON, pyatspi.ROLE_PUSH_BUTTON, seconds=10)
        self.connected_at = time.monotonic()
        if self.traffic_url:
            # The tunnel's own delay measurement, held for the location once it is in; then traffic,
            # which would otherwise queue in front of the measurement.
            latency = d.wait_for("a measured latency on the location card",
                                 lambda: self.node_named(r", \d+ ms$"), seconds=15)
            self.log("latency shown: " + latency.name)
            self.traffic_loop = Downloads(self.traffic_url).start()
        self.shot("connected")
        self.check_names("connected home")

    def traffic(self):
        """Download and upload totals read twice, a feed interval apart: both grow."""
        d = self.driver

        def totals():
            values = {}
            for label in ("Download", "Upload"):
                tile = d.find(test=lambda n, label=label: (n.name or "").startswith(label + ":"))
                if tile is None:
                    return None
                values[label] = parse_bytes(tile.name.split(":", 1)[1])
            if any(v is None for v in values.values()):
                return None
            return values

        first = d.wait_for("traffic totals above zero", lambda: (lambda t: t if t and all(t.values()) else None)(totals()),
                           seconds=10)
        later = d.wait_for("the traffic totals growing",
                           lambda: (lambda t: t if t and all(t[k] > first[k] for k in t) else None)(totals()),
                           seconds=10)
        self.log("traffic: %s then %s" % (first, later))
        self.shot("traffic")

    def tray(self, expect):
        """The tray menu as a panel shows it: the first entry is the status line."""
        items = self.driver.wait_for("the tray icon", lambda: self.tray_item(), 10)
        _, entries = self.driver.tray_menu(items)
        labels = [label for _, label, _ in entries]
        self.log("tray menu: %s" % labels)
        if not labels or labels[0] != expect:
            raise JourneyError("the tray menu reads %s, expected %r first" % (labels, expect))
        return entries

    def tray_item(self):
        self.collect_tray_lines()
        line = self.tray_lines[-1] if self.tray_lines else None
        return tuple(line.split()) if line else None

    def switch_location(self):
        d = self.driver
        before = self.server_name()
        nav = d.wait_node("the locations destination", "Locations")
        d.click(nav)
        listing = d.wait_node("the locations list", test=lambda n: n.getRole() in (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE) and n.name)
        self.shot("locations")
        self.check_names("locations")
        target = None
        for node in zd.walk(listing):
            name = node.name or ""
            # A named location other than the current one (not the smart choice at the top).
            if node is listing or not name or name.startswith(before) or name.startswith("Smart"):
                continue
            if (node.getRole() in (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM)
                    and zd._has(node, pyatspi.STATE_FOCUSABLE)):
                target = node
                break
        if target is None:
            d.dump("locations")
            raise JourneyError("no other location to pick")
        chosen = target.name.split(",")[0]
        self.log("choosing %s while connected to %s" % (chosen, before))
        # The row's own accessible action chooses it, as a screen reader would.
        d.press(target, names=("Toggle", "Press", "click"))
        # The choice is made: the window goes back to the connect page, the tunnel still up.
        d.wait_node("the connect page after the choice", BUTTON_ON, pyatspi.ROLE_PUSH_BUTTON, seconds=10)
        self.shot("chosen-while-connected")
        # A running tunnel stays where it is: the tray names the place the traffic goes through.
        status = self.tray_status()
        if status != "Connected · " + before:
            raise JourneyError("after choosing %s the tray reads %r while the tunnel still runs through %s"
                               % (chosen, status, before))
        # The choice takes effect at the next connect.
        d.press(d.wait_node("the home destination", "Connect"))
        d.press(d.wait_node("the connect button", BUTTON_ON, pyatspi.ROLE_PUSH_BUTTON))
        off = d.wait_node("the disconnected button", BUTTON_OFF, pyatspi.ROLE_PUSH_BUTTON, seconds=15)
        d.press(off)
        d.wait_for("the tunnel on the new location",
                   lambda: self.tray_status() == "Connected · " + chosen, seconds=30)
        d.wait_node("the connected button", BUTTON_ON, pyatspi.ROLE_PUSH_BUTTON, seconds=10)
        self.chosen = chosen
        self.shot("switched")

    def tray_status(self):
        try:
            _, entries = self.driver.tray_menu(self.tray_item())
            return entries[0][1]
        except Exception:
            return None

    def server_name(self):
        status = self.tray_status() or ""
        return status.split("· ", 1)[1] if "· " in status else ""

    def disconnect(self):
        d = self.driver
        if self.traffic_loop:
            self.log("downloaded while connected: %d bytes in %d requests"
                     % (self.traffic_loop.bytes, self.traffic_loop.requests))
            self.traffic_loop.stop()
            self.traffic_loop = None
        home = d.wait_node("the home destination", "Connect")
        d.click(home)
        button = d.wait_node("the connect button", BUTTON_ON, pyatspi.ROLE_PUSH_BUTTON)
        d.click(button)
        d.wait_node("the disconnected button", BUTTON_OFF, pyatspi.ROLE_PUSH_BUTTON, seconds=15)
        d.wait_node('"Not connected"', "Not connected", seconds=10)
        self.tray("Not connected")
        # The tunnel's core (its document on stdin); the latency probe's own core may be measuring.
        if core_processes(self.program, tunnel_only=True):
            raise JourneyError("a core still runs after the disconnect")
        self.shot("disconnected")

    def chinese(self):
        d = self.driver
        d.click(d.wait_node("the settings destination", "Settings"))
        language = d.wait_node("the language choice", "Language",
                               test=lambda n: n.getRole() in (pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PUSH_BUTTON)
                               and zd._has(n, pyatspi.STATE_FOCUSABLE))
        self.shot("settings")
        self.check_names("settings")
        # Below the fold: the keyboard brings it into view, as it would for a person.
        d.tab_to(language)
        d.key("space")
        # The menu lists the languages in their own names, Chinese last: Up from none picks the last.
        d.wait_for("the language menu", lambda: self.menu_open(), 10)
        self.shot("language-choices")
        # The menu's entry is pressed through its accessible action.
        entry = d.wait_node("the Chinese entry of the language menu", test=lambda n: n.getRole() in (
            pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM)
            and n.name == LANGUAGE_ZH, seconds=10)
        d.press(entry)
        d.wait_node("the settings screen in Chinese", "设置", seconds=10)
        self.shot("settings-zh")
        self.check_names("settings in Chinese")
        d.click(d.wait_node("the home destination in Chinese", test=lambda n: n.name == "连接"))
        d.wait_node("the home screen in Chinese", BUTTON_OFF, pyatspi.ROLE_PUSH_BUTTON)
        self.shot("home-zh")

    def menu_open(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "zarn_vpn"],
                             capture_output=True, text=True)
        return len(out.stdout.split()) >= 2

    def quit(self):
        d = self.driver
        # In whichever language the journey has reached.
        close = d.wait_node("the close button", test=lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                            and n.name in ("关闭", "Close"))
        d.click(close)
        d.wait_node("the quit confirmation", test=lambda n: n.name in ("退出 Zarn VPN？", "Quit Zarn VPN?"))
        self.shot("quit-confirm")
        self.check_names("quit confirmation")
        quit_button = d.wait_node("the quit button", test=lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                  and n.name in ("退出", "Quit"))
        d.click(quit_button)
        try:
            code = self.client.wait(timeout=15)
        except subprocess.TimeoutExpired:
            raise JourneyError("the client did not end after the quit was confirmed")
        if code != 0:
            raise JourneyError("the client ended with status %d" % code)

    # ---- afterwards -----------------------------------------------------------------------------

    def afterwards(self):
        if core_processes(self.program):
            raise JourneyError("a core process outlived the client")
        leftovers = [os.path.join(r, f) for r, _, fs in os.walk(self.work) for f in fs if f == "tun.json"]
        if leftovers:
            raise JourneyError("tun.json left behind: %s" % leftovers)
        preferences = os.path.join(self.config, "ZarnVPN", "preferences.ini")
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        with open(preferences) as f:
            text = f.read()
        parser.read_string(text)
        values = {k: v for section in parser.sections() for k, v in parser.items(section)}
        values.update(parser.defaults())
        self.log("preferences: %s" % sorted(values))
        locale = next((v for k, v in values.items() if k.endswith("locale")), None)
        if locale != "zh":
            raise JourneyError("the preference file does not hold the Chinese choice: %r" % locale)
        # The token: accepted by the backend, held in the protected folder (owner only), and found
        # nowhere else the program writes.
        protected = os.path.join(self.config, "ZarnVPN", "protected")
        token = None
        for name in os.listdir(protected):
            path = os.path.join(protected, name)
            value = open(path, encoding="utf-8", errors="replace").read().strip()
            if re.fullmatch(r"[A-Za-z0-9_\-]{32,}", value) and http("GET", self.base + "/v1/me", token=value)[0] == 200:
                token = value
                if stat.S_IMODE(os.stat(path).st_mode) & 0o077:
                    raise JourneyError("the token file is readable by others")
        if token is None:
            raise JourneyError("no valid token in protected storage")
        if stat.S_IMODE(os.stat(protected).st_mode) & 0o077:
            raise JourneyError("the protected folder is open to others")
        for folder in (self.home, self.config, self.state, os.path.join(self.work, "data")):
            for root, _, files in os.walk(folder):
                if os.path.abspath(root) == os.path.abspath(protected):
                    continue
                for f in files:
                    if token in open(os.path.join(root, f), encoding="utf-8", errors="replace").read():
                        raise JourneyError("the token sits outside protected storage: " + os.path.join(root, f))
        self.log("afterwards: no core, no tun.json, token only in protected storage, choices kept")

    # ---- the budget -------------------------------------------------------------------------------

    def round_trips(self):
        """The backend's answers on the client's path, timed from here against the same backend."""
        def timed(method, path, body=None, token=None):
            t = time.monotonic()
            status, answer = http(method, self.base + path, body, token)
            return ms(time.monotonic() - t), status, answer

        costs = {}
        email = "budget@zarn.test"
        costs["/v1/auth/start"], _, answer = timed("POST", "/v1/auth/start", {"email": email})
        code = (answer or {}).get("devCode")
        costs["/v1/auth/verify"], _, answer = timed("POST", "/v1/auth/verify", {"email": email, "code": code})
        ticket = (answer or {}).get("ticket")
        costs["/v1/auth/register"], _, answer = timed(
            "POST", "/v1/auth/register", {"ticket": ticket, "username": "budget-user", "password": PASSWORD})
        token = (answer or {}).get("token")
        for method, path, body in (("POST", "/v1/devices/register",
                                    {"deviceKey": "budget-device", "name": "Budget PC", "platform": "linux"}),
                                   ("GET", "/v1/me", None), ("GET", "/v1/config", None),
                                   ("GET", "/v1/app/latest", None)):
            costs[path], _, _ = timed(method, path, body, token)
        costs["/generate_204"] = self.delay_round_trip()
        return costs

    def delay_round_trip(self):
        """One delay test as the client makes it: through a stand-in core's controller to the check host."""
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        secret = "budget-secret-0123"
        folder = os.path.join(self.work, "delay-core")
        os.makedirs(folder, exist_ok=True)
        document = os.path.join(folder, "delay.json")
        with open(document, "w") as f:
            json.dump({"outbounds": [{"type": "direct", "tag": "proxy"}],
                       "experimental": {"clash_api": {"external_controller": "127.0.0.1:%d" % port,
                                                      "secret": secret}}}, f)
        core = subprocess.Popen([self.corestub, "run", "-c", document, "-D", folder],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            if "started" not in core.stdout.readline():
                raise JourneyError("the stand-in core for the delay measurement did not start")
            url = "http://127.0.0.1:%d/proxies/proxy/delay?timeout=2500&url=%s" % (
                port, urllib.parse.quote("https://" + self.base[len("http://"):] + "/generate_204", safe=""))
            request = urllib.request.Request(url, headers={"Authorization": "Bearer " + secret})
            started = time.monotonic()
            with urllib.request.urlopen(request, timeout=10) as answer:
                answer.read()
            return ms(time.monotonic() - started)
        finally:
            core.terminate()
            core.wait()

    def budget(self):
        """The connect, from the press to "Securely connected", against what it cannot avoid: the backend
        answers it waited for, the core's start floor and one delay test through the core. A fixed
        wait anywhere on that path breaks it. The sign-up steps are reported beside it: they also draw
        the next screen, which no round trip accounts for."""
        lines = backend_requests(os.path.join(self.work, "backend.log"))
        costs = self.round_trips()
        delay_ms = costs["/generate_204"]

        def round_trip_ms(window):
            # The check host's answers belong to the fleet's latency probes, which run beside the path;
            # the connect's own one goes through the core and is counted as the delay round trip.
            paths = [path for _, path in window if path != "/generate_204"]
            return sum(costs.get(path, 0) for path in paths), paths

        connect_ms, connect_paths = round_trip_ms(lines[self.requests_at_connect_press:self.requests_at_connected])
        allowed = 1.25 * (connect_ms + CONNECT_FLOOR_MS + delay_ms)
        spent = self.client_ms["connect"]
        self.log("budget: connect %d ms <= 1.25 x (round trips %d ms %s + floor %d ms + delay %d ms) = %d ms"
                 % (spent, connect_ms, connect_paths, CONNECT_FLOOR_MS, delay_ms, allowed))
        path_ms, paths = round_trip_ms(lines[:self.requests_at_connected])
        self.log("sign-up to connected: client time %d ms (%s) beside 1.25 x (round trips %d ms + floor %d ms "
                 "+ delay %d ms) = %d ms; backend requests: %s"
                 % (sum(self.client_ms.values()), ", ".join("%s %d" % kv for kv in self.client_ms.items()), path_ms,
                    CONNECT_FLOOR_MS, delay_ms, 1.25 * (path_ms + CONNECT_FLOOR_MS + delay_ms), " ".join(paths)))
        self.log("wall time from start to \"Securely connected\": %d ms (typing and start-up included)"
                 % ms(self.connected_at - self.started))
        print("e2e_connect: %.2f (goal <= 1.00: connect %d ms against 1.25 x its floor, %d ms)"
              % (spent / allowed, spent, allowed), flush=True)
        if spent <= allowed or not self.hold_budget:
            return
        # A time budget says nothing on a machine that runs several times more work than it has cores:
        # the figure is printed above, marked, and not held against the client.
        load, cores = os.getloadavg()[0], os.cpu_count() or 1
        if self.load_at_connect > cores or load > cores:
            self.log("budget not enforced: measured under load (load average %.1f, then %.1f, on %d cores)"
                     % (self.load_at_connect, load, cores))
            return
        raise JourneyError("the connect took %d ms, more than %d ms" % (spent, allowed))

    # ---- the whole walk -----------------------------------------------------------------------------

    def run(self):
        self.can_tunnel = os.geteuid() == 0
        if not self.can_tunnel and not self.demo:
            print("SKIP: the tunnel needs root (the core's interface); run as root", flush=True)
            return SKIP
        self.setup()
        try:
            self.tray_lines = []
            self.start_client()
            self.collect_tray_lines()
            self.sign_up()
            if not self.can_tunnel:
                self.shot("home")
                self.log("the tunnel needs root: the demo stops at the home screen (run it as root to connect)")
                self.quit()
                return 0
            self.connect()
            self.requests_at_connected = count_requests(os.path.join(self.work, "backend.log"))
            self.traffic()
            self.collect_tray_lines()
            self.tray("Connected · " + self.server_name_from_home())
            self.shot("tray-connected")
            self.switch_location()
            self.disconnect()
            self.chinese()
            self.quit()
            self.afterwards()
            if self.fleet_file:
                self.log("budget: held with the stand-in; the real core's connect is realcore_connect_bench's")
            else:
                self.budget()
        except JourneyError as error:
            self.log("FAIL: %s" % error)
            try:
                self.shot("failure")
            except Exception:
                pass
            return 1
        finally:
            self.teardown()
        self.log("journey complete; screenshots in " + self.driver.shots)
        return 0

    def server_name_from_home(self):
        return self.server_name() or ""

    def collect_tray_lines(self):
        """Registered tray items the host has reported so far (non-blocking)."""
        import select
        while select.select([self.watcher.stdout], [], [], 0)[0]:
            line = self.watcher.stdout.readline().strip()
            if not line:
                break
            self.tray_lines.append(line)

    def teardown(self):
        if self.traffic_loop:
            self.traffic_loop.stop()
        zd.stop_processes(self.processes)


class Downloads:
    """Fetches a URL over and over in a thread of its own, as a person's browser would, until stopped."""

    def __init__(self, url):
        self.url = url
        self.bytes = 0
        self.requests = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def _run(self):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        while not self._stop.is_set():
            try:
                with opener.open(self.url, timeout=10) as answer:
                    while not self._stop.is_set():
                        chunk = answer.read(65536)
                        if not chunk:
                            break
                        self.bytes += len(chunk)
                self.requests += 1
            except OSError:
                self._stop.wait(0.5)

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=15)


def parse_bytes(text):
    m = re.search(r"([\d.,]+)\s*([KMGT]?B)", text)
    if not m:
        return None
    value = float(m.group(1).replace(",", ""))
    return value * {"B": 1, "KB": 1e3, "MB": 1e6, "GB": 1e9, "TB": 1e12}[m.group(2)]


def backend_requests(log):
    """(method, path) of every request the backend logged, in order. Its threads log concurrently, so
    a line can hold the start of another: the requests are picked out of the text, not the lines."""
    with open(log) as f:
        return re.findall(r"(GET|POST|DELETE) (/v1/[a-z/\-]+|/generate_204)", f.read())


def count_requests(log):
    return len(backend_requests(log))


def core_processes(program, tunnel_only=False):
    """Running cores started from the program's folder; with tunnel_only, only the tunnel's (the one
    that reads its document from stdin, not a latency probe's)."""
    core = os.path.join(os.path.dirname(program), "sing-box")
    hits = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % pid) != core:
                continue
            with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                args = cmdline.read().split(b"\0")
        except OSError:
            continue
        if not tunnel_only or b"stdin" in args:
            hits.append(int(pid))
    return hits


if __name__ == "__main__":
    sys.exit(Journey(sys.argv[1:]).run())
