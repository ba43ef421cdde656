"""The client in the lab: tests/lab/lab_client.cpp (the application's state, actions and the host's
tunnel channels and supervisor in one process, with the real core beside it) run in the client
namespace, signed in to the lab's backend. Commands go in as JSON lines; what the client shows comes
back as events.

    with Client(lab, lab_client_binary) as client:
        client.send("settings", server="jp-tokyo", smart=False)
        client.send("connect")
        client.wait_for("status", lambda e: e["phase"] == "connected")
"""

import json
import os
import shutil
import signal
import subprocess
import threading
import time

from . import topology as topo
from .netns import LabError, ns_argv, process_start_time, stop_process

# The connectivity check the client names (https://check.zarn.test/generate_204): the world serves it,
# its certificate comes from the lab authority the client namespace trusts.
CHECK_HOST = "check.zarn.test"


class Client:
    def __init__(self, lab, binary, name="client", env=None, helper=None):
        self.lab = lab
        self.binary = os.path.abspath(binary)
        self.name = name
        self.folder = lab.path(name)
        self.program = os.path.join(self.folder, "program")
        self.data = os.path.join(self.folder, "data")
        self.core = os.path.join(self.program, "sing-box")
        self.log = os.path.join(self.folder, "lab_client.log")
        self.extra_env = env or {}
        # The tunnel helper, copied beside the core as the package installs it: the channels go to it.
        self.helper_source = helper
        self.helper = os.path.join(self.program, "zarn-tunnel-helper") if helper else None
        self.events = []  # (time.monotonic() when read, event)
        self._cursor = 0
        self._lock = threading.Condition()
        self.process = None
        self._started = None

    # --- life cycle -------------------------------------------------------------------------------

    def start(self, timeout=30):
        if os.path.exists(self.folder):
            shutil.rmtree(self.folder)
        os.makedirs(self.program)
        os.makedirs(self.data, mode=0o700)
        # The program folder as installed: the core and the two rule sets beside the program.
        shutil.copy2(self.lab.core, self.core)
        for name in ("geoip-cn.srs", "geosite-cn.srs"):
            shutil.copy2(os.path.join(self.lab.rule_set_dir, name), os.path.join(self.program, name))
        backend = self.lab.state["backend"]
        env = dict(os.environ, ZARN_CHECK_HOST=CHECK_HOST, ZARN_LAB_PASSWORD=backend["password"],
                   QT_QPA_PLATFORM="offscreen", XDG_STATE_HOME=self.data, XDG_CONFIG_HOME=self.data,
                   TMPDIR=self.data)
        env.update(self.extra_env)
        argv = [self.binary, "--program", self.program, "--data", self.data, "--backend", backend["url"],
                "--email", backend["email"]]
        if self.helper:
            shutil.copy2(self.helper_source, self.helper)
            argv += ["--helper", self.helper]
            # The helper's own runtime folder (its lock and the core's log), not the machine's.
            env["ZARN_HELPER_RUNTIME_DIR"] = os.path.join(self.folder, "helper-run")
        self.process = self.lab.spawn(self.lab.client_ns, argv, self.log, env=env, pipes=True)
        self._started = process_start_time(self.process.pid)
        threading.Thread(target=self._read, name=f"{self.name}-events", daemon=True).start()
        self.ready = self.wait_for("ready", timeout=timeout)
        return self

    def close(self):
        if not self.process:
            return
        if self.process.poll() is None:
            try:
                self.send("quit")
                self.process.stdin.close()
                self.process.wait(timeout=10)
            except (OSError, subprocess.TimeoutExpired):
                pass
        stop_process(self.process.pid, self._started)
        self.process.poll()
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except OSError:
                pass
        self.lab._forget(self.process.pid)
        self.process = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.close()

    def _read(self):
        for line in self.process.stdout:
            line = line.strip()
            if not line.startswith("{"):
                continue
            try:
                event = json.loads(line)
            except ValueError:
                continue
            with self._lock:
                self.events.append((time.monotonic(), event))
                self._lock.notify_all()
        with self._lock:
            self.events.append((time.monotonic(), {"event": "ended"}))
            self._lock.notify_all()

    # --- commands and events ----------------------------------------------------------------------

    def send(self, what, **fields):
        self.process.stdin.write(json.dumps({"do": what, **fields}) + "\n")
        self.process.stdin.flush()

    def mark(self):
        """A cursor: wait_for(..., since=mark) looks only at events that came after it."""
        with self._lock:
            return len(self.events)

    def wait_for(self, kind, predicate=None, timeout=30, since=None):
        """The first event of `kind` (after `since`, or after the last event a wait returned) that
        satisfies predicate; LabError after timeout s, naming what came instead."""
        deadline = time.monotonic() + timeout
        start = self._cursor if since is None else since
        with self._lock:
            while True:
                for index in range(start, len(self.events)):
                    _, event = self.events[index]
                    if event["event"] == "ended":
                        raise LabError(f"lab_client ended while waiting for {kind}: {self._tail()}")
                    if event["event"] == "fatal":
                        raise LabError(f"lab_client: {event['what']}: {self._tail()}")
                    if event["event"] == kind and (predicate is None or predicate(event)):
                        self._cursor = index + 1
                        return event
                start = len(self.events)
                left = deadline - time.monotonic()
                if left <= 0:
                    seen = [e for _, e in self.events[-12:]]
                    raise LabError(f"gave up after {timeout} s waiting for {kind}; last events: {seen}")
                self._lock.wait(left)

    def events_of(self, kind, since=0):
        with self._lock:
            return [event for _, event in self.events[since:] if event["event"] == kind]

    def status(self):
        """The last status the client showed."""
        statuses = self.events_of("status")
        return statuses[-1] if statuses else None

    def _tail(self):
        try:
            with open(self.log, errors="replace") as log:
                return log.read()[-2000:]
        except OSError:
            return ""

    # --- what a test does with it -----------------------------------------------------------------

    def settings(self, **fields):
        self.send("settings", **fields)
        return self.wait_for("settings")

    def connect(self, timeout=90):
        """Presses connect and waits for the action to end; the connect_done event (error: None when up,
        and then the client shows "connected": the status reaches the state a moment after the action)."""
        mark = self.mark()
        self.send("connect")
        done = self.wait_for("connect_done", timeout=timeout, since=mark)
        if done["error"] is None:
            self.wait_for("status", lambda e: e["phase"] in ("connected", "error", "disconnected"), timeout=10,
                          since=mark)
        return done

    def disconnect(self, timeout=20):
        mark = self.mark()
        self.send("disconnect")
        done = self.wait_for("disconnect_done", timeout=timeout, since=mark)
        self.wait_for("status", lambda e: e["phase"] == "disconnected", timeout=timeout, since=mark)
        return done

    def tunnel_core_pid(self):
        """The tunnel core the supervisor runs (reading its document from stdin), or None."""
        for pid in _children(self.process.pid):
            try:
                exe = os.readlink(f"/proc/{pid}/exe")
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    args = cmdline.read().split(b"\0")
            except OSError:
                continue
            if exe == self.core and b"stdin" in args:
                return pid
        return None

    def helper_pid(self):
        """The tunnel helper this client started, or None."""
        for pid in _children(self.process.pid):
            try:
                if os.readlink(f"/proc/{pid}/exe") == self.helper:
                    return pid
            except OSError:
                continue
        return None

    def kill_core(self):
        pid = self.tunnel_core_pid()
        if pid is None:
            raise LabError("no tunnel core is running")
        os.kill(pid, signal.SIGKILL)
        return pid


def _children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def curl_peer(lab, url=f"http://{topo.WORLD4}/peer", timeout=5):
    """Who the world saw: the body of /peer fetched from the client namespace, or None."""
    answer = lab.curl(url, timeout=timeout)
    return answer.stdout.strip() if answer.returncode == 0 else None
