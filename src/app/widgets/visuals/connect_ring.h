#pragma once

#include "app/core/tunnel/vpn_status.h"

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QString>

#include <array>

// The rules of the connect button's tick ring, apart from the painting, so they can be checked
// without drawing anything. Angles are radians measured clockwise on screen from the +x axis, so
// the top of the ring is -pi/2.
namespace zarn {

inline constexpr int kRingTickCount = 72;

qreal ringTickAngle(int index);   // tick 0 at the top, then every 5 degrees clockwise
bool isMajorTick(int index);      // every sixth tick (every 30 degrees)
qreal cometHeadAngle(qreal spin); // spin in turns, 0..1

// Colour of one tick, its opacity carried as alpha.
QColor tickColour(VpnPhase phase, qreal angle, qreal spin, bool major);

// What is drawn on the ring itself after the ticks.
enum class RingAccent {
    comet,         // gold arc ending at the comet's head (connecting, disconnecting)
    connectedRing, // green-to-blue ring with a glow, and the pulse after connecting
    idleArc,       // short gold arc centred on the top
};
RingAccent ringAccent(VpnPhase phase);

QString connectButtonAccessibleName(VpnPhase phase);

struct RingGeometry {
    QPointF centre;
    qreal outerRadius = 0; // ticks run inwards from here
    qreal ringRadius = 0;
    std::array<QLineF, kRingTickCount> ticks{};
};
// Geometry of the ring for a square of the given side around the centre.
RingGeometry ringGeometry(QPointF centre, qreal side);

// Componentwise blend of two colours, alpha included; t is clamped to 0..1.
QColor mixColours(const QColor &from, const QColor &to, qreal t);

} // namespace zarn
