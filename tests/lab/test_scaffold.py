"""The lab's own promises, before any test of the client leans on them: it comes up with the addresses
and delays it names, a capture on the client's outside interface sees what leaves it, a blocked port is
blocked, and nothing is left behind: not after down(), not after its owner is killed.

Root only (CTest reports a skip otherwise). Needs ZARN_DEVBACKEND (the local backend's binary); the core
is the one scripts/build-sing-box.sh built (a skip when there is none).
"""

import json
import os
import signal
import subprocess
import sys
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zarnlab import Lab, sweep, topology as topo, wait_until  # noqa: E402
from zarnlab.core import core_path  # noqa: E402
from zarnlab.entry import run_tests  # noqa: E402
from zarnlab.lab import RUN_ROOT, namespace_names  # noqa: E402
from zarnlab.netns import process_start_time  # noqa: E402



def leftovers(tag):
    """What lab `tag` could have left: namespaces, /etc/netns folders, its run folder, live processes
    running from its run folder or tools."""
    prefix = f"zl-{tag}-"
    found = [ns for ns in namespace_names() if ns.startswith(prefix)]
    if os.path.isdir("/etc/netns"):
        found += [f"/etc/netns/{n}" for n in os.listdir("/etc/netns") if n.startswith(prefix)]
    if os.path.exists(os.path.join(RUN_ROOT, tag)):
        found.append(os.path.join(RUN_ROOT, tag))
    return found


class LabScaffoldTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.core, _ = core_path()
        cls.devbackend = os.environ["ZARN_DEVBACKEND"]

    def test_comes_up_as_drawn_and_leaves_nothing(self):
        lab = Lab(self.core, self.devbackend)
        with lab:
            processes = [(p["pid"], p["started"]) for p in lab.state["processes"]]
            with self.subTest("the world sees the client's own addresses on a direct request"):
                self.assertEqual(lab.curl(f"http://{topo.WORLD4}/peer").stdout.strip(), topo.CLIENT4)
                self.assertEqual(lab.curl(f"http://[{topo.WORLD6}]/peer").stdout.strip(), topo.CLIENT6)
                self.assertEqual(lab.curl("https://www.gstatic.com/generate_204", "-w", "%{http_code}").stdout,
                                 "204")
            with self.subTest("each relay is as far away as its delay line says, and only it"):
                for relay in lab.relays:
                    # The fastest of a few: what the delay line adds, not what a busy machine adds.
                    rtt = lab.ping(relay.address, count=5, statistic="min")
                    self.assertIsNotNone(rtt, relay.id)
                    self.assertGreaterEqual(rtt, relay.delay_ms * 0.9, relay.id)
                    self.assertLessEqual(rtt, relay.delay_ms * 1.3 + 3, relay.id)
                self.assertLess(lab.ping(topo.WORLD4, count=5, statistic="min"), 5)
            with self.subTest("the catalogue lists every relay with its address"):
                with open(lab.envelope_path) as envelope:
                    servers = json.load(envelope)["config"]["servers"]
                self.assertEqual([s["id"] for s in servers if "id" in s], [r.id for r in lab.relays])
                self.assertEqual({s["endpoint"]["host"] for s in servers}, {r.address for r in lab.relays})
        self.assertEqual(leftovers(lab.tag), [])
        self.assertEqual([p for p in processes if process_start_time(p[0]) == p[1]], [])

    def test_capture_sees_what_leaves_and_blocks_hold(self):
        with Lab(self.core, self.devbackend) as lab:
            tokyo = lab.relay("jp-tokyo")
            with lab.capture("direct") as capture:
                lab.curl(f"http://[{topo.WORLD6}]/peer")
                lab.curl(f"http://{topo.CN_WEB4}/peer")
            sent = {(p.proto, p.dst, p.dport) for p in capture.packets() if p.src in (topo.CLIENT4, topo.CLIENT6)}
            # The last packets of a request must be in the file too: a capture stopped right after
            # the request is what a leak test does.
            self.assertIn(("tcp", topo.WORLD6, 80), sent)
            self.assertIn(("tcp", topo.CN_WEB4, 80), sent)

            tls_probe = ["--connect-timeout", "2", "-k", "--resolve", f"{topo.REALITY_SNI}:443:{tokyo.address}",
                         "-o", "/dev/null", "-w", "%{http_code}"]
            url = f"https://{topo.REALITY_SNI}/"
            # Without its key the REALITY relay hands the handshake to its target: an ordinary site.
            self.assertEqual(lab.curl(url, *tls_probe).stdout, "200")
            lab.block(tokyo.id, "tcp", action="reject")
            refused = lab.curl(url, *tls_probe)
            self.assertEqual(refused.returncode, 7, refused.stderr)  # could not connect
            lab.unblock(tokyo.id)
            self.assertEqual(lab.curl(url, *tls_probe).stdout, "200")

    def test_a_killed_owner_leaves_nothing_the_next_lab_trips_on(self):
        owner = subprocess.Popen([sys.executable, "-c", textwrap.dedent(f"""
            import sys, time
            sys.path.insert(0, {HERE!r})
            from zarnlab import Lab
            lab = Lab({self.core!r}, {self.devbackend!r}).up()
            print(lab.tag, flush=True)
            time.sleep(600)
            """)], stdout=subprocess.PIPE, text=True)
        try:
            tag = owner.stdout.readline().strip()
            self.assertTrue(tag, "the owner's lab did not come up")
            with open(os.path.join(RUN_ROOT, tag, "state.json")) as state_file:
                processes = json.load(state_file)["processes"]
            self.assertTrue(processes)
        finally:
            owner.send_signal(signal.SIGKILL)
            owner.wait()
        # Its processes die with it; its namespaces wait for the next lab's sweep.
        wait_until(lambda: all(process_start_time(p["pid"]) != p["started"] for p in processes), timeout=5,
                   what="the killed owner's processes to end")
        self.assertTrue(leftovers(tag))
        with Lab(self.core, self.devbackend) as lab:
            self.assertEqual(leftovers(tag), [])
            self.assertEqual(lab.curl(f"http://{topo.WORLD4}/peer").stdout.strip(), topo.CLIENT4)

    def test_a_live_owners_lab_survives_a_sweep(self):
        with Lab(self.core, self.devbackend) as lab:
            sweep()
            self.assertEqual(lab.status()["alive"], lab.state["processes"])
            self.assertIn(lab.client_ns, namespace_names())


if __name__ == "__main__":
    run_tests("network namespaces, veth pairs, nftables", ("ZARN_DEVBACKEND",))
