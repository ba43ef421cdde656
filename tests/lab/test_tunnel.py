"""The client's tunnel promises, measured with the real core in the lab (see README.md): it connects in
each mode and the world sees the relay, nothing leaks beside the tunnel, failover lands where the
order says, smart picks the fastest relay and shows its delay, the traffic figures are true, China-direct
splits as its rule sets say. Two faults (the core killed, the relay gone silent) are measured and
reported; with the kill switch on, nothing may leave beside the tunnel meanwhile (test_resilience.py
holds the recovery itself).

The client is tests/lab/lab_client.cpp: the application's state and actions with the host's tunnel
channels and supervisor in one process, as the window runs them as root. Root only; skips otherwise.
Figures are printed as `lab: CASE: ...` lines and, with ZARN_LAB_REPORT set, appended to that file as
JSON lines.

    sudo ZARN_DEVBACKEND=build/dev/tools/devbackend/zarn-devbackend \\
         ZARN_LAB_CLIENT=build/dev/tests/lab/lab_client ZARN_CONFIG=build/dev/tools/zarn-config/zarn-config \\
         python3 tests/lab/test_tunnel.py -v [LabTunnelTest.test_NAME]
"""

import json
import os
import subprocess
import sys
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zarnlab import Lab, topology as topo, wait_until  # noqa: E402
from zarnlab.client import CHECK_HOST, Client, curl_peer  # noqa: E402
from zarnlab.core import core_path  # noqa: E402
from zarnlab.entry import run_tests  # noqa: E402
from zarnlab.findings import ndp_or_arp, report  # noqa: E402
from zarnlab.netns import in_netns, ns_run  # noqa: E402
from zarnlab.probes import RequestLoop, dns_query, http_get  # noqa: E402

WORLD_PEER = f"http://{topo.WORLD4}/peer"


class LabTunnelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.core, _ = core_path()
        cls.lab_client = os.environ["ZARN_LAB_CLIENT"]
        cls.zarn_config = os.environ["ZARN_CONFIG"]
        cls.lab = Lab(cls.core, os.environ["ZARN_DEVBACKEND"]).up()

    @classmethod
    def tearDownClass(cls):
        cls.lab.down()

    def setUp(self):
        self.client = None
        self.clients = []

    def tearDown(self):
        # Every client this case started, whatever failed: a client left running holds the tunnel
        # interface, and the next case's connect would fail with tun_busy.
        for client in self.clients:
            client.close()
        for relay in self.lab.relays:
            self.lab.unblock(relay.id)
        # A core that was killed leaves its routing rules behind, and a client that was killed its
        # kill switch's firewall: the next case starts from the client namespace's own, as a fresh
        # machine would.
        _flush_routing_rules(self.lab.client_ns)
        ns_run(self.lab.client_ns, ["nft", "delete", "table", "inet", "zarn_guard"], check=False)

    # --- helpers ----------------------------------------------------------------------------------

    def start_client(self, probe=True):
        """A fresh client (its own preferences and storage), signed in; with probe, the fleet job the
        window runs at its first frame has run, so the client knows every relay's latency."""
        if self.client:
            self.client.close()
        self.client = Client(self.lab, self.lab_client)
        self.clients.append(self.client)
        self.client.start()
        if probe:
            self.client.send("probe")
            self.client.wait_for("pings", timeout=60)
        return self.client

    def order(self, mode, server):
        """The failover order the client's own rules give (zarn-config, over the lab's catalogue)."""
        out = subprocess.run([self.zarn_config, "order", "--envelope", self.lab.envelope_path, "--server", server,
                              "--mode", mode], capture_output=True, text=True, check=True).stdout
        return json.loads(out)

    def ghost_chain(self, server):
        """(entry, exit) relay ids of the client's ghost document for `server`."""
        out = subprocess.run([self.zarn_config, "tunnel", "--envelope", self.lab.envelope_path, "--server", server,
                              "--mode", "ghost", "--exe-dir", self.lab.rule_set_dir], capture_output=True, text=True,
                             check=True).stdout
        outbounds = {o["tag"]: o for o in json.loads(out)["outbounds"]}
        by_address = {r.address: r.id for r in self.lab.relays}
        return by_address[outbounds["entry"]["server"]], by_address[outbounds["proxy"]["server"]]

    def connected(self, **settings):
        """Applies the settings, connects, and returns the connect_done event; fails unless connected."""
        self.client.settings(**settings)
        done = self.client.connect()
        self.assertIsNone(done["error"], f"the connect failed: {done}")
        self.assertEqual(self.client.status()["phase"], "connected")
        return done

    def assert_only_relay(self, packets, relay, proto="udp"):
        """Every IP packet on the outside interface is between the client and relay:443 (or a port of its
        hopping range) over proto;
        the rest may only be ARP and neighbour discovery, and the late packets of sessions the client
        already closed: a relay still sending to a probe core that was killed, and the client's ICMP
        "port unreachable" for each. Returns how many of those late ones there were."""
        relays = {r.address for r in self.lab.relays}
        relay_ports = {topo.RELAY_PORT}
        if relay.hop_ports and proto == "udp":
            relay_ports |= set(range(relay.hop_ports[0], relay.hop_ports[1] + 1))
        stray, late = [], 0
        for p in packets:
            if ndp_or_arp(p):
                continue
            if {p.src, p.dst} == {topo.CLIENT4, relay.address} and p.proto == proto and (
                    {p.sport, p.dport} & relay_ports):
                continue
            if (p.src in relays and p.dst == topo.CLIENT4 and p.proto == "udp") or (
                    p.src == topo.CLIENT4 and p.dst in relays and p.proto == "icmp" and "unreachable" in p.line):
                late += 1
                continue
            stray.append(p.line)
        self.assertEqual(stray, [], f"packets outside the tunnel beside {proto} to {relay.address}:443")
        return late

    def world_saw_client(self, since):
        """World log entries (HTTP and DNS) from the client's own addresses after `since` (epoch s)."""
        return [e for kind in ("http", "dns") for e in self.lab.world_log(kind)
                if e["t"] >= since and e["peer"] in (topo.CLIENT4, topo.CLIENT6)]

    # --- connect in each mode -----------------------------------------------------------------------

    def test_each_mode_connects_and_the_world_sees_the_relay(self):
        entry, exit_ = self.ghost_chain("uk-london")
        cases = [
            ("fixed", dict(smart=False, ghost=False, server="uk-london"), "uk-london", "uk-london"),
            # Smart takes the best-ranked relay whatever was chosen before (the probe ranked the fleet).
            ("smart", dict(smart=True, ghost=False, server="uk-london"), "jp-tokyo", "jp-tokyo"),
            ("ghost", dict(smart=False, ghost=True, server="uk-london"), exit_, entry),
        ]
        self.start_client()
        for mode, settings, seen_as, outside in cases:
            with self.subTest(mode):
                world_relay, path_relay = self.lab.relay(seen_as), self.lab.relay(outside)
                mark = self.client.mark()
                done = self.connected(**settings)
                since = time.time()
                with self.lab.capture(f"mode-{mode}") as capture:
                    peer = curl_peer(self.lab)
                self.assertEqual(peer, world_relay.address, f"{mode}: the world saw {peer}")
                # Outside, only the relay the client talks to: in ghost mode the entry, never the exit.
                late = self.assert_only_relay(capture.packets(), path_relay)
                self.assertEqual(self.world_saw_client(since), [])
                # Which location the client holds the tunnel's latency for (reported: in smart mode the
                # chosen location and the one connected can differ).
                pinned = self.client.wait_for("pinned", lambda e: e["server"] and not e["measuring"], timeout=15,
                                              since=mark)
                report(f"connect {mode}", server=settings["server"], world_sees=peer, outside=path_relay.id,
                       connect_ms=done["ms"], late_packets_of_closed_sessions=late,
                       latency_held_for=f"{pinned['server']} {pinned['ms']} ms")
                self.client.disconnect()

    # --- no leak ------------------------------------------------------------------------------------

    def test_nothing_leaks_beside_the_tunnel_with_and_without_the_kill_switch(self):
        self.start_client()
        tokyo = self.lab.relay("jp-tokyo")
        for kill_switch in (False, True):
            with self.subTest(kill_switch=kill_switch):
                self.connected(smart=False, ghost=False, server="jp-tokyo", killSwitch=kill_switch)
                since = time.time()
                with self.lab.capture(f"leak-{kill_switch}") as capture:
                    through = curl_peer(self.lab)
                    v6 = in_netns(self.lab.client_ns, http_get, f"http://[{topo.WORLD6}]/peer", 5.0)
                    v6_name = in_netns(self.lab.client_ns, http_get, "http://v6.zarn.test/peer", 5.0)
                    dns6 = in_netns(self.lab.client_ns, dns_query, topo.DNS6, "world.zarn.test", "A")
                    dns6_aaaa = in_netns(self.lab.client_ns, dns_query, topo.DNS6, "world.zarn.test", "AAAA")
                self.assertEqual(through, tokyo.address)
                # IPv6 to the world fails fast: refused inside the tunnel, never sent outside.
                self.assertIsNone(v6[0], f"an IPv6 request got through: {v6}")
                self.assertLess(v6[2], 2.0, f"the IPv6 request took {v6[2]:.2f} s to fail")
                self.assertIsNone(v6_name[0], f"an IPv6-only name was reached: {v6_name}")
                self.assertLess(v6_name[2], 2.0)
                # A resolver reached over IPv6 is answered by the core (IPv4 addresses only) or fails fast.
                for query in (dns6, dns6_aaaa):
                    self.assertTrue(query["answered"] or query["seconds"] < 2.0, query)
                    self.assertFalse([a for a in query["addresses"] if ":" in a], query)
                self.assert_only_relay(capture.packets(), tokyo)
                self.assertEqual(self.world_saw_client(since), [])
                report("no leak", kill_switch=kill_switch, ipv6_request=f"{v6[1]} after {v6[2]:.3f} s",
                       ipv6_name=f"{v6_name[1]} after {v6_name[2]:.3f} s",
                       dns_over_ipv6=f"answered={dns6['answered']} {dns6['addresses']} in {dns6['seconds']:.3f} s",
                       dns_aaaa_over_ipv6=f"answered={dns6_aaaa['answered']} {dns6_aaaa['addresses']}")
                self.client.disconnect()

    def test_the_capture_sees_a_leak_of_the_ipv4_only_document(self):
        """The negative control: the tunnel document as it was before IPv6 got its own address. Run
        by the same core in the same lab, the capture and the world see the IPv6 request leave."""
        out = subprocess.run([self.zarn_config, "tunnel", "--envelope", self.lab.envelope_path, "--server", "jp-tokyo",
                              "--mode", "fixed", "--secret", "0123456789abcdef"], capture_output=True, text=True,
                             check=True).stdout
        document = json.loads(out)
        tun = document["inbounds"][0]
        tun["address"] = [a for a in tun["address"] if ":" not in a]
        path = self.lab.path("ipv4-only.json")
        with open(path, "w") as f:
            json.dump(document, f)
        since = time.time()
        with self.lab.start_core(path, "ipv4-only"):
            wait_until(lambda: curl_peer(self.lab) == self.lab.relay("jp-tokyo").address, timeout=15,
                       what="the IPv4-only tunnel to carry IPv4")
            with self.lab.capture("negative-control") as capture:
                v6 = in_netns(self.lab.client_ns, http_get, f"http://[{topo.WORLD6}]/peer", 5.0)
        self.assertEqual(v6[0], topo.CLIENT6, f"the IPv6 request did not leave directly: {v6}")
        leaked = [p for p in capture.packets() if p.src == topo.CLIENT6 and p.dst == topo.WORLD6 and p.dport == 80]
        self.assertTrue(leaked, "the capture did not see the IPv6 request outside the tunnel")
        self.assertTrue(self.world_saw_client(since))
        report("negative control", ipv6_request_seen_outside=len(leaked))

    # --- failover -------------------------------------------------------------------------------------

    def test_failover_lands_on_the_next_candidate(self):
        first = self.lab.relays[0].id
        cases = [
            # The first candidate's port closed (refused). A client that has measured nothing yet takes
            # the catalogue's first relay in smart mode; then the next in the smart order.
            ("port closed", "smart", first, (first, "udp", "reject"), None),
            # UDP dropped to a relay: its REALITY twin, over TCP to the same address.
            ("udp blocked", "fixed", "jp-tokyo", ("jp-tokyo", "udp", "drop"), "jp-tokyo-tcp"),
        ]
        for name, mode, server, block, expected in cases:
            with self.subTest(name):
                self.start_client(probe=False)
                order = self.order(mode, server)
                self.assertEqual(order[0], server)
                if expected is None:
                    expected = order[1]
                self.assertEqual(order.index(expected), 1, f"{expected} is not second in {order}")
                landed = self.lab.relay(expected.removesuffix("-tcp"))
                self.lab.block(block[0], block[1], action=block[2])
                try:
                    mark = self.client.mark()
                    done = self.connected(smart=mode == "smart", ghost=False, server=server)
                    attempts = [e for e in self.client.events_of("status", mark)
                                if e["phase"] == "connecting" and e.get("stage") == "handshake"]
                    with self.lab.capture(f"failover-{mode}") as capture:
                        peer = curl_peer(self.lab)
                    self.assertEqual(peer, landed.address)
                    self.assert_only_relay(capture.packets(), landed, "tcp" if expected.endswith("-tcp") else "udp")
                    self.assertEqual(len(attempts), 2, f"core starts: {attempts}")
                    report(f"failover {name}", order=order, landed=expected, connect_ms=done["ms"])
                finally:
                    self.client.close()
                    self.lab.unblock(block[0])

    # --- smart choice ---------------------------------------------------------------------------------

    def test_smart_ranks_by_delay_picks_the_fastest_and_shows_its_delay(self):
        self.start_client(probe=False)
        self.client.send("probe")
        pings = self.client.wait_for("pings", timeout=60)
        measured = pings["pings"]
        by_delay = sorted(self.lab.relays, key=lambda r: r.delay_ms)
        self.assertEqual(sorted(measured, key=measured.get), [r.id for r in by_delay], measured)
        # The core's delay test is a TLS handshake and a request through the relay: two round trips.
        rtt = {r.id: self.lab.state["relays"][r.id]["ping_ms"] for r in self.lab.relays}
        report("probe", pings=measured, two_round_trips={k: round(2 * v, 1) for k, v in rtt.items()},
               probe_ms=pings["ms"])

        check_cost = self.direct_check_ms()

        self.client.send("smart")
        ranked = self.client.wait_for("smart")["ranked"]
        fastest = by_delay[0]
        self.assertEqual(ranked[0]["id"], fastest.id)
        done = self.connected(smart=True, ghost=False)
        self.assertEqual(curl_peer(self.lab), fastest.address)
        pinned = self.client.wait_for("pinned", lambda e: e["server"] == fastest.id and not e["measuring"],
                                      timeout=15)
        # What that relay's delay is: two of its round trips, plus what the check costs where distance
        # costs nothing (the same check made directly from the client).
        expected = 2 * rtt[fastest.id] + check_cost
        report("smart", connected_to=fastest.id, pinned_ms=pinned["ms"], expected_ms=round(expected, 1),
               two_round_trips_ms=round(2 * rtt[fastest.id], 1), check_without_distance_ms=check_cost,
               connect_ms=done["ms"])
        self.assertLessEqual(abs(pinned["ms"] - expected), 0.25 * expected,
                             f"pinned {pinned['ms']} ms for a relay whose delay is {expected:.1f} ms")

    # In smart mode the best-ranked relay is not the one chosen before: the latency measured through the
    # tunnel belongs to the relay it goes through, never to the selection.
    def test_the_latency_is_held_for_the_relay_the_tunnel_goes_through(self):
        self.start_client()
        self.connected(smart=True, ghost=False, server="uk-london")
        fastest = min(self.lab.relays, key=lambda r: r.delay_ms)
        self.assertEqual(curl_peer(self.lab), fastest.address)
        pinned = self.client.wait_for("pinned", lambda e: e["server"] and not e["measuring"], timeout=15)
        report("latency held for", connected_to=fastest.id, held_for=pinned["server"], ms=pinned["ms"])
        self.assertEqual(pinned["server"], fastest.id)

    def direct_check_ms(self):
        """The core's delay check made directly (its "direct" outbound) from the client to the world: the
        check's own cost, TLS and the request, without a relay's distance. The fastest of five."""
        out = subprocess.run([self.zarn_config, "probe", "--envelope", self.lab.envelope_path, "--port", "41999",
                              "--secret", "0123456789abcdef"], capture_output=True, text=True, check=True).stdout
        path = self.lab.path("direct-check.json")
        with open(path, "w") as f:
            f.write(out)
        url = urllib.parse.quote(f"https://{CHECK_HOST}/generate_204", safe="")
        with self.lab.start_core(path, "direct-check") as core:
            delays = []
            for _ in range(5):
                status, answer = core.api(f"/proxies/direct/delay?timeout=2000&url={url}")
                self.assertEqual(status, 200, answer)
                delays.append(answer["delay"])
        return min(delays)

    # --- traffic figures --------------------------------------------------------------------------------

    def test_the_traffic_figures_are_the_bytes_that_went_through(self):
        self.start_client()
        self.connected(smart=False, ghost=False, server="jp-tokyo")
        # The connect's own delay checks are over once the latency is shown.
        self.client.wait_for("traffic", lambda e: e["latencyMs"] > 0, timeout=15)
        before = self._settled_down_bytes()
        size = 20_000_000
        started = time.monotonic()
        answer = self.lab.curl(f"http://{topo.WORLD4}/bytes/{size}", "-o", "/dev/null", "-w", "%{size_download}",
                               timeout=120)
        seconds = time.monotonic() - started
        self.assertEqual(answer.stdout, str(size), answer.stderr)
        after = self._settled_down_bytes()
        counted = after - before
        report("traffic", downloaded=size, counted=counted, ratio=round(counted / size, 4),
               seconds=round(seconds, 2), mbit_s=round(size * 8 / seconds / 1e6, 1))
        self.assertLessEqual(abs(counted - size), 0.05 * size)

    def _settled_down_bytes(self):
        """The client's download total once two figures in a row agree (the core's feed is per second)."""
        last = None
        while True:
            figure = self.client.wait_for("traffic", timeout=10)["downBytes"]
            if figure == last:
                return figure
            last = figure

    # --- China-direct -----------------------------------------------------------------------------------

    def test_china_direct_sends_the_rule_sets_addresses_direct_and_the_rest_through_the_relay(self):
        self.start_client()
        london = self.lab.relay("uk-london")
        self.connected(smart=False, ghost=False, server="uk-london", chinaDirect=True)
        since = time.time()
        cases = [
            ("an address in geoip-cn", f"http://{topo.CN_WEB4}/peer", topo.CLIENT4),
            ("a name in geosite-cn", "http://cn.zarn.test/peer", topo.CLIENT4),
            ("a name under a geosite-cn suffix", "http://www.cnlab.test/peer", topo.CLIENT4),
            ("any other name", "http://world.zarn.test/peer", london.address),
            ("any other address", WORLD_PEER, london.address),
        ]
        for name, url, seen_as in cases:
            with self.subTest(name):
                self.assertEqual(curl_peer(self.lab, url), seen_as)
        # Names are resolved where they will be used: geosite-cn's by the local resolver, directly;
        # the rest by the remote one, through the relay.
        asked = {(e["name"], e["peer"], e["local"]) for e in self.lab.world_log("dns") if e["t"] >= since}
        self.assertIn(("cn.zarn.test", topo.CLIENT4, topo.DNS_LOCAL4), asked)
        self.assertIn(("world.zarn.test", london.address, topo.DNS_REMOTE4), asked)
        self.assertNotIn("world.zarn.test", {n for n, peer, _ in asked if peer == topo.CLIENT4})
        report("china-direct", dns=sorted(asked))

    # --- faults, measured ------------------------------------------------------------------------------

    def test_fault_the_core_is_killed(self):
        """How long until the client shows that the core died and is being started again, and what
        leaves the client meanwhile (measured; without the kill switch traffic may go direct until the
        tunnel is back, with it nothing may)."""
        self.start_client()
        tokyo = self.lab.relay("jp-tokyo")
        for kill_switch in (False, True):
            with self.subTest(kill_switch=kill_switch):
                self.connected(smart=False, ghost=False, server="jp-tokyo", killSwitch=kill_switch)
                mark = self.client.mark()
                with self.lab.capture(f"kill-{kill_switch}") as capture, \
                        RequestLoop(self.lab.client_ns, WORLD_PEER, 0.1, 0.5) as loop:
                    time.sleep(0.5)  # requests through the tunnel before the kill, as a baseline
                    killed_at = time.monotonic()
                    self.client.kill_core()
                    shown = self.client.wait_for("status", lambda e: e["phase"] != "connected", timeout=30,
                                                 since=mark)
                    shown_at = shown["mono"]
                    time.sleep(2.0)  # and two seconds after it
                after = [r for r in loop.records if r[0] >= killed_at]
                direct = sum(1 for r in after if r[1] == topo.CLIENT4)
                via = sum(1 for r in after if r[1] == tokyo.address)
                failed = sum(1 for r in after if r[1] is None)
                outside = [p for p in capture.packets() if p.time >= _wall(killed_at) and not ndp_or_arp(p)
                           and p.src == topo.CLIENT4 and p.dst != tokyo.address and not _late(p)]
                before_shown = [p for p in outside if p.time < _wall(shown_at)]
                report("fault core killed", kill_switch=kill_switch, shown=f"{shown['phase']}/{shown.get('code')}",
                       shown_after_ms=round((shown_at - killed_at) * 1000),
                       requests_in_two_seconds_after=len(after), answered_direct=direct, answered_via_relay=via,
                       failed=failed, packets_outside_before_shown=len(before_shown),
                       packets_outside_after_shown=len(outside) - len(before_shown),
                       first_outside=outside[0].line if outside else None)
                self.assertEqual((shown["phase"], shown.get("stage")), ("connecting", "reconnecting"))
                if kill_switch:
                    self.assertEqual(outside, [])
                    self.assertEqual(direct, 0)
                self.client.disconnect()
                _flush_routing_rules(self.lab.client_ns)

    def test_fault_the_relay_goes_silent(self):
        """Measured, not held: a relay that stops answering while connected."""
        self.start_client()
        london = self.lab.relay("uk-london")
        self.connected(smart=False, ghost=False, server="uk-london")
        mark = self.client.mark()
        watch = 20.0
        with self.lab.capture("silent") as capture, RequestLoop(self.lab.client_ns, WORLD_PEER, 0.5, 2.0) as loop:
            time.sleep(0.5)
            silenced_at = time.monotonic()
            self.lab.block(london.id, "udp")
            try:
                shown = self.client.wait_for("status", lambda e: e["phase"] != "connected", timeout=watch,
                                             since=mark)
            except Exception:
                shown = None
        after = [r for r in loop.records if r[0] >= silenced_at]
        outside = [p for p in capture.packets() if p.time >= _wall(silenced_at) and not ndp_or_arp(p)
                   and p.src == topo.CLIENT4 and p.dst != london.address]
        report("fault relay silent", shown=f"{shown['phase']}/{shown.get('code')}" if shown else f"nothing in {watch} s",
               shown_after_ms=round((shown["mono"] - silenced_at) * 1000) if shown else None,
               requests_after=len(after), answered=sum(1 for r in after if r[1]),
               answered_direct=sum(1 for r in after if r[1] == topo.CLIENT4),
               packets_outside_the_tunnel=len(outside))
        # Whatever the client showed, nothing went around the tunnel.
        self.assertEqual(outside, [])


def _late(packet):
    """The client's ICMP "port unreachable" for a relay still sending to a session it closed."""
    return packet.proto == "icmp" and "unreachable" in packet.line


def _wall(monotonic):
    """A monotonic time as wall-clock seconds (captures are stamped with the wall clock)."""
    return time.time() - (time.monotonic() - monotonic)


def _flush_routing_rules(ns):
    """Removes every policy routing rule but the kernel's own three, in both families."""
    for family in ("-4", "-6"):
        for line in ns_run(ns, ["ip", family, "rule", "show"], check=False).splitlines():
            priority = line.split(":", 1)[0].strip()
            if priority.isdigit() and int(priority) not in (0, 32766, 32767):
                # One rule per line, so one deletion per line (several may share a priority).
                ns_run(ns, ["ip", family, "rule", "del", "priority", priority], check=False)


if __name__ == "__main__":
    if os.environ.get("ZARN_LAB_REPORT"):
        open(os.environ["ZARN_LAB_REPORT"], "w").close()
    run_tests("network namespaces, veth pairs, nftables", ("ZARN_DEVBACKEND", "ZARN_LAB_CLIENT", "ZARN_CONFIG"))
