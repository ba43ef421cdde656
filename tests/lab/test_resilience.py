"""The tunnel coming back by itself, and the kill switch holding while it does, with the real core in
the lab (see README.md): the core killed again and again, the outside link lost and back, a relay gone
dead, a resume from sleep, a network that holds everything for its sign-in page. A capture on the client's outside interface holds the claim that nothing
leaves beside the relays while the kill switch is on.

Cycle counts are small here, to keep the test command short; the measurement in the closing notes runs
the same cases with more (ZARN_LAB_CYCLES=100 for the kills, 20 for the link). Figures are printed as
`lab: CASE: ...` lines and, with ZARN_LAB_REPORT set, appended to that file as JSON lines.

    sudo ZARN_DEVBACKEND=build/dev/tools/devbackend/zarn-devbackend \\
         ZARN_LAB_CLIENT=build/dev/tests/lab/lab_client ZARN_CONFIG=build/dev/tools/zarn-config/zarn-config \\
         [ZARN_LAB_CYCLES=100] python3 tests/lab/test_resilience.py -v [LabResilienceTest.test_NAME]
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zarnlab import Lab, topology as topo  # noqa: E402
from zarnlab.client import CHECK_HOST, Client, curl_peer  # noqa: E402
from zarnlab.core import core_path  # noqa: E402
from zarnlab.entry import run_tests  # noqa: E402
from zarnlab.findings import ndp_or_arp, report  # noqa: E402
from zarnlab.netns import ns_run  # noqa: E402
from zarnlab.probes import RequestLoop  # noqa: E402

WORLD_PEER = f"http://{topo.WORLD4}/peer"


def cycles(default):
    return int(os.environ.get("ZARN_LAB_CYCLES", default))


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))] if ordered else None


class LabResilienceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.core, _ = core_path()
        cls.lab_client = os.environ["ZARN_LAB_CLIENT"]
        cls.lab = Lab(cls.core, os.environ["ZARN_DEVBACKEND"]).up()

    @classmethod
    def tearDownClass(cls):
        cls.lab.down()

    def setUp(self):
        self.clients = []
        self.bus = None

    def tearDown(self):
        for client in self.clients:
            client.close()
        for relay in self.lab.relays:
            self.lab.unblock(relay.id)
        self._link_up()
        # Whatever a case left, the next starts without our firewall and without the core's rules.
        ns_run(self.lab.client_ns, ["nft", "delete", "table", "inet", "zarn_guard"], check=False)
        for family in ("-4", "-6"):
            for line in ns_run(self.lab.client_ns, ["ip", family, "rule", "show"], check=False).splitlines():
                priority = line.split(":", 1)[0].strip()
                if priority.isdigit() and int(priority) not in (0, 32766, 32767):
                    ns_run(self.lab.client_ns, ["ip", family, "rule", "del", "priority", priority], check=False)
        if self.bus:
            self.bus.terminate()
            self.bus.wait()

    # --- helpers ----------------------------------------------------------------------------------

    def start_client(self, env=None, helper=None):
        client = Client(self.lab, self.lab_client, env=env, helper=helper)
        self.clients.append(client)
        client.start()
        return client

    def connected(self, client, **settings):
        client.settings(**settings)
        done = client.connect()
        self.assertIsNone(done["error"], f"the connect failed: {done}")
        return done

    def wait_status(self, client, predicate, timeout, since):
        return client.wait_for("status", predicate, timeout=timeout, since=since)

    def strays(self, packets, since, announced=lambda packet: False):
        """IP packets from the client on the outside link after `since` (wall clock) to anything but a
        relay's port (or what `announced` accepts): what the kill switch must never let out."""
        relays = {r.address for r in self.lab.relays}
        hop = set()
        for r in self.lab.relays:
            if r.hop_ports:
                hop |= set(range(r.hop_ports[0], r.hop_ports[1] + 1))
        out = []
        for p in packets:
            if p.time < since or ndp_or_arp(p) or p.src not in (topo.CLIENT4, topo.CLIENT6):
                continue
            if p.dst in relays and ({p.dport} & ({topo.RELAY_PORT} | hop)):
                continue
            if announced(p):
                continue
            # The kernel's answer to a relay still sending to a core that is gone.
            if p.dst in relays and p.proto == "icmp" and "unreachable" in p.line:
                continue
            out.append(p.line)
        return out

    def _link_up(self):
        ns = self.lab.client_ns
        ns_run(ns, ["ip", "link", "set", topo.CLIENT_IFACE, "up"], check=False)
        # What a DHCP client or a network manager gives back when the link returns.
        ns_run(ns, ["ip", "route", "replace", "default", "via", topo.CLIENT_GW4], check=False)
        ns_run(ns, ["ip", "-6", "route", "replace", "default", "via", topo.CLIENT_GW6], check=False)

    # --- cases ------------------------------------------------------------------------------------

    def kills_leave_nothing_out(self, client, kill, case, count):
        """Kills with `kill()` again and again while a request loop runs: the tunnel must come back each
        time, and nothing may leave beside it meanwhile."""
        back_after = []
        with self.lab.capture(case.replace(" ", "-")) as capture, \
                RequestLoop(self.lab.client_ns, WORLD_PEER, 0.2, 1.0) as loop:
            started = time.time()
            for _ in range(count):
                mark = client.mark()
                killed_at = time.monotonic()
                kill()
                self.wait_status(client, lambda e: e.get("stage") == "reconnecting", 10, mark)
                up = self.wait_status(client, lambda e: e["phase"] == "connected", 60, mark)
                back_after.append(up["mono"] - killed_at)
        stray = self.strays(capture.packets(), started)
        direct = sum(1 for r in loop.records if r[1] == topo.CLIENT4)
        report(case, cycles=len(back_after),
               back_p50_s=round(percentile(back_after, 0.5), 2), back_p95_s=round(percentile(back_after, 0.95), 2),
               requests=len(loop.records), answered_direct=direct, packets_outside=len(stray),
               first_outside=stray[0] if stray else None)
        self.assertEqual(stray, [])
        self.assertEqual(direct, 0)

    def test_the_kill_switch_holds_through_core_kills_and_the_tunnel_comes_back(self):
        client = self.start_client()
        self.connected(client, smart=False, ghost=False, server="jp-tokyo", killSwitch=True)
        self.kills_leave_nothing_out(client, client.kill_core, "kill switch through core kills", cycles(5))

    def test_a_killed_window_leaves_the_machine_blocked_until_the_next_start(self):
        client = self.start_client()
        self.connected(client, smart=False, ghost=False, server="jp-tokyo", killSwitch=True)
        with self.lab.capture("window-killed") as capture:
            killed = time.time()
            client.process.send_signal(signal.SIGKILL)
            client.process.wait()
            # The core dies with its window; the guard stays.
            answers = [curl_peer(self.lab, WORLD_PEER, timeout=2) for _ in range(3)]
        stray = self.strays(capture.packets(), killed)
        report("kill switch after the window was killed", requests=len(answers),
               answered=sum(1 for a in answers if a), packets_outside=len(stray))
        self.assertEqual(answers, [None] * 3)
        self.assertEqual(stray, [])
        # The next start decides: a connect without the kill switch takes the guard away.
        again = self.start_client()
        self.connected(again, smart=False, ghost=False, server="jp-tokyo", killSwitch=False)
        again.disconnect()
        self.assertEqual(curl_peer(self.lab, WORLD_PEER), topo.CLIENT4)

    def test_a_killed_helper_leaves_the_machine_blocked_and_the_tunnel_comes_back(self):
        # As from a window that runs as the user: the tunnel helper runs the core, and the guard.
        helper = os.environ.get("ZARN_TUNNEL_HELPER")
        if not helper:
            self.skipTest("ZARN_TUNNEL_HELPER does not name the tunnel helper")
        client = self.start_client(helper=helper)
        self.connected(client, smart=False, ghost=False, server="jp-tokyo", killSwitch=True)
        killed = []

        def kill_helper():
            pid = client.helper_pid()
            self.assertIsNotNone(pid, "no tunnel helper runs")
            # Its core goes with it; the next start launches a new helper.
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)

        self.kills_leave_nothing_out(client, kill_helper, "kill switch through helper kills", cycles(3))
        self.assertNotIn(client.helper_pid(), killed)

    def test_link_loss_waits_for_the_network_and_comes_back(self):
        client = self.start_client()
        self.connected(client, smart=False, ghost=False, server="jp-tokyo", killSwitch=True)
        ns = self.lab.client_ns
        shown_after, back_after = [], []
        for _ in range(cycles(3)):
            mark = client.mark()
            down_at = time.monotonic()
            ns_run(ns, ["ip", "link", "set", topo.CLIENT_IFACE, "down"])
            waiting = self.wait_status(client, lambda e: e.get("stage") == "waiting-for-network", 10, mark)
            shown_after.append(waiting["mono"] - down_at)
            mark = client.mark()
            up_at = time.monotonic()
            self._link_up()
            up = self.wait_status(client, lambda e: e["phase"] == "connected", 30, mark)
            back_after.append(up["mono"] - up_at)
        report("link loss", cycles=len(shown_after), waiting_p95_s=round(percentile(shown_after, 0.95), 2),
               back_p50_s=round(percentile(back_after, 0.5), 2), back_p95_s=round(percentile(back_after, 0.95), 2))
        self.assertLessEqual(percentile(shown_after, 0.95), 2.0)
        self.assertLessEqual(percentile(back_after, 0.95), 5.0)

    def test_a_dead_relay_is_left_for_the_next_candidate(self):
        # Tokyo is the one location with two candidates in fixed mode: Hysteria2 over UDP, and its
        # REALITY twin over TCP at the same address. UDP blackholed, the twin must carry the tunnel.
        client = self.start_client()
        self.connected(client, smart=False, ghost=False, server="jp-tokyo", killSwitch=True)
        tokyo = self.lab.relay("jp-tokyo")
        mark = client.mark()
        dead_at = time.monotonic()
        self.lab.block(tokyo.id, "udp")
        with self.lab.capture("dead-relay") as capture:
            up = self.wait_status(client, lambda e: e["phase"] == "connected", 40, mark)
            peer = curl_peer(self.lab, WORLD_PEER)
        over_tcp = [p for p in capture.packets() if p.proto == "tcp" and p.dst == tokyo.address]
        report("dead relay", next_carries_after_s=round(up["mono"] - dead_at, 2), now_through=peer,
               tcp_packets_to_the_twin=len(over_tcp))
        self.assertEqual(peer, tokyo.address)
        self.assertGreater(len(over_tcp), 0)
        self.assertLessEqual(up["mono"] - dead_at, 20.0)

    def test_the_kill_switch_holds_through_failovers(self):
        # Tokyo's two candidates take turns: its UDP refused, the REALITY twin over TCP takes over;
        # then the TCP refused and UDP back, the tunnel goes back to the first.
        client = self.start_client()
        self.connected(client, smart=False, ghost=False, server="jp-tokyo", killSwitch=True)
        tokyo = self.lab.relay("jp-tokyo")
        over_after = []
        with self.lab.capture("failovers") as capture:
            started = time.time()
            for turn in range(cycles(2)):
                self.lab.unblock(tokyo.id)
                mark = client.mark()
                dead_at = time.monotonic()
                self.lab.block(tokyo.id, "udp" if turn % 2 == 0 else "tcp", action="reject")
                self.wait_status(client, lambda e: e.get("stage") == "reconnecting", 30, mark)
                up = self.wait_status(client, lambda e: e["phase"] == "connected", 40, mark)
                over_after.append(up["mono"] - dead_at)
        stray = self.strays(capture.packets(), started)
        report("kill switch through failovers", failovers=len(over_after),
               over_p50_s=round(percentile(over_after, 0.5), 2), over_p95_s=round(percentile(over_after, 0.95), 2),
               packets_outside=len(stray), first_outside=stray[0] if stray else None)
        self.assertEqual(stray, [])
        self.assertLessEqual(percentile(over_after, 0.95), 20.0)

    def test_a_resume_from_sleep_reconnects(self):
        folder = tempfile.mkdtemp(prefix="zarn-bus-")
        address = f"unix:path={folder}/bus"
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--address={address}"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(shutil.rmtree, folder, True)
        deadline = time.monotonic() + 10
        while not os.path.exists(f"{folder}/bus") and time.monotonic() < deadline:
            time.sleep(0.05)
        client = self.start_client(env={"DBUS_SESSION_BUS_ADDRESS": address, "ZARN_SLEEP_BUS": "session"})
        self.connected(client, smart=False, ghost=False, server="jp-tokyo", killSwitch=True)
        mark = client.mark()
        woke = time.monotonic()
        subprocess.run(["dbus-send", f"--bus={address}", "--type=signal", "/org/freedesktop/login1",
                        "org.freedesktop.login1.Manager.PrepareForSleep", "boolean:false"], check=True)
        self.wait_status(client, lambda e: e.get("stage") == "reconnecting", 10, mark)
        up = self.wait_status(client, lambda e: e["phase"] == "connected", 30, mark)
        report("resume", reconnected_after_s=round(up["mono"] - woke, 2))
        self.assertLessEqual(up["mono"] - woke, 5.0)

    def test_a_sign_in_page_is_found_waited_for_and_left_behind(self):
        # A network that wants a sign-in gives its resolver on the local network, which the guard lets
        # through; the lab's resolver is out in the world, so the check's name is known locally here.
        hosts = f"/etc/netns/{self.lab.client_ns}/hosts"
        with open(hosts, "w") as hosts_file:
            hosts_file.write(f"127.0.0.1 localhost\n::1 localhost\n{topo.WORLD4} {CHECK_HOST}\n")
        self.addCleanup(os.remove, hosts)
        client = self.start_client()
        self.connected(client, smart=False, ghost=False, server="jp-tokyo", killSwitch=True)
        self.addCleanup(self.lab.portal, False)
        with self.lab.capture("portal") as capture:
            started = time.time()
            mark = client.mark()
            on_at = time.monotonic()
            self.lab.portal(True)
            # The relays go silent; the health check notices, and the engine looks for a sign-in page.
            silent = self.wait_status(client, lambda e: e.get("stage") == "reconnecting", 40, mark)
            held = self.wait_status(client, lambda e: e.get("stage") == "sign-in-required", 30, mark)
            seen_by_portal = [e for e in self.lab.portal_log() if e["peer"] == topo.CLIENT4]
            mark = client.mark()
            off_at = time.monotonic()
            self.lab.portal(False)
            up = self.wait_status(client, lambda e: e["phase"] == "connected", 30, mark)
            peer = curl_peer(self.lab, WORLD_PEER)
        packets = capture.packets()

        def check(p):
            return p.dst == topo.WORLD4 and p.proto == "tcp" and p.dport == 80

        checks = [p for p in packets if p.time >= started and p.src == topo.CLIENT4 and check(p)]
        # The check to its host is the one opening the guard announces; nothing else may leave.
        stray = self.strays(packets, started, announced=check)
        report("sign-in page", silent_after_s=round(silent["mono"] - on_at, 2),
               found_after_silence_s=round(held["mono"] - silent["mono"], 2),
               back_after_passing_s=round(up["mono"] - off_at, 2), check_packets=len(checks),
               portal_requests=len(seen_by_portal), packets_outside=len(stray),
               first_outside=stray[0] if stray else None)
        self.assertGreater(len(seen_by_portal), 0)
        self.assertGreater(len(checks), 0)
        self.assertEqual(stray, [])
        self.assertLessEqual(held["mono"] - silent["mono"], 10.0)
        self.assertEqual(peer, self.lab.relay("jp-tokyo").address)



if __name__ == "__main__":
    if os.environ.get("ZARN_LAB_REPORT"):
        open(os.environ["ZARN_LAB_REPORT"], "a").close()
    run_tests("network namespaces, veth pairs, nftables", ("ZARN_DEVBACKEND", "ZARN_LAB_CLIENT", "ZARN_CONFIG"))
