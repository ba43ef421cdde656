// How a server's latency is shown wherever it appears (home card and tiles, location rows): the held
// value, whether it is still being measured, its text and its colour.
#pragma once

#include "app/core/probe/ping_display.h"
#include "app/core/vpn_config.h"

#include <QColor>
#include <QString>

#include <optional>

namespace zarn {

// Grey for nothing (0 or less), green up to 79 ms, amber up to 200 ms, red above.
QColor latencyColour(int ms);

struct LatencyShown {
    int ms = -1;            // the held latency
    bool measuring = false; // "…" instead of "—" while nothing is measured yet
    QString text;
    QColor colour;

    bool operator==(const LatencyShown &) const = default;
};

// The held latency of `server`: the pinned one while a tunnel holds it, else its own. Shown as
// measuring while its pinned value is being locked, or while the fleet is being pinged and nothing
// is measured for it.
LatencyShown shownLatency(const ServerNode &server, const std::optional<PinnedPing> &pinned, bool pinging);

// Lit signal bars (of four) for a held latency: none below 35 ms, all four below 120, then one fewer
// at 120, 180 and 250.
int litPingBars(int ms);

} // namespace zarn
