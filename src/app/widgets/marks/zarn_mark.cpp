/*
 * Draws the logo at a given size and stage of completion. zarnMarkGeometry() turns a side and a
 * progress into positions, and paintZarnMark() paints them from back to front: tile, glow, arch,
 * piers, light. ZarnMark paints the result once into m_cache and copies it on later paints; its
 * setters act only on a real change, then invalidate() empties the cache and asks for a repaint.
 */
#include "app/widgets/marks/zarn_mark.h"

#include "app/foundation/zarn_scheme.h"
#include "app/widgets/visuals/soft_paint.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarn {

namespace {


QPointF onArch(const ZarnMarkGeometry &g, qreal angle)
{
    return g.archCentre + QPointF(std::cos(angle), std::sin(angle)) * g.archRadius;
}

QPainterPath archPath(const ZarnMarkGeometry &g)
{
    const QRectF box(g.archCentre.x() - g.archRadius, g.archCentre.y() - g.archRadius, 2 * g.archRadius,
                     2 * g.archRadius);
    QPainterPath path;
    // Qt counts arc angles in degrees, anticlockwise, so the clockwise radians change sign: at
    // progress 0.5 the arc starts at -180 and sweeps -90, ending at the top. arcMoveTo() comes
    // first so that no line runs in from the origin.
    path.arcMoveTo(box, -g.archStart * 180 / std::numbers::pi);
    path.arcTo(box, -g.archStart * 180 / std::numbers::pi, -g.archSweep * 180 / std::numbers::pi);
    return path;
}

} // namespace

ZarnMarkGeometry zarnMarkGeometry(qreal side, qreal progress)
{
    ZarnMarkGeometry g;
    const qreal s = side;
    g.side = s;
    g.progress = std::clamp(progress, 0.0, 1.0);
    g.tileRadius = 0.235 * s;
    g.archCentre = QPointF(s / 2, 0.6 * s);
    g.archRadius = 0.3 * s;
    // Below a side of about 36 the stroke stops shrinking at 2, so a small mark keeps a visible
    // arch.
    g.strokeWidth = std::max(2.0, 0.055 * s);
    g.archStart = std::numbers::pi;
    g.archSweep = g.progress * std::numbers::pi;
    g.glowSigma = 0.05 * s;
    auto pier = [&](qreal f) {
        const QPointF top = onArch(g, std::numbers::pi + f * std::numbers::pi);
        return QLineF(top, top + QPointF(0, 0.1 * s));
    };
    if (g.progress >= 0.02)
        g.greenPier = pier(0.02);
    if (g.progress >= 1.0)
        g.goldPier = pier(1.0);
    g.lightCentre = QPointF(s / 2, 0.6 * s - 0.006 * s);
    g.lightRadius = 0.052 * s;
    g.lightOpacity = g.progress;
    return g;
}

