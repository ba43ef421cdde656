#pragma once

#include <optional>
#include <string>

namespace zarn {

enum class VpnPhase { disconnected, connecting, connected, disconnecting, error };

// Sub-stage of `connecting`: choosing a relay, the host starting the core, waiting for its proxy;
// bringing a tunnel that dropped back by itself, waiting for the network to come back first, and
// waiting for the user to pass the network's sign-in page.
enum class VpnStage { selecting, handshake, encrypting, reconnecting, waitingForNetwork, signInRequired };

// One published tunnel status. `stage` only while connecting, `code` only with `error`.
struct VpnStatus {
    VpnPhase phase = VpnPhase::disconnected;
    std::optional<VpnStage> stage;
    std::optional<std::string> code;

    bool operator==(const VpnStatus &) const = default;
};

} // namespace zarn
