#!/usr/bin/python3
"""The window's own CPU while a bulk download runs through the real core, with the home screen showing
the live figures: the real zarn_vpn, signed in, connected at start to the lab's relay (tests/lab,
linked without a delay line) by its own "connect at start" setting, in the client namespace under its
own Xvfb. The CPU time of the program's process (not the core's) over the download, as a share of one
core, beside the same connected window with nothing to download (the baseline, same run). Root only.

Usage: realcore_window_cpu_bench.py ZARN_VPN DEVBACKEND SEED_SESSION WORKDIR [SECONDS]
"""
import configparser
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lab"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from zarnlab import Lab, topology as topo, wait_until  # noqa: E402
from zarnlab.client import CHECK_HOST  # noqa: E402
from zarnlab.entry import bench_core  # noqa: E402
from zarnlab.netns import ns_argv  # noqa: E402

RELAY = topo.RelaySpec("jp-tokyo", "Tokyo", "JP", "tyo", 2, 0, speed="fast")
XVFB_ARGS = "-screen 0 1280x900x24 -noreset"


def cpu_seconds(pid):
    """User and system time of one process (its own, not its children's)."""
    with open(f"/proc/{pid}/stat", "rb") as stat:
        fields = stat.read().rsplit(b")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def share_of_a_core(pid, seconds, during=None):
    c0, t0 = cpu_seconds(pid), time.monotonic()
    if during:
        during()
    remaining = seconds - (time.monotonic() - t0)
    if remaining > 0:
        time.sleep(remaining)
    return 100 * (cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def find_process(exe):
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == exe:
                    return int(entry)
            except OSError:
                pass
    return None


def main():
    zarn_vpn, devbackend, seed, work = sys.argv[1:5]
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 10
    core = bench_core("realcore_window_cpu_bench")
    work = os.path.abspath(work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with Lab(core, devbackend, relays=(RELAY,)) as lab:
        import zarn_driver as zd
        program = zd.prepare_program(zarn_vpn, core, os.path.join(work, "program"))
        for name in ("geoip-cn.srs", "geosite-cn.srs"):
            shutil.copy2(os.path.join(lab.rule_set_dir, name), os.path.dirname(program))
        env = dict(os.environ, HOME=os.path.join(work, "home"), XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_STATE_HOME=os.path.join(work, "state"), XDG_DATA_HOME=os.path.join(work, "data"),
                   ZARN_API_BASE_URL=lab.state["backend"]["url"], ZARN_SITE_BASE_URL=lab.state["backend"]["url"],
                   ZARN_CHECK_HOST=CHECK_HOST)
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("XDG_RUNTIME_DIR", None)  # the endpoint in this run's state folder
        subprocess.run(ns_argv(lab.client_ns, [seed, "bench@zarn.test"]), env=env, check=True,
                       capture_output=True, timeout=60)
        # The user's choices: this relay, and connect at start (each value in the section of its kind).
        preferences = os.path.join(work, "config", "ZarnVPN", "preferences.ini")
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(preferences)
        for section, key, value in (("bool", "settings.autoConnect", "true"), ("bool", "settings.autoSelect", "false"),
                                    ("string", "settings.selectedServerId", RELAY.id)):
            if not parser.has_section(section):
                parser.add_section(section)
            parser.set(section, key, value)
        with open(preferences, "w") as f:
            parser.write(f, space_around_delimiters=False)

        window = lab.spawn(lab.client_ns, ["xvfb-run", "-a", "-s", XVFB_ARGS, "dbus-run-session", "--", program],
                           os.path.join(work, "window.log"), env=env)
        try:
            wait_until(lambda: lab.curl(f"http://{topo.WORLD4}/peer", timeout=2).stdout.strip() == RELAY.address,
                       timeout=60, what="the window to connect at start")
            pid = find_process(program)
            if pid is None:
                raise SystemExit("the window's process is not there")
            time.sleep(3)  # past the connect's own checks and the first figures
            idle = share_of_a_core(pid, seconds)
            transferred = {}

            def download():
                answer = lab.curl(f"http://{topo.WORLD4}/bytes/{1 << 30}", "-o", "/dev/null", "-w",
                                  "%{size_download}", timeout=seconds)
                transferred["bytes"] = float(answer.stdout or 0)

            busy = share_of_a_core(pid, seconds, download)
        finally:
            window.terminate()
            try:
                window.wait(timeout=15)
            except subprocess.TimeoutExpired:
                window.kill()
                window.wait()
            lab._forget(window.pid)
        rate = transferred.get("bytes", 0) * 8e-6 / seconds
        print("realcore_window_cpu_percent: %.2f (goal <= 3; %% of one core, the window's process over %.0f s "
              "of a %.0f Mbit/s download with the home screen's live figures; connected and idle: %.2f)"
              % (busy, seconds, rate, idle), flush=True)


if __name__ == "__main__":
    main()
