// The names the client gives the parts of a tunnel document that the privileged side insists on:
// one TUN inbound under this tag and interface name, and a controller on the loopback address.
#pragma once

namespace zarn::coredoc {

inline constexpr const char *kTunnelInboundTag = "tun-in";
inline constexpr const char *kTunnelInterface = "ZarnTun";
inline constexpr const char *kControllerHost = "127.0.0.1";

} // namespace zarn::coredoc
