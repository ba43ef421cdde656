"""By hand: python3 -m zarnlab up|down|status (scripts/lab.sh sets the paths)."""

import argparse
import json
import signal
import sys

from . import topology as topo
from .lab import MANUAL_TAG, Lab, require_root, sweep
from .netns import LabError


def _print_status(lab):
    status = lab.status()
    if not status:
        print("no lab is up")
        return 1
    state = status["state"]
    print(f"lab {state['tag']}: {len(status['namespaces'])} namespaces, "
          f"{len(status['alive'])} of {len(state['processes'])} processes running")
    print(f"  client namespace  {lab.client_ns}  (ip netns exec {lab.client_ns} bash)")
    print(f"  client addresses  {topo.CLIENT4}, {topo.CLIENT6} on '{topo.CLIENT_IFACE}'")
    print(f"  world             http://{topo.WORLD4}/  http://[{topo.WORLD6}]/  DNS {topo.DNS_LOCAL4}, "
          f"{topo.DNS_REMOTE4}, {topo.DNS6}")
    print(f"  world logs        {lab.path('world', 'http.log')}, {lab.path('world', 'dns.log')}")
    if "backend" in state:
        print(f"  local backend     {state['backend']['url']} (inside the client namespace), "
              f"account demo@zarn.test, password in {lab.path('state.json')}")
    print(f"  envelope          {lab.envelope_path}")
    print(f"  rule sets         {lab.rule_set_dir} (zarn-config ... --exe-dir {lab.rule_set_dir})")
    print(f"  core              {state['core']}")
    print("  relays (catalogue order):")
    for relay_id, relay in state["relays"].items():
        spec = lab.relay(relay_id)
        what = ["hysteria2 udp/443"]
        if spec.obfs:
            what.append("salamander")
        if spec.hop_ports:
            what.append(f"hop ports {spec.hop_ports[0]}-{spec.hop_ports[1]}")
        if spec.reality_twin:
            what.append("REALITY twin tcp/443")
        ping = relay.get("ping_ms")
        print(f"    {relay_id:14} {relay['address']:12} +{relay['delay_ms']:3} ms"
              f" (ping {ping if ping is not None else '?'} ms)  {', '.join(what)}  ns {relay['ns']}")
    dead = [p for p in state["processes"] if p not in status["alive"]]
    for process in dead:
        print(f"  NOT RUNNING: {' '.join(process['argv'])} in {process['ns']} (log {process['log']})")
    return 0 if not dead else 1


def main(argv=None):
    # Quiet when piped into head.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    parser = argparse.ArgumentParser(prog="lab.sh", description="the network lab, by hand")
    parser.add_argument("command", choices=["up", "down", "status", "sweep"])
    parser.add_argument("--core", help="the sing-box binary (up)")
    parser.add_argument("--devbackend", help="the zarn-devbackend binary (up)")
    parser.add_argument("--json", action="store_true", help="status as JSON (with the relays' credentials)")
    args = parser.parse_args(argv)
    try:
        require_root()
        if args.command == "up":
            if not args.core or not args.devbackend:
                parser.error("up needs --core and --devbackend")
            lab = Lab(args.core, args.devbackend, manual=True)
            lab.up()
            return _print_status(lab)
        lab = Lab(args.core or "", args.devbackend or "", manual=True)
        if args.command == "down":
            lab.down()
            print(f"lab {MANUAL_TAG} is down")
            return 0
        if args.command == "sweep":
            sweep()
            return 0
        if args.json:
            print(json.dumps(lab.status(), indent=2))
            return 0
        return _print_status(lab)
    except LabError as error:
        print(f"lab: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
