/*
 * Paints a card in two layers. Beneath lie the blurred shadow and glow, costly to make, so
 * GlassCard keeps them in m_outside until the size, look, theme or pixel ratio changes. On top,
 * GlassSurface fills the rim and the surface at each paint, from paths it keeps for the last
 * rectangle and radius. Bleed and padding become layout margins, so the child is laid out inside
 * the visible card.
 */
#include "app/widgets/marks/glass_card.h"

#include "app/foundation/zarn_scheme.h"
#include "app/widgets/visuals/soft_paint.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace zarn {

namespace {

QColor rgba(QRgb rgb, qreal alpha)
{
    QColor c = QColor::fromRgb(rgb);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QPainterPath roundedRect(const QRectF &r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

// A blurred copy of a rounded rectangle, drawn at an offset: shadows and glows of the card.
void paintSoftRoundedRect(QPainter &p, const QRectF &shape, qreal radius, qreal sigma, const QColor &colour,
                          qreal dpr)
{
    // The glow is inset by 10 px on each side, so a card 20 px wide or less has no shape left to
    // blur.
    if (shape.isEmpty())
        return;
    // A Gaussian has all but faded at three sigma; sigma 9 gives a margin of 29, so the blur isn't
    // cut off at the image's edge.
    const qreal margin = std::ceil(3 * sigma) + 2;
    const QRectF bounds = shape.adjusted(-margin, -margin, margin, margin);
    QImage image((bounds.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // This painter has to end before blurImage() works on the pixels.
        QPainter ip(&image);
        ip.setRenderHint(QPainter::Antialiasing);
        ip.scale(dpr, dpr);
        ip.fillPath(roundedRect(shape.translated(-bounds.topLeft()), radius), colour);
    }
    blurImage(image, sigma * dpr);
    // Set only now: any earlier, the painter would have applied the ratio a second time on top of
    // scale().
    image.setDevicePixelRatio(dpr);
    p.drawImage(bounds.topLeft(), image);
}

} // namespace

GlassCard::GlassCard(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    relayout();
}

QMargins GlassCard::fullBleed()
{
    // The bottom is 12 larger than the top because the shadow is drawn 6 px lower: 24 - 6 and 24 +
    // 6.
    return {24, 18, 24, 30};
}

void GlassCard::setChild(QWidget *child)
{
    // Without this return the widget passed in would be deleted below and then added.
    if (child == m_child)
        return;
    delete m_child;
    m_child = child;
    if (child)
        layout()->addWidget(child);
}

void GlassCard::setPadding(const QMargins &padding)
{
    m_padding = padding;
    relayout();
}

void GlassCard::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    invalidate();
}

void GlassCard::setHighlight(bool highlight)
{
    if (highlight == m_highlight)
        return;
    m_highlight = highlight;
    invalidate();
}

void GlassCard::setBleed(const QMargins &bleed)
{
    if (bleed == m_bleed)
        return;
    m_bleed = bleed;
    relayout();
    invalidate();
}

// Default padding with fullBleed() puts the child 24 + 16 + 1 = 41 px from the left edge.
void GlassCard::relayout()
{
    // The rim is 1 px; the padding sits inside it.
    layout()->setContentsMargins(m_bleed + m_padding + QMargins(1, 1, 1, 1));
}

void GlassCard::invalidate()
{
    m_outside = QPixmap();
    update();
}

void GlassCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_outside = QPixmap();
}

void GlassCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        invalidate();
}

void GlassSurface::paint(QPainter &p, const QRectF &outer, qreal radius, const ZarnScheme &scheme)
{
    const QRectF inner = outer.adjusted(1, 1, -1, -1);
    // The stored radius starts at -1, so the first call with a real radius builds the paths.
    // Colours are not part of the test, as the gradients below are made at each call.
    if (outer != m_outer || radius != m_radius) {
        m_outer = outer;
        m_radius = radius;
        m_inner = roundedRect(inner, radius - 1);
        // A ring rather than a full shape, or the rim's colour would show through the translucent
        // surface.
        m_rim = roundedRect(outer, radius).subtracted(m_inner);
    }
    QLinearGradient rim(outer.topLeft(), outer.bottomLeft());
    if (scheme.isDark) {
        rim.setColorAt(0, rgba(0xFFFFFFFF, 0.14));
        rim.setColorAt(1, rgba(0xFFFFFFFF, 0.04));
    } else {
        rim.setColorAt(0, rgba(0xFF0B1A24, 0.08));
        rim.setColorAt(1, rgba(0xFF0B1A24, 0.12));
    }
    p.fillPath(m_rim, rim);

    if (scheme.isDark) {
        QLinearGradient surface(inner.topLeft(), inner.bottomLeft());
        QColor top = scheme.surface;
        // Mixes 5% white into each channel: 0.10 becomes 0.10 + 0.90 * 0.05 = 0.145.
        top = QColor::fromRgbF(top.redF() + (1 - top.redF()) * 0.05f, top.greenF() + (1 - top.greenF()) * 0.05f,
                               top.blueF() + (1 - top.blueF()) * 0.05f);
        QColor bottom = scheme.surface;
        bottom.setAlphaF(0.92f);
        surface.setColorAt(0, top);
        surface.setColorAt(1, bottom);
        p.fillPath(m_inner, surface);
    } else {
        p.fillPath(m_inner, scheme.surface);
    }
}

void GlassCard::paintEvent(QPaintEvent *)
{
    const ZarnScheme scheme = ZarnScheme::of(this);
    const QRectF outer = QRectF(cardRect());
    const bool outside = !m_bleed.isNull();
    const bool shadow = outside && !scheme.isDark;
    const bool glow = outside && m_highlight;
    const qreal dpr = devicePixelRatioF();

    // Only the blurred shadow and glow are worth keeping: the rim and the surface are two path
    // fills, cheaper to draw again (clipped to what changed) than a copy of the whole card is to hold.
    if (!shadow && !glow) {
        m_outside = QPixmap();
    } else if (m_outside.isNull() || m_outside.devicePixelRatio() != dpr) {
        m_outside = QPixmap(size() * dpr);
        m_outside.setDevicePixelRatio(dpr);
        m_outside.fill(Qt::transparent);
        QPainter p(&m_outside);
        p.setRenderHint(QPainter::Antialiasing);
        if (shadow)
            paintSoftRoundedRect(p, outer.translated(0, 6), m_radius, blurRadiusToSigma(18),
                                 QColor::fromRgba(0x0F5A4320), dpr);
        // The radius shrinks with the inset to stay parallel to the card's corners: 20 becomes 10,
        // and one below 10 stops at 0.
        if (glow)
            paintSoftRoundedRect(p, outer.adjusted(10, 10, -10, -10), std::max(0.0, m_radius - 10),
                                 blurRadiusToSigma(32), rgba(tone::green, scheme.isDark ? 0.16 : 0.10), dpr);
    }
    QPainter p(this);
    if (!m_outside.isNull())
        p.drawPixmap(QPointF(0, 0), m_outside);
    p.setRenderHint(QPainter::Antialiasing);
    m_surface.paint(p, outer, m_radius, scheme);
}

} // namespace zarn
