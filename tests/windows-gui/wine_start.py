"""The Windows program started under Wine, as a person would meet it after installing it.

    wine_start.py BUILD_DIR CORE DEVBACKEND WORKDIR WINE_PREFIX_SCRIPT

Installs the windows-gui build (cmake --install BUILD_DIR) into WORKDIR/program with the stand-in
core built for Windows beside it as sing-box.exe, starts the local backend (the Linux one) on a free
loopback port with an account made through its API, and runs zarn_vpn.exe under Wine against it,
signed out (the prefix's per-user data folder is emptied first): waits for its window, signs in with
the keyboard, waits for the home screen and for the latency probe's delay tests (the stand-in core
started by the program, its controller asked over HTTP, measuring the check host), then closes the
window with Alt+F4 and confirms the quit with Tab, Enter. The program must end with status 0, leave no
core running, and the backend must hold a device the program registered as a Windows one.
Screenshots of the window at each step go to WORKDIR/shots.

Rights: Wine gives its processes an elevated token (the Windows leg's WindowsRights test holds it),
so the program finds itself elevated and neither relaunches nor asks (the prompt is Windows' alone);
the process started here is the one that shows the window and ends with status 0.

Run inside `xvfb-run`; WINEPREFIX names a prefix made beforehand, whose server WINE_PREFIX_SCRIPT
(tests/windows/wine_prefix.sh) starts on this display and stops at the end. Exit status 77 (with the
reason on stdout) when the local backend has not been built.
"""
import os
import shutil
import subprocess
import sys
import time

SKIP = 77
USERNAME = "wine-user"
EMAIL = "wine@zarn.test"
PASSWORD = "wine-pass-1"


sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from local_backend import http  # noqa: E402


class Failure(Exception):
    pass


def wait_for(what, predicate, seconds, process=None, poll=0.1):
    deadline = time.monotonic() + seconds
    while True:
        found = predicate()
        if found:
            return found
        if process is not None and process.poll() is not None:
            raise Failure("the program ended (status %s) while waiting for %s" % (process.returncode, what))
        if time.monotonic() >= deadline:
            raise Failure("timed out after %d s waiting for %s" % (seconds, what))
        time.sleep(poll)


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=60, **kwargs)


