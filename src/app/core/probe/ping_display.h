// The latency held for the connected server, and the texts and values screens show for latencies.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace zarn {

// The latency held for the connected server while a tunnel is up, so the value shown does not jump
// with every fleet measurement.
struct PinnedPing {
    std::string serverId;
    int ms = -1;           // -1 while measuring
    bool measuring = true; // until a latency has been locked

    bool operator==(const PinnedPing &) const = default;
};

// "N ms" for a measured latency; otherwise "…" while measuring, else "—".
QString formatPingMs(int ms, bool measuring);

// True only while the pinned ping belongs to `serverId` and is still measuring.
bool pingMeasuring(const std::optional<PinnedPing> &pinned, std::string_view serverId);

// The latency to show for `serverId`: its own `ms`, unless the pinned ping belongs to it; then -1
// while measuring, the pinned value once one was locked, and `ms` when the lock holds no measurement.
int heldPing(int ms, std::string_view serverId, const std::optional<PinnedPing> &pinned);

} // namespace zarn
