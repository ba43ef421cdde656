"""What the lab's test files share about what they saw: figures reported as `lab: CASE: ...` lines (and,
with ZARN_LAB_REPORT set, JSON lines in that file), and the packets any host on a link sends."""

import json
import os


def report(case, **figures):
    print(f"lab: {case}: " + ", ".join(f"{k}={v}" for k, v in figures.items()), flush=True)
    path = os.environ.get("ZARN_LAB_REPORT")
    if path:
        with open(path, "a") as out:
            out.write(json.dumps({"case": case, **figures}) + "\n")


def ndp_or_arp(packet):
    """Neighbour discovery and ARP: what any host on a link sends, tunnel or not."""
    if packet.proto == "arp":
        return True
    return packet.proto == "icmp6" and any(kind in packet.line for kind in (
        "neighbor solicitation", "neighbor advertisement", "router solicitation", "router advertisement"))
