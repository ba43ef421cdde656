#!/usr/bin/python3
"""Throughput of a bulk TCP download through the tunnel with the client's document, against a minimal
hand-written document for the same relay and protocol run by the same core, in the network lab
(tests/lab): Hysteria2, and REALITY (the relay's TCP twin). The direct path, without a tunnel, is
reported beside them. The relay is linked without a delay line, which would cap the rate.

Beside them, a figure without a goal: Hysteria2 with a port-hopping range against the same relay on its
one port, 120 ms away (through a delay line), where hopping was seen to carry a fraction of the rate.

With ZARN_BENCH_BREAKDOWN=1, our document is also measured with one of its prescribed settings at a time
taken back to the core's default (the TUN stack, the MTU, the sniff rule, the QUIC packet options), each
against the same minimal document: what each setting costs, without a goal.

Each configuration is measured RUNS times (alternating ours and the minimal one, so that a drift of
the machine touches both alike); the figure is the ratio of the medians. Root only.

Usage: realcore_throughput_bench.py DEVBACKEND ZARN_CONFIG [SECONDS] [RUNS]
"""
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lab"))

from zarnlab import Lab, topology as topo  # noqa: E402
from zarnlab.entry import bench_core  # noqa: E402

SECRET = "0123456789abcdef0123456789abcdef"
RELAY = topo.RelaySpec("jp-tokyo", "Tokyo", "JP", "tyo", 2, 0, speed="fast", reality_twin=True)
HOPPING = topo.RelaySpec("hk-hongkong", "Hong Kong", "HK", "hkg", 3, 120, hop_ports=(40000, 40040))


def download_rate(lab, seconds):
    """Bytes per second of one download from the world that runs for `seconds`."""
    answer = lab.curl(f"http://{topo.WORLD4}/bytes/{1 << 30}", "-o", "/dev/null", "-w",
                      "%{size_download} %{time_total}", timeout=seconds)
    size, total = answer.stdout.split()
    return float(size) / float(total)


def ours(lab, zarn_config, attempt, relay=RELAY):
    """The client's document for a relay: attempt 1 is Hysteria2, attempt 2 Tokyo's REALITY twin."""
    out = subprocess.run([zarn_config, "tunnel", "--envelope", lab.envelope_path, "--server", relay.id, "--mode",
                          "fixed", "--attempt", str(attempt), "--secret", SECRET, "--exe-dir", lab.rule_set_dir],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def minimal(outbound):
    """What a person writes by hand for the same relay: a TUN that routes everything, one outbound."""
    keep = {"type", "server", "server_port", "password", "uuid", "flow", "obfs"}
    relay = {k: v for k, v in outbound.items() if k in keep}
    tls = outbound["tls"]
    relay["tls"] = {k: v for k, v in tls.items() if k in ("enabled", "insecure", "server_name", "utls", "reality")}
    return {
        "inbounds": [{"type": "tun", "address": ["172.19.0.1/30"], "auto_route": True}],
        "outbounds": [relay],
        "route": {"auto_detect_interface": True},
    }


def without(document, change):
    """A copy of `document` with one setting taken back to the core's default."""
    copy = json.loads(json.dumps(document))
    change(copy)
    return copy


def quic_defaults(document):
    for outbound in document["outbounds"]:
        for key in ("initial_packet_size", "disable_path_mtu_discovery"):
            outbound.pop(key, None)
            outbound.get("quic", {}).pop(key, None)


BREAKDOWN = {
    "stack mixed": lambda d: d["inbounds"][0].update(stack="mixed"),
    "stack system": lambda d: d["inbounds"][0].update(stack="system"),
    "default MTU": lambda d: d["inbounds"][0].pop("mtu", None),
    "no sniff": lambda d: d["route"].update(rules=[r for r in d["route"].get("rules", [])
                                                   if r.get("action") != "sniff"]),
    "QUIC defaults": quic_defaults,
}


def run_core(lab, name, document, relay=RELAY):
    path = lab.path(f"{name}.json")
    with open(path, "w") as f:
        json.dump(document, f)

    def carries():
        answer = lab.curl(f"http://{topo.WORLD4}/peer", timeout=2)
        return answer.returncode == 0 and answer.stdout.strip() == relay.address

    return lab.start_core(path, name, ready=carries)


def main():
    devbackend, zarn_config = sys.argv[1:3]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 4
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    core = bench_core("realcore_throughput_bench")
    with Lab(core, devbackend, relays=(RELAY,)) as lab:
        direct = statistics.median(download_rate(lab, seconds) for _ in range(runs))
        for protocol, attempt in (("hysteria2", 1), ("reality", 2)):
            document = ours(lab, zarn_config, attempt)
            configs = {"ours": document, "minimal": minimal(document["outbounds"][0])}
            if os.environ.get("ZARN_BENCH_BREAKDOWN") == "1":
                for label, change in BREAKDOWN.items():
                    configs["ours, " + label] = without(document, change)
            rates = {name: [] for name in configs}
            for _ in range(runs):
                for name, doc in configs.items():
                    with run_core(lab, f"{protocol}-{name}".replace(" ", "-").replace(",", ""), doc):
                        rates[name].append(download_rate(lab, seconds))
            mine, theirs = statistics.median(rates["ours"]), statistics.median(rates["minimal"])
            print("realcore_throughput_%s: %.2f (goal >= 0.95: ours %.0f Mbit/s, minimal %.0f Mbit/s, "
                  "direct %.0f Mbit/s)" % (protocol, mine / theirs, mine * 8e-6, theirs * 8e-6, direct * 8e-6),
                  flush=True)
            for name in configs:
                if name.startswith("ours, "):
                    rate = statistics.median(rates[name])
                    print("realcore_throughput_%s %s: %.2f (no goal: %.0f Mbit/s against the minimal document)"
                          % (protocol, name, rate / theirs, rate * 8e-6), flush=True)
        print("realcore_throughput_direct: %.0f Mbit/s (the path without a tunnel, for scale)" % (direct * 8e-6))

    with Lab(core, devbackend, relays=(HOPPING,)) as lab:
        hopping = ours(lab, zarn_config, 1, HOPPING)
        one_port = json.loads(json.dumps(hopping))
        for key in ("server_ports", "hop_interval"):
            one_port["outbounds"][0].pop(key)
        rates = {"hopping": [], "one port": []}
        for _ in range(runs):
            for name, doc in (("hopping", hopping), ("one port", one_port)):
                with run_core(lab, name.replace(" ", "-"), doc, HOPPING):
                    rates[name].append(download_rate(lab, seconds))
        hop, fixed = statistics.median(rates["hopping"]), statistics.median(rates["one port"])
        print("realcore_throughput_hysteria2_hopping_120ms: %.2f (no goal: hopping %.1f Mbit/s against one port "
              "%.1f Mbit/s, 120 ms away)" % (hop / fixed, hop * 8e-6, fixed * 8e-6), flush=True)


if __name__ == "__main__":
    main()
