/*
 * Decides what a screen shows for a latency: values below kMinMeasuredPingMs count as no
 * measurement, and the pinned ping overrides only the value of its own server.
 */
#include "app/core/probe/ping_display.h"

#include "app/core/vpn_config.h"

namespace zarn {

QString formatPingMs(int ms, bool measuring)
{
    if (ms >= kMinMeasuredPingMs)
        return QString::number(ms) + QStringLiteral(" ms");
    return measuring ? QStringLiteral("\u2026") : QStringLiteral("\u2014");
}

bool pingMeasuring(const std::optional<PinnedPing> &pinned, std::string_view serverId)
{
    return pinned && pinned->measuring && pinned->serverId == serverId;
}

int heldPing(int ms, std::string_view serverId, const std::optional<PinnedPing> &pinned)
{
    if (!pinned || pinned->serverId != serverId)
        return ms;
    if (pinned->measuring)
        return -1;
    // A lock below the threshold falls back to the server's own latency.
    return pinned->ms >= kMinMeasuredPingMs ? pinned->ms : ms;
}

} // namespace zarn