void paintZarnMark(QPainter &p, const QRectF &square, qreal progress, bool tile, bool glow)
{
    const qreal s = std::min(square.width(), square.height());
    const ZarnMarkGeometry g = zarnMarkGeometry(s, progress);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(square.center() - QPointF(s / 2, s / 2));

    if (tile) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, s, s), g.tileRadius, g.tileRadius);
        QLinearGradient fill(0, 0, 0, s);
        fill.setColorAt(0, QColor::fromRgb(0xFF0E2330));
        fill.setColorAt(1, QColor::fromRgb(0xFF0B1A24));
        p.fillPath(shape, fill);
        // Keeps the glow inside the tile's rounded corners, within whatever clip the caller has
        // set.
        p.setClipPath(shape, Qt::IntersectClip);
    }

    const QPainterPath arch = archPath(g);
    if (glow && g.archSweep > 0) {
        // Blurred once per change of the mark, never per frame of anything else.
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        // For a side of 96, 3 * 4.8 + 5.28 rounds up to 20: room around the square for the blur
        // and the stroke's width.
        const qreal margin = std::ceil(3 * g.glowSigma + g.strokeWidth);
        const QRectF bounds = QRectF(0, 0, s, s).adjusted(-margin, -margin, margin, margin);
        QImage image((bounds.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter ip(&image);
            ip.setRenderHint(QPainter::Antialiasing);
            ip.scale(dpr, dpr);
            ip.translate(-bounds.topLeft());
            QColor green = QColor::fromRgb(tone::green);
            green.setAlphaF(0.45f);
            ip.strokePath(arch, QPen(green, g.strokeWidth, Qt::SolidLine, Qt::RoundCap));
        }
        // Sigma is in logical units, the image in device pixels: 4.8 at a ratio of 2 blurs by 9.6.
        blurImage(image, g.glowSigma * dpr);
        image.setDevicePixelRatio(dpr);
        p.drawImage(bounds.topLeft(), image);
    }

    // Spans the full arch whatever the sweep, so the colour at a given spot stays put while
    // progress grows.
    QLinearGradient shade(g.archCentre.x() - g.archRadius, 0, g.archCentre.x() + g.archRadius, 0);
    shade.setColorAt(0, QColor::fromRgb(tone::gold));
    shade.setColorAt(1, QColor::fromRgb(tone::green));
    if (g.archSweep > 0)
        p.strokePath(arch, QPen(QBrush(shade), g.strokeWidth, Qt::SolidLine, Qt::RoundCap));

    // The piers take the arch's far colour: green at its gold left end, gold at its green right
    // end.
    p.setPen(QPen(QColor::fromRgb(tone::green), g.strokeWidth, Qt::SolidLine, Qt::RoundCap));
    if (g.greenPier)
        p.drawLine(*g.greenPier);
    p.setPen(QPen(QColor::fromRgb(tone::gold), g.strokeWidth, Qt::SolidLine, Qt::RoundCap));
    if (g.goldPier)
        p.drawLine(*g.goldPier);

    if (g.lightOpacity > 0) {
        QColor light = QColor::fromRgb(0xFFEEF1F4);
        light.setAlphaF(static_cast<float>(g.lightOpacity));
        p.setPen(Qt::NoPen);
        p.setBrush(light);
        p.drawEllipse(g.lightCentre, g.lightRadius, g.lightRadius);
    }
    p.restore();
}

ZarnMark::ZarnMark(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedSize(m_size, m_size);
}

void ZarnMark::setMarkSize(int size)
{
    if (size == m_size || size <= 0)
        return;
    m_size = size;
    setFixedSize(size, size);
    invalidate();
}

void ZarnMark::setProgress(qreal progress)
{
    // Clamped before the comparison, so 1.2 on a finished mark causes no redraw.
    progress = std::clamp(progress, 0.0, 1.0);
    if (progress == m_progress)
        return;
    m_progress = progress;
    invalidate();
}

void ZarnMark::setTile(bool tile)
{
    if (tile == m_tile)
        return;
    m_tile = tile;
    invalidate();
}

void ZarnMark::setGlow(bool glow)
{
    if (glow == m_glow)
        return;
    m_glow = glow;
    invalidate();
}

void ZarnMark::invalidate()
{
    m_cache = QPixmap();
    update();
}

void ZarnMark::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_cache = QPixmap();
}

void ZarnMark::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    if (m_cache.isNull() || m_cache.devicePixelRatio() != dpr) {
        m_cache = QPixmap(size() * dpr);
        m_cache.setDevicePixelRatio(dpr);
        // A new pixmap's content is undefined, and the area around the mark has to stay
        // see-through.
        m_cache.fill(Qt::transparent);
        QPainter cp(&m_cache);
        paintZarnMark(cp, QRectF(rect()), m_progress, m_tile, m_glow);
    }
    QPainter p(this);
    p.drawPixmap(QPointF(0, 0), m_cache);
}

} // namespace zarn