class WineStart:
    def __init__(self, argv):
        self.build, self.core, self.devbackend, self.work, self.wine_prefix = (os.path.abspath(a) for a in argv[:5])
        self.processes = []
        self.shots = os.path.join(self.work, "shots")
        self.shot_count = 0

    def log(self, text):
        print(text, flush=True)

    # ---- set-up -------------------------------------------------------------------------------

    def install(self):
        program = os.path.join(self.work, "program")
        result = run("cmake", "--install", self.build, "--prefix", program)
        if result.returncode != 0:
            raise Failure("cmake --install failed:\n" + result.stdout + result.stderr)
        shutil.copy2(self.core, os.path.join(program, "sing-box.exe"))
        for needed in ("zarn_vpn.exe", "zarn_app.dll", "Qt6Core.dll", "libstdc++-6.dll",
                       "platforms/qwindows.dll", "tls/qschannelbackend.dll", "imageformats/qico.dll",
                       "fonts/MaterialIcons-Regular.ttf"):
            if not os.path.isfile(os.path.join(program, needed)):
                raise Failure("the installed program lacks " + needed)
        return program

    def start_backend(self):
        log = open(os.path.join(self.work, "backend.log"), "w")
        backend = subprocess.Popen([self.devbackend, "--port", "0", "--state", os.path.join(self.work, "backend.json"),
                                    "--pbkdf2-iterations", "1000"], stdout=subprocess.PIPE, stderr=log, text=True)
        self.processes.append(backend)
        port = backend.stdout.readline().strip()
        if not port.isdigit():
            raise Failure("the local backend printed no port: %r" % port)
        self.base = "http://127.0.0.1:" + port
        # The account the person signs in with, made the way the sign-up screens make one.
        _, started = http("POST", self.base + "/v1/auth/start", {"email": EMAIL})
        _, verified = http("POST", self.base + "/v1/auth/verify", {"email": EMAIL, "code": started["devCode"]})
        status, _ = http("POST", self.base + "/v1/auth/register",
                         {"ticket": verified["ticket"], "username": USERNAME, "password": PASSWORD})
        if status != 200:
            raise Failure("the local backend did not register the account (status %d)" % status)

    def requests(self):
        with open(os.path.join(self.work, "backend.log")) as f:
            return f.read()

    # ---- the screen -----------------------------------------------------------------------------

    def window(self):
        out = run("xdotool", "search", "--onlyvisible", "--name", "^Zarn VPN$").stdout.split()
        return out[0] if out else None

    def colours(self):
        """Distinct colours in the program's window: a drawn screen has many, an empty one few."""
        result = run("import", "-window", self.window_id, "-colors", "4096", "-format", "%k", "info:")
        return int(result.stdout.strip() or 0) if result.returncode == 0 else 0

    def grab(self):
        result = subprocess.run(["import", "-window", self.window_id, "rgb:-"], capture_output=True, timeout=60)
        return result.stdout if result.returncode == 0 else b""

    def settled(self, unlike=None, seconds=30):
        """Waits until the window's picture stops changing (and differs from `unlike`); returns it."""
        previous = [None]

        def still():
            now = self.grab()
            same = now and now == previous[0] and now != unlike
            previous[0] = now
            return now if same else None
        return wait_for("the window to settle", still, seconds, self.client, poll=0.5)

    def shot(self, step, window=None):
        self.shot_count += 1
        path = os.path.join(self.shots, "%02d-%s.png" % (self.shot_count, step))
        subprocess.run(["import", "-window", window or self.window_id, path], check=True, timeout=60)
        self.log("screenshot: " + path)

    def geometry(self):
        out = run("xdotool", "getwindowgeometry", "--shell", self.window_id).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def key(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], check=True, timeout=20)

    def type_text(self, text):
        subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "20", text], check=True, timeout=60)

    # ---- the walk ---------------------------------------------------------------------------------

    def run(self):
        if not os.access(self.devbackend, os.X_OK):
            print("SKIP: the local backend %s is not built (cmake --build --preset dev)" % self.devbackend, flush=True)
            return SKIP
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.shots)
        try:
            program = self.install()
            self.start_backend()
            subprocess.run(["sh", self.wine_prefix, "start"], check=True, timeout=120)
            self.walk(program)
        except Failure as failure:
            self.log("FAIL: %s" % failure)
            try:
                self.shot("failure", window="root")
            except Exception:
                pass
            return 1
        finally:
            for process in reversed(self.processes):
                if process.poll() is None:
                    process.kill()
                    process.wait()
            # Ends Wine's own processes and anything a failed run left in the prefix.
            subprocess.run(["sh", self.wine_prefix, "stop"], timeout=120)
        self.log("the Windows program started, signed in and quit under Wine; screenshots in " + self.shots)
        return 0

    def signed_out(self):
        """Empties the prefix's per-user data folders of the program: no session, no preferences."""
        users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
        for user in os.listdir(users):
            shutil.rmtree(os.path.join(users, user, "AppData", "Local", "ZarnVPN"), ignore_errors=True)

    def walk(self, program):
        self.signed_out()
        env = dict(os.environ)
        env.update({"ZARN_API_BASE_URL": self.base, "ZARN_SITE_BASE_URL": self.base,
                    "ZARN_CHECK_HOST": self.base[len("http://"):]})
        started = time.monotonic()
        self.client = subprocess.Popen(["wine", os.path.join(program, "zarn_vpn.exe")], env=env,
                                       stdout=open(os.path.join(self.work, "program.log"), "w"),
                                       stderr=subprocess.STDOUT)
        self.processes.append(self.client)
        self.window_id = wait_for("the program's window", self.window, 120, self.client)
        self.log("window shown after %.1f s" % (time.monotonic() - started))
        wait_for("the window drawn", lambda: self.colours() > 64, 60, self.client)
        sign_in = self.settled()
        self.log("sign-in screen drawn after %.1f s" % (time.monotonic() - started))
        self.shot("sign-in")

        # Windows' shell gives a program it starts the foreground; Xvfb has no window manager to do
        # that, so a click on the window's empty background gives it the keyboard, as a person would.
        # Then the keyboard alone: Tab to the account field, account, Enter, password, Enter.
        width, height = self.geometry()
        subprocess.run(["xdotool", "mousemove", "--window", self.window_id, str(width // 10), str(height // 2),
                        "click", "1"], check=True, timeout=20)
        self.key("Tab")
        self.type_text(USERNAME)
        self.key("Return")
        self.type_text(PASSWORD)
        self.key("Return")
        wait_for("the sign-in at the backend", lambda: "POST /v1/auth/login 200" in self.requests(), 30, self.client)
        wait_for("the catalogue fetched", lambda: "GET /v1/config 200" in self.requests(), 30, self.client)
        # The home screen's latency probe: the probe core's controller measured the check host.
        wait_for("the probe's delay tests", lambda: "/generate_204 204" in self.requests(), 60, self.client)
        self.settled(unlike=sign_in)
        self.shot("home")

        # The device the program registered, seen from the account.
        _, session = http("POST", self.base + "/v1/auth/login", {"identifier": USERNAME, "password": PASSWORD})
        _, me = http("GET", self.base + "/v1/me", token=session["token"])
        platforms = [d.get("platform") for d in me.get("devices", [])]
        if "windows" not in platforms:
            raise Failure("no Windows device on the account: %s" % me.get("devices"))
        self.log("devices on the account: %s" % [(d.get("name"), d.get("platform")) for d in me["devices"]])

        # The quit flow: closing the window asks first, Cancel holding the keyboard; Tab, Enter quits.
        home = self.grab()
        self.key("alt+F4")
        self.settled(unlike=home)
        self.shot("quit-confirm")
        self.key("Tab")
        self.key("Return")
        try:
            status = self.client.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after the quit was confirmed")
        if status != 0:
            raise Failure("the program ended with status %d" % status)
        self.log("the program ended with status 0, %.1f s after it started" % (time.monotonic() - started))
        cores = [pid for pid in os.listdir("/proc") if pid.isdigit() and self.runs_core(pid, program)]
        if cores:
            raise Failure("a core outlived the program: %s" % cores)

    @staticmethod
    def runs_core(pid, program):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                return b"sing-box.exe" in f.read() and os.path.basename(program).encode() in open(
                    "/proc/%s/environ" % pid, "rb").read()
        except OSError:
            return False


if __name__ == "__main__":
    sys.exit(WineStart(sys.argv[1:]).run())
