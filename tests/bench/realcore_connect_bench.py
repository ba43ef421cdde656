#!/usr/bin/python3
"""Connect time with the real core in the network lab (tests/lab), against what it cannot avoid: the
client's connect, from the start action to "connected" (lab_client: the application's state and actions
with the host's channels and supervisor in one process), against the same core started by hand with the
same document, from its start to a ready tunnel interface plus one delay round trip through its
controller (the relay's first handshake included, as in the client's first check). Tokyo, 20 ms away.

The client's part includes the supervisor's survival wait (a core must live 500 ms to count as
started), which is reported beside the figure. Root only.

Usage: realcore_connect_bench.py DEVBACKEND ZARN_CONFIG LAB_CLIENT [RUNS]
"""
import json
import os
import statistics
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lab"))

from zarnlab import Lab, wait_until  # noqa: E402
from zarnlab.client import CHECK_HOST, Client  # noqa: E402
from zarnlab.entry import bench_core  # noqa: E402
from zarnlab.netns import listening, ns_run  # noqa: E402

SECRET = "0123456789abcdef0123456789abcdef"
SERVER = "jp-tokyo"
SURVIVAL_WAIT_MS = 500


def tun_ready(lab):
    """The tunnel interface is up with its IPv4 address."""
    out = ns_run(lab.client_ns, ["ip", "-o", "-4", "addr", "show", "dev", "ZarnTun"], check=False)
    return "172.19.88.1/30" in out


def by_hand(lab, zarn_config, run):
    """ms from the core's start to a ready interface, and of the first delay check after it."""
    out = subprocess.run([zarn_config, "tunnel", "--envelope", lab.envelope_path, "--server", SERVER, "--mode",
                          "fixed", "--secret", SECRET, "--exe-dir", lab.rule_set_dir],
                         capture_output=True, text=True, check=True).stdout
    path = lab.path(f"by-hand-{run}.json")
    with open(path, "w") as f:
        json.dump(json.loads(out), f)
    started = time.monotonic()
    core = lab.start_core(path, f"by-hand-{run}", ready=lambda: tun_ready(lab))
    ready_ms = (time.monotonic() - started) * 1000
    try:
        # The controller may open a moment after the interface: that wait is not counted.
        host, _, port = core.controller.rpartition(":")
        wait_until(lambda: listening(lab.client_ns, "tcp", int(port), host), timeout=10,
                   what="the hand-started core's controller")
        url = urllib.parse.quote(f"https://{CHECK_HOST}/generate_204", safe="")
        asked = time.monotonic()
        status, answer = core.api(f"/proxies/proxy/delay?timeout=5000&url={url}")
        delay_ms = (time.monotonic() - asked) * 1000
        if status != 200:
            raise SystemExit(f"the delay check through the hand-started core failed: {status} {answer}")
    finally:
        core.stop()
    return ready_ms, delay_ms


def main():
    devbackend, zarn_config, lab_client = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    core = bench_core("realcore_connect_bench")
    with Lab(core, devbackend) as lab:
        floors = [by_hand(lab, zarn_config, run) for run in range(runs)]
        with Client(lab, lab_client) as client:
            client.settings(smart=False, ghost=False, server=SERVER)
            connects = []
            for _ in range(runs):
                done = client.connect()
                if done["error"]:
                    raise SystemExit(f"the client's connect failed: {done}")
                connects.append(done["ms"])
                client.disconnect()
        ready = statistics.median(r for r, _ in floors)
        delay = statistics.median(d for _, d in floors)
        connect = statistics.median(connects)
        allowed = 1.25 * (ready + delay)
        print("realcore_connect: %.2f (goal <= 1.00: connect %.0f ms against 1.25 x (ready tunnel %.0f ms + "
              "delay round trip %.0f ms) = %.0f ms; the supervisor's survival wait is %d ms of it)"
              % (connect / allowed, connect, ready, delay, allowed, SURVIVAL_WAIT_MS), flush=True)


if __name__ == "__main__":
    main()
