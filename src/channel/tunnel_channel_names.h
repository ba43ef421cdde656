#pragma once

namespace zarn::channel {

// The three channels over which the application and the host talk about the tunnel.
inline constexpr const char *kTunnelMethodChannel = "app.zarn/vpn";
inline constexpr const char *kTunnelStatusChannel = "app.zarn/vpn/status";
inline constexpr const char *kTunnelTrafficChannel = "app.zarn/vpn/traffic";

} // namespace zarn::channel
