// What the leak guard's filters let through on Windows, state by state: each case is a connection
// judged the way the filtering engine judges it within our sublayer (of the filters whose conditions
// all hold, the heaviest decides).
#include "platform/win32/wfp_filters.h"

// Winsock for the address parsing of the test's own judge.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zarn::platform::win32 {
namespace {

const std::filesystem::path kCore = L"C:\\Program Files\\Zarn VPN\\sing-box.exe";
const std::filesystem::path kBrowser = L"C:\\Program Files\\Browser\\browser.exe";
constexpr const char *kTunnel = "ZarnTun";
constexpr const char *kEthernet = "Ethernet";

// Every state gets the same endpoints, tunnel, program and openings, even blocked and off, so a
// difference between two filter sets can come only from the state.
GuardPolicy policyIn(GuardState state)
{
    GuardPolicy policy;
    policy.state = state;
    // Each endpoint is an address, whether it is UDP, and the first and last port. The set covers
    // a single UDP port, a TCP range over IPv6 and a second TCP endpoint.
    policy.endpoints = {
        {"203.0.113.5", true, 443, 443},
        {"2001:db8::5", false, 20000, 20010},
        {"198.51.100.7", false, 8443, 8443},
    };
    policy.tunnelInterface = kTunnel;
    policy.coreExecutable = kCore;
    policy.webOpenings = {"192.0.2.80", "2001:db8::80"};
    return policy;
}

// A connection (or the first datagram of a flow) as the layer sees it: by default the browser's, over
// TCP, through the physical interface.
struct Connection {
    // The defaults describe a plain browser connection, so a row of the table names little more
    // than what makes its case special.
    WfpLayer layer = WfpLayer::connectV4;
    const char *remote = "";
    std::uint8_t proto = kIpProtocolTcp;
    std::uint16_t lport = 50000;
    std::uint16_t rport = 443;
    // Looked at only by filters that have an ICMP type condition; other cases leave it at 0.
    std::uint16_t icmp = 0; // ICMP type
    std::filesystem::path program = kBrowser;
    const char *via = kEthernet; // interface alias
    // Has to be set by the case itself: the judge does not conclude it from an address such as
    // 127.0.0.1.
    bool loopback = false;
};

// `none` means that no filter matched at all. It is kept apart from `block` so that a layer
// without its final block fails the test instead of passing as blocked.
enum class Verdict { permit, block, none };

const char *text(Verdict verdict)
{
    switch (verdict) {
    case Verdict::permit:
        return "permit";
    case Verdict::block:
        return "block";
    case Verdict::none:
        return "none";
    }
    return "?";
}

bool inPrefix(const char *address, const WfpPrefix &prefix, bool ipv6)
{
    // Sixteen bytes serve both families; an IPv4 address fills the first four, and the loop stays
    // within them as long as the prefix length is at most 32.
    std::array<unsigned char, 16> wanted{};
    std::array<unsigned char, 16> actual{};
    const int family = ipv6 ? AF_INET6 : AF_INET;
    // The filter's own address must parse, otherwise the test fails. A connection's address that
    // does not parse in this family simply does not match.
    EXPECT_EQ(::inet_pton(family, prefix.address.c_str(), wanted.data()), 1) << prefix.address;
    if (::inet_pton(family, address, actual.data()) != 1)
        return false;
    for (int bit = 0; bit < prefix.length; ++bit) {
        // Bits are counted from the highest of each byte, the order in which prefixes are written.
        // A length of 0 never enters the loop, so it matches every address of the family.
        const unsigned char mask = static_cast<unsigned char>(0x80 >> (bit % 8));
        if ((wanted[bit / 8] & mask) != (actual[bit / 8] & mask))
            return false;
    }
    return true;
}

// A condition that is not set holds for any value. Both ends belong to the range: with 20000 to
// 20010, port 20010 is in and 20011 is out.
bool inRange(std::uint16_t value, const std::optional<WfpRange> &range)
{
    return !range || (range->first <= value && value <= range->last);
}

bool matches(const WfpFilter &filter, const Connection &connection)
{
    // All conditions must hold, and one that is not set holds by itself. A filter without the
    // loopback flag therefore also matches loopback traffic. The layer is compared first, so the
    // addresses are read in the family of the connection's own layer.
    return filter.layer == connection.layer && (!filter.loopback || connection.loopback) &&
           (!filter.application || *filter.application == connection.program) &&
           (!filter.remote || inPrefix(connection.remote, *filter.remote, isIpv6(filter.layer))) &&
           (!filter.protocol || *filter.protocol == connection.proto) &&
           inRange(connection.lport, filter.localPort) && inRange(connection.rport, filter.remotePort) &&
           inRange(connection.icmp, filter.icmpType) &&
           (!filter.localInterface || *filter.localInterface == connection.via);
}

// Picks the heaviest matching filter and returns its action. With a matching block of weight 0 and
// a matching permit of weight 5, the verdict is permit, whichever stands first in the list.
Verdict judge(const std::vector<WfpFilter> &filters, const Connection &connection)
{
    const WfpFilter *decisive = nullptr;
    for (const WfpFilter &filter : filters) {
        if (!matches(filter, connection))
            continue;
        // Equal weight with the same action is harmless and keeps the earlier filter. With
        // opposite actions the outcome would not be defined by the weights, so it is reported as a
        // failure even if the verdict happens to be the expected one.
        if (decisive != nullptr && filter.weight == decisive->weight && filter.action != decisive->action)
            ADD_FAILURE() << "\"" << filter.name << "\" and \"" << decisive->name
                          << "\" disagree at the same weight: the engine's order would decide";
        if (decisive == nullptr || filter.weight > decisive->weight)
            decisive = &filter;
    }
    if (decisive == nullptr)
        return Verdict::none;
    return decisive->action == WfpAction::permit ? Verdict::permit : Verdict::block;
}

using enum WfpLayer;
constexpr std::uint8_t tcp = kIpProtocolTcp;
constexpr std::uint8_t udp = kIpProtocolUdp;
constexpr std::uint8_t icmp6 = kIpProtocolIcmpV6;

struct Case {
    const char *what;
    // One letter for each entry of `states` in the test below, in the same order. "BPP" is blocked
    // while blocked, then permitted while connecting and connected.
    const char *verdicts; // in blocked, connecting, connected: P permit, B block
    Connection connection;
};

// clang-format off
const std::vector<Case> &cases()
{
    // Rows sit on both sides of each boundary, for example just inside and just above 172.16/12.
    // For the core the middle letter is the telling one: once connected it may go anywhere, so
    // only the connecting state shows whether address, protocol and port of an endpoint are
    // matched exactly.
    static const std::vector<Case> table = {
        {"loopback", "PPP", {.layer = connectV4, .remote = "127.0.0.1", .rport = 9090, .loopback = true}},
        {"IPv6 loopback", "PPP", {.layer = acceptV6, .remote = "::1", .rport = 9090, .loopback = true}},
        {"DHCP discover", "PPP",
         {.layer = connectV4, .remote = "255.255.255.255", .proto = udp, .lport = 68, .rport = 67}},
        {"DHCP offer from a routed server", "PPP",
         {.layer = acceptV4, .remote = "192.0.2.1", .proto = udp, .lport = 68, .rport = 67}},
        {"DHCPv6 reply from a routed server", "PPP",
         {.layer = acceptV6, .remote = "2001:db8::53", .proto = udp, .lport = 546, .rport = 547}},
        {"UDP to port 67 from another port", "BBB",
         {.layer = connectV4, .remote = "192.0.2.1", .proto = udp, .lport = 5000, .rport = 67}},
        {"DHCP's ports over TCP", "BBB",
         {.layer = connectV4, .remote = "192.0.2.1", .proto = tcp, .lport = 68, .rport = 67}},
        {"router solicitation (133)", "PPP",
         {.layer = connectV6, .remote = "2001:db8::1", .proto = icmp6, .icmp = 133}},
        {"redirect (137)", "PPP", {.layer = acceptV6, .remote = "2001:db8::1", .proto = icmp6, .icmp = 137}},
        {"ICMPv6 132", "BBB", {.layer = acceptV6, .remote = "2001:db8::1", .proto = icmp6, .icmp = 132}},
        {"ICMPv6 138", "BBB", {.layer = connectV6, .remote = "2001:db8::1", .proto = icmp6, .icmp = 138}},
        {"echo request", "BBB", {.layer = connectV6, .remote = "2001:db8::1", .proto = icmp6, .icmp = 128}},
        {"public DNS", "BBB", {.layer = connectV4, .remote = "1.1.1.1", .proto = udp, .rport = 53}},
        {"10/8", "PPP", {.layer = connectV4, .remote = "10.1.2.3"}},
        {"top of 172.16/12", "PPP", {.layer = connectV4, .remote = "172.31.255.255"}},
        {"above 172.16/12", "BBB", {.layer = connectV4, .remote = "172.32.0.1"}},
        {"below 172.16/12", "BBB", {.layer = acceptV4, .remote = "172.15.255.255"}},
        {"192.168/16", "PPP", {.layer = acceptV4, .remote = "192.168.1.20", .rport = 445}},
        {"169.254/16", "PPP", {.layer = connectV4, .remote = "169.254.10.10"}},
        {"mDNS", "PPP", {.layer = connectV4, .remote = "224.0.0.251", .proto = udp, .rport = 5353}},
        {"multicast beyond the link (224.0.1.1)", "BBB", {.layer = connectV4, .remote = "224.0.1.1"}},
        {"unique local (fd12::1)", "PPP", {.layer = connectV6, .remote = "fd12::1"}},
        {"link-local (febf::1)", "PPP", {.layer = acceptV6, .remote = "febf::1"}},
        {"site-local (fec0::1)", "BBB", {.layer = connectV6, .remote = "fec0::1"}},
        {"link-local multicast (ff02::fb)", "PPP", {.layer = connectV6, .remote = "ff02::fb"}},
        {"site multicast (ff05::1)", "BBB", {.layer = connectV6, .remote = "ff05::1"}},
        {"core to its UDP endpoint", "BPP",
         {.layer = connectV4, .remote = "203.0.113.5", .proto = udp, .rport = 443, .program = kCore}},
        {"core, from its UDP endpoint", "BPP",
         {.layer = acceptV4, .remote = "203.0.113.5", .proto = udp, .rport = 443, .program = kCore}},
        {"core to the endpoint's address, another port", "BBP",
         {.layer = connectV4, .remote = "203.0.113.5", .proto = udp, .rport = 444, .program = kCore}},
        {"core to the UDP endpoint over TCP", "BBP",
         {.layer = connectV4, .remote = "203.0.113.5", .proto = tcp, .rport = 443, .program = kCore}},
        {"core to the second TCP endpoint", "BPP",
         {.layer = connectV4, .remote = "198.51.100.7", .proto = tcp, .rport = 8443, .program = kCore}},
        {"core to the first port of a range", "BPP",
         {.layer = connectV6, .remote = "2001:db8::5", .rport = 20000, .program = kCore}},
        {"core to the last port of a range", "BPP",
         {.layer = connectV6, .remote = "2001:db8::5", .rport = 20010, .program = kCore}},
        {"core below the range", "BBP",
         {.layer = connectV6, .remote = "2001:db8::5", .rport = 19999, .program = kCore}},
        {"core above the range", "BBP",
         {.layer = connectV6, .remote = "2001:db8::5", .rport = 20011, .program = kCore}},
        {"core to the endpoint's neighbour", "BBP",
         {.layer = connectV6, .remote = "2001:db8::6", .rport = 20000, .program = kCore}},
        {"another program to the endpoint", "BBB",
         {.layer = connectV4, .remote = "203.0.113.5", .proto = udp, .rport = 443}},
        {"core elsewhere", "BBP", {.layer = connectV4, .remote = "8.8.8.8", .program = kCore}},
        {"browser through the tunnel", "BBP", {.layer = connectV4, .remote = "8.8.8.8", .via = kTunnel}},
        {"browser through the tunnel, IPv6", "BBP",
         {.layer = connectV6, .remote = "2001:db8::99", .via = kTunnel}},
        {"arriving through the tunnel", "BBP", {.layer = acceptV6, .remote = "2001:db8::99", .via = kTunnel}},
        {"browser to the open network", "BBB", {.layer = connectV4, .remote = "8.8.8.8"}},
        {"browser to an opening over HTTP", "PPP", {.layer = connectV4, .remote = "192.0.2.80", .rport = 80}},
        {"browser to an opening over HTTPS, IPv6", "PPP",
         {.layer = connectV6, .remote = "2001:db8::80", .rport = 443}},
        {"browser to an opening's other port", "BBB", {.layer = connectV4, .remote = "192.0.2.80", .rport = 8080}},
        {"UDP to an opening", "BBB", {.layer = connectV4, .remote = "192.0.2.80", .proto = udp, .rport = 443}},
        {"browser to an opening's neighbour", "BBB", {.layer = connectV4, .remote = "192.0.2.81", .rport = 80}},
        {"arriving from the open network", "BBB", {.layer = acceptV4, .remote = "8.8.8.8", .lport = 3389}},
    };
    return table;
}
// clang-format on

TEST(WfpFilters, EachStateLetsThroughWhatItShould)
{
    // This order is tied to the letters in the table, as both are read with the same index.
    const GuardState states[] = {GuardState::blocked, GuardState::connecting, GuardState::connected};
    std::map<GuardState, std::vector<WfpFilter>> filters;
    for (const GuardState state : states)
        filters[state] = guardFilters(policyIn(state));
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 3; ++i) {
            // `none` is never expected: every connection has to be decided by some filter, the
            // final block if nothing else.
            const Verdict expected = c.verdicts[i] == 'P' ? Verdict::permit : Verdict::block;
            EXPECT_STREQ(text(judge(filters[states[i]], c.connection)), text(expected))
                << guardStateName(states[i]);
        }
    }
}

