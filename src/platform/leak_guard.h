// The leak guard: a firewall policy of our own that keeps the machine off the open network while the
// user wants the tunnel up with the kill switch on, whatever the core does. The core takes its own
// routes and filters down when it stops or dies; this policy is independent of it and stays in the
// system until it is replaced, also when the program that set it is gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform {

enum class GuardState {
    off,        // no policy of ours
    blocked,    // only loopback, DHCP, neighbour discovery and the local network
    connecting, // as blocked, and the core's own traffic to the endpoints it will dial
    connected,  // as blocked, and the tunnel interface and the core's own traffic
};

struct GuardEndpoint {
    std::string address; // an IPv4 or IPv6 literal
    bool udp = true;     // else TCP
    std::uint16_t firstPort = 0;
    std::uint16_t lastPort = 0; // == firstPort for one port
    bool operator==(const GuardEndpoint &) const = default;
};

struct GuardPolicy {
    GuardState state = GuardState::off;
    std::vector<GuardEndpoint> endpoints; // connecting: where the core may go
    std::string tunnelInterface;          // connected: the tunnel's interface name
    std::filesystem::path coreExecutable; // Windows: the core's own traffic is told by its program
    // Any state but off: every program may reach these addresses (IP literals) over TCP on ports 80
    // and 443. The connectivity check that looks for a network's sign-in page goes there, and the
    // sign-in page itself once the user asked to open it; nothing else does.
    std::vector<std::string> webOpenings;
    bool operator==(const GuardPolicy &) const = default;
};

std::string_view guardStateName(GuardState state);

// The routing mark every socket of the core carries (Linux: the privileged side sets it in the core's
// document; only a process with network administration rights can set a mark). Nothing where the
// core's traffic is told apart by its program instead (Windows).
std::optional<std::uint32_t> coreRoutingMark();

// Replaces our policy with `policy` in one transaction: at no moment is there neither the old nor the
// new one. Needs the rights of the tunnel. False with the reason in `why` when it could not.
bool applyLeakGuard(const GuardPolicy &policy, std::string *why);

} // namespace zarn::platform
