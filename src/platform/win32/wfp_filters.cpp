// What each state of the leak guard lets through on Windows.
#include "wfp_filters.h"

#include <array>
#include <span>
#include <string_view>
#include <utility>

namespace zarn::platform::win32 {
namespace {

constexpr std::array kLayers = {WfpLayer::connectV4, WfpLayer::acceptV4, WfpLayer::connectV6,
                                WfpLayer::acceptV6};

struct LocalRange {
    const char *address;
    std::uint8_t length;
};

// The local network stays reachable in every state: printers, shares and the router's own pages do
// not go through the tunnel.
constexpr std::array kLocalV4 = {
    LocalRange{"10.0.0.0", 8},     LocalRange{"172.16.0.0", 12},
    LocalRange{"192.168.0.0", 16}, LocalRange{"169.254.0.0", 16}, // link-local
    LocalRange{"224.0.0.0", 24},                                  // link-local multicast
};
constexpr std::array kLocalV6 = {
    LocalRange{"fc00::", 7},  // unique local
    LocalRange{"fe80::", 10}, // link-local
    LocalRange{"ff02::", 16}, // link-local multicast
};

// Router solicitation and advertisement, neighbour solicitation and advertisement, redirect: without
// them IPv6 loses its neighbours and its default route.
constexpr WfpRange kNeighbourDiscovery{133, 137};

WfpFilter permit(WfpLayer layer, std::string name)
{
    WfpFilter filter;
    filter.name = std::move(name);
    filter.layer = layer;
    filter.action = WfpAction::permit;
    filter.weight = kPermitWeight;
    return filter;
}

bool isIpv6Address(std::string_view address)
{
    return address.find(':') != std::string_view::npos;
}

std::string portText(const GuardEndpoint &endpoint)
{
    std::string text = std::to_string(endpoint.firstPort);
    if (endpoint.lastPort != endpoint.firstPort)
        text += "-" + std::to_string(endpoint.lastPort);
    return text;
}

// What every state other than `off` lets through on `layer`, and the block beneath it.
void addBase(WfpLayer layer, std::vector<WfpFilter> &filters)
{
    WfpFilter loopback = permit(layer, "loopback");
    loopback.loopback = true;
    filters.push_back(loopback);

    // The address lease: without it the machine drops off the local network when the lease ends.
    WfpFilter dhcp = permit(layer, isIpv6(layer) ? "DHCPv6" : "DHCP");
    dhcp.protocol = kIpProtocolUdp;
    dhcp.localPort = isIpv6(layer) ? WfpRange{546, 546} : WfpRange{68, 68};
    dhcp.remotePort = isIpv6(layer) ? WfpRange{547, 547} : WfpRange{67, 67};
    filters.push_back(dhcp);

    if (isIpv6(layer)) {
        WfpFilter discovery = permit(layer, "neighbour discovery");
        discovery.protocol = kIpProtocolIcmpV6;
        discovery.icmpType = kNeighbourDiscovery;
        filters.push_back(discovery);
    }

    for (const LocalRange &range :
         isIpv6(layer) ? std::span<const LocalRange>(kLocalV6) : std::span<const LocalRange>(kLocalV4)) {
        WfpFilter local = permit(layer, "local network");
        local.remote = WfpPrefix{range.address, range.length};
        filters.push_back(local);
    }
}

WfpFilter blockAll(WfpLayer layer)
{
    WfpFilter block;
    block.name = "block the rest";
    block.layer = layer;
    block.action = WfpAction::block;
    block.weight = kBlockAllWeight;
    return block;
}

} // namespace

bool isIpv6(WfpLayer layer)
{
    return layer == WfpLayer::connectV6 || layer == WfpLayer::acceptV6;
}

std::vector<WfpFilter> guardFilters(const GuardPolicy &policy)
{
    std::vector<WfpFilter> filters;
    if (policy.state == GuardState::off)
        return filters;
    for (const WfpLayer layer : kLayers) {
        addBase(layer, filters);
        // Any program, to these addresses over HTTP and HTTPS only: the connectivity check and a
        // network's sign-in page.
        for (const std::string &address : policy.webOpenings) {
            if (isIpv6Address(address) != isIpv6(layer))
                continue;
            for (const std::uint16_t port : {std::uint16_t{80}, std::uint16_t{443}}) {
                WfpFilter web = permit(layer, "web to " + address + " TCP " + std::to_string(port));
                web.remote = WfpPrefix{address, isIpv6(layer) ? std::uint8_t{128} : std::uint8_t{32}};
                web.protocol = kIpProtocolTcp;
                web.remotePort = WfpRange{port, port};
                filters.push_back(web);
            }
        }
        if (policy.state == GuardState::connecting) {
            // The core may reach the relays it is about to dial, and nothing else, before the tunnel
            // is up.
            for (const GuardEndpoint &endpoint : policy.endpoints) {
                if (isIpv6Address(endpoint.address) != isIpv6(layer))
                    continue;
                const bool udp = endpoint.udp;
                WfpFilter relay = permit(layer, "core to " + endpoint.address + (udp ? " UDP " : " TCP ") +
                                                    portText(endpoint));
                relay.application = policy.coreExecutable;
                relay.remote =
                    WfpPrefix{endpoint.address, isIpv6(layer) ? std::uint8_t{128} : std::uint8_t{32}};
                relay.protocol = udp ? kIpProtocolUdp : kIpProtocolTcp;
                relay.remotePort = WfpRange{endpoint.firstPort, endpoint.lastPort};
                filters.push_back(relay);
            }
        } else if (policy.state == GuardState::connected) {
            // The core carries the tunnel (and may change relay) so it goes anywhere; everything else
            // goes out only through the tunnel.
            WfpFilter core = permit(layer, "core");
            core.application = policy.coreExecutable;
            filters.push_back(core);
            WfpFilter tunnel = permit(layer, "tunnel interface " + policy.tunnelInterface);
            tunnel.localInterface = policy.tunnelInterface;
            filters.push_back(tunnel);
        }
        filters.push_back(blockAll(layer));
    }
    return filters;
}

} // namespace zarn::platform::win32
