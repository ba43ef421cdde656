/*
 * Draws an on/off switch from a single number, m_position, which sets the colours, the thumb's
 * size and its place together. nextCheckState() slides that number to the new end, while
 * checkStateSet() sets it at once. The animation writes m_position on each step and asks for a
 * repaint, and paintEvent() only reads it.
 */
#include "app/widgets/visuals/toggle_switch.h"

#include "app/foundation/theme.h"
#include "app/widgets/keyboard_focus.h"
#include "app/widgets/visuals/connect_ring.h"

#include <QPainter>

namespace zarn {

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_slide.setParent(this);
    m_slide.setDuration(150);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toReal();
        update();
    });
}

void ToggleSwitch::checkStateSet()
{
    // Set from code: jump, no animation.
    m_slide.stop();
    m_position = isChecked() ? 1 : 0;
    update();
}

void ToggleSwitch::nextCheckState()
{
    // Kept across the base call so that the slide starts where the thumb is now: toggled at 0.4 on
    // the way to 1, it turns back from 0.4.
    const qreal from = m_position;
    QAbstractButton::nextCheckState(); // jumps through checkStateSet()
    m_position = from;
    slideTo(isChecked() ? 1 : 0);
}

void ToggleSwitch::slideTo(qreal position)
{
    m_slide.stop();
    // Nobody sees a hidden switch move, so it takes the end position without running the
    // animation.
    if (!isVisible()) {
        m_position = position;
        update();
        return;
    }
    m_slide.setStartValue(m_position);
    m_slide.setEndValue(position);
    m_slide.start();
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    const ZarnTheme theme = zarnTheme(this);
    const qreal t = m_position;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(isEnabled() ? 1.0 : 0.4);

    // At 46 x 28 the track is 44 x 22 with a radius of 11, so the thumb's centre runs from x = 12
    // to x = 34 and its radius from 8 to 9.5.
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    const qreal radius = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(mixColours(theme.switchTrackOff, theme.switchTrackOn, t));
    p.drawRoundedRect(track, radius, radius);

    const qreal thumbRadius = radius - 3 + 1.5 * t; // grows a little when on
    const qreal x = track.left() + radius + (track.width() - 2 * radius) * t;
    p.setBrush(mixColours(theme.switchThumbOff, theme.switchThumbOn, t));
    p.drawEllipse(QPointF(x, track.center().y()), thumbRadius, thumbRadius);

    if (showsKeyboardFocus(this)) {
        QColor ring = theme.primary;
        ring.setAlphaF(0.5f);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ring, 1.5));
        p.drawRoundedRect(track.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5, radius + 1.5);
    }
}

} // namespace zarn
