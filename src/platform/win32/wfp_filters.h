// The leak guard's filters for the Windows Filtering Platform as plain values: what each state permits
// and what it blocks, decided without a call into the system, so that the policy can be read and tested
// apart from the engine that enforces it.
#pragma once

#include "platform/leak_guard.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarn::platform::win32 {

// The ALE layers: a connection (TCP) or the first datagram of a flow (UDP, ICMP) leaving the machine
// is authorised at "connect", one arriving at "accept".
enum class WfpLayer { connectV4, connectV6, acceptV4, acceptV6 };
enum class WfpAction { permit, block };

inline constexpr std::uint8_t kIpProtocolTcp = 6;
inline constexpr std::uint8_t kIpProtocolUdp = 17;
inline constexpr std::uint8_t kIpProtocolIcmpV6 = 58;

// Weights within our sublayer (0 to 15): of the filters that match, the heaviest decides.
inline constexpr std::uint8_t kBlockAllWeight = 0;
inline constexpr std::uint8_t kPermitWeight = 8;

struct WfpRange {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    bool operator==(const WfpRange &) const = default;
};

struct WfpPrefix {
    std::string address; // IPv4 or IPv6 literal, of the layer's family
    std::uint8_t length = 0;
    bool operator==(const WfpPrefix &) const = default;
};

// One filter: its action applies when every condition that is set holds. A program or interface that
// is set but empty is refused when the filter is translated, never taken as "any".
struct WfpFilter {
    std::string name; // shown by the system's tools beside our provider's name
    WfpLayer layer = WfpLayer::connectV4;
    WfpAction action = WfpAction::block;
    std::uint8_t weight = kBlockAllWeight;
    bool loopback = false;                            // traffic that never leaves the machine
    std::optional<std::filesystem::path> application; // the program that owns the socket
    std::optional<WfpPrefix> remote;                  // the peer's address
    std::optional<std::uint8_t> protocol;             // IP protocol number
    std::optional<WfpRange> localPort;
    std::optional<WfpRange> remotePort;
    std::optional<WfpRange> icmpType;          // ICMP or ICMPv6 message types
    std::optional<std::string> localInterface; // alias of the interface the traffic goes through
    bool operator==(const WfpFilter &) const = default;
};

bool isIpv6(WfpLayer layer);

// The filters of `policy`, grouped by layer; none for `off`. An endpoint is an IPv6 one when its
// address has a colon; its address is checked where the filters are translated for the engine.
std::vector<WfpFilter> guardFilters(const GuardPolicy &policy);

} // namespace zarn::platform::win32