// One block of everything on each layer, beneath every permit; a permit always has a condition, and
// only the states that let the core out name a program.
TEST(WfpFilters, EachLayerEndsInOneBlockBeneathConditionalPermits)
{
    for (const GuardState state : {GuardState::blocked, GuardState::connecting, GuardState::connected}) {
        SCOPED_TRACE(std::string(guardStateName(state)));
        const std::vector<WfpFilter> filters = guardFilters(policyIn(state));
        for (const WfpLayer layer : {connectV4, connectV6, acceptV4, acceptV6}) {
            SCOPED_TRACE(static_cast<int>(layer));
            // Points into `filters`, which is not changed while these pointers are in use.
            std::vector<const WfpFilter *> blocks;
            // Starts one above 15, the highest weight the engine accepts in its 8-bit form, so
            // that the first permit always lowers it.
            std::uint8_t lightestPermit = 16;
            for (const WfpFilter &filter : filters) {
                if (filter.layer != layer)
                    continue;
                if (filter.action == WfpAction::block) {
                    blocks.push_back(&filter);
                    continue;
                }
                lightestPermit = std::min(lightestPermit, filter.weight);
                const bool conditional = filter.loopback || filter.application || filter.remote ||
                                         filter.protocol || filter.localPort || filter.remotePort ||
                                         filter.icmpType || filter.localInterface;
                EXPECT_TRUE(conditional) << filter.name;
                // A filter that names a program may name only the core, and may not appear at all
                // while everything is blocked.
                if (filter.application) {
                    EXPECT_NE(state, GuardState::blocked) << filter.name;
                    EXPECT_EQ(*filter.application, kCore) << filter.name;
                }
            }
            // Must be fatal, because the checks below read the first element.
            ASSERT_EQ(blocks.size(), 1u);
            // A filter with nothing set but the expected layer, action and weight. Comparing the
            // whole object catches any condition on the block, whichever field it sits in; the
            // name is copied because it is not what is being tested.
            WfpFilter unconditional;
            unconditional.name = blocks[0]->name;
            unconditional.layer = layer;
            unconditional.action = WfpAction::block;
            unconditional.weight = kBlockAllWeight;
            EXPECT_EQ(*blocks[0], unconditional) << "the block has a condition";
            EXPECT_LT(blocks[0]->weight, lightestPermit);
        }
    }
}

TEST(WfpFilters, OffHasNone)
{
    // The policy still carries endpoints, a tunnel and openings, so the empty result follows from
    // the state alone.
    EXPECT_TRUE(guardFilters(policyIn(GuardState::off)).empty());
}

} // namespace
} // namespace zarn::platform::win32
