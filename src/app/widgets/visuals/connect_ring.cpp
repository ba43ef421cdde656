/*
 * Works out the look of the tick ring as plain values: the angle and colour of a tick, the accent
 * for a phase, and the lines to draw for a given size. The functions keep no state, so the same
 * input gives the same result, and the painter can compare colours between frames. Tick and comet
 * angles share one origin, the top, which the fading tail relies on.
 */
#include "app/widgets/visuals/connect_ring.h"
#include "app/widgets/visuals/angles.h"

#include "app/foundation/zarn_scheme.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarn {

namespace {


QColor withAlphaF(QRgb rgb, qreal alpha)
{
    QColor c = QColor::fromRgb(rgb);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

} // namespace

qreal ringTickAngle(int index)
{
    // Tick 18 is 90 degrees on from the top, at angle 0, the right-hand side.
    return -std::numbers::pi / 2 + index * (kTwoPi / kRingTickCount);
}

bool isMajorTick(int index)
{
    return index % 6 == 0;
}

qreal cometHeadAngle(qreal spin)
{
    return kTwoPi * spin - std::numbers::pi / 2;
}

QColor mixColours(const QColor &from, const QColor &to, qreal t)
{
    t = std::clamp(t, 0.0, 1.0);
    auto lerp = [t](float a, float b) {
        return a + (b - a) * static_cast<float>(t);
    };
    QColor c;
    c.setRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()), lerp(from.blueF(), to.blueF()),
              lerp(from.alphaF(), to.alphaF()));
    return c;
}

QColor tickColour(VpnPhase phase, qreal angle, qreal spin, bool major)
{
    switch (phase) {
    case VpnPhase::connected: {
        // The sine is -1 at the top and 1 at the bottom, so the top tick is green, the bottom one
        // blue, and those at the sides an even mix.
        const QColor c =
            mixColours(QColor::fromRgb(tone::green), QColor::fromRgb(tone::blue), (std::sin(angle) + 1) / 2);
        QColor out = c;
        out.setAlphaF(major ? 0.9f : 0.55f);
        return out;
    }
    case VpnPhase::connecting:
    case VpnPhase::disconnecting: {
        // The 120 degrees behind the head fade from gold to grey; ahead of it everything is grey.
        const qreal behind = std::fmod(std::fmod(cometHeadAngle(spin) - angle, kTwoPi) + kTwoPi, kTwoPi);
        // A tick 60 degrees behind the head gets 1 - 60/120 = 0.5, half gold. Major ticks are not
        // set apart in these phases.
        const qreal g = std::clamp(1 - behind / (kTwoPi / 3), 0.0, 1.0);
        return mixColours(withAlphaF(tone::grey, 0.35), QColor::fromRgb(tone::gold), g);
    }
    case VpnPhase::disconnected:
    case VpnPhase::error:
        break;
    }
    return withAlphaF(tone::grey, major ? 0.6 : 0.3);
}

RingAccent ringAccent(VpnPhase phase)
{
    switch (phase) {
    case VpnPhase::connecting:
    case VpnPhase::disconnecting:
        return RingAccent::comet;
    case VpnPhase::connected:
        return RingAccent::connectedRing;
    case VpnPhase::disconnected:
    case VpnPhase::error:
        break;
    }
    return RingAccent::idleArc;
}

QString connectButtonAccessibleName(VpnPhase phase)
{
    switch (phase) {
    case VpnPhase::connected:
        return QStringLiteral("Connected. Tap to disconnect.");
    case VpnPhase::connecting:
        return QStringLiteral("Connecting.");
    case VpnPhase::disconnected:
    case VpnPhase::disconnecting:
    case VpnPhase::error:
        break;
    }
    return QStringLiteral("Disconnected. Tap to connect.");
}

RingGeometry ringGeometry(QPointF centre, qreal side)
{
    RingGeometry g;
    g.centre = centre;
    // For a side of 240 the ticks start at radius 114 and end at 107 or 110, and the ring lies at
    // 98. ConnectButton::overhang repeats these two insets as 22.
    g.outerRadius = side / 2 - 6;
    g.ringRadius = g.outerRadius - 16;
    for (int i = 0; i < kRingTickCount; ++i) {
        const qreal a = ringTickAngle(i);
        const qreal length = isMajorTick(i) ? 7 : 4;
        const QPointF dir(std::cos(a), std::sin(a));
        g.ticks[static_cast<size_t>(i)] =
            QLineF(centre + dir * g.outerRadius, centre + dir * (g.outerRadius - length));
    }
    return g;
}

} // namespace zarn
