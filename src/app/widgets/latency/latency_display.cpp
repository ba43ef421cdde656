/*
 * Turns a server's latency into text, colour and lit bars. shownLatency settles the held value
 * first, because the measuring flag, the text and the colour are all derived from it.
 */
#include "app/widgets/latency/latency_display.h"

#include "app/foundation/zarn_scheme.h"

namespace zarn {

QColor latencyColour(int ms)
{
    if (ms <= 0)
        return QColor::fromRgb(tone::greyDim);
    if (ms < 80)
        return QColor::fromRgb(tone::green);
    if (ms <= 200)
        return QColor::fromRgb(tone::amber);
    return QColor::fromRgb(tone::red);
}

LatencyShown shownLatency(const ServerNode &server, const std::optional<PinnedPing> &pinned, bool pinging)
{
    LatencyShown shown;
    shown.ms = heldPing(server.pingMs, server.id, pinned);
    shown.measuring =
        pingMeasuring(pinned, server.id) || (pinging && shown.ms < kMinMeasuredPingMs);
    shown.text = formatPingMs(shown.ms, shown.measuring);
    shown.colour = latencyColour(shown.ms);
    return shown;
}

// The limits differ from those of the colours: 100 ms lights four bars but is amber.
int litPingBars(int ms)
{
    if (ms < kMinMeasuredPingMs)
        return 0;
    if (ms < 120)
        return 4;
    if (ms < 180)
        return 3;
    if (ms < 250)
        return 2;
    return 1;
}

} // namespace zarn
