"""The lab's addresses, names and relays, in one place for the lab and for the tests that read it.

                               wide world (zl-T-world)
    HTTP :80, HTTPS :443 and DNS :53 (UDP, TCP) on every address below, logging each peer
       198.51.100.80  2001:db8:80::80   web (world.zarn.test, check.zarn.test, www.gstatic.com)
       198.51.100.86                    names in geosite-cn (cn.zarn.test, *.cnlab.test)
       203.0.113.80   2001:db8:86::80   an address in geoip-cn (ipcn.zarn.test)
       1.1.1.1  223.5.5.5  2001:db8:53::53   the resolvers the tunnel document names, and an IPv6 one
                                    |eth0
                                    |to-world  198.51.100.1  2001:db8:80::1
     +------------------------------+-------------------------------------------+
     |                         router (zl-T-net)                                |
     |           forwards IPv4 and IPv6 between every link; no NAT              |
     +--to-client---------------to-hkg------to-sin-------to-lon-------to-tyo----+
        10.99.0.1               100.64.3.1  100.64.1.1   100.64.4.1   100.64.2.1
        2001:db8:c1::1             |           |             |           |
           |                    [delay line: frames to and from the client held back,
           |                     in zl-T-dly, one per relay; stands in for netem]
           |outside                |eth0       |eth0         |eth0       |eth0
     +-----+--------------+     hk-hongkong  sg-singapore  uk-london    jp-tokyo
     | client (zl-T-client)|     100.64.3.2   100.64.1.2    100.64.4.2   100.64.2.2
     | 10.99.0.2           |     +120 ms      +60 ms        +90 ms       +20 ms
     | 2001:db8:c1::2      |     Hysteria2    Hysteria2     Hysteria2    Hysteria2 udp/443
     | local backend on    |     udp/443,     udp/443,      udp/443      and its REALITY twin
     | 127.0.0.1 (fleet of |     hop ports    salamander    (the ghost   tcp/443 (handshake target
     | these relays); the  |     40000-40040  obfuscation;  exit)        127.0.0.1:8443 in its
     | core runs here      |     redirected   the ghost                  namespace)
     +---------------------+     to 443       entry

The client reaches the world directly too (a leak would succeed and show in the world's logs and in a
capture on `outside`). Relays reach the world and each other directly (ghost: entry to exit). Nothing is
routed out of the lab: no namespace has a route to the machine's own network.
"""

import dataclasses

ROUTER = "net"
WORLD = "world"
CLIENT = "client"
DELAY = "dly"

CLIENT_IFACE = "outside"
CLIENT4, CLIENT_GW4 = "10.99.0.2", "10.99.0.1"
CLIENT6, CLIENT_GW6 = "2001:db8:c1::2", "2001:db8:c1::1"

WORLD4, WORLD_GW4 = "198.51.100.80", "198.51.100.1"
WORLD6, WORLD_GW6 = "2001:db8:80::80", "2001:db8:80::1"
CN_DOMAIN4 = "198.51.100.86"
CN_WEB4, CN_WEB6 = "203.0.113.80", "2001:db8:86::80"
DNS_REMOTE4 = "1.1.1.1"
DNS_LOCAL4 = "223.5.5.5"
DNS6 = "2001:db8:53::53"
# Extra addresses of the world beyond its link's own, routed to it by the router.
WORLD_EXTRA4 = [CN_DOMAIN4, CN_WEB4, DNS_REMOTE4, DNS_LOCAL4]
WORLD_EXTRA6 = [CN_WEB6, DNS6]

# What the world's DNS server answers; anything else is NXDOMAIN.
ZONE = {
    "world.zarn.test": {"A": [WORLD4], "AAAA": [WORLD6]},
    "check.zarn.test": {"A": [WORLD4], "AAAA": [WORLD6]},
    # The core's own delay-test address: it replaces every plain-HTTP test URL by this one.
    "www.gstatic.com": {"A": [WORLD4], "AAAA": [WORLD6]},
    "v6.zarn.test": {"AAAA": [WORLD6]},
    "ipcn.zarn.test": {"A": [CN_WEB4], "AAAA": [CN_WEB6]},
    "cn.zarn.test": {"A": [CN_DOMAIN4]},
    "cnlab.test": {"A": [CN_DOMAIN4]},
    "*.cnlab.test": {"A": [CN_DOMAIN4]},
}

# Names the world's HTTPS certificate covers; it is signed by the lab's own authority, which the client
# namespace trusts (see Lab.ca_bundle).
WORLD_TLS_NAMES = ["world.zarn.test", "check.zarn.test", "www.gstatic.com"]

RELAY_PORT = 443
RELAY_SNI = "relay.zarn.test"
REALITY_SNI = "www.zarn.test"
REALITY_TARGET_PORT = 8443


@dataclasses.dataclass(frozen=True)
class RelaySpec:
    """One lab relay. `short` names its namespace and router link (zl-T-SHORT, to-SHORT); `net` is the
    third byte of its link 100.64.NET.0/24 (the relay is .2, the router .1)."""

    id: str
    city: str
    cc: str
    short: str
    net: int
    delay_ms: int  # added round trip between the client and this relay; 0: no delay line
    speed: str = "standard"
    obfs: bool = False
    hop_ports: tuple = None  # (first, last) UDP ports redirected to RELAY_PORT
    reality_twin: bool = False

    @property
    def address(self):
        return f"100.64.{self.net}.2"

    @property
    def gateway(self):
        return f"100.64.{self.net}.1"


# Catalogue order on purpose not the order of the delays: smart choice must measure to find jp-tokyo.
# Ghost mode without a chosen location exits at uk-london and enters at sg-singapore. London comes
# first, the location a new account starts on: hopping ports over Hong Kong's 120 ms carry bulk
# traffic at a fraction of the others' rate (measured by scripts/bench.sh realcore_throughput_bench),
# which is not what a first connect should be judged on.
DEFAULT_RELAYS = (
    RelaySpec("uk-london", "London", "GB", "lon", 4, 90),
    RelaySpec("hk-hongkong", "Hong Kong", "HK", "hkg", 3, 120, hop_ports=(40000, 40040)),
    RelaySpec("sg-singapore", "Singapore", "SG", "sin", 1, 60, obfs=True),
    RelaySpec("jp-tokyo", "Tokyo", "JP", "tyo", 2, 20, speed="fast", reality_twin=True),
)
