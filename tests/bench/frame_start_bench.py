#!/usr/bin/python3
"""Start-up of the real zarn_vpn against a bare Qt Widgets window of the same size, both started
the same way on the same display: time from spawning the process to its first painted frame, and
resident memory 5 s after start (idle, disconnected, window shown), and the instructions each
executes up to its first frame under callgrind (a count the machine's load does not move). The
client is signed in, with a cached catalogue of 200 relays and the local backend reachable.

Run under a display (scripts/bench.sh starts Xvfb when there is none).
Usage: frame_start_bench.py ZARN_VPN BARE_WINDOW DEVBACKEND SEED_SESSION WORKDIR [RUNS]
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

from instruction_counts import total_instructions


def time_to_shown(argv, env):
    started = time.monotonic()
    process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in process.stdout:
        if line.strip() == "shown":
            elapsed = time.monotonic() - started
            process.wait(timeout=30)
            return elapsed
    process.wait()
    raise SystemExit("%s never reported its first frame" % argv[0])


def resident_after(argv, env, seconds):
    process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(seconds)
        with open("/proc/%d/status" % process.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    finally:
        process.kill()
        process.wait()
    raise SystemExit("no resident size for " + argv[0])


def main():
    zarn_vpn, bare, devbackend, seed, work = sys.argv[1:6]
    runs = int(sys.argv[6]) if len(sys.argv) > 6 else 7
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    env = dict(os.environ)
    env.update({
        "HOME": os.path.join(work, "home"),
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_STATE_HOME": os.path.join(work, "state"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
    })
    env.pop("XDG_RUNTIME_DIR", None)  # the endpoint in this run's state folder
    backend = subprocess.Popen([devbackend, "--port", "0", "--state", os.path.join(work, "backend.json"),
                                "--pbkdf2-iterations", "1000", "--fleet-size", "200"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = backend.stdout.readline().strip()
        env["ZARN_API_BASE_URL"] = "http://127.0.0.1:" + port
        subprocess.run([seed, "bench@zarn.test"], env=env, check=True, capture_output=True, timeout=60)
        client = [zarn_vpn]
        # A first run fetches the catalogue and caches it; every measured run starts with it cached.
        subprocess.run(["timeout", "8", zarn_vpn], env=env, capture_output=True)

        client_times, bare_times = [], []
        for _ in range(runs):
            client_times.append(time_to_shown(client + ["--exit-after-shown"], env))
            bare_times.append(time_to_shown([bare, "--exit-after-shown"], env))
        client_ms = statistics.median(client_times) * 1000
        bare_ms = statistics.median(bare_times) * 1000
        print("frame start to first frame: %.0f ms (bare window %.0f ms), ratio %.2f (goal <= 1.15)"
              % (client_ms, bare_ms, client_ms / bare_ms), flush=True)
        client_ir = total_instructions(os.path.join(work, "callgrind-client"), client + ["--exit-after-shown"], env)
        bare_ir = total_instructions(os.path.join(work, "callgrind-bare"), [bare, "--exit-after-shown"], env)
        print("frame start instructions to first frame: %.0f M (bare window %.0f M), ratio %.2f (callgrind)"
              % (client_ir / 1e6, bare_ir / 1e6, client_ir / bare_ir), flush=True)

        client_rss = resident_after(client, env, 5)
        bare_rss = resident_after([bare], env, 5)
        print("frame resident memory after 5 s: %.1f MiB (bare window %.1f MiB), ratio %.2f (goal <= 1.40)"
              % (client_rss, bare_rss, client_rss / bare_rss), flush=True)
    finally:
        backend.terminate()
        backend.wait()


if __name__ == "__main__":
    main()
