#pragma once

#include <optional>
#include <string>

namespace zarn {

// Per-connection options of the tunnel document, derived from the settings.
struct TunnelOptions {
    std::optional<int> upMbps;
    std::optional<int> downMbps;
    // True when the bandwidth profile gives no hints: then neither hint is written.
    bool autoBandwidth = true;
    std::string stack = "gvisor";

    bool operator==(const TunnelOptions &) const = default;
};

} // namespace zarn
