#!/usr/bin/python3
"""The two budgets of the command line and the single instance, against the real zarn_vpn:

  - a second start, which brings the first window forward and exits: time from spawning it to its
    exit (the first client answers once its window is shown, raised and focused), median of RUNS,
    against `zarn_vpn --version` (the same program's start and end, doing nothing) in the same run;
  - `zarn status` while connected, median of RUNS, against `zarn --version`.

The first window sits in the tray before the first second start, which must bring it out.
Run under a display and a session bus, as root in a network namespace of its own for the tunnel
(scripts/bench.sh does all of that); without root the status is measured disconnected, and says so.
Usage: command_line_bench.py ZARN_VPN ZARN DEVBACKEND CORE SEED_SESSION WORKDIR [RUNS]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import zarn_driver as zd  # noqa: E402


def spawn_to_exit(argv, env):
    started = time.monotonic()
    run = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
    elapsed = time.monotonic() - started
    if run.returncode != 0:
        raise SystemExit("%s ended with %d: %s" % (" ".join(argv), run.returncode, run.stderr.decode()))
    return elapsed


def median_ms(argv, env, runs):
    return statistics.median(spawn_to_exit(argv, env) for _ in range(runs)) * 1000


def visible_window(env):
    run = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Zarn VPN$"], env=env,
                         capture_output=True, text=True, timeout=10)
    return run.stdout.split()


def wait(what, predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = predicate()
        if found:
            return found
        time.sleep(0.05)
    raise SystemExit("timed out waiting for " + what)


def main():
    zarn_vpn, zarn, devbackend, core, seed, work = (os.path.abspath(a) for a in sys.argv[1:7])
    runs = int(sys.argv[7]) if len(sys.argv) > 7 else 20
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    runtime = os.path.join(work, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_STATE_HOME=os.path.join(work, "state"), XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_RUNTIME_DIR=runtime)
    env.pop("QT_QPA_PLATFORM", None)
    processes = [zd.start_tray_watcher()]
    try:
        backend, base = zd.start_backend(devbackend, os.path.join(work, "backend.json"),
                                         ["--pbkdf2-iterations", "1000"])
        processes.append(backend)
        env.update(ZARN_API_BASE_URL=base, ZARN_SITE_BASE_URL=base, ZARN_CHECK_HOST=base[7:])
        subprocess.run([seed, "bench@zarn.test"], env=env, check=True, capture_output=True, timeout=60)
        program = zd.prepare_program(zarn_vpn, core, os.path.join(work, "program"))

        def status():
            run = subprocess.run([zarn, "status", "--json"], env=env, capture_output=True, text=True, timeout=30)
            return json.loads(run.stdout) if run.returncode == 0 else None

        def start_client():
            client = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            processes.append(client)
            wait("the client signed in", lambda: (status() or {}).get("signedIn"), 30)
            return client

        # Set to start in the tray, so that the first second start has a window to bring out.
        first = start_client()
        subprocess.run([zarn, "set", "start-minimized", "on"], env=env, check=True, capture_output=True, timeout=30)
        first.terminate()
        first.wait(timeout=30)
        start_client()
        if visible_window(env):
            raise SystemExit("the client set to start in the tray shows a window")

        second_ms = median_ms([program], env, runs)
        wait("the window out of the tray", lambda: visible_window(env), 5)
        version_ms = median_ms([program, "--version"], env, runs)
        print("second start brings the window forward: %.0f ms median of %d (zarn_vpn --version %.0f ms), "
              "ratio %.2f (goal <= 300 ms)" % (second_ms, runs, version_ms, second_ms / version_ms), flush=True)

        wait("the catalogue", lambda: len(json.loads(subprocess.run(
            [zarn, "locations", "--json"], env=env, capture_output=True, text=True, timeout=30).stdout or "[]")) > 0, 30)
        state = "disconnected: the tunnel needs root"
        if os.geteuid() == 0:
            subprocess.run([zarn, "connect"], env=env, check=True, capture_output=True, timeout=120)
            if status()["phase"] != "connected":
                raise SystemExit("the client did not connect")
            state = "connected"
        status_ms = median_ms([zarn, "status"], env, runs)
        cli_ms = median_ms([zarn, "--version"], env, runs)
        print("zarn status (%s): %.1f ms median of %d (zarn --version %.1f ms), ratio %.2f (goal <= 50 ms)"
              % (state, status_ms, runs, cli_ms, status_ms / cli_ms), flush=True)
    finally:
        zd.stop_processes(processes)


if __name__ == "__main__":
    main()
