#include "platform/posix/nft_guard_script.h"

#include <cstdio>

namespace zarn::platform {
namespace {

// The local network stays reachable: the tunnel routes private addresses outside it anyway, and a
// printer or a router page must not vanish because the kill switch holds.
constexpr const char *kLocal4 = "{ 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/24, "
                                "255.255.255.255 }";
constexpr const char *kLocal6 = "{ fc00::/7, fe80::/10, ff02::/16 }";
// Neighbour discovery and router solicitation: without them IPv6 on the link itself stops working.
constexpr const char *kNeighbourDiscovery = "{ nd-router-solicit, nd-router-advert, nd-neighbor-solicit, "
                                             "nd-neighbor-advert, nd-redirect }";

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

std::string ports(const GuardEndpoint &endpoint)
{
    std::string text = std::to_string(endpoint.firstPort);
    if (endpoint.lastPort > endpoint.firstPort)
        text += "-" + std::to_string(endpoint.lastPort);
    return text;
}

// Rules every guarded state shares, for one direction: "out" matches where packets go, "in" where
// they come from.
void addBase(std::string &script, bool out)
{
    const char *iface = out ? "oifname" : "iifname";
    const char *peer = out ? "daddr" : "saddr";
    script += std::string("        ") + iface + " \"lo\" accept\n";
    if (!out)
        script += "        ct state established,related accept\n";
    script += out ? "        udp sport 68 udp dport 67 accept\n        udp sport 546 udp dport 547 accept\n"
                  : "        udp sport 67 udp dport 68 accept\n        udp sport 547 udp dport 546 accept\n";
    script += std::string("        icmpv6 type ") + kNeighbourDiscovery + " accept\n";
    script += std::string("        ip ") + peer + " " + kLocal4 + " accept\n";
    script += std::string("        ip6 ") + peer + " " + kLocal6 + " accept\n";
}

} // namespace

std::string nftGuardScript(const GuardPolicy &policy, std::uint32_t coreMark)
{
    // Creating the table first makes the delete valid when it is not there; the whole text is one
    // transaction, so the old policy holds until the new one is in.
    std::string script = std::string("table ") + kGuardTable + "\ndelete table " + kGuardTable + "\n";
    if (policy.state == GuardState::off)
        return script;

    const std::string mark = hex(coreMark);
    std::string out;
    addBase(out, true);
    std::string in;
    addBase(in, false);
    std::string forward;
    for (const std::string &address : policy.webOpenings) {
        const bool v6 = address.find(':') != std::string::npos;
        out += std::string(v6 ? "        ip6 daddr " : "        ip daddr ") + address + " tcp dport { 80, 443 } accept\n";
    }
    if (policy.state == GuardState::connecting) {
        for (const GuardEndpoint &endpoint : policy.endpoints) {
            const bool v6 = endpoint.address.find(':') != std::string::npos;
            out += std::string("        meta mark ") + mark + (v6 ? " ip6 daddr " : " ip daddr ") + endpoint.address +
                   (endpoint.udp ? " udp dport " : " tcp dport ") + ports(endpoint) + " accept\n";
        }
    } else if (policy.state == GuardState::connected) {
        out += "        meta mark " + mark + " accept\n";
        out += "        oifname \"" + policy.tunnelInterface + "\" accept\n";
        in += "        iifname \"" + policy.tunnelInterface + "\" accept\n";
        forward += "        oifname \"" + policy.tunnelInterface + "\" accept\n";
        forward += "        iifname \"" + policy.tunnelInterface + "\" ct state established,related accept\n";
    }
    // Refused at once rather than dropped: programs see an error instead of hanging on a time-out.
    out += "        reject with icmpx type admin-prohibited\n";

    script += std::string("table ") + kGuardTable + " {\n";
    script += "    chain output {\n        type filter hook output priority filter; policy drop;\n" + out + "    }\n";
    script += "    chain input {\n        type filter hook input priority filter; policy drop;\n" + in + "    }\n";
    // What this machine forwards for others (containers, shared connections) stays off the open
    // network too.
    script += "    chain forward {\n        type filter hook forward priority filter; policy drop;\n" + forward;
    script += std::string("        ip daddr ") + kLocal4 + " accept\n";
    script += std::string("        ip6 daddr ") + kLocal6 + " accept\n";
    script += "    }\n}\n";
    return script;
}

} // namespace zarn::platform
