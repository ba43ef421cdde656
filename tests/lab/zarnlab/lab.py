"""The network lab: namespaces, links, the world's servers, real sing-box relays, the local backend
serving them, and the helpers a test needs to run the client's core inside it and see where packets
went. See topology.py for the picture.

    with Lab(core="/path/to/sing-box", devbackend="/path/to/zarn-devbackend") as lab:
        lab.curl("http://198.51.100.80/peer")

Root only. Every namespace is named zl-TAG-ROLE; a lab owned by a process that is gone (a killed test)
or a manual lab being brought up again is swept away before a new one starts.
"""

import json
import os
import re
import secrets
import shutil
import subprocess
import urllib.error
import urllib.request

from . import topology as topo
from .capture import Capture
from .netns import (LabError, in_netns, listening, ns_argv, ns_run, process_start_time, run, start,
                    stop_process, wait_until)

RUN_ROOT = "/run/zarn-lab"
NS_PREFIX = "zl-"
MANUAL_TAG = "man"
PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
RULE_SET_SOURCES = os.path.join(PACKAGE_DIR, "..", "..", "..", "tools", "rule-sets")

_READY_TIMEOUT = 20
# Where the router's sign-in page listens (see portal()).
PORTAL_PORT = 8080


def require_root():
    if os.geteuid() != 0:
        raise LabError("the lab needs root: it creates network namespaces, veth pairs and nftables rules")


def namespace_names():
    return [line.split()[0] for line in run(["ip", "netns", "list"]).splitlines() if line.strip()]


class Lab:
    """One lab. up() builds it, down() takes it apart (also on any failure of up()). As a context
    manager it is up inside the block and down after it, whatever happens."""

    def __init__(self, core, devbackend, *, tag=None, relays=topo.DEFAULT_RELAYS, manual=False,
                 keep_files=False):
        self.core = os.path.abspath(core)
        self.devbackend = os.path.abspath(devbackend)
        self.manual = manual
        self.tag = MANUAL_TAG if manual else (tag or secrets.token_hex(3))
        self.relays = tuple(relays)
        self.keep_files = keep_files
        self.dir = os.path.join(RUN_ROOT, self.tag)
        self.state = None
        self._children = []  # our Popen objects, reaped at down()

    # --- names and paths --------------------------------------------------------------------------

    def ns(self, role):
        """The namespace of a role: "client", "world", "net", "dly" or a relay's id or short name."""
        for relay in self.relays:
            if role in (relay.id, relay.short):
                role = relay.short
        return f"{NS_PREFIX}{self.tag}-{role}"

    @property
    def client_ns(self):
        return self.ns(topo.CLIENT)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def relay(self, relay_id):
        for relay in self.relays:
            if relay.id == relay_id:
                return relay
        raise KeyError(relay_id)

    @property
    def envelope_path(self):
        return self.path("envelope.json")

    @property
    def rule_set_dir(self):
        """Holds geoip-cn.srs and geosite-cn.srs: the folder to give zarn-config as --exe-dir."""
        return self.path("rule-sets")

    # --- life cycle -------------------------------------------------------------------------------

    def __enter__(self):
        self.up()
        return self

    def __exit__(self, *_):
        self.down()

    def up(self):
        require_root()
        for tool in ("ip", "tc", "nft", "ethtool", "ss", "openssl", "tcpdump", "curl"):
            if not shutil.which(tool):
                raise LabError(f"{tool} is missing (scripts/setup-deps.sh installs it)")
        for binary in (self.core, self.devbackend):
            if not os.access(binary, os.X_OK):
                raise LabError(f"{binary} is not an executable")
        sweep(keep=None if self.manual else self.tag)
        if self.manual:
            _teardown_tag(MANUAL_TAG)
        try:
            self._build()
        except BaseException:
            self.down()
            raise
        return self

    def down(self):
        state = self.state or _read_state(self.tag) or {}
        for process in reversed(state.get("processes", [])):
            stop_process(process["pid"], process["started"])
        _teardown_tag(self.tag, keep_files=self.keep_files)
        for child in self._children:
            child.poll()
        self._children = []
        self.state = None

    # --- building ---------------------------------------------------------------------------------

    def _build(self):
        os.makedirs(RUN_ROOT, mode=0o700, exist_ok=True)
        if os.path.exists(self.dir):
            shutil.rmtree(self.dir)
        os.makedirs(self.dir, mode=0o700)
        self.state = {
            "tag": self.tag,
            "manual": self.manual,
            # A test's lab is swept once its owner is gone; a manual one only by lab.sh.
            "owner": None if self.manual else {"pid": os.getpid(), "started": process_start_time(os.getpid())},
            "core": self.core,
            "devbackend": self.devbackend,
            "processes": [],
            "relays": {},
        }
        self._save()
        self._namespaces()
        self._links()
        self._certificates()
        self._world()
        for relay in self.relays:
            self._relay(relay)
        self._delay_lines()
        self._rule_sets()
        self._backend()
        self._measure()
        self._save()

    def _save(self):
        with open(self.path("state.json"), "w") as state_file:
            json.dump(self.state, state_file, indent=2)

    def _roles(self):
        roles = [topo.ROUTER, topo.WORLD, topo.CLIENT]
        if any(relay.delay_ms for relay in self.relays):
            roles.append(topo.DELAY)
        return roles + [relay.short for relay in self.relays]

    def _namespaces(self):
        for role in self._roles():
            ns = self.ns(role)
            run(["ip", "netns", "add", ns])
            # Every name lookup made through `ip netns exec` goes to the world's resolver.
            netns_etc = f"/etc/netns/{ns}"
            os.makedirs(netns_etc, exist_ok=True)
            with open(f"{netns_etc}/resolv.conf", "w") as resolv:
                resolv.write(f"nameserver {topo.DNS_LOCAL4}\n")
            ns_run(ns, ["ip", "link", "set", "lo", "up"])
            # IPv6 addresses usable at once, without duplicate-address detection's wait.
            for key in ("all", "default"):
                ns_run(ns, ["sysctl", "-qw", f"net.ipv6.conf.{key}.accept_dad=0"])
        router = self.ns(topo.ROUTER)
        ns_run(router, ["sysctl", "-qw", "net.ipv4.ip_forward=1"])
        ns_run(router, ["sysctl", "-qw", "net.ipv6.conf.all.forwarding=1"])

    def _veth(self, ns_a, if_a, ns_b, if_b):
        run(["ip", "-n", ns_a, "link", "add", "name", if_a, "type", "veth", "peer", "name", if_b,
             "netns", ns_b])

    def _address(self, ns, iface, *cidrs):
        for cidr in cidrs:
            ns_run(ns, ["ip", "addr", "add", cidr, "dev", iface] + (["nodad"] if ":" in cidr else []))
        ns_run(ns, ["ip", "link", "set", iface, "up"])

    def _links(self):
        router, world, client = self.ns(topo.ROUTER), self.ns(topo.WORLD), self.ns(topo.CLIENT)

        self._veth(client, topo.CLIENT_IFACE, router, "to-client")
        self._address(client, topo.CLIENT_IFACE, f"{topo.CLIENT4}/24", f"{topo.CLIENT6}/64")
        self._address(router, "to-client", f"{topo.CLIENT_GW4}/24", f"{topo.CLIENT_GW6}/64")
        ns_run(client, ["ip", "route", "add", "default", "via", topo.CLIENT_GW4])
        ns_run(client, ["ip", "-6", "route", "add", "default", "via", topo.CLIENT_GW6])
        # Only what the client sends shows on its outside interface: no router solicitations.
        ns_run(client, ["sysctl", "-qw", f"net.ipv6.conf.{topo.CLIENT_IFACE}.router_solicitations=0"])

        self._veth(world, "eth0", router, "to-world")
        self._address(world, "eth0", f"{topo.WORLD4}/24", f"{topo.WORLD6}/64",
                      *[f"{a}/32" for a in topo.WORLD_EXTRA4], *[f"{a}/128" for a in topo.WORLD_EXTRA6])
        self._address(router, "to-world", f"{topo.WORLD_GW4}/24", f"{topo.WORLD_GW6}/64")
        ns_run(world, ["ip", "route", "add", "default", "via", topo.WORLD_GW4])
        ns_run(world, ["ip", "-6", "route", "add", "default", "via", topo.WORLD_GW6])
        for address in topo.WORLD_EXTRA4:
            ns_run(router, ["ip", "route", "add", f"{address}/32", "via", topo.WORLD4])
        for address in topo.WORLD_EXTRA6:
            ns_run(router, ["ip", "-6", "route", "add", f"{address}/128", "via", topo.WORLD6])

        delay_ns = self.ns(topo.DELAY)
        for relay in self.relays:
            relay_ns = self.ns(relay.short)
            # Relays speak IPv4 only: a name's AAAA answer fails at once instead of waiting.
            ns_run(relay_ns, ["sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"])
            ns_run(relay_ns, ["sysctl", "-qw", "net.ipv6.conf.default.disable_ipv6=1"])
            router_if = f"to-{relay.short}"
            if relay.delay_ms:
                line_relay, line_router = f"{relay.short}-r", f"{relay.short}-n"
                self._veth(relay_ns, "eth0", delay_ns, line_relay)
                self._veth(router, router_if, delay_ns, line_router)
                for iface in (line_relay, line_router):
                    ns_run(delay_ns, ["sysctl", "-qw", f"net.ipv6.conf.{iface}.disable_ipv6=1"])
                    ns_run(delay_ns, ["ip", "link", "set", iface, "up"])
                # The delay line copies whole frames: checksums and segments must be complete.
                for ns, iface in ((relay_ns, "eth0"), (router, router_if), (delay_ns, line_relay),
                                  (delay_ns, line_router)):
                    ns_run(ns, ["ethtool", "-K", iface, "tx", "off", "tso", "off", "gso", "off",
                                "gro", "off"], check=False)
            else:
                self._veth(relay_ns, "eth0", router, router_if)
            self._address(relay_ns, "eth0", f"{relay.address}/24")
            self._address(router, router_if, f"{relay.gateway}/24")
            ns_run(relay_ns, ["ip", "route", "add", "default", "via", relay.gateway])

    @property
    def ca_bundle(self):
        """The system's certificate authorities plus the lab's own. Programs started through
        `ip netns exec` in the client namespace find it as /etc/ssl/certs/ca-certificates.crt; give it as
        SSL_CERT_FILE to a program that enters the namespace otherwise."""
        return self.path("certs", "ca-bundle.crt")

    def _certificates(self):
        certs = self.path("certs")
        os.makedirs(certs, mode=0o700)
        key_options = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        # Self-signed: the relays' certificates (the catalogue marks them insecure) and the REALITY
        # handshake target's.
        for name in (topo.RELAY_SNI, topo.REALITY_SNI):
            run(["openssl", "req", "-x509", *key_options, "-days", "2", "-subj", f"/CN={name}",
                 "-addext", f"subjectAltName=DNS:{name}",
                 "-keyout", f"{certs}/{name}.key", "-out", f"{certs}/{name}.pem"])
        # The world's HTTPS certificate, from a lab authority the client trusts: the core's delay test
        # goes to an HTTPS address and checks its certificate.
        run(["openssl", "req", "-x509", *key_options, "-days", "2", "-subj", "/CN=Zarn lab authority",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
             "-keyout", f"{certs}/ca.key", "-out", f"{certs}/ca.pem"])
        names = ",".join([f"DNS:{n}" for n in topo.WORLD_TLS_NAMES] + [f"IP:{topo.WORLD4}", f"IP:{topo.WORLD6}"])
        run(["openssl", "req", *key_options, "-subj", f"/CN={topo.WORLD_TLS_NAMES[0]}",
             "-keyout", f"{certs}/world.key", "-out", f"{certs}/world.csr"])
        with open(f"{certs}/world.ext", "w") as ext:
            ext.write(f"subjectAltName={names}\nextendedKeyUsage=serverAuth\n")
        run(["openssl", "x509", "-req", "-in", f"{certs}/world.csr", "-CA", f"{certs}/ca.pem",
             "-CAkey", f"{certs}/ca.key", "-CAcreateserial", "-days", "2", "-extfile", f"{certs}/world.ext",
             "-out", f"{certs}/world.pem"])
        system_bundle = "/etc/ssl/certs/ca-certificates.crt"
        with open(self.ca_bundle, "w") as bundle:
            bundle.write(_read(system_bundle) + _read(f"{certs}/ca.pem"))
        # The client namespace's own /etc/ssl: the machine's, with the lab authority added.
        client_ssl = f"/etc/netns/{self.client_ns}/ssl"
        if os.path.isdir("/etc/ssl"):
            shutil.copytree("/etc/ssl", client_ssl, symlinks=True)
        os.makedirs(f"{client_ssl}/certs", exist_ok=True)
        bundle_copy = f"{client_ssl}/certs/ca-certificates.crt"
        if os.path.lexists(bundle_copy):
            os.remove(bundle_copy)
        shutil.copyfile(self.ca_bundle, bundle_copy)

    def _python(self, ns, module, args, log_name, ready_text):
        env = dict(os.environ, PYTHONPATH=os.path.dirname(PACKAGE_DIR), PYTHONUNBUFFERED="1")
        log = self.path(log_name)
        process = self._start(ns, ["/usr/bin/python3", "-m", f"zarnlab.{module}", *args], log, env=env)
        wait_until(lambda: self._alive_and_saying(process, log, ready_text), timeout=_READY_TIMEOUT,
                   what=f"{module} in {ns}")
        return process

    def _forget(self, pid):
        """Drops a process that was ended on purpose from the record."""
        self.state["processes"] = [p for p in self.state["processes"] if p["pid"] != pid]
        self._save()

    def _alive_and_saying(self, process, log, text):
        if process.poll() is not None:
            raise LabError(f"{process.args[4:]} ended ({process.returncode}): {_tail(log)}")
        return text in _read(log)

    def spawn(self, ns, argv, log, env=None, pipes=False):
        """Starts argv in namespace ns as one of the lab's processes: it ends with the lab (and with
        its owner). With pipes, the caller holds its stdin and stdout."""
        return self._start(ns, argv, log, env=env, pipes=pipes)

    def _start(self, ns, argv, log, env=None, pipes=False):
        process = start(ns, argv, log_path=log, env=env, tie_to_owner=not self.manual, pipes=pipes)
        self._children.append(process)
        self.state["processes"].append({"pid": process.pid, "started": process_start_time(process.pid),
                                        "ns": ns, "argv": argv[:3], "log": log})
        self._save()
        return process

    def _world(self):
        os.makedirs(self.path("world"))
        zone = self.path("world", "zone.json")
        with open(zone, "w") as zone_file:
            json.dump(topo.ZONE, zone_file, indent=2)
        self._python(self.ns(topo.WORLD), "world",
                     ["--http-log", self.path("world", "http.log"), "--dns-log", self.path("world", "dns.log"),
                      "--zone", zone, "--cert", self.path("certs", "world.pem"),
                      "--key", self.path("certs", "world.key")], "world/server.log", "world serving")

    def _relay(self, relay):
        ns = self.ns(relay.short)
        folder = self.path("relays", relay.id)
        os.makedirs(folder, mode=0o700)
        secret = {"password": secrets.token_urlsafe(12)}
        inbounds = [{
            "type": "hysteria2",
            "tag": "hysteria2-in",
            "listen": relay.address,
            "listen_port": topo.RELAY_PORT,
            "users": [{"name": "lab", "password": secret["password"]}],
            "tls": {
                "enabled": True,
                "server_name": topo.RELAY_SNI,
                "alpn": ["h3"],
                "certificate_path": self.path("certs", f"{topo.RELAY_SNI}.pem"),
                "key_path": self.path("certs", f"{topo.RELAY_SNI}.key"),
            },
        }]
        if relay.obfs:
            secret["obfsPassword"] = secrets.token_urlsafe(12)
            inbounds[0]["obfs"] = {"type": "salamander", "password": secret["obfsPassword"]}
        if relay.hop_ports:
            first, last = relay.hop_ports
            _nft(ns, f"""table inet zarnlab_hop {{
                chain prerouting {{
                    type nat hook prerouting priority dstnat; policy accept;
                    iifname "eth0" udp dport {first}-{last} redirect to :{topo.RELAY_PORT}
                }}
            }}""")
        if relay.reality_twin:
            keys = run([self.core, "generate", "reality-keypair"])
            secret["privateKey"] = re.search(r"PrivateKey:\s*(\S+)", keys).group(1)
            secret["publicKey"] = re.search(r"PublicKey:\s*(\S+)", keys).group(1)
            secret["shortId"] = run([self.core, "generate", "rand", "--hex", "8"]).strip()
            secret["uuid"] = run([self.core, "generate", "uuid"]).strip()
            inbounds.append({
                "type": "vless",
                "tag": "reality-in",
                "listen": relay.address,
                "listen_port": topo.RELAY_PORT,
                "users": [{"name": "lab", "uuid": secret["uuid"], "flow": "xtls-rprx-vision"}],
                "tls": {
                    "enabled": True,
                    "server_name": topo.REALITY_SNI,
                    "reality": {
                        "enabled": True,
                        "handshake": {"server": "127.0.0.1", "server_port": topo.REALITY_TARGET_PORT},
                        "private_key": secret["privateKey"],
                        "short_id": [secret["shortId"]],
                    },
                },
            })
            self._python(ns, "tls_target",
                         ["--listen", "127.0.0.1", "--port", str(topo.REALITY_TARGET_PORT),
                          "--cert", self.path("certs", f"{topo.REALITY_SNI}.pem"),
                          "--key", self.path("certs", f"{topo.REALITY_SNI}.key"),
                          "--log", os.path.join(folder, "tls-target.log")],
                         f"relays/{relay.id}/tls-target.out", "tls target serving")
        document = {
            "log": {"level": "info", "timestamp": True},
            "inbounds": inbounds,
            "outbounds": [{"type": "direct", "tag": "direct"}],
        }
        config = os.path.join(folder, "config.json")
        with open(config, "w") as config_file:
            json.dump(document, config_file, indent=2)
        log = os.path.join(folder, "sing-box.log")
        process = self._start(ns, [self.core, "run", "-c", config, "-D", folder], log)

        def ready():
            if process.poll() is not None:
                raise LabError(f"the relay {relay.id} ended ({process.returncode}): {_tail(log)}")
            return listening(ns, "udp", topo.RELAY_PORT, relay.address) and (
                not relay.reality_twin or listening(ns, "tcp", topo.RELAY_PORT, relay.address))

        wait_until(ready, timeout=_READY_TIMEOUT, what=f"the relay {relay.id}")
        self.state["relays"][relay.id] = {"ns": ns, "address": relay.address, "delay_ms": relay.delay_ms,
                                          "secret": secret, "log": log}

    def _delay_lines(self):
        peers = ["--peer", topo.CLIENT4, "--peer", topo.CLIENT6]
        for relay in self.relays:
            if not relay.delay_ms:
                continue
            self._python(self.ns(topo.DELAY), "delay_line",
                         ["--ports", f"{relay.short}-r", f"{relay.short}-n",
                          "--one-way-ms", str(relay.delay_ms / 2), *peers],
                         f"relays/{relay.id}/delay-line.log", "delay line running")

    def _rule_sets(self):
        os.makedirs(self.rule_set_dir)
        for name in ("geoip-cn", "geosite-cn"):
            run([self.core, "rule-set", "compile", "--output", os.path.join(self.rule_set_dir, f"{name}.srs"),
                 os.path.join(RULE_SET_SOURCES, f"{name}.json")])

    def fleet(self):
        """The relays in the catalogue's "servers" form, with their real addresses and credentials."""
        servers = []
        for relay in self.relays:
            secret = self.state["relays"][relay.id]["secret"]
            endpoint = {"host": relay.address, "port": topo.RELAY_PORT, "protocol": "hysteria2",
                        "password": secret["password"]}
            if relay.obfs:
                endpoint.update(obfs="salamander", obfsPassword=secret["obfsPassword"])
            if relay.hop_ports:
                endpoint["hopPorts"] = f"{relay.hop_ports[0]}:{relay.hop_ports[1]}"
            endpoint.update(insecure=True, sni=topo.RELAY_SNI)
            servers.append({"id": relay.id, "city": relay.city, "cc": relay.cc, "speed": relay.speed,
                            "role": "egress", "premium": False, "protocols": ["hysteria2"],
                            "endpoint": endpoint})
            if relay.reality_twin:
                servers.append({"baseId": relay.id, "endpoint": {
                    "host": relay.address, "port": topo.RELAY_PORT, "protocol": "reality",
                    "uuid": secret["uuid"], "publicKey": secret["publicKey"], "shortId": secret["shortId"],
                    "flow": "xtls-rprx-vision", "sni": topo.REALITY_SNI}})
        return servers

    def _backend(self):
        folder = self.path("backend")
        os.makedirs(folder, mode=0o700)
        fleet_file = os.path.join(folder, "fleet.json")
        with open(fleet_file, "w") as out:
            json.dump(self.fleet(), out, indent=2)
        password = secrets.token_urlsafe(12)
        env = dict(os.environ, ZARN_DEVBACKEND_DEMO_PASSWORD=password)
        log = os.path.join(folder, "backend.log")
        argv = [self.devbackend, "--state", os.path.join(folder, "state.json"), "--port", "0",
                "--fleet-file", fleet_file, "--pbkdf2-iterations", "1000"]
        process = self._start(self.client_ns, argv, log, env=env)

        def port():
            if process.poll() is not None:
                raise LabError(f"the local backend ended ({process.returncode}): {_tail(log)}")
            # Its first line on stdout is the port, alone.
            match = re.search(r"^(\d+)$", _read(log), re.MULTILINE)
            return match and int(match.group(1))

        backend_port = wait_until(port, timeout=_READY_TIMEOUT, what="the local backend's port")
        url = f"http://127.0.0.1:{backend_port}"
        self.state["backend"] = {"url": url, "email": "demo@zarn.test", "password": password, "log": log,
                                 "fleet_file": fleet_file}
        token = self.backend_call("/v1/auth/login", {"identifier": "demo@zarn.test", "password": password})["token"]
        envelope = self.backend_call("/v1/config", token=token)
        with open(self.envelope_path, "w") as out:
            json.dump(envelope, out, indent=2)

    def backend_call(self, path, body=None, token=None):
        """A request to the local backend from inside the client namespace; the decoded answer."""
        request = urllib.request.Request(self.state["backend"]["url"] + path,
                                         data=None if body is None else json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        if token:
            request.add_header("Authorization", f"Bearer {token}")

        def call():
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
            with opener.open(request, timeout=10) as answer:
                return json.load(answer)

        return in_netns(self.client_ns, call)

    def _measure(self):
        """Round trips from the client to the world and each relay, straight (no tunnel): the lab works,
        and the delay lines add what they should."""
        answer = self.curl(f"http://{topo.WORLD4}/peer").stdout.strip()
        if answer != topo.CLIENT4:
            raise LabError(f"the world saw the client as {answer!r}, not {topo.CLIENT4}")
        for relay in self.relays:
            # The fastest of a few: what the delay line adds, without what a busy machine adds to some.
            rtt = self.ping(relay.address, count=5, statistic="min")
            self.state["relays"][relay.id]["ping_ms"] = rtt
            if rtt is None or not relay.delay_ms * 0.9 <= rtt <= relay.delay_ms * 1.5 + 5:
                raise LabError(f"ping to {relay.id} took {rtt} ms; its delay line should make it "
                               f"{relay.delay_ms} ms")

    # --- tools for tests --------------------------------------------------------------------------

    def ping(self, address, count=3, statistic="avg"):
        """The round trip in ms from the client to address ("avg", "min" or "max" of `count`), or None
        when nothing answered."""
        out = ns_run(self.client_ns, ["ping", "-c", str(count), "-i", "0.2", "-W", "2", "-q", address],
                     check=False)
        match = re.search(r"= ([\d.]+)/([\d.]+)/([\d.]+)/", out)
        return float(match.group({"min": 1, "avg": 2, "max": 3}[statistic])) if match else None

    def curl(self, url, *args, ns=None, timeout=10):
        """curl in the client namespace (or ns): a CompletedProcess, stdout the body."""
        argv = ["curl", "--silent", "--show-error", "--max-time", str(timeout), "--noproxy", "*",
                *args, url]
        return subprocess.run(ns_argv(ns or self.client_ns, argv), capture_output=True, text=True)

    def capture(self, name="outside", bpf_filter=None):
        """A capture on the client's outside interface (not started: use it as a context manager)."""
        return Capture(self.client_ns, topo.CLIENT_IFACE, self.path(f"{name}.pcap"), bpf_filter)

    def world_log(self, kind="http"):
        """The world's log entries ("http" or "dns"), oldest first."""
        return _json_lines(self.path("world", f"{kind}.log"))

    def block(self, relay_id, proto, ports=None, action="drop"):
        """Drops (or rejects) proto ("udp", "tcp") to the relay's ports, at the relay: a closed port,
        blocked UDP, a relay gone silent. unblock() lifts every block of that relay."""
        relay = self.relay(relay_id)
        if ports is None:
            ports = [str(topo.RELAY_PORT)]
            if relay.hop_ports and proto == "udp":
                ports.append(f"{relay.hop_ports[0]}-{relay.hop_ports[1]}")
        verdict = "reject" if action == "reject" else "drop"
        _nft(self.ns(relay.short), f"""table inet zarnlab_block {{
            chain input {{
                type filter hook prerouting priority raw; policy accept;
                iifname "eth0" {proto} dport {{ {", ".join(ports)} }} {verdict}
            }}
        }}""")

    def portal(self, on):
        """A network that holds the client back for its sign-in page, at the router: the client's plain
        HTTP goes to the router's portal (a redirect to its page), its DNS passes, the rest of its traffic
        goes nowhere. portal(False) lets everything through again."""
        ns = self.ns(topo.ROUTER)
        if not on:
            ns_run(ns, ["nft", "delete", "table", "inet", "zarnlab_portal"], check=False)
            return
        if not getattr(self, "_portal_server", None):
            self._portal_server = self._python(ns, "portal", ["--address", topo.CLIENT_GW4, "--port", str(PORTAL_PORT),
                                                              "--log", self.path("portal.log")],
                                               "portal-server.log", "portal serving")
        _nft(ns, f"""table inet zarnlab_portal {{
            chain prerouting {{
                type nat hook prerouting priority dstnat; policy accept;
                iifname "to-client" ip daddr != {topo.CLIENT_GW4} tcp dport 80 dnat ip to {topo.CLIENT_GW4}:{PORTAL_PORT}
            }}
            chain forward {{
                type filter hook forward priority filter; policy accept;
                iifname "to-client" meta l4proto {{ udp, tcp }} th dport 53 accept
                iifname "to-client" drop
            }}
        }}""")

    def portal_log(self):
        """The portal's log entries, oldest first (none before it first ran)."""
        path = self.path("portal.log")
        return _json_lines(path) if os.path.exists(path) else []

    def unblock(self, relay_id):
        ns_run(self.ns(self.relay(relay_id).short), ["nft", "delete", "table", "inet", "zarnlab_block"],
               check=False)

    def start_core(self, document, name="core", ready=None):
        """Runs the core with `document` (a path) in the client namespace; returns a RunningCore once its
        controller listens, or, for a document without one, once `ready()` (called repeatedly) is true."""
        return RunningCore(self, document, name).start(ready=ready)

    def status(self):
        state = self.state or _read_state(self.tag)
        if not state:
            return None
        alive = [p for p in state["processes"] if process_start_time(p["pid"]) == p["started"]]
        namespaces = [n for n in namespace_names() if n.startswith(f"{NS_PREFIX}{self.tag}-")]
        return {"state": state, "alive": alive, "namespaces": namespaces}


class RunningCore:
    """The client's core in the client namespace, with its controller's address and secret."""

    def __init__(self, lab, document, name):
        self.lab, self.document, self.name = lab, document, name
        with open(document) as doc:
            api = json.load(doc).get("experimental", {}).get("clash_api", {})
        self.controller = api.get("external_controller", "")
        self.secret = api.get("secret", "")
        self.folder = lab.path(name)
        self.log = lab.path(f"{name}.log")
        self.process = None
        self.started = None

    def start(self, timeout=_READY_TIMEOUT, ready=None):
        os.makedirs(self.folder, exist_ok=True)
        self.process = self.lab._start(self.lab.client_ns, [self.lab.core, "run", "-c", self.document,
                                                            "-D", self.folder], self.log)
        self.started = process_start_time(self.process.pid)
        host, _, port = self.controller.rpartition(":")
        if ready is None:
            def ready():
                return listening(self.lab.client_ns, "tcp", int(port), host)

        def alive_and_ready():
            if self.process.poll() is not None:
                raise LabError(f"the core ended ({self.process.returncode}): {_tail(self.log)}")
            return ready()

        wait_until(alive_and_ready, timeout=timeout, what=f"the core ({self.name}) to be ready")
        return self

    def api(self, path, timeout=10):
        """GET path from the controller: (status, decoded JSON or text)."""
        request = urllib.request.Request(f"http://{self.controller}{path}")
        if self.secret:
            request.add_header("Authorization", f"Bearer {self.secret}")

        def call():
            opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
            try:
                with opener.open(request, timeout=timeout) as answer:
                    status, body = answer.status, answer.read()
            except urllib.error.HTTPError as error:
                status, body = error.code, error.read()
            try:
                return status, json.loads(body)
            except ValueError:
                return status, body.decode(errors="replace")

        return in_netns(self.lab.client_ns, call)

    def stop(self):
        if self.process:
            stop_process(self.process.pid, self.started)
            self.process.poll()
            self.lab._forget(self.process.pid)
            self.process = None

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


# --- sweeping -------------------------------------------------------------------------------------

def _read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def _tail(path, lines=8):
    return "\n".join(_read(path).splitlines()[-lines:])


def _json_lines(path):
    return [json.loads(line) for line in _read(path).splitlines() if line.strip()]


def _nft(ns, ruleset):
    ns_run(ns, ["nft", "-f", "-"], input_text=ruleset)


def _read_state(tag):
    try:
        with open(os.path.join(RUN_ROOT, tag, "state.json")) as state_file:
            return json.load(state_file)
    except (OSError, ValueError):
        return None


def _owner_alive(state):
    owner = state.get("owner")
    return bool(owner) and process_start_time(owner["pid"]) == owner["started"]


def _teardown_tag(tag, keep_files=False):
    """Ends every process of lab `tag` (recorded, or found in its namespaces) and removes its
    namespaces, their /etc/netns files and, unless keep_files, its run folder."""
    state = _read_state(tag) or {}
    for process in reversed(state.get("processes", [])):
        stop_process(process["pid"], process["started"], grace=1.0)
    prefix = f"{NS_PREFIX}{tag}-"
    for ns in namespace_names():
        if not ns.startswith(prefix):
            continue
        # Anything still inside is ours: a child of one of our processes, or one a test started.
        for pid in run(["ip", "netns", "pids", ns], check=False).split():
            stop_process(int(pid), process_start_time(int(pid)), grace=1.0)
        run(["ip", "netns", "del", ns], check=False)
    if os.path.isdir("/etc/netns"):
        for name in os.listdir("/etc/netns"):
            if name.startswith(prefix):
                shutil.rmtree(os.path.join("/etc/netns", name), ignore_errors=True)
    if not keep_files:
        shutil.rmtree(os.path.join(RUN_ROOT, tag), ignore_errors=True)


def sweep(keep=None):
    """Removes what labs left behind: labs whose owning process is gone (a killed test), and traces of
    labs with no state at all. Labs of live owners, manual labs and the lab tagged `keep` stay."""
    tags = {ns[len(NS_PREFIX):].split("-", 1)[0] for ns in namespace_names() if ns.startswith(NS_PREFIX)}
    if os.path.isdir(RUN_ROOT):
        tags.update(os.listdir(RUN_ROOT))
    if os.path.isdir("/etc/netns"):
        tags.update(n[len(NS_PREFIX):].split("-", 1)[0] for n in os.listdir("/etc/netns")
                    if n.startswith(NS_PREFIX))
    for tag in tags:
        if tag == keep:
            continue
        state = _read_state(tag)
        if state and (state.get("manual") or _owner_alive(state)):
            continue
        _teardown_tag(tag)
